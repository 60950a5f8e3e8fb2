// Errors that Lua raises by itself inside the registered wrappers: an allocation refused at each
// point of a call, and a finaliser raising from the collection step of each allocation. Every
// conversion kind is driven through its real wrapper inside a host protected call; the sanitiser
// build checks that nothing leaks. Each fault gives exactly one error line, the caller sees the
// failure, and the state, its stack and the engine's routines carry on soundly.
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BindingFixture.h"
#include "assets/AssetFileManager.h"
#include "binding/CoCoroutineNative.h"
#include "binding/DelegateAdapters.h"
#include "binding/LuaRoutineBridge.h"
#include "platform/engine/scene/Routine.h"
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
public:
    using BindingTest::Errors;
    using BindingTest::L;
    using BindingTest::log_;
    using BindingTest::rt_;
    using BindingTest::Run;
    using BindingTest::RunFrames;
    using BindingTest::SetGlobal;
    engine::Component* host = nullptr;
    engine::RoutineHandle lastRoutine;  // the routine a native call started last

    // A fresh native routine for BREAK, no step of the routine made yet.
    void PrepareRoutine();
    // The routine has ended, and has run to its end when undisturbed.
    std::string CheckRoutine(bool ok, bool fired);

protected:
    static int Failures() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    LuaErrorFaults() {
        auto& host = engine_->CreateObject("host").Add<CoCoroutineNative>();
        this->host = &host;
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


// --- Calls from native code, outside any protected call ---

// Native code calling into Lua from the engine's frame loop or a native event: a routine
// stepped by the frame loop, and callbacks of every kind of argument and result. A fault in
// any push or conversion of the call gives one error line and a failure value to the native
// caller, and the state carries on; no routine step runs twice, none after a failed one.
struct NativeCall {
    const char* name;
    // Runs before the fault is armed; gives the call to make under it (false: the native caller
    // saw a failure).
    std::function<std::function<bool()>(LuaErrorFaults&)> prepare;
    // Runs after the call with the fault disarmed; gives "" when all is well.
    std::function<std::string(LuaErrorFaults&, bool ok, bool fired)> check;
};

engine::Routine BreakWithTextAndArray() {
    std::vector<std::any> array;
    array.emplace_back(lua_Integer{1});
    array.emplace_back(std::string("two"));
    std::vector<std::any> values;
    values.emplace_back(std::string(64, 't'));
    values.emplace_back(std::move(array));
    co_yield LuaRoutineBridge::YieldBreak(std::move(values));
}

luart::LuaFunctionRef FunctionOf(lua_State* L, const char* expr) {
    const std::string chunk = std::string("return ") + expr;
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_pop(L, 1);
        return {};
    }
    luart::LuaFunctionRef fn = luart::LuaFunctionRef::FromStack(L, -1);
    lua_pop(L, 1);
    return fn;
}

template <class Sig>
std::function<Sig> CallbackOf(lua_State* L, const char* expr) {
    const luart::LuaFunctionRef fn = FunctionOf(L, expr);
    fn.Push(L);
    std::function<Sig> cb = ToDelegate<Sig>(L, -1);
    lua_pop(L, 1);
    return cb;
}

// The routine's steps: STEPS counts them; its yields and its YieldBreak carry values that need
// Lua's memory to convert (a table, a text, a function, an object; a text and an array back).
const char* const kRoutine = R"(function()
    coroutine.yield()
    STEPS = 1
    coroutine.yield({}, string.rep('y', 50), function() end, AssetFileManager.AssetFile())
    STEPS = 2
    local text, array = coroutine.yield(BREAK)
    assert(text == string.rep('t', 64) and array[1] == 1 and array[2] == 'two')
    STEPS = 3
end)";

