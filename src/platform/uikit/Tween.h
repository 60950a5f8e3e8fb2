// Value tweens on game time and the service object that drives them. The toolkit's tween
// runner keeps the running tweens; its driver (FrameDriver.h, made when the first tween starts)
// steps them once per frame. Tweens are linear. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/engine/scene/SceneObject.h"
#include "platform/uikit/FrameDriver.h"

namespace qor::uikit {

class ProgressBar;
class Toolkit;

class Tween {
public:
    // Called once when the tween reaches its target (not when it is killed or dropped).
    // Replaces an earlier callback.
    Tween& OnDone(std::function<void()> done);
    // Stops the tween where it is, without the callback.
    void Kill() noexcept { running_ = false; }
    bool running() const noexcept { return running_; }
    double from() const noexcept { return from_; }
    double target() const noexcept { return to_; }
    double duration() const noexcept { return duration_; }  // seconds of game time

private:
    friend class TweenRunner;
    friend class ProgressBar;

    std::weak_ptr<ProgressBar> bar_;  // expired or disposed: the tween is dropped
    double from_ = 0;
    double to_ = 0;
    double duration_ = 0;  // 0 or more
    double start_ = 0;     // game seconds of the frame the tween started in
    std::function<void()> done_;
    bool running_ = false;
};

class TweenRunner : public std::enable_shared_from_this<TweenRunner> {
public:
    explicit TweenRunner(Toolkit& toolkit) : toolkit_(&toolkit) {}

    // Starts a tween of the bar's value (ProgressBar::AnimateTo); makes the driver when there
    // is none or its object is gone.
    std::shared_ptr<Tween> Start(const std::shared_ptr<ProgressBar>& bar, double target,
                                 double seconds);
    // One step at the current frame's game time: values are set, finished tweens get their
    // exact target and then their callback (a callback that throws is logged at exception
    // level), tweens on gone or disposed bars are dropped. Tweens started by a callback wait
    // for the next step. The driver calls this; it may also be called by hand.
    void Step();
    // The reset of the driver service object: the driver is forgotten (a new one is made when
    // next needed), running tweens are dropped without callbacks, the pool is emptied.
    void Forget();

    // The driver's object; null before the first tween, after Forget, or once it is gone.
    engine::SceneObject* driverObject() const noexcept { return driver_.object(); }
    std::size_t runningCount() const noexcept { return running_.size(); }
    std::size_t pooledCount() const noexcept { return pool_.size(); }

    static constexpr const char* kStepSpan = "UI tweens";

private:
    friend class DriverSlot;
    friend class FrameDriver<TweenRunner>;
    static constexpr std::size_t kPoolLimit = 16;  // finished tweens kept for reuse

    DriverSlot& driverSlot() noexcept { return driver_; }

    Toolkit* toolkit_;                              // the owner
    DriverSlot driver_;
    std::vector<std::shared_ptr<Tween>> running_;  // in order of starting
    // Finished tweens nobody else holds; a tween the caller keeps is never reused.
    std::vector<std::shared_ptr<Tween>> pool_;
};

// The component on the driver object: steps the runner every frame while it is the current
// driver (a forgotten driver that is still alive does nothing).
class TweenDriver final : public FrameDriver<TweenRunner> {
public:
    using FrameDriver::FrameDriver;
};

}  // namespace qor::uikit
