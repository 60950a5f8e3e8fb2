// A Lua state registered through the real registry, over an engine with temporary folders, and
// helpers that run Lua snippets against it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "binding/HotPatch.h"
#include "binding/Registry.h"
#include "platform/luart/LuaRuntime.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "support/TestSupport.h"

namespace qor::binding::test {

class BindingTest : public qor::test::EngineTest {
protected:
    BindingTest() : rt_(std::make_unique<luart::LuaRuntime>()), L(rt_->state()) {
        AddBindLists(*rt_);
        rt_->Initialise(nullptr, nullptr, 0);
        SetGlobal("DATA", data());  // the engine's data folder, created by the engine
        log_.clear();
    }
    ~BindingTest() override {
        rt_->Dispose();
        DontDestroyOnLoadManager::Clear();
    }

    // Runs `chunk`; gives "" when it ran through, else the error's message. The stack is left
    // as it was found either way.
    std::string Run(std::string_view chunk) {
        const int top = lua_gettop(L);
        std::string error;
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
            std::size_t n = 0;
            const char* m = lua_tolstring(L, -1, &n);
            error = m ? std::string(m, n) : "(non-text error)";  // whole, a NUL byte included
            if (error.empty()) error = "(empty error)";
        }
        lua_settop(L, top);
        return error;
    }

    // The message of the error that the Lua statements `call` raise, or "(no error)".
    std::string ErrorOf(std::string_view call) {
        SetGlobal("CALL", call);
        const std::string failed = Run("local ok, e = pcall(load(CALL)); MESSAGE = not ok and tostring(e) or nil");
        if (!failed.empty()) return "(the call could not run: " + failed + ")";
        lua_getglobal(L, "MESSAGE");
        std::size_t n = 0;
        const char* m = lua_tolstring(L, -1, &n);
        std::string message = m ? std::string(m, n) : "(no error)";
        lua_pop(L, 1);
        return message;
    }

    void SetGlobal(const char* name, std::string_view value) {
        lua_pushlstring(L, value.data(), value.size());
        lua_setglobal(L, name);
    }

    // Lines of the error log.
    std::vector<std::string> Errors() const { return log_.texts(engine::LogLevel::Error); }

    std::unique_ptr<luart::LuaRuntime> rt_;
    lua_State* L;
};

// Runs a snippet that must run through, reporting the error message otherwise.
#define EXPECT_LUA(chunk) EXPECT_EQ(Run(chunk), "")

}  // namespace qor::binding::test
