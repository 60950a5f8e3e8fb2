// The resource collector over packages made by the builder: a package's files in item order,
// an item's files through atlases, fonts, other packages' buttons, lists and gears, each once,
// missing items logged without stopping, and a component that holds itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/uikit/PackageBuilder.h"
#include "support/TestSupport.h"
#include "ui/UIResCollector.h"

namespace qor::test {
namespace {

using namespace uikit;
using Files = std::vector<std::string>;

// Package "Common" (id "c0mmon"): a button component with its own icon atlas and click sound.
std::vector<std::uint8_t> CommonPackage() {
    PackageBuilder b("c0mmon", "Common");
    b.AddAtlas("atl0", "atlas0", "Common_atlas0.png");
    b.AddImage("btnBg", "btnBg", std::string("atl0"));
    b.AddSound("clk", "click", "Common_click.wav");
    ComponentDesc button;
    button.kind = ObjectKind::Button;
    button.extension = "ui://c0mmonclk";  // its own click sound
    button.children.push_back({.kind = ObjectKind::Image, .src = "btnBg", .name = "bg"});
    b.AddComponent("btn", "Button", button);
    return b.Build();
}

// Package "Main" (id "ma1n"): three atlases, one sound, one misc file, images, a bitmap font, a
// list, and the window that uses them all.
std::vector<std::uint8_t> MainPackage() {
    PackageBuilder b("ma1n", "Main");
    b.AddAtlas("a0", "atlas0", "Main_atlas0.png");
    b.AddImage("icon", "icon", std::string("a0"));
    b.AddAtlas("a1", "atlas1", "Main_atlas1.png");
    b.AddImage("bg", "bg", std::string("a1"));
    b.AddSound("s0", "hit", "Main_hit.wav");
    b.AddAtlas("a2", "atlas2", "Main_atlas2.png");
    b.AddImage("glyphA", "glyphA", std::string("a2"));
    b.AddMisc("m0", "data", "Main_data.bytes");
    FontDesc font;
    font.glyphs.push_back({.character = 'A', .image = "glyphA"});
    b.AddFont("fnt", "digits", font);
    ComponentDesc row;
    row.children.push_back({.kind = ObjectKind::Image, .src = "bg", .name = "rowBg"});
    b.AddComponent("row", "Row", row);

    ComponentDesc window;
    ChildDesc play{.kind = ObjectKind::Button, .src = "btn", .srcPackage = "c0mmon", .name = "btnPlay"};
    play.button = ButtonDesc{.icon = "ui://ma1nicon", .sound = "ui://ma1ns0"};
    window.children.push_back(play);
    window.children.push_back({.kind = ObjectKind::Text, .name = "title", .font = "Arial"});
    window.children.push_back({.kind = ObjectKind::Text, .name = "score", .font = "ui://ma1nfnt"});
    ChildDesc list{.kind = ObjectKind::List, .name = "menu"};
    list.list = ListDesc{.defaultItem = "ui://ma1nrow",
                         .items = {{.icon = "ui://ma1nicon"}, {.selectedIcon = "ui://ma1nbg"}}};
    window.children.push_back(list);
    window.children.push_back({.kind = ObjectKind::Loader, .name = "ghost", .url = "ui://ma1nnothing"});
    ChildDesc switcher{.kind = ObjectKind::Loader, .name = "flag"};
    switcher.gears.push_back({.type = 7, .pages = {{"p0", "ui://ma1nicon"}, {"p1", "ui://ma1nm0"}}});
    window.children.push_back(switcher);
    window.children.push_back({.kind = ObjectKind::Component, .src = "row", .name = "row1"});
    window.children.push_back({.kind = ObjectKind::Component, .src = "row", .name = "row2"});
    b.AddComponent("win", "MainWindow", window);
    return b.Build();
}

class UIResCollectorTest : public ::testing::Test {
protected:
    UIResCollectorTest() {
        packages_.Add(CommonPackage(), "Common.pkg");
        packages_.Add(MainPackage(), "Main.pkg");
    }
    PackageRegistry packages_;
    LogCapture log_;
};

TEST_F(UIResCollectorTest, APackageGivesItsItemsFilesInOrder) {
    EXPECT_EQ(UIResCollector::CollectByPackageName(packages_, "Main"),
              (Files{"Main_atlas0.png", "Main_atlas1.png", "Main_hit.wav", "Main_atlas2.png", "Main_data.bytes"}));
    EXPECT_THROW(UIResCollector::CollectByPackageName(packages_, "Nope"), std::invalid_argument);
}

TEST_F(UIResCollectorTest, AnItemGivesEverythingItUsesOnceAndMissingItemsAreLoggedOnly) {
    EXPECT_EQ(UIResCollector::CollectByURL(packages_, "ui://ma1nicon"), Files{"Main_atlas0.png"});
    EXPECT_EQ(UIResCollector::CollectByURL(packages_, "ui://Main/digits"), Files{"Main_atlas2.png"});

    const Files files = UIResCollector::CollectByURL(packages_, "ui://ma1nwin");
    EXPECT_EQ(files, (Files{"Common_atlas0.png",   // the other package's button: its own image
                            "Common_click.wav",    // and its own sound (its extension)
                            "Main_atlas2.png",     // the bitmap font's glyph; the system font adds nothing
                            "Main_atlas1.png",     // the list's default item (a row), once
                            "Main_atlas0.png",     // the list item's icon
                            "Main_hit.wav",        // the button child's click sound (after placing)
                            "Main_data.bytes"}))   // a page of the loader's icon gear
        << ::testing::PrintToString(files);
    const auto errors = log_.texts(engine::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0], "找不到PackageItem ui://ma1nnothing");

