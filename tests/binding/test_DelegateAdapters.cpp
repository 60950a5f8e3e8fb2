// Delegate adapters: the conversion of Lua values into native callbacks, what a call through a
// callback gives back, how a failing Lua function is reported, and the calls that are refused.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "BindingFixture.h"
#include "binding/DelegateAdapters.h"
#include "platform/luart/GuardedAlloc.h"
#include "platform/luart/LuaRegistrar.h"

namespace qor::binding {
namespace {

using engine::LogLevel;

class DelegateAdapters : public test::BindingTest {
protected:
    DelegateAdapters() {
        taken_ = {};
        nativeCalls_ = 0;
        // take(value): converts its argument like a wrapper parameter of shape void(int) and
        // keeps the callback in taken_; returns the mark's name.
        luart::PushChecked(L, &Take, "take");
        lua_setglobal(L, "take");
        // note(): counts calls that reached Lua, seen from native code.
        lua_pushcfunction(L, [](lua_State*) {
            ++nativeCalls_;
            return 0;
        });
        lua_setglobal(L, "note");
    }
    ~DelegateAdapters() override { taken_ = {}; }  // released while the state lives

    static int Take(lua_State* L) {
        return luart::BoundCall(L, [L] {
            CallbackMark mark = CallbackMark::Add;  // must be overwritten
            taken_ = ToDelegate<void(std::int32_t)>(L, 1, &mark);
            lua_pushstring(L, mark == CallbackMark::None ? "none" : mark == CallbackMark::Add ? "add" : "remove");
            return 1;
        });
    }

    // The value of a Lua expression as a callback of shape Sig.
    template <class Sig>
    std::function<Sig> Delegate(const std::string& expr) {
        const int top = lua_gettop(L);
        const std::string chunk = "return " + expr;
        EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), LUA_OK);
        EXPECT_TRUE(luart::PCall(L, 0, 1)) << rt_->lastError();
        auto fn = ToDelegate<Sig>(L, -1);
        lua_settop(L, top);
        return fn;
    }
    std::string Global(const char* name) {
        lua_getglobal(L, name);
        std::string s = luaL_tolstring(L, -1, nullptr);
        lua_pop(L, 2);
        return s;
    }

    static inline std::function<void(std::int32_t)> taken_;
    static inline int nativeCalls_ = 0;
};

