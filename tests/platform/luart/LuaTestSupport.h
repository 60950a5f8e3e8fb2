// Fixture of the Lua runtime tests: an engine on the fixed-step clock and a runtime over it,
// with helpers that run Lua snippets.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/TestSupport.h"
#include "platform/luart/LuaRuntime.h"

namespace qor::test {

class LuaTest : public EngineTest {
protected:
    LuaTest() : rt_(std::make_unique<luart::LuaRuntime>()) {}
    ~LuaTest() override {
        if (rt_) rt_->Dispose();
    }
    lua_State* L() const { return rt_->state(); }

    // Runs `code` as a chunk (plain lua_pcall); the error message, or empty on success.
    std::string Try(std::string_view code, std::string_view name = "=test") {
        lua_State* L = rt_->state();
        const int top = lua_gettop(L);
        std::string error;
        if (luaL_loadbuffer(L, code.data(), code.size(), std::string(name).c_str()) != LUA_OK ||
            lua_pcall(L, 0, 0, 0) != LUA_OK) {
            const char* s = lua_tostring(L, -1);
            error = s ? s : "(non-text error)";
        }
        lua_settop(L, top);
        return error;
    }
    // Runs `code`, failing the test with Lua's message when it raises.
    void Run(std::string_view code) {
        const std::string error = Try(code);
        EXPECT_EQ(error, "") << "in:\n" << code;
    }

    std::unique_ptr<luart::LuaRuntime> rt_;
};

}  // namespace qor::test