    log_.clear();
    EXPECT_EQ(UIResCollector::CollectByURL(packages_, "ui://ma1nnone"), Files{});
    EXPECT_TRUE(log_.contains("找不到PackageItem ui://ma1nnone"));
}

// A chain of components, each holding two children of the next: every component is finished
// once per collection, so the work grows with the chain's length, not with 2^length. The deepest
// component's missing url is logged once (the old walk met it 2^(depth-1) times), and the files
// are each level's atlas in order.
TEST_F(UIResCollectorTest, SharedComponentsAreWalkedOncePerCollection) {
    for (const int depth : {12, 40}) {
        SCOPED_TRACE(depth);
        const std::string id = "ch41n" + std::to_string(depth);
        PackageBuilder b(id, "Chain" + std::to_string(depth));
        Files expected;
        for (int i = 0; i < depth; ++i) {
            const std::string n = std::to_string(i);
            b.AddAtlas("a" + n, "atlas" + n, "Chain_atlas" + n + ".png");
            b.AddImage("i" + n, "image" + n, "a" + n);
            expected.push_back("Chain_atlas" + n + ".png");
            ComponentDesc c;
            c.children.push_back({.kind = ObjectKind::Image, .src = "i" + n, .name = "pic"});
            if (i + 1 < depth) {
                const std::string next = "c" + std::to_string(i + 1);
                c.children.push_back({.kind = ObjectKind::Component, .src = next, .name = "left"});
                c.children.push_back({.kind = ObjectKind::Component, .src = next, .name = "right"});
            } else {
                c.children.push_back({.kind = ObjectKind::Loader, .name = "end", .url = "ui://Nowhere/x"});
            }
            b.AddComponent("c" + n, "C" + n, c);
        }
        packages_.Add(b.Build(), "Chain.pkg");
        log_.clear();
        const Files files = UIResCollector::CollectByURL(packages_, "ui://" + id + "c0");
        ASSERT_EQ(log_.texts(engine::LogLevel::Error), Files{"找不到PackageItem ui://Nowhere/x"});
        EXPECT_EQ(files, expected);
    }
}

// A component holding itself, and a font whose glyph image is the font (a fuzz finding: the walk
// overflowed the stack): an error naming the item, not a walk without end.
TEST_F(UIResCollectorTest, AnItemThatUsesItselfIsAnErrorNamingIt) {
    PackageBuilder b("l00p", "Loop");
    ComponentDesc self;
    self.children.push_back({.kind = ObjectKind::Component, .src = "me", .name = "again"});
    b.AddComponent("me", "Me", self);
    FontDesc font;
    font.glyphs.push_back({.character = 'A', .image = "fnt"});
    b.AddFont("fnt", "Digits", font);
    packages_.Add(b.Build(), "Loop.pkg");
    for (const auto& [url, name] : {std::pair{"ui://l00pme", "Me"}, std::pair{"ui://l00pfnt", "Digits"}}) {
        SCOPED_TRACE(url);
        try {
            UIResCollector::CollectByURL(packages_, url);
            ADD_FAILURE() << "no error";
        } catch (const DescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("nest"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace qor::test
