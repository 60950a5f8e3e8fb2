// Errors that Lua raises by itself inside the registered wrappers: an allocation refused at each
// point of a call, and a finaliser raising from the collection step of each allocation. Every
// conversion kind is driven through its real wrapper inside a host protected call; the sanitiser
// build checks that nothing leaks. Each fault gives exactly one error line, the caller sees the
// failure, and the state, its stack and the engine's routines carry on soundly.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BindingFixture.h"
#include "binding/CoCoroutineNative.h"
#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaValue.h"
#include "support/LuaFaults.h"

namespace qor::binding::test {
namespace {

struct Conversion {
    const char* name;
    // Runs first, then returns the function and its arguments (made before the fault is armed).
    const char* call;
    // Runs after the call and two frames, with OK (the call's result) and FIRED (whether the
    // fault went off) set.
    const char* check;
    // The call runs Lua code under its own protection (a coroutine): a fault there is reported
    // by that code and the call itself may still succeed.
    bool nested = false;
};

const Conversion kConversions[] = {
    {"text", "return IOEx.GetFileName, string.rep('folder/', 3000) .. string.rep('n', 3000)", ""},
    {"bytes", "return IOEx.ReadAllBytes, DATA .. '/blob.bin'", ""},
    {"text array", "return IOEx.GetDirFiles, DATA .. '/many', '*'", ""},
    {"value object", "return AssetFileManager.AssetFile", ""},
    {"engine object", "return engine.SceneObject, 'made'", ""},
    {"callback",
     "CALLED = 0; return HOST.ExecuteWhen, HOST, nil, function(n) CALLED = CALLED + n end, 1",
     // The wait is one frame: a call that went through has called back exactly once.
     "assert(CALLED <= 1, CALLED); assert(not (OK and not FIRED) or CALLED == 1)"},
    {"routine",
     "FIRST, SECOND = 0, 0\n"
     "return HOST.StartRoutine, HOST, function() FIRST = FIRST + 1; coroutine.yield(); SECOND = SECOND + 1 end",
     // No step runs twice, none after a failed one; an undisturbed routine runs to its end.
     "assert(FIRST <= 1 and SECOND <= FIRST, FIRST .. ' ' .. SECOND)\n"
     "assert(FIRED or (FIRST == 1 and SECOND == 1))",
     true},
};

class LuaErrorFaults : public BindingTest {
protected:
    static int Failures() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    LuaErrorFaults() {
        auto& host = engine_->CreateObject("host").Add<CoCoroutineNative>();
        luart::Push(L, static_cast<engine::Component&>(host));
        lua_setglobal(L, "HOST");
        qor::test::WriteFile(data("blob.bin"), std::string(64 * 1024, 'b'));
        for (int i = 0; i < 24; ++i) qor::test::WriteFile(data("many/file" + std::to_string(i)), "x");
    }

    // Sweeps the fault over every position of c's call until the call no longer reaches it, and
    // gives the number of positions at which it went off. `arm` arms it at position k (default:
    // fault.Arm(k)); `lines`: the most error lines a fault may give in a nested call.
    template <class Fault>
    int Sweep(Fault& fault, const Conversion& c, std::function<void(long)> arm = {}, std::size_t lines = 1) {
        int fired = 0;
        const int failuresBefore = Failures();
        for (long k = 1; k < 10000; ++k) {
            SCOPED_TRACE("position " + std::to_string(k));
            const int top = lua_gettop(L);
            if (luaL_loadstring(L, c.call) != LUA_OK || !luart::PCall(L, 0, LUA_MULTRET)) {
                ADD_FAILURE() << "the call could not be made: " << rt_->lastError();
                return fired;
            }
            const int nargs = lua_gettop(L) - top - 1;
            log_.clear();
            if (arm) arm(k); else fault.Arm(k);
            const bool ok = luart::PCall(L, nargs, 0);
            const bool went = fault.Disarm();
            EXPECT_EQ(lua_gettop(L), top);
            lua_settop(L, top);

            const auto errors = Errors();
            if (went) {
                ++fired;
                // One line naming the fault, from the host's protected call; in a nested call it
                // may come from the code that caught it (and, under a limit, from both).
                if (c.nested) {
                    EXPECT_TRUE(!errors.empty() && errors.size() <= lines) << errors.size();
                } else {
                    EXPECT_EQ(errors.size(), 1u);
                }
                for (const auto& e : errors) EXPECT_NE(e.find(Fault::kMessage), std::string::npos) << e;
                if (!c.nested) {
                    EXPECT_FALSE(ok);
                }
                if (!ok) {
                    EXPECT_FALSE(rt_->noError());
                }
            } else {
                EXPECT_TRUE(ok) << rt_->lastError();
                EXPECT_TRUE(errors.empty()) << errors.front();
            }
            rt_->SetNoError(true);
            RunFrames(2);
            lua_pushboolean(L, ok);
            lua_setglobal(L, "OK");
            lua_pushboolean(L, went);
            lua_setglobal(L, "FIRED");
            EXPECT_EQ(Run(c.check), "");
            // The state is usable: a wrapper, a value object, an engine object.
            EXPECT_EQ(Run("assert(IOEx.GetFileName('a/b') == 'b')\n"
                          "local af = AssetFileManager.AssetFile(); af.name = 'n'; assert(af.name == 'n')\n"
                          "assert(engine.SceneObject.Find('host') == HOST.object)"),
                      "");
            EXPECT_TRUE(Errors().size() <= (went ? lines : 0u)) << Errors().back();
            if (!went) break;
            if (Failures() > failuresBefore) break;  // one position's report is enough
        }
        return fired;
    }
};

TEST_F(LuaErrorFaults, ARefusedAllocationAtAnyPointOfAConversionFailsTheCallCleanly) {
    for (const Conversion& c : kConversions) {
        SCOPED_TRACE(c.name);
        qor::test::RefusingAllocator fault(L);
        EXPECT_GT(Sweep(fault, c), 0);
    }
}

TEST_F(LuaErrorFaults, AMemoryLimitReachedAtAnyPointOfAConversionFailsTheCallCleanly) {
    // Nothing on the way back (destructors, releases, the report) needs Lua's memory.
    for (const Conversion& c : kConversions) {
        SCOPED_TRACE(c.name);
        qor::test::RefusingAllocator fault(L);
        const auto limit = [&fault](long k) { fault.Arm(k, qor::test::RefusingAllocator::Mode::Limit); };
        EXPECT_GT(Sweep(fault, c, limit, 2), 0);
    }
}

TEST_F(LuaErrorFaults, AFinaliserRaisingFromAnyCollectionStepOfAConversionFailsTheCallCleanly) {
    for (const Conversion& c : kConversions) {
        SCOPED_TRACE(c.name);
        qor::test::ErroringFinaliser fault(L);
        EXPECT_GT(Sweep(fault, c), 0);
    }
}

}  // namespace
}  // namespace qor::binding::test
