// The runtime service object: the loader behind require and Start, the error handler and the
// state's error record, references and their release, the proxy object, Initialise, profiling.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LuaTestSupport.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaRegistrar.h"
#include "platform/luart/LuaValue.h"

namespace qor::test {
namespace {

using namespace luart;
using engine::LogLevel;

// Serves scripts from memory. A test fills scripts_, and the loader notes each name before looking
// it up, so requests_ style checks on requested_ also see names that were not found.
class LuaRuntimeTest : public LuaTest {
protected:
    LuaRuntimeTest() {
        // nullopt means there is no such script. On success the second parameter receives the name
        // the chunk will carry, which is why errors later read "pack/broken:1:" and not
        // "broken:1:".
        rt_->SetLoader([this](const std::string& fn, std::string& absoluteFn) -> std::optional<Bytes> {
            requested_.push_back(fn);
            auto it = scripts_.find(fn);
            if (it == scripts_.end()) return std::nullopt;
            absoluteFn = "pack/" + fn;
            return Bytes(it->second.begin(), it->second.end());
        });
    }
    std::map<std::string, std::string> scripts_;  // name → source
    std::vector<std::string> requested_;          // names the loader was asked for
};

TEST_F(LuaRuntimeTest, RequireAndStartLoadFromTheLoaderOnly) {
    // require passes a module its name and the loader's extra value; the module returns the second
    // as "where" so that the test can see it.
    scripts_["game.util"] = "local name, where = ...\nreturn {twice = function(x) return 2 * x end, where = where}";
    scripts_["Lua/Entry/main"] = "local u = require('game.util')\nreturn {value = u.twice(21), where = u.where}, 'ignored'";
    LuaRef result = rt_->Start("Lua/Entry/main");
    auto table = result.AsTable();
    ASSERT_TRUE(table);
    lua_State* L = rt_->state();
    table->Get("value").Push(L);
    table->Get("where").Push(L);
    // "value" was pushed first, so it lies at -2 below "where" at -1. It is twice(21) = 42.
    EXPECT_EQ(Check<int>(L, -2), 42);
    EXPECT_EQ(Check<std::string>(L, -1), "pack/game.util");  // the chunk is named after the script
    lua_settop(L, 0);
    // The entry script is requested first and its module second, each under the exact name given,
    // with no path or extension added.
    EXPECT_EQ(requested_, (std::vector<std::string>{"Lua/Entry/main", "game.util"}));
    // Modules are loaded once; the file searchers are gone.
    Run(R"lua(
        assert(require("game.util") == require("game.util"))
        assert(#package.searchers == 2)
        local ok, err = pcall(require, "no.such")
        assert(not ok and err:find("no script 'no.such' from the loader", 1, true), err)
        assert(not err:find("no file", 1, true), err)
        -- a name holding a NUL byte is refused, never shortened into another module
        ok, err = pcall(require, "game.util\0x")
        assert(not ok and err:find("require: module name holds a NUL byte: game.util\\0x", 1, true), err)
    )lua");
    EXPECT_EQ(rt_->Start("game.util").type(), LUA_TTABLE);  // Start runs it anew, first result only
    // The failing requires above were caught by pcall inside the script, so they must not mark the
    // state as failed.
    EXPECT_TRUE(rt_->noError());
}

TEST_F(LuaRuntimeTest, StartReportsScriptsThatAreMissingBrokenOrFailing) {
    // Each script fails at another stage: compiling, running, and compiling a module while
    // running. "missing" is left out on purpose. In the last one the doubled backslash hands \0 to
    // Lua as an escape, and level 0 keeps error from putting a position before the message.
    scripts_["broken"] = "return {";
    scripts_["failing"] = "local function inner() error('entry failed') end\ninner()";
    scripts_["syntax_in_module"] = "require('broken')";
    scripts_["nul_message"] = "error('before\\0after', 0)";
    struct Case {
        const char* script;
        const char* fragment;  // in the LuaError and the last-error text
    };
    for (const Case& c : {Case{"missing", "cannot find script 'missing'"},
                          Case{"broken", "pack/broken:1:"},
                          Case{"failing", "pack/failing:1: entry failed"},
                          Case{"syntax_in_module", "error loading module 'broken' from the loader"},
                          Case{"nul_message", "before\\0after"}}) {  // the whole message, NUL shown
        // The record is cleared for each case, or the failure of the case before would satisfy the
        // checks below.
        rt_->SetNoError(true);
        rt_->SetLastError("");
        // Stays empty if Start does not throw, and then the search for the fragment fails.
        std::string what;
        try {
            rt_->Start(c.script);
        } catch (const LuaError& e) {
            what = e.what();
        }
        EXPECT_NE(what.find(c.fragment), std::string::npos) << c.script << ": " << what;
        EXPECT_FALSE(rt_->noError()) << c.script;
        // The recorded text is Lua's own (a NUL byte as it is).
        const std::string recorded = std::string_view(c.script) == "nul_message"
                                         ? std::string("before\0after", 12) : c.fragment;
        EXPECT_NE(rt_->lastError().find(recorded), std::string::npos) << rt_->lastError();
        // A failed Start must leave the stack as it found it, whatever stage it reached.
        EXPECT_EQ(lua_gettop(L()), 0);
    }
    // A failure at run time carries the stack dump.
    EXPECT_NE(rt_->lastError().find("stack traceback:"), std::string::npos);
}

TEST_F(LuaRuntimeTest, ErrorHandlerModifiesTheMessageDumpsTheStackAndRecordsTheError) {
    std::vector<std::string> heard;
    rt_->SetErrorListener([&heard](const std::string& dump) { heard.push_back(dump); });
    Run(R"lua(
        function error_modify_msg(m) return "modified: " .. m end
        local function inner() error("boom") end
        function outer() inner() end
    )lua");
    lua_getglobal(L(), "outer");
    // The reference keeps the function by itself, so the stack entry can be popped right after.
    LuaFunctionRef outer = LuaFunctionRef::FromStack(L(), -1);
    lua_pop(L(), 1);
    log_.clear();
    EXPECT_FALSE(outer.Call());
    EXPECT_EQ(lua_gettop(L()), 0);

    const auto errors = log_.texts(LogLevel::Error);
    // One entry for the modified message and one for the stack dump. The listener hears only the
    // dump, while lastError() joins both with a line break.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "modified: test:3: boom");
    EXPECT_EQ(errors[1].rfind("stack traceback:", 0), 0u) << errors[1];
    EXPECT_NE(errors[1].find("in upvalue 'inner'"), std::string::npos) << errors[1];
    EXPECT_NE(errors[1].find("in function 'outer'"), std::string::npos) << errors[1];
    EXPECT_EQ(heard, (std::vector<std::string>{errors[1]}));
    EXPECT_FALSE(rt_->noError());
    EXPECT_EQ(rt_->lastError(), errors[0] + "\n" + errors[1]);
}

TEST_F(LuaRuntimeTest, ErrorHandlerWithoutOrWithAFailingErrorModifyMsg) {
    // The modifier's failure, then the error that happened, then the traceback; the error
    // record keeps the original too.
    scripts_["game.broken"] = "local x = = 1";
    struct Case {
        const char* setup;
        const char* call;     // a global function that raises
        const char* first;    // the first error line: the modifier's failure
        const char* message;  // the second: the original message starts so
    };
    const Case cases[] = {
        {"error_modify_msg = nil", "function raiser() error('raised', 0) end",
         "call error_modify_msg failed!!attempt to call a nil value", "raised"},
        {"function error_modify_msg(m) error('modifier broke', 0) end", "function raiser() error('raised', 0) end",
         "call error_modify_msg failed!!modifier broke", "raised"},
        {"error_modify_msg = nil", "function raiser() require('game.broken') end",
         "call error_modify_msg failed!!attempt to call a nil value",
         "error loading module 'game.broken' from the loader:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Run(c.setup);
        Run(c.call);
        log_.clear();
        lua_getglobal(L(), "raiser");
        EXPECT_FALSE(PCall(L(), 0, 2));
        EXPECT_EQ(lua_gettop(L()), 2);  // the results asked for, as nils
        EXPECT_TRUE(lua_isnil(L(), 1) && lua_isnil(L(), 2));
        lua_settop(L(), 0);
        const auto errors = log_.texts(LogLevel::Error);
        ASSERT_EQ(errors.size(), 3u) << c.setup;
        EXPECT_EQ(errors[0], c.first);
        EXPECT_TRUE(errors[1].starts_with(c.message)) << errors[1];
        EXPECT_EQ(errors[2].rfind("stack traceback:", 0), 0u);
        EXPECT_NE(errors[2].find("raiser"), std::string::npos) << errors[2];
        EXPECT_EQ(rt_->lastError(), errors[1] + "\n" + errors[2]);
    }
}

TEST_F(LuaRuntimeTest, ReferencesAreReleasedByTheirLastHolderAndInertAfterDispose) {
    // probe has weak keys, so it shows whether the function is still alive without keeping it
    // alive itself.
    Run(R"lua(
        probe = setmetatable({}, {__mode = "k"})
        local f = function(x) calls = (calls or 0) + 1; return x * 2 end
        probe[f] = true
        holder = f
    )lua");
    lua_getglobal(L(), "holder");
    LuaFunctionRef ref = LuaFunctionRef::FromStack(L(), -1);
    lua_pop(L(), 1);
    // The copy shares the registry slot of the original, so the function may be let go only when
    // both are reset.
    LuaFunctionRef copy = ref;
    EXPECT_TRUE(copy.SameSlot(ref));
    EXPECT_EQ(ref.CallFor<int>(4), 8);
    // Clears the script's own global, collects, and reports whether the weak table still has its
    // key. After the first call only the C++ references can hold the function.
    auto probed = [&] {
        Run("holder = nil; collectgarbage(); collectgarbage(); alive = next(probe) ~= nil");
        lua_getglobal(L(), "alive");
        bool alive = lua_toboolean(L(), -1);
        lua_pop(L(), 1);
        return alive;
    };
    EXPECT_TRUE(probed());
    ref.Reset();
    EXPECT_TRUE(probed());  // the copy still holds it
    copy.Reset();
    EXPECT_FALSE(probed());

    // After Dispose nothing is called and nothing is touched.
    Run("function again() calls = calls + 1 end");
    lua_getglobal(L(), "again");
    LuaFunctionRef again = LuaFunctionRef::FromStack(L(), -1);
    // Both the reference and the typed callback are made from the same stack entry, so they must
    // be taken before the pop.
    auto callback = CheckCallback<void()>(L(), -1);
    lua_pop(L(), 1);
    rt_->Dispose();
    // Each way of calling has its own quiet refusal after Dispose: Call gives false, CallFor gives
    // nullopt, and the callback simply returns.
    EXPECT_FALSE(again.valid());
    EXPECT_EQ(again.state(), nullptr);
    EXPECT_FALSE(again.Call());
    EXPECT_EQ(again.CallFor<int>(1), std::nullopt);
    callback();  // inert
    EXPECT_EQ(LuaRuntime::Current(), nullptr);
}

struct Keeper {
    LuaFunctionRef fn;  // a reference the state itself owns (through the object)
};

TEST_F(LuaRuntimeTest, ReferencesInsideObjectsThatTheStateFinalisesOnClose) {
    Run("function kept() end");
    auto keeper = std::make_shared<Keeper>();
    lua_getglobal(L(), "kept");
    keeper->fn = LuaFunctionRef::FromStack(L(), -1);
    lua_pop(L(), 1);
    Push(L(), keeper);
    lua_setglobal(L(), "keeper");
    // Drops the C++ share, so the object in the Lua state now holds the last one, and with it a
    // reference into that same state.
    keeper.reset();
    rt_->Dispose();  // the finaliser drops the last holder after the state went inert
    // Getting this far is the check: closing the state must cope with a reference being released
    // from inside a finaliser.
    SUCCEED();
}

TEST_F(LuaRuntimeTest, CallsFromAnotherThreadAreRefused) {
    Run("function touched() hit = true end");
    lua_getglobal(L(), "touched");
    LuaFunctionRef fn = LuaFunctionRef::FromStack(L(), -1);
    lua_pop(L(), 1);
    // Starts as true, so the false checked below can only come from Call.
    bool result = true;
    // Joined at once, so the main thread does not touch the state while the other one tries to
    // call into it.
    std::thread([&] { result = fn.Call(); }).join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(log_.contains("Can't call lua function in bg thread"));
    // The refusal must come before the function runs; hit would be set otherwise.
    Run("assert(hit == nil)");
}

TEST_F(LuaRuntimeTest, TheProxyObjectLivesAsLongAsTheState) {
    // An empty scene, there only to be loaded: the proxy is marked persistent and must outlast the
    // change of scene.
    engine_->RegisterScene(1, [](engine::Engine&) {});
    engine::SceneObject* proxy = engine_->FindActiveObject(LuaRuntime::kProxyObjectName);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy, rt_->proxyObject());
    EXPECT_TRUE(proxy->persistent());
    engine_->LoadScene(1);
    RunFrames(2);
    EXPECT_NE(engine_->FindActiveObject(LuaRuntime::kProxyObjectName), nullptr);

    // The refused second runtime must leave the first one in place as Current().
    EXPECT_THROW(LuaRuntime(), std::logic_error);  // one at a time
    EXPECT_EQ(LuaRuntime::Current(), rt_.get());
    rt_->Dispose();
    rt_->Dispose();  // again: nothing
    EXPECT_EQ(LuaRuntime::Current(), nullptr);
    EXPECT_TRUE(rt_->disposed());
    // One frame is run before the lookup that expects the proxy to be gone.
    RunFrames(1);
    EXPECT_EQ(engine_->FindActiveObject(LuaRuntime::kProxyObjectName), nullptr);

    // Only possible because Dispose cleared Current(); the old object itself is still held by rt_.
    LuaRuntime next;  // a new state after the old one is gone
    EXPECT_EQ(LuaRuntime::Current(), &next);
    EXPECT_NE(engine_->FindActiveObject(LuaRuntime::kProxyObjectName), nullptr);
}

TEST_F(LuaRuntimeTest, InitialiseOpensRequestedLibrariesRunsTheListsInOrderThenCompletes) {
    // Each registration appends its letter to the global "order".
    static constexpr auto Append = [](lua_State* L, const char* letter) {
        // Leaves the stack as it found it: two pushes, joined into one value, which setglobal
        // pops. "order" must already be a string, hence the empty one set below. Append is static,
        // so the registration lambdas use it without a capture.
        lua_getglobal(L, "order");
        lua_pushstring(L, letter);
        lua_concat(L, 2);
        lua_setglobal(L, "order");
    };
    Push(L(), "");
    lua_setglobal(L(), "order");
    // Added out of order on purpose. The number ranks the lists, 0 before 3, and lists of equal
    // rank run in the order they were added, so the letters come out as a, b, c1, c2, d. An empty
    // list is allowed and adds nothing.
    rt_->AddBindList("late", 3, {[](lua_State* L) { Append(L, "d"); }});
    rt_->AddBindList("first", 0, {[](lua_State* L) { Append(L, "a"); }, [](lua_State* L) { Append(L, "b"); }});
    rt_->AddBindList("tie1", 2, {[](lua_State* L) { Append(L, "c1"); }});
    rt_->AddBindList("tie2", 2, {[](lua_State* L) { Append(L, "c2"); }});
    rt_->AddBindList("empty", 1, {});
    rt_->AddExtensionLibrary("extlib", [](lua_State* L) { lua_newtable(L); return 1; });
    rt_->AddNamedLibrary("namedlib", [](lua_State* L) { lua_newtable(L); return 1; });
    std::string orderAtComplete;
    // The completion callback reads the string itself, which shows that all lists have run by the
    // time it is called. The flag asks for extension libraries only, so "extlib" is opened while
    // "namedlib" is not even preloaded.
    rt_->Initialise(nullptr, [&] {
        lua_getglobal(L(), "order");
        orderAtComplete = lua_tostring(L(), -1);
        lua_pop(L(), 1);
    }, LuaRuntime::kOpenExtensionLibraries);
    EXPECT_EQ(orderAtComplete, "abc1c2d");
    EXPECT_TRUE(rt_->initialised());
    Run("assert(type(extlib) == 'table' and package.preload.namedlib == nil)");
    // A state is initialised once; a second try throws.
    EXPECT_THROW(rt_->Initialise(nullptr, nullptr, 0), std::logic_error);
}

// The collector rests while the lists register and is as it was before by the time the
// completion runs: running, or stopped when someone (a trace's manual stepping) had stopped it.
TEST_F(LuaRuntimeTest, InitialiseLeavesTheCollectorAsItFoundIt) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped before" : "running before");
        if (stopped) {
            rt_->Dispose();
            rt_ = std::make_unique<LuaRuntime>();
            lua_gc(L(), LUA_GCSTOP, 0);
        }
        int duringRegistration = -1, atComplete = -1;
        rt_->AddBindList("probe", 0, {[](lua_State* L) {
            lua_pushinteger(L, lua_gc(L, LUA_GCISRUNNING, 0));
            lua_setglobal(L, "running");
        }});
        rt_->Initialise(nullptr, [&] { atComplete = lua_gc(L(), LUA_GCISRUNNING, 0); }, 0);
        lua_getglobal(L(), "running");
        duringRegistration = static_cast<int>(lua_tointeger(L(), -1));
        lua_pop(L(), 1);
        EXPECT_EQ(duringRegistration, 0);
        EXPECT_EQ(atComplete, stopped ? 0 : 1);
    }
}

int Sampled(lua_State* L) {
    return BoundCall(L, [L] {
        // Measures from here to the end of the lambda, nested inside the sample taken for the
        // wrapper itself.
        ProfileSample inner("inner");
        Push(L, 1);
        return 1;
    });
}

TEST_F(LuaRuntimeTest, ProfilingCountsNamedSamplesOnlyWhileOn) {
    // The name given here is the one the report uses, not the global the script calls.
    PushChecked(L(), &Sampled, "Probe.Sampled");
    lua_setglobal(L(), "sampled");
    Run("sampled()");
    EXPECT_TRUE(rt_->ProfileReport().empty());
    rt_->SetProfiling(true);
    // Only these three calls may count: one call was made before profiling was switched on and one
    // follows after it is off. Switching it off keeps the samples already taken.
    Run("for i = 1, 3 do sampled() end");
    rt_->SetProfiling(false);
    Run("sampled()");
    const auto report = rt_->ProfileReport();
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].name, "Probe.Sampled");
    EXPECT_EQ(report[0].calls, 3u);
    EXPECT_EQ(report[1].name, "inner");
    EXPECT_EQ(report[1].calls, 3u);
    rt_->ClearProfile();
    EXPECT_TRUE(rt_->ProfileReport().empty());
    rt_->SetProfiling(true);
    // Profiler::on() does not belong to one runtime, so Dispose has to turn it off or it would
    // stay on with no state left.
    rt_->Dispose();
    EXPECT_FALSE(Profiler::on());
}

