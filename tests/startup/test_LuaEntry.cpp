// The script host entry: both start paths, the second start, the table's functions per frame
// and on pause and focus, failed starts on the overlay, and the order of the teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "ScriptHostFixture.h"
#include "support/LuaFaults.h"

namespace qor::test {
namespace {

using engine::LogLevel;
using Status = LuaEntry::Status;

long CountLines(const LogCapture& log, std::string_view fragment) {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const LogLine& l) { return l.text.find(fragment) != std::string::npos; });
}

class LuaEntryTest : public ScriptHostTest {
protected:
    // The entry with its receiver, started by the SDK's "ok" in the first frame.
    LuaEntry& Started(const std::string& entry, Files modules = {}) {
        Package(entry, modules);
        LuaEntry& e = MakeEntry();
        RunFrames(1);
        EXPECT_EQ(e.status(), Status::Running) << log_.texts(LogLevel::Error).size() << " errors";
        return e;
    }
};

TEST_F(LuaEntryTest, StartsOnTheSdksOkAndCallsUpdateEveryFrame) {
    Package(R"(
        starts = (starts or 0) + 1
        frames = 0
        local counter = require("game.counter")
        return { update = function() frames = frames + counter.step end }
    )",
            {{"game/counter.bytes", "return { step = 1 }"}});
    LuaEntry& entry = MakeEntry();
    EXPECT_EQ(entry.status(), Status::Idle);
    EXPECT_EQ(calls, std::vector<std::string>{"SetSDKObjectOk true"});
    EXPECT_FALSE(luart::LuaRuntime::Current());

    RunFrames(1);
    ASSERT_EQ(entry.status(), Status::Running);
    EXPECT_TRUE(log_.contains("SDKCbRecvier received data: ok"));
    EXPECT_TRUE(log_.contains("Start cost time 0s"));  // the fixed-step clock stands still within a frame
    ASSERT_TRUE(entry.runtime());
    EXPECT_EQ(entry.mainState(), entry.runtime()->state());
    EXPECT_EQ(luart::LuaRuntime::Current(), entry.runtime());
    EXPECT_TRUE(entry.object().persistent());
    const auto& holders = DontDestroyOnLoadManager::Holders();
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0].name, "LuaEntry");
    EXPECT_EQ(holders[0].priority, 1);
    EXPECT_EQ(holders[1].name, "SDKCbRecvier");
    EXPECT_EQ(holders[1].priority, 2);
    EXPECT_FALSE(OverlayShown());  // hidden by the start

    const int before = std::stoi(Eval("frames"));
    RunFrames(3);
    EXPECT_EQ(std::stoi(Eval("frames")), before + 3);

    // A second "ok" and a direct second start leave the one state alone.
    luart::LuaRuntime* runtime = entry.runtime();
    entry.start_inner();
    java::SendMessageToObject("SDKCbRecvier", SDKCbRecvier::kOperation, "ok");
    RunFrames(1);
    EXPECT_EQ(entry.runtime(), runtime);
    EXPECT_EQ(Eval("starts"), "1");
    EXPECT_EQ(CountLines(log_, "the second start is ignored"), 2);
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty()) << log_.texts(LogLevel::Error).front();
}

TEST_F(LuaEntryTest, AReloadStartsTheNextEntryFromItsOwnStart) {
    Package("starts = (starts or 0) + 1; return {}");
    int calledWith = 0;
    LuaEntry::onluaVMReloaded = [&](LuaEntry& e) {
        ++calledWith;
        e.start_inner();
    };
    LuaEntry& entry = MakeEntry();  // the receiver's "ok" comes in the same frame, after the start

    RunFrames(1);
    EXPECT_EQ(calledWith, 1);
    EXPECT_FALSE(LuaEntry::onluaVMReloaded);  // one-shot
    ASSERT_EQ(entry.status(), Status::Running);
    EXPECT_TRUE(log_.contains("SDKCbRecvier received data: ok"));
    EXPECT_EQ(CountLines(log_, "the second start is ignored"), 1);
    EXPECT_EQ(Eval("starts"), "1");
}

