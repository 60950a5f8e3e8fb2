/*
 * Gives the test entry its way back to the host: a table of native functions that forward to the
 * active TestFileRun. The entry reads its settings and the test file's text with config and
 * source, hands over its per-frame function with drive, then names each test with begin and
 * settles it with report. It polls take_errors for failures from elsewhere, queues input with
 * play, and closes the run with done or abort. The natives keep no state of their own, so each
 * call looks the run up again.
 */
#include "scripttest/TestHarness.h"

#include <stdexcept>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "platform/engine/input/ScriptedInput.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaStack.h"
#include "scripttest/ScriptTest.h"

namespace qor::scripttest {

namespace {

using luart::RaiseNative;

// luaL_error does not return, so the dereference is reached only with a run present.
TestFileRun& Run(lua_State* L) {
    TestFileRun* run = TestFileRun::Active();
    if (!run) luaL_error(L, "no test file is running");
    return *run;
}

// qorhost_test.config() -> {file=, filter=, budget=}
int Config(lua_State* L) {
    QOR_LUA_STACK_CHECK(L, 1);
    const FileOptions& options = Run(L).options();
    // The three keys are the ones the entry reads as config.file, config.filter and config.budget.
    // Each lua_setfield pops its value, which leaves the table on top for the next one.
    lua_createtable(L, 0, 3);
    lua_pushlstring(L, options.file.data(), options.file.size());
    lua_setfield(L, -2, "file");
    lua_pushlstring(L, options.filter.data(), options.filter.size());
    lua_setfield(L, -2, "filter");
    lua_pushinteger(L, static_cast<lua_Integer>(options.frameBudget));
    lua_setfield(L, -2, "budget");
    return 1;
}

// qorhost_test.source() -> the test file's text, its chunk name
int Source(lua_State* L) {
    return RaiseNative(L, [L] {
        QOR_LUA_STACK_CHECK(L, 2);
        const FileOptions& options = Run(L).options();
        const std::filesystem::path path = std::filesystem::path(options.sourceDir) / options.file;
        std::ifstream in(path, std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
        // The buffer iterators read past the stream's own state and set no end-of-file flag on it,
        // so `!in` here means the file did not open. An empty file is therefore no failure and
        // yields an empty text.
        if (!in || in.bad()) throw std::runtime_error("cannot read the test file " + path.string());
        lua_pushlstring(L, text.data(), text.size());
        lua_pushlstring(L, options.file.data(), options.file.size());
        return 2;
    });
}

// qorhost_test.drive(step): the function the host calls once a frame
int Drive(lua_State* L) {
    // The argument is checked before the RaiseNative body, here and in the natives below. At that
    // point only plain values are live, so a Lua error that jumps out skips no destructor.
    luaL_checktype(L, 1, LUA_TFUNCTION);
    return RaiseNative(L, [L] {
        QOR_LUA_STACK_CHECK(L, 0);
        Run(L).SetStep(L, 1);
        return 0;
    });
}

Outcome OutcomeOf(lua_State* L, int index) {
    const std::string_view name = luaL_checkstring(L, index);
    for (Outcome o : {Outcome::Passed, Outcome::Failed, Outcome::Errored, Outcome::Hung, Outcome::Pending})
        if (name == OutcomeName(o)) return o;
    // luaL_argerror raises and does not come back; the return after it only gives the function a
    // value on every path.
    luaL_argerror(L, index, "not an outcome");
    return Outcome::Errored;
}

// qorhost_test.report(name, outcome, message, frames)
int Report(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const Outcome outcome = OutcomeOf(L, 2);
    const char* message = luaL_optstring(L, 3, "");
    const lua_Integer frames = luaL_optinteger(L, 4, 0);
    return RaiseNative(L, [&] {
        QOR_LUA_STACK_CHECK(L, 0);
        // The file is left empty because TestFileRun::Report fills it in. An absent message
        // becomes "" and an absent frame count 0. The strings are copied into the result, so it
        // does not depend on Lua keeping them.
        Run(L).Report({{}, name, outcome, message, static_cast<std::int64_t>(frames)});
        return 0;
    });
}

// qorhost_test.begin(name): the test that runs from now on
int Begin(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    return RaiseNative(L, [&] {
        QOR_LUA_STACK_CHECK(L, 0);
        // From here until its result is reported, this is the test an Abort names, whether the
        // abort comes from Lua or from the host.
        Run(L).Begin(name);
        return 0;
    });
}

// qorhost_test.done(): the last test has been reported
int Done(lua_State* L) {
    QOR_LUA_STACK_CHECK(L, 0);
    // The entry calls this from inside its own step or while still loading, so it only marks the
    // run finished and requests the quit; the call returns to Lua normally.
    Run(L).Finish();
    return 0;
}

// qorhost_test.abort(why): the file cannot go on
int Abort(lua_State* L) {
    const char* why = luaL_checkstring(L, 1);
    return RaiseNative(L, [&] {
        QOR_LUA_STACK_CHECK(L, 0);
        Run(L).Abort(why);
        return 0;
    });
}

// qorhost_test.take_errors() -> the script errors since the last call ("" none)
int TakeErrors(lua_State* L) {
    return RaiseNative(L, [L] {
        QOR_LUA_STACK_CHECK(L, 1);
        // The entry asks twice in a step: once for what the past frame left behind, and once right
        // after resuming a test. Taking the errors empties them, so each is blamed on one test.
        const std::string text = Run(L).TakeErrors();
        lua_pushlstring(L, text.data(), text.size());
        return 1;
    });
}

// qorhost_test.play(script): scripted input whose frames count from this one (1: the next)
int Play(lua_State* L) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    return RaiseNative(L, [&] {
        QOR_LUA_STACK_CHECK(L, 0);
        engine::Engine& engine = engine::Engine::Get();
        std::vector<engine::InputEvent> events = engine::ParseInputScript({text, length}, "input");
        // Script frames are relative and the feeder's are absolute: at frame 120, the line "1
        // mouse-down 0" becomes frame 121.
        for (engine::InputEvent& event : events) event.frame += engine.time().frameCount;
        // Each call makes its own object and feeder, so a second play adds to the input still
        // pending instead of replacing it. The script is parsed first, so a parse that throws
        // leaves no object behind.
        engine.CreateObject("ScriptedInput (test)").Add<engine::ScriptedInputFeeder>().SetEvents(std::move(events));
        return 0;
    });
}

}  // namespace

void RegisterHarnessNatives(lua_State* L) {
    QOR_LUA_STACK_CHECK(L, 0);
    // This has to stay an array in view of luaL_newlib, a macro that takes its size to presize the
    // table. The null pair ends the list.
    static const luaL_Reg natives[] = {{"config", Config}, {"source", Source}, {"drive", Drive},
                                       {"report", Report}, {"done", Done},     {"abort", Abort},
                                       {"play", Play},     {"take_errors", TakeErrors},
                                       {"begin", Begin},
                                       {nullptr, nullptr}};
    luaL_newlib(L, natives);
    lua_setglobal(L, "qorhost_test");
}

}  // namespace qor::scripttest