// The allocator's count follows the collector's, a request past the limit is Lua's memory error
// (also one no system could give: a read of -12 bytes), and the state goes on.
TEST_F(LuaRuntimeTest, TheMemoryLimitRefusesGrowthWithLuasMemoryError) {
    EXPECT_EQ(rt_->memoryLimit(), LuaRuntime::kDefaultMemoryLimit);
    // Lua reports its use in two parts, whole kilobytes and the remaining bytes, so the total is
    // the first times 1024 plus the second.
    const auto counted = static_cast<std::size_t>(lua_gc(L(), LUA_GCCOUNT, 0)) * 1024 +
                         static_cast<std::size_t>(lua_gc(L(), LUA_GCCOUNTB, 0));
    EXPECT_EQ(rt_->memoryInUse(), counted);

    // Leaves 1 MiB of room: the 4 MiB string must be refused, while the 1000 bytes of "small"
    // still fit after both failures.
    rt_->SetMemoryLimit(rt_->memoryInUse() + (1 << 20));
    Run("local ok, e = pcall(string.rep, 'x', 4 << 20)\n"
        "assert(not ok and e:find('not enough memory'), e)\n"
        "local f = assert(io.tmpfile()); local ok2, e2 = pcall(f.read, f, -12); f:close()\n"
        "assert(not ok2 and e2:find('not enough memory'), e2)\n"
        "small = string.rep('y', 1000)");
    rt_->SetMemoryLimit(0);  // below the bytes in use: a shrink still goes through
    lua_gc(L(), LUA_GCCOLLECT, 0);
    rt_->SetMemoryLimit(LuaRuntime::kDefaultMemoryLimit);
    // The same 4 MiB request succeeds once the limit is back, and "small" has survived the
    // collection made under the limit of 0.
    Run("assert(#string.rep('x', 4 << 20) == 4 << 20 and #small == 1000)");
}