TEST_F(DelegateAdapters, ConvertsNilNativeCallbacksMarkedTablesAndFunctions) {
    EXPECT_LUA(R"(function f(n) got = "lua " .. n end)");
    std::function<void(std::int32_t)> native = [this](std::int32_t n) {
        lua_pushstring(L, ("native " + std::to_string(n)).c_str());
        lua_setglobal(L, "got");
    };
    luart::Push(L, native);
    lua_setglobal(L, "native");

    struct Case {
        const char* value;
        bool empty;        // no callback
        const char* mark;  // as take() names it
        const char* got;   // after calling the callback with 7
    };
    const Case cases[] = {
        {"nil", true, "none", "nil"},
        {"native", false, "none", "native 7"},
        {"{'+=', f}", false, "add", "lua 7"},
        {"{'-=', f}", false, "remove", "lua 7"},
        {"f", false, "none", "lua 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_LUA(std::string("got = nil; mark = take(") + c.value + ")");
        EXPECT_EQ(Global("mark"), c.mark);
        EXPECT_EQ(!taken_, c.empty);
        if (taken_) taken_(7);
        EXPECT_EQ(Global("got"), c.got);
    }

    // Anything else is refused in Lua's wording, also a native callback of another shape.
    luart::Push(L, std::function<void()>([] {}));
    lua_setglobal(L, "other");
    EXPECT_LUA(R"(
        for i, v in ipairs({42, "text", other, {"*=", f}, {"+=", 42}, {f}, {}}) do
            local ok, err = pcall(take, v)
            assert(not ok and err:find("bad argument #1 to 'take' (function expected, got ", 1, true),
                   i .. ": " .. tostring(err))
        end
    )");
}

TEST_F(DelegateAdapters, GivesTheFirstResultAndOutputsAndLeavesTheStackAsItWas) {
    EXPECT_LUA(R"(
        function mul(a, b) return a * b, "ignored", "too" end
        function none() end
        function wrong() return "not a number" end
        function fails() error("boom") end
        function pair(s) return s .. "!", 9, "ignored" end
        function outs_only() return nil, 5 end
    )");
    const int top = lua_gettop(L);
    EXPECT_EQ(Delegate<std::int32_t(std::int32_t, std::int32_t)>("mul")(6, 7), 42);
    EXPECT_EQ(Delegate<std::int32_t()>("none")(), 0);      // no result: the empty value
    EXPECT_EQ(Delegate<std::int32_t()>("wrong")(), 0);     // unconvertible: the empty value
    EXPECT_EQ(Delegate<std::string()>("fails")(), "");     // failed call: the empty value
    EXPECT_TRUE(Delegate<bool(std::string)>("function(s) return #s > 2 end")("abc"));

    std::int32_t out = -1;
    EXPECT_EQ((Delegate<std::string(std::string, std::int32_t&)>("pair")("a", out)), "a!");
    EXPECT_EQ(out, 9);
    out = -1;
    EXPECT_EQ((Delegate<std::string(std::int32_t&)>("outs_only")(out)), "");
    EXPECT_EQ(out, 5);
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(DelegateAdapters, ReportsAFailingFunctionThroughTheErrorHandlerAndReturnsNormally) {
    struct Case {
        const char* modifier;       // defines error_modify_msg, or not
        std::size_t lines;          // error lines logged
        const char* messageStarts;  // the logged message (the line before the dump)
        const char* messageHas;
        bool modifierFails;         // the first line is the modifier's failure
    };
    const Case cases[] = {
        {"function error_modify_msg(m) return 'modified: ' .. m end", 2, "modified: ", "boom 3", false},
        {"error_modify_msg = nil", 3, "", "boom 3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modifier);
        EXPECT_LUA(c.modifier);
        auto cb = Delegate<void(std::int32_t)>("function(n) error('boom ' .. n) end");
        log_.clear();
        const int top = lua_gettop(L);
        cb(3);
        EXPECT_EQ(lua_gettop(L), top);
        const auto errors = log_.texts(LogLevel::Error);
        ASSERT_EQ(errors.size(), c.lines);
        const std::string& message = errors[c.lines - 2];
        EXPECT_TRUE(message.starts_with(c.messageStarts)) << message;
        EXPECT_NE(message.find(c.messageHas), std::string::npos) << message;
        if (c.modifierFails) {
            EXPECT_EQ(errors[0], "call error_modify_msg failed!!attempt to call a nil value");
        }
        EXPECT_TRUE(errors.back().starts_with("stack traceback:")) << errors.back();
    }
}

TEST_F(DelegateAdapters, KeepsItsFunctionAliveUntilTheLastCopyGoes) {
    EXPECT_LUA(R"(
        collected = false
        local guard = setmetatable({}, {__gc = function() collected = true end})
        held = function() note(); local _ = guard end
    )");
    auto cb = Delegate<void()>("held");
    auto copy = cb;
    EXPECT_LUA("held = nil; collectgarbage(); collectgarbage()");
    EXPECT_EQ(Global("collected"), "false");
    cb = nullptr;
    copy();
    EXPECT_EQ(nativeCalls_, 1);
    copy = nullptr;
    EXPECT_LUA("collectgarbage(); collectgarbage()");
    EXPECT_EQ(Global("collected"), "true");
}

TEST_F(DelegateAdapters, IsNeverCalledFromAnotherThreadOrAfterItsStateIsDisposed) {
    auto cb = Delegate<void(bool)>("function() note() end");
    auto counted = Delegate<std::int32_t()>("function() note(); return 1 end");
    std::thread([&] { cb(true); }).join();
    EXPECT_EQ(nativeCalls_, 0);
    EXPECT_TRUE(log_.contains("Can't call lua function in bg thread"));

    cb(true);
    EXPECT_EQ(nativeCalls_, 1);
    rt_->Dispose();
    log_.clear();
    cb(true);
    EXPECT_EQ(counted(), 0);
    EXPECT_EQ(nativeCalls_, 1);
    EXPECT_TRUE(log_.lines().empty());
    cb = nullptr;  // releasing after the state is gone touches nothing
}

// A native call into Lua made while the main state's stack is as full as Lua lets it grow (a
// native callback invoked from deep inside a C function, say) is refused with Lua's wording
// instead of writing past the stack.
TEST_F(DelegateAdapters, AreRefusedWhenTheStackCannotHoldTheCall) {
    EXPECT_LUA("function eight(...) note() end");
    using Eight = void(int, int, int, int, int, int, int, int);
    auto cb = Delegate<Eight>("eight");
    lua_getglobal(L, "eight");
    const luart::LuaFunctionRef ref = luart::LuaFunctionRef::FromStack(L, -1);
    lua_pop(L, 1);
    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"delegate", [&] { cb(1, 2, 3, 4, 5, 6, 7, 8); }},
        {"function reference", [&] { EXPECT_FALSE(ref.Call(1, 2, 3, 4, 5, 6, 7, 8)); }},
    };
    qor::test::GuardedAlloc guard(L);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int top = lua_gettop(L);
        while (lua_checkstack(L, 1)) lua_pushnil(L);
        const int full = lua_gettop(L);
        log_.clear();
        c.call();
        EXPECT_TRUE(guard.intact()) << "written past the stack";
        EXPECT_EQ(lua_gettop(L), full);
        EXPECT_EQ(nativeCalls_, 0);
        const auto errors = Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("stack overflow")) << errors[0];
        lua_settop(L, top);
    }
    rt_->SetNoError(true);
    cb(1, 2, 3, 4, 5, 6, 7, 8);  // with room again
    EXPECT_EQ(nativeCalls_, 1);
    EXPECT_TRUE(rt_->noError());
}

// Lua calls no message handler when it runs out of memory: the adapter reports that error.
TEST_F(DelegateAdapters, ReportAnErrorTheHandlerNeverSaw) {
    EXPECT_LUA("function hungry() local t = {} for i = 1, 100 do t[i] = {} end end");
    auto cb = Delegate<void()>("hungry");
    struct Starved {
        lua_Alloc inner;
        void* ud;
    } starved{};
    starved.inner = lua_getallocf(L, &starved.ud);
    lua_setallocf(L, [](void* ud, void* p, std::size_t osize, std::size_t nsize) -> void* {
        auto* s = static_cast<Starved*>(ud);
        if (nsize > 0 && (!p || nsize > osize)) return nullptr;  // nothing new, nothing larger
        return s->inner(s->ud, p, osize, nsize);
    }, &starved);
    const int top = lua_gettop(L);
    cb();
    lua_setallocf(L, starved.inner, starved.ud);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(Errors(), std::vector<std::string>{"not enough memory"});
    EXPECT_FALSE(rt_->noError());
}

}  // namespace
}  // namespace qor::binding
