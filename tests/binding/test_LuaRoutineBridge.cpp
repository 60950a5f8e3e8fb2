// The coroutine bridge: Lua coroutines driven by engine routines (what the engine receives for
// each yield, waits by frames and game seconds, native routines driven inline with YieldBreak,
// failures), and CoCoroutineNative.ExecuteWhen from Lua.
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BindingFixture.h"
#include "binding/CoCoroutineNative.h"
#include "binding/LuaRoutineBridge.h"
#include "platform/luart/GuardedAlloc.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaValue.h"

namespace qor::binding {
namespace {

using engine::LogLevel;
using engine::Routine;
using Bridge = LuaRoutineBridge;

// Scripts see the host component as `host`, frame() as the engine's frame count.
class LuaRoutineBridgeTest : public test::BindingTest {
protected:
    LuaRoutineBridgeTest() {
        // A borrowed pointer: the component belongs to the object created here, and the tests just
        // pass it on.
        host_ = &engine_->CreateObject("host").Add<CoCoroutineNative>();
        SetGlobal("host", *host_);
        EXPECT_LUA("function frame() return engine.Time.frameCount end; seconds = engine.WaitGameTime");
    }

    // The value of a Lua expression as a function reference.
    luart::LuaFunctionRef Function(std::string_view expr) {
        // The added return turns an expression, a function literal included, into a chunk that
        // leaves its value on the stack.
        const std::string chunk = "return " + std::string(expr);
        // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that
        // returns void.
        EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), LUA_OK) << lua_tostring(L, -1);
        EXPECT_TRUE(luart::PCall(L, 0, 1)) << rt_->lastError();
        // The reference is taken while the function is still on the stack; after the pop nothing
        // else might keep it from being collected.
        auto fn = luart::LuaFunctionRef::FromStack(L, -1);
        lua_pop(L, 1);
        return fn;
    }
    std::string Eval(std::string_view expr) {
        const std::string chunk = "return " + std::string(expr);
        EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), LUA_OK);
        EXPECT_TRUE(luart::PCall(L, 0, 1)) << rt_->lastError();
        // luaL_tolstring pushes the text above the value, so two slots are popped below. The copy
        // into s comes first, as the characters belong to Lua.
        std::string s = luaL_tolstring(L, -1, nullptr);
        lua_pop(L, 2);
        return s;
    }
    using BindingTest::SetGlobal;
    // Adds values that luart::Push can convert; the using declaration keeps this template from
    // hiding the fixture's own overloads.
    template <class T>
    void SetGlobal(const char* name, const T& value) {
        luart::Push(L, value);
        lua_setglobal(L, name);
    }

    CoCoroutineNative* host_ = nullptr;
};