TEST_F(LuaEntryTest, OnPauseHearsEveryPauseAndFocusChange) {
    LuaEntry& entry = Started(R"(
        seen = {}
        return {
            update = function() end,
            on_pause = function(p, extra) seen[#seen + 1] = tostring(p) .. tostring(extra) end,
        }
    )");
    engine_->SetFocused(false);
    engine_->SetPaused(true);
    EXPECT_TRUE(entry.paused());
    engine_->SetFocused(true);
    engine_->SetPaused(false);
    EXPECT_FALSE(entry.paused());
    // Also while the state reports an error, and when nothing changed.
    entry.runtime()->SetNoError(false);
    engine_->SetPaused(false);
    EXPECT_EQ(Eval("table.concat(seen, ',')"), "truenil,truenil,falsenil,falsenil,falsenil");
}

TEST_F(LuaEntryTest, AnErrorInUpdateStopsItAndTheOverlayShowsTheError) {
    LuaEntry& entry = Started(R"(
        function error_modify_msg(msg) return "modified: " .. tostring(msg) end
        frames = 0
        return { update = function()
            frames = frames + 1
            if frames == 2 then error("update broke") end
        end }
    )");
    RunFrames(5);
    EXPECT_EQ(Eval("frames"), "2");
    EXPECT_FALSE(entry.runtime()->noError());
    EXPECT_TRUE(OverlayShown());
    EXPECT_NE(OverlayText().find("modified: "), std::string::npos) << OverlayText();
    EXPECT_NE(OverlayText().find("update broke"), std::string::npos) << OverlayText();
    EXPECT_EQ(entry.runtime()->lastError(), "");
}

TEST_F(LuaEntryTest, WithoutUpdateEachFrameShowsAPendingError) {
    LuaEntry& entry = Started(R"(
        return { on_pause = function(p) if p then error("paused badly") end end }
    )");
    RunFrames(2);
    EXPECT_FALSE(OverlayShown());  // nothing pending yet

    engine_->SetPaused(true);  // the error arrives between frames
    EXPECT_FALSE(OverlayShown());
    RunFrames(1);
    EXPECT_TRUE(OverlayShown());
    EXPECT_NE(OverlayText().find("paused badly"), std::string::npos) << OverlayText();
    EXPECT_EQ(entry.runtime()->lastError(), "");
}

TEST_F(LuaEntryTest, QuitRunsDestroyThenDisposesThenStopsTheApp) {
    LuaEntry& entry = Started(R"(
        return { update = function() end,
                 destroy = function() engine.Log.Info("entry destroy, frame " .. engine.Time.frameCount) end }
    )");
    (void)entry;
    calls.clear();
    engine_->RequestQuit();
    RunFrames(1);
    ASSERT_TRUE(engine_->hasQuit());
    EXPECT_EQ(CountLines(log_, "entry destroy, frame 2"), 1) << LogText();
    EXPECT_FALSE(luart::LuaRuntime::Current());
    // The stop request came once, after the state and the code packs were gone.
    const auto stops =
        std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("MyStopApp"); });
    EXPECT_EQ(stops, 1) << ::testing::PrintToString(calls);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MyStopApp"), 1) << ::testing::PrintToString(calls);
}

TEST_F(LuaEntryTest, DestructionWithoutQuitTearsDownWithoutStoppingTheApp) {
    LuaEntry& entry = Started("return { destroy = function() engine.Log.Info('entry destroy') end }");
    entry.object().Destroy();  // as a reload's clean-up does
    RunFrames(1);
    EXPECT_TRUE(log_.contains("entry destroy")) << LogText();
    EXPECT_FALSE(luart::LuaRuntime::Current());
    EXPECT_FALSE(ScriptsLoader::pack);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MyStopApp"), 0);
    // The quit that follows has no entry to ask: still no stop request from it.
    engine_->RequestQuit();
    RunFrames(1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "MyStopApp"), 0);
}

TEST_F(LuaEntryTest, DestructionWithoutAStartedStateReleasesTheLoaderOnly) {
    InstallActivity(java::SdkAnswer::Silent);
    Package("error('never runs')");
    LuaEntry& entry = MakeEntry();
    RunFrames(2);
    EXPECT_EQ(entry.status(), Status::Idle);
    ScriptsLoader::Init();  // a pair left open by someone: the entry's destruction releases it
    ASSERT_TRUE(ScriptsLoader::pack);

    engine_->RequestQuit();
    RunFrames(1);
    EXPECT_FALSE(ScriptsLoader::pack);
    EXPECT_FALSE(luart::LuaRuntime::Current());
    EXPECT_EQ(calls, (std::vector<std::string>{"SetSDKObjectOk true", "SetSDKObjectOk false"}));
    EXPECT_FALSE(log_.contains("never runs"));
}

