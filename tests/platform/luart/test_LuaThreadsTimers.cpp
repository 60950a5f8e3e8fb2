// Lua threads resumed from native code, and the scripts' timers on the engine's game time.
#include <gtest/gtest.h>

#include <any>
#include <limits>
#include <string>
#include <vector>

#include "GuardedAlloc.h"
#include "LuaTestSupport.h"
#include "platform/engine/scene/Engine.h"
#include "platform/luart/LuaThread.h"
#include "platform/luart/LuaValue.h"

namespace qor::test {
namespace {

using namespace luart;
using Outcome = LuaThread::Outcome;

// Adds to LuaTest a lookup that turns a global Lua function into the reference a LuaThread is
// built from.
class LuaThreadTest : public LuaTest {
protected:
    // FromStack leaves the value where it is, so the pop here is needed to keep the main stack
    // level; ResumeHandsValuesBothWays ends by checking that its height is 0.
    LuaFunctionRef Global(const char* name) {
        lua_getglobal(L(), name);
        LuaFunctionRef fn = LuaFunctionRef::FromStack(L(), -1);
        lua_pop(L(), 1);
        return fn;
    }
};

TEST_F(LuaThreadTest, ResumeHandsValuesBothWays) {
    Run(R"lua(
        function body(a, b)
            local got = {coroutine.yield(a + b)}
            assert(#got == 2 and got[1] == "x" and got[2] == true)
            coroutine.yield()
            coroutine.yield(1, "two")
            return "done"
        end
    )lua");
    LuaThread thread(Global("body"));
    ASSERT_TRUE(thread.resumable());
    // These go in as C++ int but come back from the thread as lua_Integer, hence the cast below: 1
    // + 2 is yielded as 3.
    const std::vector<std::any> first{1, 2};
    auto r = thread.Resume(first);
    EXPECT_EQ(r.outcome, Outcome::Yielded);
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(std::any_cast<lua_Integer>(r.values[0]), 3);

    const std::vector<std::any> second{std::string("x"), true};
    // Values of a later resume become the results of the yield the thread waits in. Were they
    // wrong, the assert in the script would fail and the outcome would be Failed instead of
    // Yielded.
    r = thread.Resume(second);
    EXPECT_EQ(r.outcome, Outcome::Yielded);
    EXPECT_TRUE(r.values.empty());  // a bare yield

    r = thread.Resume();
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_EQ(std::any_cast<std::string>(r.values[1]), "two");

    // Lua reports LUA_OK for a finished coroutine as well as for a fresh one, so the status alone
    // cannot tell them apart; resumable() has to.
    r = thread.Resume();
    EXPECT_EQ(r.outcome, Outcome::Returned);
    EXPECT_EQ(r.status, LUA_OK);
    EXPECT_FALSE(thread.resumable());
    EXPECT_EQ(thread.Resume().outcome, Outcome::Unavailable);
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(LuaThreadTest, AFailingThreadReportsOnceAndStaysDead) {
    // Level 0 keeps Lua from putting the chunk name and line before the message, which lets the
    // test compare the whole text.
    Run("function bad() coroutine.yield(); error('thread broke', 0) end");
    LuaThread thread(Global("bad"));
    EXPECT_EQ(thread.Resume().outcome, Outcome::Yielded);
    auto r = thread.Resume();
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(r.error, "thread broke");
    // Lua's error codes start at LUA_ERRRUN, above LUA_OK and LUA_YIELD, so this accepts any error
    // status.
    EXPECT_GE(thread.status(), LUA_ERRRUN);
    EXPECT_EQ(thread.Resume().outcome, Outcome::Unavailable);
    EXPECT_TRUE(rt_->noError());  // no message handler is involved in a resume
}

TEST_F(LuaThreadTest, ThreadsAreReleasedAndInertAfterDispose) {
    Run("function idle() coroutine.yield() end");
    LuaThread held(Global("idle"));
    LuaThread copy = held;
    // Releasing one handle must not take the thread away from another that still refers to it.
    copy.Release();
    EXPECT_FALSE(copy.valid());
    EXPECT_TRUE(held.valid());
    EXPECT_EQ(held.Resume().outcome, Outcome::Yielded);
    // The handle outlives the runtime here. From now on it must answer without a Lua state: -1,
    // which is no Lua status, and Unavailable.
    rt_->Dispose();
    EXPECT_FALSE(held.valid());
    EXPECT_EQ(held.status(), -1);
    EXPECT_EQ(held.Resume().outcome, Outcome::Unavailable);
    EXPECT_FALSE(LuaThread(LuaFunctionRef()).valid());
}

TEST_F(LuaThreadTest, ArgumentsGrowTheThreadsStackOrAreRefused) {
    Run(R"lua(
        function count(...)
            local n = select('#', ...)
            while true do n = select('#', coroutine.yield(n)) end
        end
    )lua");
    // Set up before the thread is made, so that the thread's stack is allocated with the guard
    // already in place.
    GuardedAlloc guard(L());
    LuaThread thread(Global("count"));
    // Lua promises 20 free slots (LUA_MINSTACK) without a check, so 40 arguments need the thread's
    // stack to be grown first.
    const std::vector<std::any> many(40, std::any(lua_Integer{1}));
    for (int i = 0; i < 2; ++i) {  // a fresh thread, then a yielded one
        auto r = thread.Resume(many);
        ASSERT_EQ(r.outcome, Outcome::Yielded);
        EXPECT_EQ(std::any_cast<lua_Integer>(r.values.at(0)), 40);
        EXPECT_TRUE(guard.intact()) << "written past the thread's stack";
    }
    // Lua's default limit is 1,000,000 slots per stack, and some are already in use, so this many
    // arguments cannot fit.
    const std::vector<std::any> tooMany(1'000'000, std::any(lua_Integer{1}));
    auto r = thread.Resume(tooMany);
    EXPECT_EQ(r.outcome, Outcome::Refused);
    EXPECT_TRUE(r.error.starts_with("stack overflow")) << r.error;
    EXPECT_TRUE(thread.resumable());  // nothing ran: the thread waits as it did
    // A count of 0 shows that none of the refused arguments stayed behind on the thread's stack.
    r = thread.Resume();
    ASSERT_EQ(r.outcome, Outcome::Yielded);
    EXPECT_EQ(std::any_cast<lua_Integer>(r.values.at(0)), 0);
}

// --- Timers (fixed step of 0.125 s; the runtime was made at game time 0) ---

class LuaTimerTest : public LuaTest {
protected:
    // The ids the timers called so far, as a text like "1,2,1".
    std::string Fired() {
        lua_getglobal(L(), "fired");
        // Copied into a std::string before the pop, since Lua owns the characters. The global must
        // hold a string, as lua_tostring gives null for nil.
        std::string out = lua_tostring(L(), -1);
        lua_pop(L(), 1);
        return out;
    }
    void SetUp() override {
        // The first id goes through tostring so that `fired` stays a string; later ids are joined
        // to it with a comma.
        Run(R"lua(
            fired = ""
            function record(id) fired = fired == "" and tostring(id) or fired .. "," .. id end
        )lua");
    }
};

TEST_F(LuaTimerTest, DelayAndCycleFollowGameTime) {
    Run(R"lua(
        once = LuaTimer.Add(0.25, nil, record)     -- due at 0.25 (frame 2)
        cycling = LuaTimer.Add(0.125, 0.25, record) -- due at 0.125, 0.375, 0.625 ...
        assert(once == 1 and cycling == 2)
    )lua");
    RunFrames(1);  // 0.125
    EXPECT_EQ(Fired(), "2");
    RunFrames(1);  // 0.25
    EXPECT_EQ(Fired(), "2,1");
    // Of these three frames the ones at 0.375 and 0.625 are due for the cycling timer, which adds
    // "2,2".
    RunFrames(3);  // 0.375, 0.5, 0.625
    EXPECT_EQ(Fired(), "2,1,2,2");
    // The one-shot timer left the list when it fired, so the cycling one remains.
    EXPECT_EQ(rt_->timers().pending(), 1u);
    Run("assert(LuaTimer.Delete(cycling) and not LuaTimer.Delete(cycling))");
    RunFrames(4);
    EXPECT_EQ(Fired(), "2,1,2,2");
}

TEST_F(LuaTimerTest, TimersMayDeleteThemselvesAndAddOthersForALaterStep) {
    Run(R"lua(
        LuaTimer.Add(0, 0.125, function(id)
            record(id)
            LuaTimer.Delete(id)
            LuaTimer.Add(0, nil, record)   -- due now, but first called in the next step
        end)
    )lua");
    RunFrames(1);
    EXPECT_EQ(Fired(), "1");
    RunFrames(1);
    EXPECT_EQ(Fired(), "1,2");
    // Two spare frames would show a cycle of timer 1 that outlived its own Delete, or a second
    // call of the one-shot timer 2.
    RunFrames(2);
    EXPECT_EQ(Fired(), "1,2");
}

TEST_F(LuaTimerTest, AFailingTimerIsReportedAndKeepsItsCycle) {
    // Records before it raises, so the calls can be counted although each one fails.
    Run("LuaTimer.Add(0, 0.125, function(id) record(id); error('timer broke') end)");
    RunFrames(2);
    EXPECT_EQ(Fired(), "1,1");
    EXPECT_FALSE(rt_->noError());
    EXPECT_NE(rt_->lastError().find("timer broke"), std::string::npos);
}

TEST_F(LuaTimerTest, ResetDropsEveryPendingTimer) {
    Run("LuaTimer.Add(0.5, 0, record); LuaTimer.Add(0, 1, record)");
    LuaRuntime::ResetTimers();
    EXPECT_EQ(rt_->timers().pending(), 0u);
    // Eight frames make 1 s, long enough for both dropped timers to have fired: the first at 0.5,
    // the second in the first frame.
    RunFrames(8);
    EXPECT_EQ(Fired(), "");
    Run("assert(LuaTimer.Add(0, 0, record) == 3)");  // ids keep counting
    rt_->Dispose();
    LuaRuntime::ResetTimers();  // no runtime: nothing to drop
    RunFrames(1);
}

TEST_F(LuaTimerTest, BadArgumentsAreLuaErrors) {
    // The texts are searched as plain strings because their parentheses are magic in Lua patterns.
    // 0/0 gives NaN, which fails every ordered comparison, so a test like `cycle < 0` would let it
    // through.
    Run(R"lua(
        local cases = {
            {{"soon", 0, record}, "number expected, got string"},
            {{1, 0, 42}, "function expected, got number"},
            {{0, -1, record}, "cycle must be 0 (once) or a finite number of seconds above 0"},
            {{0, 0/0, record}, "cycle must be 0 (once) or a finite number of seconds above 0"},
            {{0, math.huge, record}, "cycle must be 0 (once) or a finite number of seconds above 0"},
            {{0/0, 0, record}, "delay must be a finite number of seconds"},
            {{math.huge, 0, record}, "delay must be a finite number of seconds"},
        }
        for i, c in ipairs(cases) do
            local ok, err = pcall(LuaTimer.Add, table.unpack(c[1], 1, 3))
            assert(not ok and err:find(c[2], 1, true), i .. ": " .. tostring(err))
        end
    )lua");
    EXPECT_EQ(rt_->timers().pending(), 0u);
}

// However small the cycle or large the step, a timer runs at most once per step and its next
// due time lies after the step's time.
TEST_F(LuaTimerTest, AStepCallsEachTimerOnceHoweverFarItFellBehind) {
    struct Case {
        const char* what;
        double cycle;
        double timeScale;
    };
    // Adding 1e-300 to a time of 0.125 gives 0.125 again in a double, so stepping the due time by
    // whole cycles would never get past the step.
    const Case cases[] = {
        {"a cycle far below the step", 1e-300, 1.0},
        {"a cycle below the time's resolution", 1e-30, 1e12},
        {"time running at the largest scale", 0.001, std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run("fired = ''");
        engine_->SetTimeScale(c.timeScale);
        lua_getglobal(L(), "record");
        // Added natively, which returns the id; ids go on counting from case to case, so the
        // expected text is built from it.
        const TimerId id = rt_->timers().Add(0, c.cycle, LuaFunctionRef::FromStack(L(), -1));
        lua_pop(L(), 1);
        RunFrames(3);
        const std::string once = std::to_string(id);
        EXPECT_EQ(Fired(), once + "," + once + "," + once);
        // A true result shows the timer was still pending after three calls. It has to go, or it
        // would record its id in the next case too.
        EXPECT_TRUE(rt_->timers().Delete(id));
        engine_->SetTimeScale(1.0);
    }
}

}  // namespace
}  // namespace qor::test
