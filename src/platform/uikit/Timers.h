// Timers on game time for the toolkit (a caret's blink, delayed UI steps) and the service object
// that drives them (FrameDriver.h), made when the first timer is added. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/engine/scene/SceneObject.h"
#include "platform/uikit/FrameDriver.h"

namespace qor::uikit {

class Toolkit;

class TimerRunner : public std::enable_shared_from_this<TimerRunner> {
public:
    explicit TimerRunner(Toolkit& toolkit) : toolkit_(&toolkit) {}

    // Calls `fn` every `seconds` of game time (0 or less: at every step), `repeat` times (0 or
    // less: until removed). Gives the timer's id (1, 2, ...); makes the driver when there is none.
    std::uint64_t Add(double seconds, int repeat, std::function<void()> fn);
    // False when there is no such timer (any more).
    bool Remove(std::uint64_t id);
    bool Exists(std::uint64_t id) const noexcept;

    // One step at the current frame's game time: every due timer is called once (a callback that
    // throws is logged at exception level); timers added by a callback wait for the next step.
    void Step();
    // The reset of the driver service object: the driver is forgotten and every timer dropped.
    void Forget();

    engine::SceneObject* driverObject() const noexcept { return driver_.object(); }
    std::size_t count() const noexcept { return timers_.size(); }

    static constexpr const char* kStepSpan = "UI timers";

private:
    friend class DriverSlot;
    friend class FrameDriver<TimerRunner>;
    struct Timer {
        std::uint64_t id;
        double seconds;   // between calls
        int left;         // calls still to make; 0 or less: no limit
        double due;       // game seconds of the next call
        std::function<void()> fn;
    };

    DriverSlot& driverSlot() noexcept { return driver_; }

    Toolkit* toolkit_;  // the owner
    DriverSlot driver_;
    std::uint64_t lastId_ = 0;
    std::vector<Timer> timers_;                 // in order of adding
};

// Steps the runner every frame while it is the current driver.
class TimerDriver final : public FrameDriver<TimerRunner> {
public:
    using FrameDriver::FrameDriver;
};

}  // namespace qor::uikit
