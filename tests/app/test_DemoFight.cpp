// The demo's menu and fight from boot to quit: the main window from the UI package, the scripts
// navigating it to "Fight", then two fighters from the combat pack's prefab, hits decided by
// the physics, a winner, one reload after which the rule table is empty until the scripts set it
// again. Under a fixed step the whole log is the same every run, and so are the pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/HostCommands.h"
#include "platform/engine/core/Log.h"
#include "profile/Profile.h"
#include "profile/TraceCheck.h"
#include "qorpack/Commands.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

struct Played {
    int rc = -1;
    std::vector<std::string> texts;  // every log line, in order
    std::string picture;             // the snapshot of the first hit
    std::string menu;                // the snapshot of the menu, the focus on "Quit"
};

Played Play(const TempDir& tmp, const std::string& name) {
    unsetenv("QOR_UPDATE_SERVER");
    unsetenv("QOR_DEMO_FIGHT");
    LogCapture log;
    std::ostringstream err;
    app::RunOptions run{{QOR_DEMO_APP, tmp / (name + "/data")}, 5000, 1.0 / 30};
    run.snapshotFrames = {20, 99};
    run.snapshotDir = tmp / (name + "/pictures");
    Played p;
    p.rc = app::RunGame(run, err);
    EXPECT_EQ(err.str(), "");
    const std::string folder = tmp / name;  // the only difference between two runs: named alike
    for (const LogLine& line : log.lines()) {
        std::string text = line.text;
        for (std::size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), "RUN");
        p.texts.push_back(std::move(text));
    }
    p.picture = ReadFile(tmp / (name + "/pictures/snapshot-99.svg"));
    p.menu = ReadFile(tmp / (name + "/pictures/snapshot-20.svg"));
    return p;
}

std::size_t Find(const std::vector<std::string>& texts, std::string_view fragment, std::size_t from = 0) {
    for (std::size_t i = from; i < texts.size(); ++i)
        if (texts[i].find(fragment) != std::string::npos) return i;
    return std::string::npos;
}

