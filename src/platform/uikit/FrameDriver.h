// The service object that steps a toolkit runner (the timers, the tweens) once per frame: a
// driver component on a persistent engine object, made when the runner first needs it and
// announced through Toolkit::SetServiceObjectHook, whose reset makes the runner forget it. Each
// driver made carries a serial number and only the runner's current one steps it, so a forgotten
// driver that is still alive does nothing. Main thread only.
//
// A runner R: derives from std::enable_shared_from_this<R>, holds a DriverSlot (reached through
// `driverSlot()`, open to DriverSlot and R's driver), and has Step() (one frame) and Forget() (its
// reset, which calls DriverSlot::Forget); its driver is a FrameDriver<R> naming the trace span
// of a step in R::kStepSpan.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Ref.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/core/Trace.h"

namespace qor::uikit {

class Toolkit;

// A runner's hold on its driver.
class DriverSlot {
public:
    // Makes the driver when there is none or its object is gone: an object named `objectName`
    // carrying a D (a FrameDriver of the runner).
    template <class D, class R>
    void Ensure(Toolkit& toolkit, R& runner, const char* objectName) {
        if (object_) return;
        std::weak_ptr<R> self = runner.weak_from_this();
        Make(
            toolkit, objectName,
            [self](engine::SceneObject& object, std::uint64_t serial) { object.Add<D>(self, serial); },
            [self](std::uint64_t serial) {
                // Forgets this driver only; a reset that comes after a newer driver was made is late.
                if (auto runner = self.lock(); runner && runner->driverSlot().serial() == serial) runner->Forget();
            });
    }
    // The current driver is forgotten (one still alive stops stepping); the next Ensure makes one.
    void Forget() noexcept {
        object_ = nullptr;
        ++serial_;
    }

    engine::SceneObject* object() const noexcept { return object_.get(); }
    std::uint64_t serial() const noexcept { return serial_; }

private:
    void Make(Toolkit& toolkit, const char* objectName,
              const std::function<void(engine::SceneObject&, std::uint64_t serial)>& addDriver,
              std::function<void(std::uint64_t serial)> reset);

    engine::Ref<engine::SceneObject> object_;  // empty: none made, or forgotten
    std::uint64_t serial_ = 0;                 // numbers the drivers made; the current one's
};

// The component on the driver object: steps the runner every frame while it is the current driver.
template <class R>
class FrameDriver : public engine::Component {
public:
    FrameDriver(std::weak_ptr<R> runner, std::uint64_t serial) : runner_(std::move(runner)), serial_(serial) {}
    void OnFrame() override {
        engine::trace::Span span("frame", R::kStepSpan);
        if (auto runner = runner_.lock(); runner && runner->driverSlot().serial() == serial_) runner->Step();
    }

private:
    std::weak_ptr<R> runner_;
    std::uint64_t serial_;  // the slot's serial when this driver was made
};

}  // namespace qor::uikit