// os.exit asks the engine to quit with the code, read as plain Lua reads it, and returns to
// the script; without an engine it raises instead of ending the process.
TEST_F(LuaRuntimeTest, OsExitAsksTheEngineToQuitWithItsCode) {
    struct Case {
        const char* args;
        int code;
    };
    for (const Case& c : {Case{"7", 7}, Case{"false", 1}, Case{"true", 0}, Case{"", 0}, Case{"-2, true", -2}}) {
        SCOPED_TRACE(c.args);
        engine_->RequestQuit(99);  // a code from before: replaced
        Run(std::string("os.exit(") + c.args + "); returned = true");
        lua_getglobal(L(), "returned");
        EXPECT_TRUE(lua_toboolean(L(), -1));
        lua_pop(L(), 1);
        EXPECT_EQ(engine_->exitCode(), c.code);
        EXPECT_FALSE(engine_->hasQuit());  // at the end of the frame
    }
    EXPECT_NE(Try("os.exit(1.5)").find("number has no integer representation"), std::string::npos);
    engine_->Tick();
    EXPECT_TRUE(engine_->hasQuit());
}

TEST(LuaRuntimeWithoutEngine, OsExitRaisesInsteadOfEndingTheProcess) {
    LuaRuntime rt;
    lua_State* L = rt.state();
    ASSERT_NE(luaL_dostring(L, "os.exit(3)"), LUA_OK);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("os.exit: no engine runs the game"), std::string::npos);
    rt.Dispose();
}

}  // namespace
}  // namespace qor::test
