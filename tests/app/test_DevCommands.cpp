#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>

#include "app/DevCommands.h"
#include "dev/LiveReload.h"
#include "platform/engine/scene/Engine.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// Saves as editors do: a temporary file beside it, renamed over it.
void Save(const std::string& path, std::string_view contents) {
    WriteFile(path + ".new", contents);
    fs::rename(path + ".new", path);
}

std::size_t Count(const std::vector<std::string>& lines, std::string_view fragment) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(fragment) != std::string::npos;
    return n;
}

TEST(QorhostDev, TheNewGameRunsFromItsSourceFolder) {
    TempDir root;
    LogCapture log;
    std::ostringstream out, err;
    ASSERT_EQ(app::NewGame(root / "g", out, err), 0) << err.str();
    EXPECT_EQ(app::NewGame(root / "g", out, err), 1);
    EXPECT_NE(err.str().find("not empty"), std::string::npos) << err.str();

    app::DevOptions dev;
    dev.sourceDir = root / "g";
    dev.run.frames = 120;
    dev.run.fixedDt = 1.0 / 30;
    std::ostringstream runErr;
    EXPECT_EQ(app::RunDev(dev, runErr), app::kRunOk) << runErr.str();
    EXPECT_TRUE(log.contains("[game] started"));
    EXPECT_TRUE(log.texts(engine::LogLevel::Error).empty()) << log.texts(engine::LogLevel::Error).front();
    EXPECT_TRUE(fs::is_regular_file(root / "g/.qorhost/app/AssetPackInfo.json"));

    dev.sourceDir = root / "none";
    std::ostringstream noneErr;
    EXPECT_EQ(app::RunDev(dev, noneErr), app::kRunHostFailed);
    EXPECT_NE(noneErr.str().find("qorhost new"), std::string::npos) << noneErr.str();
}

// One run of the new game: a module saved with a syntax error is shown once and not loaded,
// the mended save reloads the game, whose new module then runs; a file outside the project's
// packs (a draft test) changes nothing.
TEST(QorhostDev, ASaveReloadsTheGameAndAModuleThatDoesNotCompileDoesNot) {
    TempDir root;
    LogCapture log;
    std::ostringstream out, err;
    ASSERT_EQ(app::NewGame(root / "g", out, err), 0);
    const std::string module = root / "g/lua/game/level.lua";
    const std::string good = ReadFile(module);
    std::string mended = good;
    const std::string update = "function level.update()";
    mended.replace(mended.find(update), update.size(),
                   "function level.update()\n    if not level.said then level.said = true; engine.Log.Info('[game] level v2') end");

    enum class Step { Starting, Broken, Mended, Done };
    std::atomic<Step> step{Step::Starting};
    engine::ScopedLogHook driver([&](engine::LogLevel, std::string_view text) {
        if (step == Step::Starting && text.starts_with("Start cost time")) {
            step = Step::Broken;
            // Not part of any pack: neither compiled nor a cause to reload.
            Save(root / "g/tests/draft_test.lua", "describe(");
            Save(module, "local level = {\nreturn level\n");
        } else if (step == Step::Broken && text.starts_with("qorhost dev: not reloaded")) {
            step = Step::Mended;
            Save(module, mended);
        } else if (step == Step::Mended && text == "[game] level v2") {
            step = Step::Done;
        }
    });
    app::DevOptions dev;
    dev.sourceDir = root / "g";
    int frameRateAfter = -1;  // the pace once the reloaded game runs (the reload's own frames are not paced)
    dev.run.betweenFrames = [&] {
        if (step != Step::Done || frameRateAfter >= 0) return;
        frameRateAfter = engine::Engine::Current()->targetFrameRate();
        engine::Engine::Current()->RequestQuit();
    };
    dev.run.frames = 3000;  // the bound: 100 s of game time at 30 frames a second
    std::ostringstream runErr;
    EXPECT_EQ(app::RunDev(dev, runErr), app::kRunOk) << runErr.str();
    ASSERT_EQ(step, Step::Done) << "the reloaded game never ran the saved module";

    const auto errors = log.texts(engine::LogLevel::Error);
    EXPECT_EQ(Count(errors, "lua/game/level.lua:2: unexpected symbol near 'return'"), 1u);
    EXPECT_EQ(Count(errors, "draft_test.lua"), 0u);
    const auto infos = log.texts(engine::LogLevel::Info);
    ASSERT_EQ(Count(infos, dev::kReloadLine), 1u);
    EXPECT_EQ(Count(infos, std::string(dev::kReloadLine) + "lua/game/level.lua (packs built: code)"), 1u);
    EXPECT_EQ(Count(infos, "Start cost time"), 2u);  // the first start and the reloaded one
    EXPECT_EQ(frameRateAfter, 30);                   // the loading window's, as before the save
}