TEST(DemoFight, AWinnerThenOneReloadAfterWhichTheRuleIsSetAgainTheSameEveryRun) {
    TempDir tmp;
    const Played first = Play(tmp, "first");
    ASSERT_EQ(first.rc, app::kRunOk);
    const std::vector<std::string> road = {
        "menu: package Main loaded", "menu: ui://Main/MainWindow needs Main_atlas0.png (pack ui)",
        "menu: loader banner shows ui://Main/banner from Main_atlas0.png", "menu: loader art shows UI/art.png (32x32)",
        "menu: ctor of ui://Main/MainWindow: 7 children, buttons Fight, Options, Quit",
        "menu: the main window goes to index 0", "menu: shown after a 6-frame slide", "menu: down, focus on Quit",
        "menu: up, focus on Fight", "menu: picked Fight", "fight: Kael (100 hp) against Mira (90 hp)", "fight: the hit effect lasts 0.50 s", "Kael hits Mira for 12",
        "Mira hits Kael for 15", "fight: Kael wins with", "fight: over, the game reloads once",
        "fight: after the reload (the winner was Kael)", "fight: without rules the probe hits nothing",
        "fight: with the rule set again the probe hits 1 target", "flow: done after", "activity call MyStopApp"};
    std::size_t at = 0;
    for (const std::string& fragment : road) {
        at = Find(first.texts, fragment, at);
        ASSERT_NE(at, std::string::npos) << "no \"" << fragment << "\" in order in "
                                         << ::testing::PrintToString(first.texts);
    }
    EXPECT_EQ(Find(first.texts, "stopped at the frame cap"), std::string::npos);
    EXPECT_EQ(Find(first.texts, "script error"), std::string::npos);
    EXPECT_NE(first.picture.find(">hit</text>"), std::string::npos);  // the first blow is marked
    EXPECT_NE(first.picture.find(">Kael</text>"), std::string::npos);
    // The menu's picture draws the UI root: the window's texts and images, the focused button filled.
    for (const char* text : {">qorhost demo</text>", ">Fight</text>", ">Quit</text>", ">Main_atlas0.png</text>"})
        EXPECT_NE(first.menu.find(text), std::string::npos) << text;
    EXPECT_NE(first.menu.find(R"(<rect x="210.000" y="840.000" width="300.000" height="90.000" fill="#ffd900")"),
              std::string::npos);

    const Played second = Play(tmp, "second");
    ASSERT_EQ(second.rc, app::kRunOk);
    EXPECT_EQ(second.texts, first.texts);
    EXPECT_EQ(second.picture, first.picture);
    EXPECT_EQ(second.menu, first.menu);
    EXPECT_FALSE(fs::exists(tmp / "second/data/fight_result.txt"));  // the marker went with its reload
}

// The demo built without its UI package ("qorpack app" of a project file without its UI descriptions): the
// menu cannot be built, which stops the game on a script error that the host reports (the
// error overlay shows it), and the run ends as after a failed start instead of running on.
TEST(DemoFight, AMenuThatCannotBeBuiltStopsTheGameWithItsError) {
    unsetenv("QOR_UPDATE_SERVER");
    unsetenv("QOR_DEMO_FIGHT");
    TempDir tmp;
    std::ostringstream out, err;
    // The demo's sources with the "ui" pack's descriptions left out of its project file.
    fs::copy(QOR_DEMO_SOURCE, tmp / "src", fs::copy_options::recursive);
    fs::remove_all(tmp / "src/.qorhost");
    std::string project = ReadFile(tmp / "src/app.json");
    const std::string uiMember = R"(, "ui": "ui")";
    ASSERT_NE(project.find(uiMember), std::string::npos) << project;
    project.erase(project.find(uiMember), uiMember.size());
    WriteFile(tmp / "src/app.json", project);
    ASSERT_EQ(qorpack::Run({"app", tmp / "src", "--out", tmp / "app"}, out, err), qorpack::kOk) << err.str();
    LogCapture log;
    err.str("");
    app::RunOptions run{{tmp / "app", tmp / "data"}, 600, 1.0 / 30};
    EXPECT_EQ(app::RunGame(run, err), app::kRunEntryFailed);
    const std::string why =
        "menu: the main menu cannot be shown: no package file: UI/Main.uipkg (the application package must hold "
        "the UI package UI/Main.uipkg in its \"ui\" pack)";
    EXPECT_EQ(err.str(), "qorhost: a script error stopped the game: [demo] script error: " + why + "\n");
    std::vector<std::string> texts;
    for (const LogLine& line : log.lines()) texts.push_back(line.text);
    const std::size_t reported = Find(texts, "[demo] script error: " + why);
    ASSERT_NE(reported, std::string::npos) << ::testing::PrintToString(texts);
    EXPECT_NE(Find(texts, "stack traceback:", reported), std::string::npos);
    EXPECT_NE(Find(texts, "[demo] destroy after", reported), std::string::npos);
    EXPECT_EQ(Find(texts, "fight:"), std::string::npos);
    EXPECT_EQ(Find(texts, "stopped at the frame cap"), std::string::npos);
}

// The fight under the profiler, its Lua stacks sampled: a trace the viewers open, every frame
// numbered, the frame's steps, the calls both ways between the scripts and the host by name, GC
// steps; and its summary.
TEST(DemoFight, ItsProfileIsATraceOfEveryFrameWithTheCallsBetweenLuaAndTheHost) {
    unsetenv("QOR_UPDATE_SERVER");
    unsetenv("QOR_DEMO_FIGHT");
    TempDir tmp;
    LogCapture log;
    std::ostringstream err;
    app::RunOptions run{{QOR_DEMO_APP, tmp / "data"}, 5000, 1.0 / 30};
    run.profileFile = tmp / "fight.json";
    run.profileLuaSampleMs = 0.01;
    ASSERT_EQ(app::RunGame(run, err), app::kRunOk) << err.str();
    EXPECT_EQ(err.str(), "");
    const ReadTrace t = CheckTrace(run.profileFile);
    ASSERT_GT(t.frames.size(), 100u);
    EXPECT_EQ(t.frames.front(), 1);
    for (const char* step : {"Frame", "Input", "OnFrame", "Routines", "Physics", "LateFrame", "Render", "FrameEnd"})
        EXPECT_EQ(CountSpans(t, "frame", step), t.frames.size()) << step;
    // Only in the frames that have something for them: the scene loads, the starts, the ends.
    for (const char* step : {"SceneLoad", "Start", "Destroy"}) {
        EXPECT_GE(CountSpans(t, "frame", step), 1u) << step;
        EXPECT_LT(CountSpans(t, "frame", step), t.frames.size()) << step;
    }
    // The scripts' update and their timers from the frame the entry has started (scene 1).
    for (const char* step : {"Update", "Timers"}) {
        EXPECT_GT(CountSpans(t, "frame", step), t.frames.size() - 20) << step;
        EXPECT_LE(CountSpans(t, "frame", step), t.frames.size()) << step;
    }
    EXPECT_GT(CountSpans(t, "gc", "GC step"), 0u);
    EXPECT_GT(CountSpans(t, "host", "AttackBox.GetLastHitted"), 0u);  // a script's call of the host
    const std::regex moduleLine(R"(^[A-Za-z_][\w./]*:-?\d+$|^\[C\]$)");
    std::size_t entryCalls = 0;
    for (const TraceSpan& s : t.spans) {
        if (s.cat != "lua") continue;
        EXPECT_TRUE(std::regex_match(s.name, moduleLine)) << s.name;
        if (s.name.starts_with("Lua/Entry/lua_entry:")) ++entryCalls;  // the entry's update
    }
    EXPECT_GE(entryCalls, t.frames.size() / 2);
    ASSERT_FALSE(t.samples.empty());
    for (const auto& stack : t.samples)
        for (const std::string& level : stack) EXPECT_TRUE(std::regex_match(level, moduleLine)) << level;

    // Every span is listed, so that which spans lead (a matter of timing) cannot fail the test.
    std::ostringstream out, summaryErr;
    ASSERT_EQ(profile::PrintSummary(run.profileFile, 1000000, out, summaryErr), 0) << summaryErr.str();
    const std::string text = out.str();
    EXPECT_NE(text.find(std::to_string(t.frames.size()) + " frames"), std::string::npos) << text;
    for (const char* part : {"Top spans by self time", "Slowest frames", "Most sampled Lua lines", "  Frame\n"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
}

}  // namespace
}  // namespace qor::test
