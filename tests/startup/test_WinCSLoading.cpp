#include <gtest/gtest.h>

#include <cmath>

#include <memory>
#include <string>

#include "assets/CatalogueFixture.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/uikit/Panel.h"
#include "platform/uikit/Toolkit.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "startup/ErrorOut.h"
#include "startup/WinCSLoading.h"
#include "ui/GLoaderEx.h"

namespace qor::test {
namespace {

using engine::LogLevel;
using uikit::MatchMode;

// The background's file content. The start test expects a texture 3 wide and 2 high from it; the
// unequal sides would reveal a swap.
constexpr unsigned char kPng3x2[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x9d, 0x74, 0x66, 0x1a, 0x00, 0x00, 0x00, 0x11, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x38, 0x91, 0x62, 0xf4, 0x1f, 0x86, 0x19, 0x90, 0x39, 0x00, 0xb7, 0x17, 0x0e,
    0x2f, 0xd1, 0x91, 0xec, 0x4d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(WinCSLoadingRule, TallerThanWideMatchesWidth) {
    struct Case {
        int w, h;
        MatchMode mode;
    };
    // The last two rows mark the boundary: a square 1000x1000 screen matches height, and one more
    // pixel of height, 1000x1001, switches to width.
    const Case cases[] = {{1080, 2340, MatchMode::Width}, {1536, 2048, MatchMode::Width},
                          {1080, 1920, MatchMode::Width}, {1920, 1080, MatchMode::Height},
                          {1000, 1000, MatchMode::Height}, {1000, 1001, MatchMode::Width}};
    for (const Case& c : cases) EXPECT_EQ(WinCSLoading::ChooseMatchMode(c.w, c.h), c.mode) << c.w << "x" << c.h;
}

// Scene 0 with the loading window on a fixed-step engine; scene 1 is empty.
class LoadingWindowTest : public CatalogueTest {
protected:
    LoadingWindowTest() {
        // The base fixture's engine must go first. Assigning the new one directly would construct
        // it while the old one still exists.
        engine_.reset();
        // A tick is 1/30 s, so 30 ticks make one second in the tween test. The 1536x2048 screen is
        // taller than wide, hence the width match expected later.
        engine::EngineConfig config{app(), data(), 1.0 / 30, 1536, 2048};
        config.fonts = {WinCSLoading::kFontName};
        engine_ = std::make_unique<engine::Engine>(std::move(config));
        engine_->RegisterScene(0, [](engine::Engine& e) { WinCSLoading::CreateWindowObject(e, "win"); });
        engine_->RegisterScene(1, [](engine::Engine&) {});
        WriteVersion();
        // Lists a single file, a.txt; looking it up tells the tests whether the catalogue is
        // loaded.
        WriteFile(app("AssetPackInfo.json"),
                  R"({"inAppPacks": ["cfg"], "packs": [{"name": "cfg", "type": 1, "details": [{"name": "a.txt"}]}]})");
        // Built from a pair of iterators because the bytes contain zeros and have no terminator,
        // so a C string conversion would cut them short.
        WriteFile(app(WinCSLoading::kBackground), std::string(std::begin(kPng3x2), std::end(kPng3x2)));
    }
    // The holder list is static and would carry this window into the next test. This destructor
    // runs before the base's, while the engine still exists.
    ~LoadingWindowTest() override { DontDestroyOnLoadManager::Clear(); }

    WinCSLoading* Window() const {
        engine::SceneObject* go = engine_->FindActiveObject("win");
        return go ? go->Get<WinCSLoading>() : nullptr;
    }
    // Leaves the engine in scene 0 with the start done; the move to scene 1 needs one more tick,
    // which the tests run themselves.
    void Boot() {
        engine_->LoadScene(0);
        engine_->Tick();  // scene 0 built, the window created and started
    }
};

TEST_F(LoadingWindowTest, StartsTheGameAndMovesOnToSceneOne) {
    Boot();
    WinCSLoading* win = Window();
    ASSERT_TRUE(win);
    EXPECT_EQ(engine_->targetFrameRate(), 30);
    EXPECT_FALSE(engine_->multiTouch());
    uikit::Toolkit& ui = uikit::Toolkit::Get();
    EXPECT_FALSE(ui.options().raiseWindowOnClick);
    EXPECT_TRUE(ui.FindFont(WinCSLoading::kFontName));
    EXPECT_EQ(ui.root().designWidth(), 1080);
    EXPECT_EQ(ui.root().match(), MatchMode::Width);

    ASSERT_TRUE(win->processBar && win->label && win->loader);
    EXPECT_FALSE(win->processBar->visible());
    EXPECT_FALSE(win->label->visible());
    ASSERT_FALSE(win->loader->empty());
    EXPECT_EQ(win->loader->texture()->width(), 3);
    EXPECT_EQ(win->loader->texture()->height(), 2);
    EXPECT_TRUE(AssetFileManager::GetAssetFile("a.txt"));
    // Loaders made from now on are the scripts' (the background was made before, a plain one).
    EXPECT_TRUE(dynamic_cast<GLoaderEx*>(ui.CreateLoader("later").get()));
    EXPECT_FALSE(dynamic_cast<GLoaderEx*>(win->loader));

    engine_->Tick();
    EXPECT_EQ(engine_->currentScene(), 1);
    // The same pointer as before the scene change: the window was kept, not built a second time.
    EXPECT_EQ(Window(), win);  // persistent, priority 0
    ASSERT_EQ(DontDestroyOnLoadManager::Holders().size(), 1u);
    EXPECT_EQ(DontDestroyOnLoadManager::Holders()[0].priority, 0);
}

TEST_F(LoadingWindowTest, MissingBackgroundStillReachesSceneOne) {
    std::filesystem::remove(app(WinCSLoading::kBackground));
    Boot();
    ASSERT_TRUE(Window());
    EXPECT_TRUE(Window()->loader->empty());
    engine_->Tick();
    EXPECT_EQ(engine_->currentScene(), 1);
}

TEST_F(LoadingWindowTest, FailingCatalogueStopsTheStartAndTheWindowStays) {
    std::filesystem::remove(app("Version.json"));
    Boot();
    engine_->Tick();
    // This is the tick that brings scene 1 after a good start, so staying at 0 shows that the
    // scene was never requested.
    EXPECT_EQ(engine_->currentScene(), 0);
    ASSERT_TRUE(Window());
    // The background is already shown although the start failed, so it does not depend on the
    // catalogue.
    EXPECT_FALSE(Window()->loader->empty());
    // The scripts' loader type is not installed either; that step comes only after the catalogue
    // has loaded.
    EXPECT_FALSE(uikit::Toolkit::Get().hasLoaderType());
    ASSERT_EQ(log_.texts(LogLevel::Error).size(), 1u);
    EXPECT_NE(log_.texts(LogLevel::Error)[0].find("Version.json"), std::string::npos);
}

// The player sees why the start ended: the error overlay, shown over the window, holds the
// logged text in red, and the host hears it once.
TEST_F(LoadingWindowTest, FailingCatalogueShowsItsErrorOnTheOverlayAndTellsTheHost) {
    std::filesystem::remove(app("Version.json"));
    std::vector<std::string> told;
    engine_->RegisterScene(0, [&told](engine::Engine& e) {
        // The callback is set inside the builder, before the window starts. Set after Boot, it
        // would miss the failure, which happens during that tick.
        WinCSLoading::CreateWindowObject(e, "win").Get<WinCSLoading>()->onStartFailed =
            [&told](const std::string& error) { told.push_back(error); };
    });
    Boot();
    engine_->Tick();
    ASSERT_EQ(log_.texts(LogLevel::Error).size(), 1u);
    const std::string logged = log_.texts(LogLevel::Error)[0];
    // rfind with position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(logged.rfind("AssetFileManager.Init failed: ", 0), 0u) << logged;
    EXPECT_EQ(told, std::vector<std::string>{logged});

    engine::SceneObject* canvas = engine_->FindActiveObject(ErrorOut::kCanvas);
    ASSERT_TRUE(canvas);
    // The overlay is walked from canvas to panel to text object, and each step is asserted because
    // the next one dereferences it.
    engine::SceneObject* panel = canvas->FindChild(ErrorOut::kRoot);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->activeSelf());
    engine::SceneObject* textObject = panel->FindChild(ErrorOut::kText);
    ASSERT_TRUE(textObject && textObject->Get<uikit::Panel>());
    auto* field = textObject->Get<uikit::Panel>()->content()->FindAs<uikit::TextField>("txt_error");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), logged);
    EXPECT_EQ(field->colour(), (uikit::Rgba{255, 0, 0, 255}));
    EXPECT_EQ(engine_->currentScene(), 0);
}

