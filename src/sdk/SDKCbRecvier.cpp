#include "sdk/SDKCbRecvier.h"

#include <exception>

#include <lua.hpp>

#include "platform/engine/core/Log.h"
#include "platform/luart/LuaRuntime.h"
#include "platform/luart/LuaStack.h"
#include "sdk/SDKShell.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "startup/LuaEntry.h"

namespace qor {

using engine::Log;

namespace {

// on_sdk_cb(text) for the text (a std::string) given as light userdata at 1. Everything that
// may raise runs here, inside the protected call: the global lookup (an __index on the global
// table may raise), the string's allocation and the call.
int CallOnSdkCb(lua_State* L) {
    const std::string& data = *static_cast<const std::string*>(lua_touserdata(L, 1));
    lua_getglobal(L, "on_sdk_cb");
    lua_pushlstring(L, data.data(), data.size());  // std::string holds UTF-8 bytes already
    lua_call(L, 1, 0);
    return 0;
}

}  // namespace

SDKCbRecvier::SDKCbRecvier() {
    SetOperation(kOperation, [this](const std::string& text) { OnSDKCallback(text); });
}

void SDKCbRecvier::OnCreated() {
    DontDestroyOnLoadManager::DontDestroyOnLoad(object(), 2);
    // A shell that cannot be made is the caller's failure (the engine logs it).
    SDKShell::getInstance().SetSDKObjectOk(true);
}

void SDKCbRecvier::OnDestroying() {
    try {
        SDKShell::getInstance().SetSDKObjectOk(false);
    } catch (const std::exception& e) {
        Log::Error("SDKCbRecvier: cannot withdraw readiness: {}", e.what());
    }
}

void SDKCbRecvier::OnSDKCallback(const std::string& data) {
    Log::Info("SDKCbRecvier received data: {}", data);
    if (data == "ok") {
        if (LuaEntry* entry = luaEntry.get())
            entry->start_inner();
        else
            Log::Error("SDKCbRecvier: no script host entry to start");
        return;
    }
    if (data == "false") {
        Log::Error("sdk init failed!!!!!!!!!!!!!!");
        sdkFailed_ = true;
        return;
    }

    luart::LuaRuntime* runtime = luart::LuaRuntime::Current();
    lua_State* L = runtime ? runtime->state() : nullptr;
    if (!L) {
        Log::Warning("SDKCbRecvier: no Lua state yet; the callback is dropped: {}", data);
        return;
    }
    QOR_LUA_STACK_CHECK(L, 0);
    (void)lua_checkstack(L, 2);
    lua_pushcfunction(L, CallOnSdkCb);
    lua_pushlightuserdata(L, const_cast<std::string*>(&data));
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        const char* message = lua_tostring(L, -1);
        Log::Error("call on_sdk_cb failed!!{}", message ? message : "");
        lua_pop(L, 1);
    }
}

}  // namespace qor