const NativeCall kNativeCalls[] = {
    {"routine started by native code",
     [](LuaErrorFaults& t) -> std::function<bool()> {
         t.PrepareRoutine();
         return [&t, fn = FunctionOf(t.L, kRoutine)] {
             t.lastRoutine = LuaRoutineBridge::StartLuaRoutine(*t.host, fn);
             t.RunFrames(3);
             return true;
         };
     },
     &LuaErrorFaults::CheckRoutine},
    {"routine stepped by the frame loop",
     [](LuaErrorFaults& t) -> std::function<bool()> {
         t.PrepareRoutine();
         t.lastRoutine = LuaRoutineBridge::StartLuaRoutine(*t.host, FunctionOf(t.L, kRoutine));
         // What it yields then takes references that need the registry to grow.
         return [&t, held = qor::test::FillRegistry(t.L)] {
             t.RunFrames(3);
             qor::test::ReleaseRegistry(t.L, held);
             return true;
         };
     },
     &LuaErrorFaults::CheckRoutine},
    {"callback with a text argument",
     [](LuaErrorFaults& t) -> std::function<bool()> {
         auto cb = CallbackOf<std::int32_t(std::string)>(t.L, "function(s) return #s end");
         return [cb] { return cb(std::string(300, 'x')) == 300; };
     },
     {}},
    {"callback with an object argument",
     [](LuaErrorFaults& t) -> std::function<bool()> {
         auto cb = CallbackOf<bool(std::shared_ptr<AssetFileManager::AssetFile>)>(
             t.L, "function(af) return af.name == 'n' end");
         auto af = std::make_shared<AssetFileManager::AssetFile>();
         af->name = "n";
         return [cb, af] { return cb(af); };
     },
     {}},
    {"callback with a table result",
     [](LuaErrorFaults& t) -> std::function<bool()> {
         auto cb = CallbackOf<luart::LuaTableRef(std::int32_t)>(t.L, "function(n) return {n} end");
         // The result's reference then needs the registry to grow.
         return [cb, L = t.L, held = qor::test::FillRegistry(t.L)] {
             const bool ok = cb(5).valid();
             qor::test::ReleaseRegistry(L, held);
             return ok;
         };
     },
     {}},
    {"callback with a number argument and result",
     [](LuaErrorFaults& t) -> std::function<bool()> {
         auto cb = CallbackOf<std::int32_t(std::int32_t)>(t.L, "function(n) local t = {n}; return t[1] + 1 end");
         return [cb] { return cb(5) == 6; };
     },
     {}},
};

void LuaErrorFaults::PrepareRoutine() {
    luart::Push(L, std::make_shared<engine::Routine>(BreakWithTextAndArray()));
    lua_setglobal(L, "BREAK");
    lua_pushinteger(L, 0);
    lua_setglobal(L, "STEPS");
}

std::string LuaErrorFaults::CheckRoutine(bool, bool fired) {
    if (lastRoutine.running()) return "the routine still runs";
    lua_getglobal(L, "STEPS");
    const lua_Integer steps = lua_tointeger(L, -1);
    lua_pop(L, 1);
    if (!fired && steps != 3) return "an undisturbed routine did not run to its end";
    return "";
}