TEST_F(LoadingWindowTest, ProgressShowsSetsAndTweens) {
    Boot();
    WinCSLoading* win = Window();
    win->EnableProgress(true);
    EXPECT_TRUE(win->processBar->visible());
    EXPECT_TRUE(win->label->visible());
    win->SetProgress(20);
    EXPECT_EQ(win->processBar->value(), 20);

    int done = 0;
    win->TweenProgress(80, 0.5f, [&] { ++done; });
    win->TweenProgress(90, 0.5f);  // replaces the first: its callback never runs
    // 30 ticks are one second, twice the tween's 0.5 s, so a surviving first tween would have
    // finished and raised the count.
    for (int i = 0; i < 30; ++i) engine_->Tick();
    EXPECT_EQ(win->processBar->value(), 90);
    EXPECT_EQ(done, 0);
    win->TweenProgress(100, 0.2f, [&] { ++done; });
    for (int i = 0; i < 30; ++i) engine_->Tick();
    EXPECT_EQ(win->processBar->value(), 100);
    // The callback does run for a tween that is not replaced, which gives the zero above its
    // meaning.
    EXPECT_EQ(done, 1);
}

TEST_F(LoadingWindowTest, TheUpdatesProgressShowsOnTheBar) {
    EXPECT_FALSE(WinCSLoading::ShowUpdateProgress(0.5, "win"));  // no window yet
    Boot();
    WinCSLoading* win = Window();
    // The fraction is scaled by 100 and limited: 0.25 gives 25 and 2.0 stops at 100. NaN shows an
    // empty bar, while a negative value hides it, and the call still returns true because the
    // window was found.
    const struct {
        double progress;
        bool visible;
        double value;
    } cases[] = {{0.25, true, 25}, {2.0, true, 100}, {std::nan(""), true, 0}, {-1, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        EXPECT_TRUE(WinCSLoading::ShowUpdateProgress(c.progress, "win"));
        EXPECT_EQ(win->processBar->visible(), c.visible);
        EXPECT_EQ(win->processBar->value(), c.value);
    }
}

TEST_F(LoadingWindowTest, CleanUpDropsTheCatalogueAndCustomTypesAndAReloadBuildsItAgain) {
    Boot();
    uikit::Toolkit::Get().SetLoaderType([] { return std::make_shared<uikit::ImageLoader>(); });
    // The clean-up is stepped by hand: MoveNext runs it to its next wait, and the tick after it
    // supplies the frame it waits for.
    engine::Routine cleanUp = DontDestroyOnLoadManager::DestroyAll();
    while (cleanUp.MoveNext()) engine_->Tick();
    EXPECT_FALSE(Window());
    EXPECT_FALSE(AssetFileManager::GetAssetFile("a.txt"));
    EXPECT_FALSE(uikit::Toolkit::Get().hasLoaderType());

    // Emptied so that the "VersionInApp" line checked below must come from the second boot.
    log_.clear();
    Boot();
    EXPECT_TRUE(Window());
    EXPECT_TRUE(AssetFileManager::GetAssetFile("a.txt"));
    EXPECT_TRUE(log_.contains("VersionInApp"));
}

}  // namespace
}  // namespace qor::test
