// A Lua state registered through the real registry, over an engine with temporary folders, for
// the console's tests; Eval pushes the values of a Lua expression.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "binding/Registry.h"
#include "platform/luart/LuaRuntime.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "support/TestSupport.h"

namespace qor::console::test {

class ConsoleTest : public qor::test::EngineTest {
protected:
    ConsoleTest() : rt_(std::make_unique<luart::LuaRuntime>()), L(rt_->state()) {
        binding::AddBindLists(*rt_);
        rt_->Initialise(nullptr, nullptr, 0);
        log_.clear();
    }
    ~ConsoleTest() override {
        rt_->Dispose();
        DontDestroyOnLoadManager::Clear();
    }

    // Pushes the first value of `expression` (chunk "=test"); fails the test on an error.
    void Eval(std::string_view expression) {
        const std::string chunk = "return " + std::string(expression);
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            ADD_FAILURE() << expression << ": " << lua_tostring(L, -1);
        }
    }

    std::unique_ptr<luart::LuaRuntime> rt_;
    lua_State* L;
};

}  // namespace qor::console::test
