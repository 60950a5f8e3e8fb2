// The runtime layer under faults: native exceptions thrown where Lua called in (log subscribers
// of the error handler, wrappers, registration, the loader, the error listener), boxes that Lua
// has finalised, references dropped on other threads, and releases while memory is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LuaTestSupport.h"
#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaRegistrar.h"
#include "platform/luart/LuaValue.h"
#include "support/LuaFaults.h"

namespace qor::test {
namespace {

using namespace luart;
using engine::LogLevel;

// Runs `code` through the host's protected call; whether it ran through.
bool HostCall(lua_State* L, const std::string& code) {
    if (luaL_loadstring(L, code.c_str()) != LUA_OK) {
        ADD_FAILURE() << lua_tostring(L, -1);
        lua_pop(L, 1);
        return false;
    }
    return PCall(L, 0, 0);
}

// --- Native exceptions never cross Lua's frames ---

class LuaFaultsTest : public LuaTest {
public:
    using LuaTest::L;
    using LuaTest::log_;
    using LuaTest::rt_;
};

int ThrowsNative(lua_State* L) {
    return BoundCall(L, [] () -> int { throw 7; });
}
int ChecksAText(lua_State* L) {
    return BoundCall(L, [L] { Push(L, Check<std::string>(L, 1)); return 1; });
}

TEST_F(LuaFaultsTest, IsLuaErrorTellsLuasOwnErrorsFromNativeExceptions) {
    static bool luaSeen, nativeSeen;
    luaSeen = nativeSeen = true;
    lua_pushcfunction(L(), [](lua_State* L) -> int {
        try {
            throw std::runtime_error("native");
        } catch (...) {
            nativeSeen = IsLuaError();
        }
        try {
            return luaL_error(L, "from Lua");
        } catch (...) {
            luaSeen = IsLuaError();
            throw;
        }
    });
    EXPECT_NE(lua_pcall(L(), 0, 0, 0), LUA_OK);
    EXPECT_STREQ(lua_tostring(L(), -1), "from Lua");
    lua_pop(L(), 1);
    EXPECT_TRUE(luaSeen);
    EXPECT_FALSE(nativeSeen);
}

TEST_F(LuaFaultsTest, ThrowingLogSubscribersAndListenersNeverUnwindIntoLua) {
    Run("function error_modify_msg(m) return 'modified: ' .. m end");
    PushChecked(L(), &ThrowsNative, "Faulty.Throws");
    lua_setglobal(L(), "throws");
    PushChecked(L(), &ChecksAText, "Faulty.Text");
    lua_setglobal(L(), "text");
    const struct {
        const char* name;
        std::function<void()> fail;
    } failures[] = {
        {"std::exception", [] { throw std::runtime_error("subscriber failed"); }},
        {"other value", [] { throw 7; }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        engine::ScopedLogHook throwing([&](LogLevel, std::string_view) { f.fail(); });
        rt_->SetErrorListener([&](const std::string&) { f.fail(); });
        log_.clear();
        rt_->SetNoError(true);

        // A script error: the handler reports every step despite the subscriber (the capture,
        // which joined first, sees them), records the error and returns to the host.
        EXPECT_FALSE(HostCall(L(), "error('script failed')"));
        const auto errors = log_.texts(LogLevel::Error);
        ASSERT_EQ(errors.size(), 2u);  // the message, the stack dump
        EXPECT_NE(errors[0].find("modified: [string \"error('script failed')\"]:1: script failed"),
                  std::string::npos) << errors[0];
        EXPECT_TRUE(errors[1].starts_with("stack traceback:")) << errors[1];
        EXPECT_FALSE(rt_->noError());
        EXPECT_NE(rt_->lastError().find("script failed"), std::string::npos);

        // A wrapper's failure is logged (the subscriber throws there too) and raised.
        log_.clear();
        EXPECT_TRUE(HostCall(L(), R"lua(
            local ok, e = pcall(text, {})
            assert(not ok and e:find("string expected, got table", 1, true), e)
            ok, e = pcall(throws)
            assert(not ok and e == "unknown native exception", e)
        )lua")) << rt_->lastError();
        EXPECT_EQ(log_.texts(LogLevel::Error).size(), 2u);

        // The state carries on.
        EXPECT_TRUE(HostCall(L(), "assert(text('x') == 'x')"));
        rt_->SetErrorListener(nullptr);
    }
}

TEST_F(LuaFaultsTest, NativeExceptionsOfRegistrationAndTheLoaderBecomeLuaErrors) {
    rt_->SetLoader([](const std::string& fn, std::string&) -> std::optional<Bytes> {
        if (fn == "throws.other") throw 7;
        throw std::runtime_error("loader failed");
    });
    rt_->AddBindList("Faulty", 0, {
        [](lua_State*) { throw 7; },
        [](lua_State*) { throw std::runtime_error("registration failed"); },
        [](lua_State* L) { lua_pushboolean(L, 1); lua_setglobal(L, "REGISTERED"); },
    });
    rt_->Initialise(nullptr, nullptr, 0);
    EXPECT_EQ(log_.texts(LogLevel::Error), (std::vector<std::string>{
        "registration 1 of Faulty failed: unknown native exception",
        "registration 2 of Faulty failed: registration failed"}));
    Run(R"lua(
        assert(REGISTERED)
        local ok, e = pcall(require, "throws.other")
        assert(not ok and e:find("unknown native exception", 1, true), e)
        ok, e = pcall(require, "throws.std")
        assert(not ok and e:find("loader failed", 1, true), e)
    )lua");
}

// Initialise runs outside any protected call (the SDK's answer starts it): memory running out
// while it opens libraries or runs a registration is logged and the rest goes on, never Lua's panic.
TEST_F(LuaFaultsTest, MemoryRunningOutDuringInitialiseIsLoggedAndTheRestRuns) {
    int fired = 0;
    for (long k = 1; k < 200; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        rt_.reset();
        rt_ = std::make_unique<LuaRuntime>();
        rt_->AddExtensionLibrary("ext", [](lua_State* L) -> int {
            lua_newtable(L);
            lua_pushliteral(L, "a value that takes memory");
            lua_setfield(L, -2, "field");
            return 1;
        });
        rt_->AddBindList("Tables", 0, {[](lua_State* L) {
            lua_createtable(L, 0, 8);
            lua_setglobal(L, "REGISTERED_TABLE");
        }});
        bool completed = false;
        log_.clear();
        RefusingAllocator refusing(L());
        refusing.Arm(k);
        rt_->Initialise(nullptr, [&] { completed = true; }, LuaRuntime::kOpenExtensionLibraries);
        const bool went = refusing.Disarm();
        EXPECT_TRUE(completed);
        EXPECT_EQ(lua_gettop(L()), 0);
        if (!went) {
            EXPECT_TRUE(log_.texts(LogLevel::Error).empty());
            Run("assert(ext.field and REGISTERED_TABLE)");
            break;
        }
        ++fired;
        EXPECT_EQ(log_.texts(LogLevel::Error).size(), 1u);
        Run("return 1");  // the state is usable
    }
    EXPECT_GT(fired, 0);
}

TEST_F(LuaFaultsTest, AScriptErrorIsReportedWhereverMemoryRunsOut) {
    // Wherever the one refused allocation falls (before the error, inside the handler's report,
    // after it), the host hears of the failure: the last error line is the report's end (the
    // stack dump) or the memory error, and the state's error record is set.
    Run("function error_modify_msg(m) return m end");
    RefusingAllocator allocator(L());
    for (long k = 1; k < 1000; ++k) {
        SCOPED_TRACE("position " + std::to_string(k));
        log_.clear();
        rt_->SetNoError(true);
        // A number: its text is made (allocated) inside the report, anew for each position.
        const std::string chunk = "error(" + std::to_string(k) + ".5)";
        ASSERT_EQ(luaL_loadstring(L(), chunk.c_str()), LUA_OK);
        allocator.Arm(k);
        EXPECT_FALSE(PCall(L(), 0, 0));
        const bool fired = allocator.Disarm();
        const auto errors = log_.texts(LogLevel::Error);
        ASSERT_FALSE(errors.empty());
        EXPECT_TRUE(errors.back().starts_with("stack traceback:") || errors.back() == RefusingAllocator::kMessage)
            << errors.back();
        EXPECT_FALSE(rt_->noError());
        EXPECT_EQ(lua_gettop(L()), 0);
        if (!fired) break;
    }
}

TEST_F(LuaFaultsTest, ACallbackCalledFromNativeCodeFailsCleanlyWhereverItsArgumentsRaise) {
    // Native code calls back outside any protected call: pushing the arguments may raise (the
    // memory runs out, the collection step runs a failing finaliser). That fails the call, with
    // one error line, instead of reaching Lua's panic.
    Run("CALLS = 0; function f(s, n) CALLS = CALLS + 1; return #s + n end");
    lua_getglobal(L(), "f");
    const LuaFunctionRef f = LuaFunctionRef::FromStack(L(), -1);
    lua_pop(L(), 1);
    const auto sweep = [&](auto& fault, const char* message) {
        int fired = 0;
        for (long k = 1; k < 1000; ++k) {
            SCOPED_TRACE("position " + std::to_string(k));
            log_.clear();
            rt_->SetNoError(true);
            fault.Arm(k);
            const std::optional<int> n = f.CallFor<int>(std::string(100 + k, 'x'), 1);
            const bool went = fault.Disarm();
            EXPECT_EQ(lua_gettop(L()), 0);
            if (!went) {
                EXPECT_EQ(n, 101 + k);
                break;
            }
            ++fired;
            if (!n) {
                ASSERT_EQ(log_.texts(LogLevel::Error).size(), 1u);
                EXPECT_NE(log_.texts(LogLevel::Error)[0].find(message), std::string::npos);
                EXPECT_FALSE(rt_->noError());
            }
        }
        EXPECT_GT(fired, 0);
    };
    {
        RefusingAllocator fault(L());
        sweep(fault, RefusingAllocator::kMessage);
    }
    {
        ErroringFinaliser fault(L());
        sweep(fault, ErroringFinaliser::kMessage);
    }
    EXPECT_TRUE(HostCall(L(), "assert(CALLS > 0)"));
}

// --- Native calls into Lua outside any protected call ---

// The references' calls that native code makes from anywhere (a frame, a timer, start-up): a
// Lua error raised by one of their pushes or conversions gives one error line and a failure
// value, and the state carries on. GetFunction and Start throw: the caller's log line is the
// one (Start logs its failures itself).
struct RefCase {
    const char* name;
    // Runs before the fault is armed; gives the call to make under it (false: a failure seen).
    std::function<std::function<bool()>(LuaFaultsTest&)> prepare;
};

LuaTableRef TableOf(lua_State* L, const char* code) {
    EXPECT_EQ(luaL_dostring(L, code), LUA_OK);
    LuaTableRef t = LuaTableRef::FromStack(L, -1);
    lua_pop(L, 1);
    return t;
}

LuaFunctionRef FunctionOf(lua_State* L, const char* code) {
    EXPECT_EQ(luaL_dostring(L, code), LUA_OK);
    LuaFunctionRef f = LuaFunctionRef::FromStack(L, -1);
    lua_pop(L, 1);
    return f;
}

const RefCase kRefCases[] = {
    {"table member read",
     [](LuaFaultsTest& t) -> std::function<bool()> {
         return [table = TableOf(t.L(), "return {}"), key = std::string(60, 'k')] { return table.Get(key).valid(); };
     }},
    {"table member written",
     [](LuaFaultsTest& t) -> std::function<bool()> {
         return [table = TableOf(t.L(), "return {}")] { return table.Set(std::string(60, 'k'), std::string(60, 'v')); };
     }},
    {"table function read",
     [](LuaFaultsTest& t) -> std::function<bool()> {
         return [table = TableOf(t.L(), "return {f = print}"), held = FillRegistry(t.L()), L = t.L()] {
             bool ok = false;
             try {
                 ok = table.GetFunction("f").has_value();
             } catch (const LuaError& e) {
                 engine::Log::Error("{}", e.what());
             }
             ReleaseRegistry(L, held);
             return ok;
         };
     }},
    {"call for a table result",
     [](LuaFaultsTest& t) -> std::function<bool()> {
         return [f = FunctionOf(t.L(), "return function() return {} end"), held = FillRegistry(t.L()), L = t.L()] {
             const bool ok = f.CallFor<LuaTableRef>().has_value();
             ReleaseRegistry(L, held);
             return ok;
         };
     }},
    {"call for a text result made from a number",
     [](LuaFaultsTest& t) -> std::function<bool()> {
         return [f = FunctionOf(t.L(), "return function() N = (N or 0) + 1; return N + 0.5 end")] {
             return f.CallFor<std::string>().has_value();
         };
     }},
    {"start of the entry script",
     [](LuaFaultsTest& t) -> std::function<bool()> {
         t.rt_->SetLoader([](const std::string&, std::string&) -> std::optional<Bytes> {
             const std::string code = "return 1";
             return Bytes(code.begin(), code.end());
         });
         return [&t, held = FillRegistry(t.L())] {
             bool ok = false;
             try {
                 ok = t.rt_->Start("entry").valid();
             } catch (const LuaError&) {
             }
             ReleaseRegistry(t.L(), held);
             return ok;
         };
     }},
};

template <class Fault>
int SweepRefCase(LuaFaultsTest& t, Fault& fault, const RefCase& c, std::function<void(long)> arm = {}) {
    int fired = 0;
    for (long k = 1; k < 10000; ++k) {
        SCOPED_TRACE("position " + std::to_string(k));
        std::function<bool()> call = c.prepare(t);
        t.log_.clear();
        t.rt_->SetNoError(true);
        if (arm) arm(k); else fault.Arm(k);
        const bool ok = call();
        const bool went = fault.Disarm();
        call = nullptr;
        EXPECT_EQ(lua_gettop(t.L()), 0);
        const auto errors = t.log_.texts(LogLevel::Error);
        if (went) {
            ++fired;
            if (!ok) {
                EXPECT_EQ(errors.size(), 1u);
                for (const auto& e : errors) EXPECT_NE(e.find(Fault::kMessage), std::string::npos) << e;
            }
        } else {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
        EXPECT_TRUE(HostCall(t.L(), "local t = {string.rep('x', 100)}; assert(#t[1] == 100)"));
        if (!went) break;
    }
    return fired;
}

TEST_F(LuaFaultsTest, ReferenceCallsFromNativeCodeFailCleanlyWhereverLuaRaises) {
    for (const RefCase& c : kRefCases) {
        SCOPED_TRACE(c.name);
        {
            RefusingAllocator fault(L());
            EXPECT_GT(SweepRefCase(*this, fault, c), 0);
        }
        {
            RefusingAllocator fault(L());
            EXPECT_GT(SweepRefCase(*this, fault, c, [&fault](long k) { fault.Arm(k, RefusingAllocator::Mode::Limit); }), 0);
        }
        {
            ErroringFinaliser fault(L());
            SweepRefCase(*this, fault, c);  // references alone reach no collection step
        }
    }
}

// --- Finalised boxes ---

struct Record {
    std::string name = "r";
};
int Record_get_name(lua_State* L) {
    return BoundCall(L, [L] { Push(L, Check<Record>(L, 1).name); return 1; });
}
int Record_new(lua_State* L) {
    return BoundCall(L, [L] { Push(L, std::make_shared<Record>()); return 1; });
}
// REPORT(text): keeps the text, also while the state closes.
std::vector<std::string> g_reports;
int Report(lua_State* L) {
    g_reports.emplace_back(luaL_tolstring(L, 1, nullptr));
    return 0;
}

class FinalisedBoxTest : public LuaTest {
protected:
    FinalisedBoxTest() {
        ClassRegistrar::OpenMembers<Record>(L(), "Record").Field("name", &Record_get_name, nullptr, false).End();
        PushChecked(L(), &Record_new, "Record.new");
        lua_setglobal(L(), "newRecord");
        lua_pushcfunction(L(), &Report);
        lua_setglobal(L(), "REPORT");
        // A native callback is a value object too.
        PushChecked(L(), [](lua_State* L) -> int {
            return BoundCall(L, [L] { Push(L, std::function<void()>([] {})); return 1; });
        }, "newCallback");
        lua_setglobal(L(), "newCallback");
        PushChecked(L(), [](lua_State* L) -> int {
            return BoundCall(L, [L] { CheckCallback<void()>(L, 1); return 0; });
        }, "takeCallback");
        lua_setglobal(L(), "takeCallback");
        g_reports.clear();
        // A table with a finaliser, made before the boxes it reads: Lua finalises the boxes first.
        Run(R"lua(
            local holder = setmetatable({}, {__gc = function(self)
                for _, use in ipairs({
                    function() return self.record.name end,
                    function() takeCallback(self.callback) end,
                }) do
                    local ok, e = pcall(use)
                    REPORT(ok and "used" or e)
                end
                KEPT, KEPT2 = self.record, self.callback
            end})
            holder.record = newRecord()
            holder.callback = newCallback()
            HOLDER = holder
        )lua");
    }
    static void ExpectReleased() {
        ASSERT_EQ(g_reports.size(), 2u);
        EXPECT_NE(g_reports[0].find("Cannot use Record after it has been released"), std::string::npos) << g_reports[0];
        EXPECT_NE(g_reports[1].find("after it has been released"), std::string::npos) << g_reports[1];
    }
};

TEST_F(FinalisedBoxTest, ReadsAsReleasedToFinalisersOfTheSameCollection) {
    Run("HOLDER = nil; collectgarbage()");
    ExpectReleased();
    // A box kept past its finaliser stays released.
    Run(R"lua(
        local ok, e = pcall(function() return KEPT.name end)
        assert(not ok and e:find("Cannot use Record after it has been released", 1, true), e)
        assert(tostring(KEPT) == "Record (released)", tostring(KEPT))
        assert(KEPT == KEPT and KEPT ~= KEPT2, "two released boxes are two objects")
        KEPT, KEPT2 = nil, nil
        collectgarbage()
    )lua");
}

TEST_F(FinalisedBoxTest, ReadsAsReleasedToFinalisersRunWhenTheStateCloses) {
    rt_->Dispose();  // quit and reload close the state this way
    ExpectReleased();
}

// --- References and threads ---

class LuaRefFaultsTest : public LuaTest {
protected:
    // A reference to a new table that the weak global WEAK[1] also sees.
    LuaRef WatchedTable() {
        Run("WEAK = setmetatable({}, {__mode = 'v'}); WEAK[1] = {}");
        lua_getglobal(L(), "WEAK");
        lua_rawgeti(L(), -1, 1);
        LuaRef ref = LuaRef::FromStack(L(), -1);
        lua_pop(L(), 2);
        return ref;
    }
    bool Collected() {
        lua_gc(L(), LUA_GCCOLLECT, 0);
        lua_getglobal(L(), "WEAK");
        const bool gone = lua_rawgeti(L(), -1, 1) == LUA_TNIL;
        lua_pop(L(), 2);
        return gone;
    }
};

TEST_F(LuaRefFaultsTest, ReferencesDroppedOnAnotherThreadAreReleasedOnTheMainThread) {
    const struct {
        const char* name;
        std::function<void()> release;  // the main thread's next step
    } steps[] = {
        {"protected call", [this] { EXPECT_TRUE(HostCall(L(), "local x = 1")); }},
        {"frame", [this] { RunFrames(1); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        LuaRef ref = WatchedTable();
        std::thread([r = std::move(ref)]() mutable { r.Reset(); }).join();
        EXPECT_FALSE(Collected());  // queued: the worker never touched the state
        step.release();
        EXPECT_TRUE(Collected());
    }

    // Many workers drop copies while the main thread keeps calling; all are released.
    LuaRef shared = WatchedTable();
    std::vector<LuaRef> copies(64, shared);
    shared.Reset();
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        std::vector<LuaRef> mine(copies.begin() + w * 16, copies.begin() + (w + 1) * 16);
        workers.emplace_back([mine = std::move(mine), &done]() mutable {
            while (!mine.empty()) mine.pop_back();
            ++done;
        });
    }
    copies.clear();
    while (done.load() < 4) EXPECT_TRUE(HostCall(L(), "local t = {}"));
    for (auto& w : workers) w.join();
    EXPECT_TRUE(HostCall(L(), "local t = {}"));
    EXPECT_TRUE(Collected());

    // A reference queued when the state closes goes with it.
    LuaRef late = WatchedTable();
    std::thread([r = std::move(late)]() mutable { r.Reset(); }).join();
    rt_->Dispose();
}

TEST_F(LuaRefFaultsTest, ReleasingAReferenceNeverAllocates) {
    // Whatever the registry's history (slots reused, its table grown by new keys), releasing a
    // reference only overwrites existing keys: so it can never raise from a destructor, also
    // while memory is refused.
    RefusingAllocator allocator(L());
    std::vector<LuaRef> refs;
    for (int round = 0; round < 400; ++round) {
        lua_pushboolean(L(), 1);
        lua_setfield(L(), LUA_REGISTRYINDEX, ("key " + std::to_string(round)).c_str());
        for (int i = 0; i <= round % 3; ++i) {
            lua_newtable(L());
            refs.push_back(LuaRef::FromStack(L(), -1));
            lua_pop(L(), 1);
        }
        allocator.Arm(1);
        refs.erase(refs.begin() + (round * 7) % refs.size());
        ASSERT_FALSE(allocator.Disarm()) << "round " << round;
    }
}

}  // namespace
}  // namespace qor::test