TEST_F(LuaRoutineBridgeTest, HandsEachYieldToTheEngineAndResumesWithNoValues) {
    // Stepped by hand: Current() is exactly what the engine receives.
    Routine body = Bridge::LuaRoutine(Function(R"(function()
        counts = {}
        counts[1] = select('#', coroutine.yield())
        counts[2] = select('#', coroutine.yield(7))
        coroutine.yield("a", true)
        coroutine.yield(seconds(0.25))
        return "dropped"
    end)"));
    // Creating the routine runs no Lua that is checked here; each MoveNext runs the function up to
    // its next yield. A bare yield gives an empty any, one value gives that value, and two or more
    // give a vector.
    ASSERT_TRUE(body.MoveNext());
    EXPECT_FALSE(body.Current().has_value());
    ASSERT_TRUE(body.MoveNext());
    EXPECT_EQ(std::any_cast<lua_Integer>(body.Current()), 7);
    ASSERT_TRUE(body.MoveNext());
    // Read before the next MoveNext, which replaces the current element.
    const auto& values = std::any_cast<const std::vector<std::any>&>(body.Current());
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(std::any_cast<std::string>(values[0]), "a");
    EXPECT_TRUE(std::any_cast<bool>(values[1]));
    ASSERT_TRUE(body.MoveNext());
    EXPECT_EQ(std::any_cast<engine::WaitGameTime>(body.Current()).seconds, 0.25);
    // Returning ends the routine, and the returned text never shows up as an element.
    EXPECT_FALSE(body.MoveNext());
    // select('#') counts what yield gave back: 0 both times, even after yield(7), so a yielded
    // value is not echoed to the script.
    EXPECT_EQ(Eval("counts[1] .. ' ' .. counts[2]"), "0 0");
}

TEST_F(LuaRoutineBridgeTest, WaitsByFramesAndGameSeconds) {
    // StartRoutine runs the first step at once, hence the stamp at frame 0. The bare yield resumes
    // at 1, 0.5 s at 0.125 s a frame resumes at 1 + 4 = 5, and the array at 6.
    EXPECT_LUA(R"(
        frames = {}
        local function stamp() frames[#frames + 1] = frame() end
        h = host:StartRoutine(function()
            stamp()
            coroutine.yield()              -- the next frame
            stamp()
            coroutine.yield(seconds(0.5))  -- four frames of 0.125 s
            stamp()
            coroutine.yield(1, 2)          -- an array: the engine waits one frame
            stamp()
        end)
        assert(h.running)
        -- A function that returns at once ends the routine in its first step.
        assert(not host:StartRoutine(function() return 1, 2 end).running)
    )");
    RunFrames(6);
    EXPECT_EQ(Eval("table.concat(frames, ' ')"), "0 1 5 6");
    EXPECT_EQ(Eval("h.running"), "false");
}

// The flag turns true only if the routine is stepped again after its YieldBreak.
Routine Nested(bool* pastBreak) {
    co_yield engine::NextFrame{};
    co_yield engine::WaitGameTime{0.25};
    std::vector<std::any> values;  // built apart: g++ 12 rejects a braced list inside co_yield
    values.emplace_back(lua_Integer{1});
    values.emplace_back(std::string("two"));
    co_yield Bridge::YieldBreak(std::move(values));
    *pastBreak = true;
}

// The co_return is what makes this a coroutine, one that finishes without giving an element.
Routine NoElements() { co_return; }

// The nested routine's waits count as the script's own: from frame 0, one frame and then 0.25 s
// (two frames) lead to frame 3, where yield returns 1 and "two". The plain yield(5) resumes at
// frame 4 with no values, which shows that the break's values do not linger.
TEST_F(LuaRoutineBridgeTest, DrivesAYieldedNativeRoutineInlineUntilItsYieldBreak) {
    bool pastBreak = false;
    SetGlobal("nested", std::make_shared<Routine>(Nested(&pastBreak)));
    SetGlobal("empty", std::make_shared<Routine>(NoElements()));
    EXPECT_LUA(R"(
        log = {}
        local function stamp(...) log[#log + 1] = table.concat({frame(), ...}, ",") end
        h = host:StartRoutine(function()
            stamp()
            stamp(coroutine.yield(nested))          -- next frame, then 0.25 s, then the break
            stamp(select('#', coroutine.yield(5)))  -- the break's values are used once
            local before = frame()
            coroutine.yield(empty)                  -- no element: resumed in the same step
            stamp(frame() == before and "same" or "later")
        end)
    )");
    RunFrames(5);
    EXPECT_EQ(Eval("table.concat(log, ' ')"), "0 3,1,two 4,0 4,same");
    // The nested routine is abandoned at its YieldBreak, so code after that point does not run.
    EXPECT_FALSE(pastBreak);
    EXPECT_EQ(Eval("h.running"), "false");
}

Routine BreakWith(int count) {
    // Parentheses matter: they ask for count copies of 7, while braces would make a list of two
    // elements.
    co_yield Bridge::YieldBreak(std::vector<std::any>(count, std::any(lua_Integer{7})));
}

// Lua promises a C function 20 free stack slots by default. Forty values exceed that, so the
// coroutine's stack has to be grown before they are pushed.
TEST_F(LuaRoutineBridgeTest, AYieldBreakHandsBackAsManyValuesAsItHolds) {
    SetGlobal("forty", std::make_shared<Routine>(BreakWith(40)));
    // In place before the routine starts, so that the coroutine's stack is allocated while the
    // guard is active.
    qor::test::GuardedAlloc guard(L);
    EXPECT_LUA(R"(
        host:StartRoutine(function()
            coroutine.yield()  -- a suspended thread whose stack Lua sized for little
            got = select('#', coroutine.yield(forty))
        end)
    )");
    // One frame is enough: it ends the bare yield, and the YieldBreak is the first element of the
    // nested routine, so its values arrive in the same step.
    RunFrames(1);
    EXPECT_EQ(Eval("got"), "40");
    EXPECT_TRUE(guard.intact()) << "written past the coroutine's stack";
}

// Each routine's first step runs inside StartRoutine, so a function that starts itself nests
// one resume in the other: Lua's C-stack limit ends the nesting with its own error, raised to
// the script at the call one level too deep, and every level ends.
TEST_F(LuaRoutineBridgeTest, AFunctionThatStartsItselfEndsInCStackOverflow) {
    // The depth check is a loose lower bound, as the exact level depends on how much of the limit
    // each nested call uses up.
    EXPECT_LUA(R"(
        depth, resumed = 0, 0
        local function f()
            depth = depth + 1
            local ok, err = pcall(host.StartRoutine, host, f)
            if not ok then caught = err end
            coroutine.yield()
            resumed = resumed + 1
        end
        h = host:StartRoutine(f)
        assert(caught and caught:find("C stack overflow", 1, true), tostring(caught))
        assert(depth > 20, depth)
    )");
    RunFrames(2);
    // Each f that counted itself in depth must also get past its yield, so equal counts show that
    // the overflow cost no level its routine.
    EXPECT_EQ(Eval("resumed == depth"), "true");
    EXPECT_EQ(Eval("h.running"), "false");

    // Unguarded: the innermost coroutine fails with it (logged), and the others return.
    log_.clear();
    // Without pcall the error ends the coroutine it is raised in. It does not spread to the
    // starter, whose StartRoutine has already dealt with it, so the outermost call still returns a
    // handle.
    EXPECT_LUA(R"(
        local function g() host:StartRoutine(g) end
        assert(not host:StartRoutine(g).running)
    )");
    const auto errors = Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(errors.back().starts_with("wrong result ?= 2 err: ")) << errors.back();
    EXPECT_NE(errors.back().find("C stack overflow"), std::string::npos) << errors.back();
    EXPECT_TRUE(log_.texts(LogLevel::Exception).empty());
}

TEST_F(LuaRoutineBridgeTest, AFailingCoroutineIsLoggedAndEndsTheRoutine) {
    // The yield moves the failure out of StartRoutine and into a step made by the frame loop.
    EXPECT_LUA("h = host:StartRoutine(function() coroutine.yield() error('broken') end)");
    RunFrames(1);
    EXPECT_EQ(Eval("h.running"), "false");
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);  // no message handler: no stack dump
    // 2 is LUA_ERRRUN, the status lua_resume gives for a runtime error.
    EXPECT_TRUE(errors[0].starts_with("wrong result ?= 2 err: ")) << errors[0];
    EXPECT_NE(errors[0].find("broken"), std::string::npos) << errors[0];

    // A dead thread refuses further resumes.
    LuaCoroutine co(Function("function() error('again') end"));
    log_.clear();
    // The first resume runs the function and fails. The second finds the failed status still on
    // the thread and reports that, without running anything.
    EXPECT_FALSE(co.Resume().continues);
    EXPECT_FALSE(co.Resume().continues);
    const auto again = Errors();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(again[0].starts_with("wrong result ?= 2 err: ")) << again[0];
    EXPECT_EQ(again[1], "thread: wrong status ?= 2");
}

// The failure's entry carries the coroutine's stack where the error was raised, as the error
// handler's dump does for other script errors.
TEST_F(LuaRoutineBridgeTest, AFailingCoroutineIsLoggedWithItsTraceback) {
    // The calls are plain statements, not return middle(), because a tail call would drop its
    // caller's frame from the traceback.
    EXPECT_LUA(R"(
        function deepest_step() error('broken deep down') end
        local function middle() deepest_step() end
        h = host:StartRoutine(function() coroutine.yield() middle() end)
    )");
    RunFrames(1);
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    const std::string& e = errors[0];
    EXPECT_TRUE(e.starts_with("wrong result ?= 2 err: ")) << e;
    const std::size_t dump = e.find("\nstack traceback:\n");
    ASSERT_NE(dump, std::string::npos) << e;
    EXPECT_LT(e.find("broken deep down"), dump) << e;
    // The search starts at the dump, so a name in the message before it cannot satisfy the check.
    for (const char* frame : {"in function 'error'", "deepest_step", "middle"})
        EXPECT_NE(e.find(frame, dump), std::string::npos) << frame << " in " << e;
}

TEST_F(LuaRoutineBridgeTest, EndsWithoutResumingOnceTheStateIsDisposed) {
    EXPECT_LUA("resumed = 0");
    // Started from C++ so that the handle can still be asked once the state is gone; Eval is of no
    // use after Dispose.
    auto h = Bridge::StartLuaRoutine(*host_, Function(R"(function()
        while true do coroutine.yield(); resumed = resumed + 1 end
    end)"));
    RunFrames(2);
    EXPECT_EQ(Eval("resumed"), "2");
    // Disposed while the coroutine waits in its yield, so the next frame has a step due for a
    // state that no longer exists.
    rt_->Dispose();
    log_.clear();
    RunFrames(1);
    EXPECT_FALSE(h.running());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(LuaRoutineBridgeTest, ExecuteWhenCallsTheFunctionOnceTheWaitIsOver) {
    // The wrong arguments are refused at the call, before any wait: a number for the function, a
    // text for the parameter, and no parameter. The explicit range 1 to 3 in table.unpack keeps
    // the nils, since the length of a table with holes is not reliable.
    EXPECT_LUA(R"(
        function error_modify_msg(m) return m end
        calls = {}
        local function record(p) calls[#calls + 1] = p .. "@" .. frame() end
        local h = host:ExecuteWhen(nil, record, 7)
        assert(h.running and #calls == 0)
        host:ExecuteWhen(seconds(0.25), record, 8)
        host:ExecuteWhen(nil, function(p) error("failed " .. p) end, 9)
        for i, args in ipairs({{nil, 42, 1}, {nil, record, "x"}, {nil, record}}) do
            assert(not pcall(host.ExecuteWhen, host, table.unpack(args, 1, 3)), i)
        end
        local ok, err = pcall(host.ExecuteWhen, host, nil, 42, 1)
        assert(err:find("function expected, got number", 1, true), err)
    )");
    log_.clear();
    RunFrames(1);
    // A nil wait lasts one frame, so 7 is recorded at frame 1, where the third function fails; 8
    // is still waiting.
    EXPECT_EQ(Eval("table.concat(calls, ' ')"), "7@1");
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 2u);  // through the error handler: message, then the dump
    EXPECT_NE(errors[0].find("failed 9"), std::string::npos) << errors[0];
    EXPECT_TRUE(errors[1].starts_with("stack traceback:"));
    RunFrames(1);  // 0.25 s after frame 0
    // The failure in the frame before has not disturbed the pending wait, and 7 has not been
    // recorded again.
    EXPECT_EQ(Eval("table.concat(calls, ' ')"), "7@1 8@2");
    EXPECT_TRUE(log_.texts(LogLevel::Exception).empty());
}

}  // namespace
}  // namespace qor::binding