// With --hotswap a saved module is swapped into the running game, whose state lives on; a saved
// entry script cannot be swapped, which one line says, and the game reloads.
TEST(QorhostDev, HotSwapKeepsTheGameRunningAndReloadsWhatItCannotSwap) {
    TempDir root;
    LogCapture log;
    std::ostringstream out, err;
    ASSERT_EQ(app::NewGame(root / "g", out, err), 0);
    const std::string module = root / "g/lua/game/level.lua", entry = root / "g/lua/Entry/lua_entry.lua";
    std::string swapped = ReadFile(module);
    const std::string update = "function level.update()";
    swapped.replace(swapped.find(update), update.size(),
                    "function level.update()\n    if not level.said then level.said = true; "
                    "engine.Log.Info('[game] swapped, ground kept: ' .. tostring(level.ground ~= nil)) end");
    std::string entryV2 = ReadFile(entry);
    const std::string started = "engine.Log.Info(\"[game] started\")";
    entryV2.replace(entryV2.find(started), started.size(), "engine.Log.Info(\"[game] entry v2\")");

    enum class Step { Starting, Swapping, Reloading, Done };
    std::atomic<Step> step{Step::Starting};
    engine::ScopedLogHook driver([&](engine::LogLevel, std::string_view text) {
        if (step == Step::Starting && text.starts_with("Start cost time")) {
            step = Step::Swapping;
            Save(module, swapped);
        } else if (step == Step::Swapping && text.starts_with("[game] swapped, ground kept:")) {
            step = Step::Reloading;
            Save(entry, entryV2);
        } else if (step == Step::Reloading && text == "[game] entry v2") {
            step = Step::Done;
            engine::Engine::Current()->RequestQuit();
        }
    });
    app::DevOptions dev;
    dev.sourceDir = root / "g";
    dev.hotswap = true;
    dev.run.frames = 3000;  // the bound: 100 s of game time at 30 frames a second
    std::ostringstream runErr;
    EXPECT_EQ(app::RunDev(dev, runErr), app::kRunOk) << runErr.str();
    ASSERT_EQ(step, Step::Done) << "the saves were not both taken";

    const auto infos = log.texts(engine::LogLevel::Info);
    EXPECT_EQ(Count(infos, std::string(dev::kSwapLine) + "lua/game/level.lua ("), 1u);
    // The running level's state, seen by the swapped function; then again after the reload, whose
    // code pack holds the saved module too.
    EXPECT_EQ(Count(infos, "[game] swapped, ground kept: true"), 2u);
    EXPECT_EQ(Count(infos, "[game] swapped, ground kept: false"), 0u);
    EXPECT_EQ(Count(infos, std::string(dev::kNoSwapLine) + "lua/Entry/lua_entry.lua is the entry script; reloading"), 1u);
    EXPECT_EQ(Count(infos, dev::kReloadLine), 1u);  // for the entry script only
    EXPECT_EQ(Count(infos, "Start cost time"), 2u);
    EXPECT_TRUE(log.texts(engine::LogLevel::Error).empty()) << log.texts(engine::LogLevel::Error).front();
}

// A script error at run time does not end the session: the game waits behind its overlay, and
// the save that mends the module reloads it.
TEST(QorhostDev, AScriptErrorWaitsForTheSaveThatMendsIt) {
    TempDir root;
    LogCapture log;
    std::ostringstream out, err;
    ASSERT_EQ(app::NewGame(root / "g", out, err), 0);
    const std::string module = root / "g/lua/game/level.lua";
    const std::string good = ReadFile(module);
    const std::string update = "function level.update()";
    std::string failing = good, mended = good;
    failing.replace(failing.find(update), update.size(), "function level.update()\n    error('level broke')");
    mended.replace(mended.find(update), update.size(),
                   "function level.update()\n    if not level.said then level.said = true; engine.Log.Info('[game] mended') end");

    enum class Step { Starting, Failing, Mending, Done };
    std::atomic<Step> step{Step::Starting};
    engine::ScopedLogHook driver([&](engine::LogLevel, std::string_view text) {
        if (step == Step::Starting && text.starts_with("Start cost time")) {
            step = Step::Failing;
            Save(module, failing);
        } else if (step == Step::Failing && text.find("level broke") != std::string_view::npos) {
            step = Step::Mending;
            Save(module, mended);
        } else if (step == Step::Mending && text == "[game] mended") {
            step = Step::Done;
            engine::Engine::Current()->RequestQuit();
        }
    });
    app::DevOptions dev;
    dev.sourceDir = root / "g";
    dev.run.frames = 3000;  // the bound: 100 s of game time at 30 frames a second
    std::ostringstream runErr;
    EXPECT_EQ(app::RunDev(dev, runErr), app::kRunOk) << runErr.str();
    EXPECT_EQ(step, Step::Done) << "the session ended before the mended save reloaded it";
    EXPECT_EQ(runErr.str().find("a script error stopped the game"), std::string::npos) << runErr.str();
}

// A source folder given to `run` as the package is told apart, with the command that plays it.
TEST(QorhostDev, RunOnASourceFolderSaysToUseDev) {
    TempDir root;
    LogCapture log;
    std::ostringstream out, err;
    ASSERT_EQ(app::NewGame(root / "g", out, err), 0);
    app::RunOptions run{{root / "g", root / "data"}, 30, 1.0 / 30};
    std::ostringstream runErr;
    EXPECT_EQ(app::RunGame(run, runErr), app::kRunHostFailed);
    EXPECT_NE(runErr.str().find("is a game's source folder (it holds app.json): play it with `qorhost dev " + root / "g"),
              std::string::npos)
        << runErr.str();
}

}  // namespace
}  // namespace qor::test
