// The SDK callback receiver: a component of scene 1 (on the object the Java side addresses by
// name) that tells the Java side when the native side can take callbacks, and takes every
// callback text it sends to the operation "OnSDKCallback": "ok" starts the script host,
// "false" is logged as a failed SDK start, and any other text goes to the scripts' global
// `on_sdk_cb(text)`. Its object is persistent (priority 2) until a reload. Main thread only.
#pragma once

#include <string>

#include "platform/engine/scene/Ref.h"
#include "platform/java/MessageRouter.h"

namespace qor {

class LuaEntry;

class SDKCbRecvier : public java::MessageTarget {
public:
    static constexpr const char* kOperation = "OnSDKCallback";  // the name the Java side calls

    SDKCbRecvier();

    // The entry to start when the SDK is ready; set by the scene data, never by this class.
    engine::Ref<LuaEntry> luaEntry;

    // One callback text from the Java side. A text other than "ok" and "false" that arrives
    // while no Lua state exists is dropped with a warning.
    void OnSDKCallback(const std::string& data);
    // Whether the Java side has answered "false" (the SDK failed to start), for the host.
    bool sdkFailed() const noexcept { return sdkFailed_; }

    void OnCreated() override;     // persistent, then SetSDKObjectOk(true)
    void OnDestroying() override;  // SetSDKObjectOk(false)

private:
    bool sdkFailed_ = false;  // "false" has arrived
};

}  // namespace qor