template <class Fault>
int SweepNative(LuaErrorFaults& t, Fault& fault, const NativeCall& c, std::function<void(long)> arm = {},
                std::size_t lines = 1) {
    int fired = 0;
    for (long k = 1; k < 10000; ++k) {
        SCOPED_TRACE("position " + std::to_string(k));
        const int top = lua_gettop(t.L);
        std::function<bool()> call = c.prepare(t);
        t.log_.clear();
        t.rt_->SetNoError(true);
        if (arm) arm(k); else fault.Arm(k);
        const bool ok = call();
        const bool went = fault.Disarm();
        EXPECT_EQ(lua_gettop(t.L), top);
        const auto errors = t.Errors();
        if (went) {
            ++fired;
            EXPECT_TRUE(!errors.empty() && errors.size() <= lines) << errors.size();
            for (const auto& e : errors) EXPECT_NE(e.find(Fault::kMessage), std::string::npos) << e;
        } else {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        if (c.check) {
            EXPECT_EQ(c.check(t, ok, went), "");
        }
        // Nothing left behind runs on: later frames change nothing and log nothing.
        t.log_.clear();
        t.RunFrames(2);
        EXPECT_TRUE(t.Errors().empty()) << t.Errors().front();
        EXPECT_EQ(t.Run("assert(IOEx.GetFileName('a/b') == 'b')\n"
                        "local af = AssetFileManager.AssetFile(); af.name = 'n'; assert(af.name == 'n')"),
                  "");
        call = nullptr;  // the callback's references go before the next position's
        if (!went) break;
        if (::testing::Test::HasFailure()) break;  // one position's report is enough
    }
    return fired;
}

TEST_F(LuaErrorFaults, ARefusedAllocationInANativeCallIntoLuaFailsItCleanly) {
    for (const NativeCall& c : kNativeCalls) {
        SCOPED_TRACE(c.name);
        qor::test::RefusingAllocator fault(L);
        EXPECT_GT(SweepNative(*this, fault, c), 0);
    }
}

TEST_F(LuaErrorFaults, AMemoryLimitReachedInANativeCallIntoLuaFailsItCleanly) {
    for (const NativeCall& c : kNativeCalls) {
        SCOPED_TRACE(c.name);
        qor::test::RefusingAllocator fault(L);
        const auto limit = [&fault](long k) { fault.Arm(k, qor::test::RefusingAllocator::Mode::Limit); };
        EXPECT_GT(SweepNative(*this, fault, c, limit), 0);
    }
}

TEST_F(LuaErrorFaults, AFinaliserRaisingInANativeCallIntoLuaFailsItCleanly) {
    for (const NativeCall& c : kNativeCalls) {
        SCOPED_TRACE(c.name);
        qor::test::ErroringFinaliser fault(L);
        EXPECT_GT(SweepNative(*this, fault, c), 0);
    }
}

// A script starting a routine inside pcall: whatever fault goes off on the way (making the
// routine's Lua thread included), pcall catches it, or the routine has started (its first step
// ran, or failed and was logged as a routine's failure); nothing reaches the host's error
// handler, so the state keeps reporting no error and update goes on.
template <class Fault>
void SweepStartRoutineInPcall(LuaErrorFaults& t, Fault& fault) {
    ASSERT_EQ(t.Run("R = {ok = false, err = false, ran = false}\n"
                    "local F = function() R.ran = true; coroutine.yield() end\n"
                    "local G = function() return HOST:StartRoutine(F) end\n"
                    "CALL = function() R.ok, R.err = pcall(G) end"),
              "");
    int caught = 0;  // positions at which pcall caught the fault before anything ran
    for (long k = 1; k < 10000; ++k) {
        SCOPED_TRACE("position " + std::to_string(k));
        ASSERT_EQ(t.Run("R.ok, R.err, R.ran = false, false, false"), "");
        lua_getglobal(t.L, "CALL");
        t.log_.clear();
        fault.Arm(k);
        const bool called = luart::PCall(t.L, 0, 0);
        const bool went = fault.Disarm();
        EXPECT_TRUE(called) << t.rt_->lastError();
        EXPECT_TRUE(t.rt_->noError()) << t.rt_->lastError();
        bool stepFailed = false;  // the first step failed, logged as a routine's failure
        for (const auto& e : t.Errors()) stepFailed = stepFailed || e.starts_with("wrong result ?= ");
        t.SetGlobal("STEP_FAILED", stepFailed ? "yes" : "");
        EXPECT_EQ(t.Run("assert(not R.ok or R.ran or STEP_FAILED ~= '', 'a handle for a routine that never ran')\n"
                        "assert(R.ok or R.err:find(FAULT, 1, true), tostring(R.err))"),
                  "");
        if (t.Run("assert(not R.ok and not R.ran)").empty()) ++caught;
        t.rt_->SetNoError(true);
        t.RunFrames(2);
        if (!went || ::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(caught, 0);
}

TEST_F(LuaErrorFaults, AFaultWhileStartRoutineMakesItsThreadRaisesToTheScriptsPcall) {
    {
        SCOPED_TRACE("erroring finaliser");
        SetGlobal("FAULT", qor::test::ErroringFinaliser::kMessage);
        qor::test::ErroringFinaliser fault(L);
        SweepStartRoutineInPcall(*this, fault);
    }
    {
        SCOPED_TRACE("refused allocation");
        SetGlobal("FAULT", qor::test::RefusingAllocator::kMessage);
        qor::test::RefusingAllocator fault(L);
        SweepStartRoutineInPcall(*this, fault);
    }
}

}  // namespace
}  // namespace qor::binding::test
