/*
 * Tests the toolkit as the holder of one engine's fonts, custom element factories, options and
 * counters. It is made on first use, survives scene loads and ends with its engine, so state set
 * through tk() must not show up after RestartEngine. The remaining tests work within one engine:
 * they look up fonts, create elements through registered or failing factories, and compare ids and
 * serials before and after ResetForReload.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "UikitTest.h"
#include "platform/uikit/Toolkit.h"

namespace qor::test {
namespace {

using uikit::Container;
using uikit::Font;
using uikit::ImageLoader;
using uikit::Toolkit;

// Stand-ins for a program's own element types.
class ScriptedLoader : public ImageLoader {};
// Neither type adds anything to its base: a dynamic_cast to it only tells whether the registered
// factory made the element.
class Window : public Container {};

TEST_F(UikitTest, EachEngineHasItsOwnToolkit) {
    EXPECT_EQ(Toolkit::Current(), nullptr);  // made on first use
    Toolkit& first = tk();
    EXPECT_EQ(&tk(), &first);
    EXPECT_EQ(Toolkit::Current(), &first);
    EXPECT_EQ(&first.engine(), engine_.get());
    EXPECT_EQ(engine_->FindActiveObject("UiToolkit"), nullptr);  // kept out of name lookups

    // The font, loader type, option, design and instance counter are all moved off their starting
    // values here, so any of them carried over to the second toolkit would be noticed.
    first.RegisterFont("title", Font{"title", "Fonts/title.ttf"});
    first.SetLoaderType([] { return std::make_shared<ScriptedLoader>(); });
    first.options().raiseWindowOnClick = false;
    first.root().SetDesignResolution(1080, 1920, uikit::MatchMode::Width);
    first.CreateTextField("counted");
    // It survives a scene load.
    engine_->RegisterScene(0, [](engine::Engine&) {});
    engine_->LoadScene(0);
    RunFrames(2);
    // Current() creates nothing, so a toolkit lost in the scene load would show here as null
    // instead of being quietly replaced by a new one.
    ASSERT_EQ(Toolkit::Current(), &first);

    // The reference `first` must not be used past this point, because its toolkit goes with the
    // old engine.
    RestartEngine();
    EXPECT_EQ(Toolkit::Current(), nullptr);
    Toolkit& second = tk();
    EXPECT_EQ(second.FindFont("title"), nullptr);
    EXPECT_FALSE(second.hasLoaderType());
    EXPECT_TRUE(second.options().raiseWindowOnClick);
    EXPECT_FALSE(second.root().hasDesign());
    EXPECT_EQ(second.instanceCount(), 0u);
    EXPECT_EQ(second.tweens().driverObject(), nullptr);

    // With no engine left, Current() answers null while Get() throws, since there is nothing to
    // make a toolkit for.
    engine_.reset();
    EXPECT_EQ(Toolkit::Current(), nullptr);
    EXPECT_THROW(Toolkit::Get(), std::logic_error);
}

TEST_F(UikitTest, FontsAreFoundByTheNameTheyWereRegisteredUnder) {
    const std::string kFont = "FZQingKeBenYueSongS-R-GB";
    tk().RegisterFont(kFont, Font{kFont, "Fonts/" + kFont + ".ttf"});
    // The key and the font's own name differ here, which shows which of the two a lookup uses.
    tk().RegisterFont("alias", Font{"Other", ""});
    struct Case {
        std::string name;
        const char* fontName;  // null: not found
    };
    const Case cases[] = {
        {kFont, "FZQingKeBenYueSongS-R-GB"},
        {"alias", "Other"},
        {"fzqingkebenyuesongs-r-gb", nullptr},  // names are exact
        {"Other", nullptr},                     // the font's own name is not a key
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Font* found = tk().FindFont(c.name);
        if (!c.fontName) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->name, c.fontName);
    }
    EXPECT_EQ(tk().FindFont(kFont)->source, "Fonts/FZQingKeBenYueSongS-R-GB.ttf");

    // Registering under a key already in use replaces its font instead of failing or keeping the
    // first one.
    tk().RegisterFont("alias", Font{"Replaced", "x.ttf"});
    EXPECT_EQ(tk().FindFont("alias")->name, "Replaced");
    EXPECT_THROW(tk().RegisterFont("", Font{"nameless", ""}), std::invalid_argument);
}

TEST_F(UikitTest, CustomTypesMakeTheElementsUntilTheTableIsCleared) {
    int loadersMade = 0;
    tk().SetLoaderType([&] {
        ++loadersMade;
        return std::make_shared<ScriptedLoader>();
    });
    tk().RegisterComponentType("Window", [] { return std::make_shared<Window>(); });
    EXPECT_TRUE(tk().hasLoaderType());
    EXPECT_TRUE(tk().hasComponentType("Window"));

    // The factory hands back a loader without a name; CreateLoader gives it the name and a nonzero
    // id afterwards, so custom types need not do so themselves.
    auto loader = tk().CreateLoader("loader_bg");
    EXPECT_NE(dynamic_cast<ScriptedLoader*>(loader.get()), nullptr);
    EXPECT_EQ(loader->name(), "loader_bg");
    EXPECT_NE(loader->id(), 0u);
    EXPECT_EQ(loadersMade, 1);
    EXPECT_NE(dynamic_cast<Window*>(tk().CreateComponent("Window", "w").get()), nullptr);
    // No factory is registered for "Panel", so a plain component is made and the cast fails.
    EXPECT_EQ(dynamic_cast<Window*>(tk().CreateComponent("Panel", "p").get()), nullptr);

    tk().ClearCustomTypes();
    EXPECT_FALSE(tk().hasLoaderType());
    EXPECT_FALSE(tk().hasComponentType("Window"));
    auto plain = tk().CreateLoader("loader_bg");
    EXPECT_EQ(dynamic_cast<ScriptedLoader*>(plain.get()), nullptr);
    EXPECT_EQ(plain->name(), "loader_bg");
    // The count staying at 1 proves that the cleared factory was not called for the second loader.
    EXPECT_EQ(loadersMade, 1);
    EXPECT_EQ(dynamic_cast<Window*>(tk().CreateComponent("Window", "w").get()), nullptr);
    EXPECT_EQ(failureLines(), 0u);
}

TEST_F(UikitTest, AFactoryThatMakesNothingGivesThePlainElement) {
    tk().SetLoaderType([] { return std::shared_ptr<ImageLoader>(); });
    tk().RegisterComponentType("Broken", [] { return std::shared_ptr<Container>(); });
    EXPECT_NE(tk().CreateLoader("bg"), nullptr);
    EXPECT_NE(tk().CreateComponent("Broken", "b"), nullptr);
    // Each null result costs one error line, and the caller still receives a usable element.
    EXPECT_EQ(log_.texts(engine::LogLevel::Error).size(), 2u);

    tk().RegisterComponentType("Broken", nullptr);  // a null factory removes the entry
    EXPECT_FALSE(tk().hasComponentType("Broken"));
}

TEST_F(UikitTest, ResetForReloadRestartsTheCounters) {
    auto a = tk().CreateProgressBar("a");
    auto b = tk().CreateTextField("b");
    auto c = tk().CreateLoader("c");
    auto d = tk().CreateComponent("", "d");
    // Elements of every kind made here draw their ids from one counter that starts at 1, in order
    // of creation, so the last id equals instanceCount().
    EXPECT_EQ(a->id(), 1u);
    EXPECT_EQ(b->id(), 2u);
    EXPECT_EQ(c->id(), 3u);
    EXPECT_EQ(d->id(), 4u);
    EXPECT_EQ(tk().instanceCount(), 4u);

    // Textures have a counter of their own: the first serial is 1 although four elements exist.
    // The empty texture takes a serial when first asked for, and asking again returns the same
    // one, so the count stays at 2.
    auto picture = tk().WrapTexture(std::make_shared<engine::Texture>());
    auto empty = tk().EmptyTexture();
    EXPECT_EQ(picture->serial(), 1u);
    EXPECT_EQ(empty->serial(), 2u);
    EXPECT_EQ(tk().EmptyTexture(), empty);  // shared
    EXPECT_EQ(tk().textureCount(), 2u);

    // The reset also lets go of the shared empty texture; otherwise the next call would return the
    // old one with serial 2. Ids can repeat from here on: the new text field gets 1 while `a`
    // still has it.
    tk().ResetForReload();
    EXPECT_EQ(tk().instanceCount(), 0u);
    EXPECT_EQ(tk().textureCount(), 0u);
    EXPECT_EQ(tk().CreateTextField("after")->id(), 1u);
    auto freshEmpty = tk().EmptyTexture();
    EXPECT_NE(freshEmpty, empty);
    EXPECT_EQ(freshEmpty->serial(), 1u);
    // What was made before keeps its numbers.
    EXPECT_EQ(a->id(), 1u);
    EXPECT_EQ(d->id(), 4u);
    EXPECT_EQ(empty->serial(), 2u);
}

TEST_F(UikitTest, RaiseWindowOnClickIsOnUntilTurnedOff) {
    EXPECT_TRUE(tk().options().raiseWindowOnClick);
    tk().options().raiseWindowOnClick = false;
    EXPECT_FALSE(tk().options().raiseWindowOnClick);
}

}  // namespace
}  // namespace qor::test
