// The driver object of a toolkit runner.
#include "platform/uikit/FrameDriver.h"

#include "platform/uikit/Toolkit.h"

namespace qor::uikit {

void DriverSlot::Make(Toolkit& toolkit, const char* objectName,
                      const std::function<void(engine::SceneObject&, std::uint64_t)>& addDriver,
                      std::function<void(std::uint64_t)> reset) {
    // Raised before the object is made, so the new driver and its reset carry the same number
    // while drivers made earlier no longer match serial() and stop stepping the runner.
    const std::uint64_t serial = ++serial_;
    toolkit.CreateServiceObject(
        objectName,
        [&](engine::SceneObject& object) {
            addDriver(object, serial);
            object_ = engine::Ref<engine::SceneObject>(object);
        },
        [reset = std::move(reset), serial] { reset(serial); });
}

}  // namespace qor::uikit