TEST_F(LuaEntryTest, MembersFoundThroughTheTablesMetatableAreDriven) {
    LuaEntry& entry = Started(R"(
        frames, seen = 0, {}
        local methods = {
            update = function() frames = frames + 1 end,
            on_pause = function(p) seen[#seen + 1] = tostring(p) end,
            destroy = function() engine.Log.Info("inherited destroy") end,
        }
        return setmetatable({}, { __index = methods })
    )");
    RunFrames(2);
    EXPECT_EQ(Eval("frames"), "2");
    engine_->SetPaused(true);
    EXPECT_EQ(Eval("table.concat(seen, ',')"), "true");
    (void)entry;
    engine_->RequestQuit();
    RunFrames(1);
    EXPECT_TRUE(log_.contains("inherited destroy")) << LogText();
}

// The registry and the SDK shell are the host's to hand over: an entry without them runs its
// script on a bare state and asks nobody to stop the application.
TEST_F(LuaEntryTest, WithoutTheHostsPartsTheStateIsBareAndQuitStopsNothing) {
    Package("bare = (engine == nil and SDKShell == nil); return {}");
    ErrorOut::CreateOverlayObjects(*engine_);
    LuaEntry& entry = engine_->CreateObject("LuaEntry").Add<LuaEntry>();
    entry.start_inner();
    ASSERT_EQ(entry.status(), Status::Running) << LogText();
    EXPECT_EQ(Eval("bare"), "true");
    calls.clear();
    engine_->RequestQuit();
    RunFrames(1);
    ASSERT_TRUE(engine_->hasQuit());
    EXPECT_TRUE(calls.empty()) << ::testing::PrintToString(calls);
}

// Out of memory as the start completes (each member's read and the reference the entry takes
// to it, outside any protected call when the SDK's answer starts the scripts) fails the start
// with its error logged, never through Lua's panic.
TEST_F(LuaEntryTest, MemoryRunningOutAsTheStartCompletesFailsTheStartCleanly) {
    // Reading the member WHICH fills the registry (the next reference makes it grow) and arms
    // the refusal of the k-th allocation from then on.
    Package(R"(
        local m = {update = function() end, on_pause = function() end, destroy = function() end}
        return setmetatable({}, {__index = function(_, key)
            local f = m[key]
            if key == WHICH then ARM() end
            return f
        end})
    )");
    struct Probe {
        std::optional<RefusingAllocator> refusing;
        long k = 0;
    } probe;
    for (const char* which : {"on_pause", "update", "destroy"}) {
        int failed = 0;
        for (probe.k = 1; probe.k < 50; ++probe.k) {
            SCOPED_TRACE(std::string(which) + ", allocation " + std::to_string(probe.k));
            log_.clear();
            ErrorOut::CreateOverlayObjects(*engine_);
            engine::SceneObject& object = engine_->CreateObject("LuaEntry");
            LuaEntry& entry = object.Add<LuaEntry>();
            entry.addBindLists = [&probe, which](luart::LuaRuntime& rt) {
                lua_State* L = rt.state();
                probe.refusing.emplace(L);
                lua_pushstring(L, which);
                lua_setglobal(L, "WHICH");
                lua_pushlightuserdata(L, &probe);
                lua_pushcclosure(L, [](lua_State* S) {
                    auto& p = *static_cast<Probe*>(lua_touserdata(S, lua_upvalueindex(1)));
                    (void)FillRegistry(S);  // the slots go with the state
                    p.refusing->Arm(p.k);
                    return 0;
                }, 1);
                lua_setglobal(L, "ARM");
            };
            entry.start_inner();
            const bool fired = probe.refusing && probe.refusing->Disarm();
            probe.refusing.reset();
            if (fired && entry.status() == Status::Failed) {
                ++failed;
                EXPECT_GE(log_.texts(LogLevel::Error).size(), 1u) << LogText();
            } else {
                EXPECT_EQ(entry.status(), Status::Running) << LogText();
            }
            object.Destroy();
            RunFrames(1);
            ASSERT_EQ(luart::LuaRuntime::Current(), nullptr);
            if (!fired) break;
        }
        EXPECT_LT(probe.k, 50) << which << ": the start never came through";
        EXPECT_GT(failed, 0) << which;
    }
}

TEST_F(LuaEntryTest, WithoutABaseCodePackNoStateIsCreated) {
    BuildCatalogue();  // lists a base code pack whose file does not exist...
    AssetFileManager::Destroy();
    WriteFile(app("AssetPackInfo.json"), R"({"inAppPacks": [], "packs": []})");  // ...now it lists none
    AssetFileManager::Init();
    LuaEntry& entry = MakeEntry();
    RunFrames(2);
    EXPECT_EQ(entry.status(), Status::Failed);
    EXPECT_FALSE(entry.runtime());
    EXPECT_FALSE(luart::LuaRuntime::Current());
    EXPECT_TRUE(log_.contains("Lua/lua_base.pack is not in the asset catalogue"));
    EXPECT_FALSE(log_.contains("Start cost time"));
}

// ------------------------------------------------------------------------------------------
// Failed starts: the failure is logged, the start time still is, the overlay shows the error,
// and later frames call neither update nor the overlay.

struct FailedStart {
    const char* name;
    const char* entryName;  // LuaEntryScript
    const char* source;     // of entry/lua_entry.bytes
    const char* shown;      // a fragment of the logged and shown error
    bool keepsOnPause;      // on_pause was read before the failure
};
void PrintTo(const FailedStart& c, std::ostream* os) { *os << c.name; }

class FailedStartTest : public ScriptHostTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(FailedStartTest, IsLoggedAndShownAndLeavesTheFramesAlone) {
    const FailedStart& c = GetParam();
    Package(c.source);
    LuaEntry& entry = MakeEntry();
    entry.LuaEntryScript = c.entryName;
    RunFrames(1);

    EXPECT_EQ(entry.status(), LuaEntry::Status::Failed);
    EXPECT_FALSE(entry.mainState());
    EXPECT_TRUE(log_.contains("Start cost time 0s"));
    const auto errors = log_.texts(engine::LogLevel::Error);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                            [&](const std::string& e) { return e.find(c.shown) != std::string::npos; }))
        << ::testing::PrintToString(errors);
    EXPECT_TRUE(OverlayShown());
    EXPECT_NE(OverlayText().find(c.shown), std::string::npos) << OverlayText();

    ASSERT_TRUE(entry.runtime());
    entry.runtime()->SetLastError("a later error");
    RunFrames(2);
    EXPECT_NE(OverlayText().find(c.shown), std::string::npos) << "the overlay was asked again";
    EXPECT_EQ(Eval("updates"), "nil");

    engine_->SetPaused(true);
    EXPECT_EQ(Eval("paused_seen"), c.keepsOnPause ? "true" : "nil");
}

const FailedStart kFailedStarts[] = {
    {"Raises", "lua_entry", "error('entry broke')", "entry broke", false},
    {"DoesNotCompile", "lua_entry", "return {", "expected", false},
    {"ReturnsNoTable", "lua_entry", "return 42", "returned no table", false},
    {"MemberIsNoFunction", "lua_entry",
     "return { on_pause = function(p) paused_seen = p end, update = 3, destroy = function() end }", "update", true},
    // A strict table whose __index raises on an absent member: the read is a script error.
    {"IndexRaises", "lua_entry",
     "return setmetatable({}, { __index = function(_, k) error('strict: no member ' .. k) end })",
     "strict: no member on_pause", false},
    {"IndexRaisesAfterOnPause", "lua_entry",
     "return setmetatable({ on_pause = function(p) paused_seen = p end },"
     " { __index = function(_, k) error('strict: no member ' .. k) end })",
     "strict: no member update", true},
    {"IsMissing", "no_such_entry", "updates = 0; return { update = function() updates = updates + 1 end }",
     "no_such_entry", false},
};

INSTANTIATE_TEST_SUITE_P(LuaEntry, FailedStartTest, ::testing::ValuesIn(kFailedStarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor::test
