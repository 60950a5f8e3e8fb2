// Components built from package items by the toolkit, and the toolkit's own loader over them:
// what a component item gives its component, construction children first, damaged descriptions
// refused with nothing left standing, and the loader's url resolved through the registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UikitTest.h"
#include "platform/uikit/Component.h"
#include "platform/uikit/Controls.h"
#include "platform/uikit/PackageBuilder.h"
#include "platform/uikit/PackageObjects.h"

namespace qor::test {
namespace {

using namespace uikit;

// A loader type that keeps every loader it made, to see which were disposed.
struct LoaderLog {
    std::vector<std::shared_ptr<ImageLoader>> made;
    bool allDisposed() const {
        for (const auto& l : made)
            if (!l->disposed()) return false;
        return true;
    }
};

// Package "Common" (id "c0mmon"): a button component (a "title" text and an "icon" loader).
PackageBuilder CommonPackage() {
    PackageBuilder b("c0mmon", "Common");
    ComponentDesc button{.kind = ObjectKind::Button, .width = 40, .height = 20};
    button.children.push_back({.kind = ObjectKind::Text, .name = "title"});
    button.children.push_back({.kind = ObjectKind::Loader, .name = "icon"});
    b.AddComponent("btn", "Button", button);
    return b;
}

// Package "Main" (id "ma1n"): images on an atlas, a row component, and a window using them.
PackageBuilder MainPackage() {
    PackageBuilder b("ma1n", "Main");
    b.AddAtlas("a0", "atlas0", "Main_atlas0.png");
    b.AddImage("icon", "icon", std::string("a0"));
    b.AddImage("bg", "bg", std::string("a0"));
    ComponentDesc row{.width = 100, .height = 10};
    row.children.push_back({.kind = ObjectKind::Text, .name = "title"});
    b.AddComponent("row", "Row", row);

    ComponentDesc win{.width = 1080, .height = 1920};
    win.controllers.push_back({"tab", {{"p0", "first"}, {"p1", "second"}}});
    win.children.push_back({.kind = ObjectKind::Image, .src = "bg", .name = "back"});
    ChildDesc play{.kind = ObjectKind::Button, .src = "btn", .srcPackage = "c0mmon", .name = "btnPlay",
                   .rect = {.x = 30, .y = 400}};
    play.button = ButtonDesc{.title = "Play", .icon = "ui://ma1nicon"};
    win.children.push_back(play);
    ChildDesc label{.kind = ObjectKind::Label, .name = "tag"};
    label.label = LabelDesc{.title = "Tag", .icon = "ui://ma1nbg"};
    label.gears.push_back({.type = 7, .controller = 0, .pages = {{"p1", "ui://ma1nicon"}}, .hasDefault = true,
                           .defaultValue = "ui://ma1nbg"});
    win.children.push_back(label);
    win.children.push_back({.kind = ObjectKind::Text, .name = "score", .font = "Arial"});
    win.children.push_back({.kind = ObjectKind::Loader, .name = "pic", .rect = {10, 20, 64, 48}, .url = "ui://ma1nicon"});
    ChildDesc menu{.kind = ObjectKind::List, .name = "menu"};
    menu.list = ListDesc{.defaultItem = "ui://ma1nrow", .items = {{.title = "one"}, {.title = "two"}}};
    win.children.push_back(menu);
    ChildDesc pick{.kind = ObjectKind::ComboBox, .name = "pick"};
    pick.comboBox = ComboBoxDesc{.items = {{.text = "low"}, {.text = "high"}}, .title = "high"};
    win.children.push_back(pick);
    b.AddComponent("win", "MainWindow", win);
    return b;
}

class PackageObjectsTest : public UikitTest {
protected:
    PackageObjectsTest() {
        tk().packages().Add(CommonPackage().Build(), "Common.pkg");
        tk().packages().Add(MainPackage().Build(), "Main.pkg");
        tk().SetLoaderType([this] {
            auto l = std::make_shared<ImageLoader>();
            loaders_.made.push_back(l);
            return l;
        });
        Component::overrideHook = [this](Component& c, std::string_view name, std::optional<OverrideValue>*) {
            if (name == "ctor") constructed_.push_back(c.name());
            return false;
        };
    }
    ~PackageObjectsTest() override { Component::overrideHook = nullptr; }

    LoaderLog loaders_;
    std::vector<std::string> constructed_;  // components whose "ctor" ran, in order
};

TEST_F(PackageObjectsTest, AComponentItemBuildsItsWholeTree) {
    std::shared_ptr<Component> win = tk().CreateObject("ui://Main/MainWindow");
    ASSERT_TRUE(win);
    EXPECT_EQ(win->name(), "MainWindow");
    EXPECT_EQ(win->resourceUrl, "ui://ma1nwin");
    EXPECT_EQ(win->width, 1080);
    EXPECT_EQ(win->height, 1920);
    ASSERT_EQ(win->controllers().size(), 1u);
    EXPECT_EQ(win->controllers()[0]->pages(), (std::vector<std::string>{"first", "second"}));

    std::vector<std::string> names;
    for (std::size_t i = 0; i < win->childCount(); ++i) names.push_back(win->child(i).name());
    EXPECT_EQ(names, (std::vector<std::string>{"back", "btnPlay", "tag", "score", "pic", "menu", "pick"}));

    auto* back = win->FindAs<PlainObject>("back");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sourceUrl(), "ui://ma1nbg");
    // A child from another package's button component: a component of kind button, its title
    // and icon shown by its own "title" text and "icon" loader.
    auto* play = win->FindAs<Component>("btnPlay");
    ASSERT_TRUE(play);
    EXPECT_EQ(play->objectKind, ObjectKind::Button);
    EXPECT_EQ(play->FindAs<TextField>("title")->text(), "Play");
    // Children take their rectangles; one without a size keeps its component item's.
    EXPECT_EQ((std::vector<int>{play->x, play->y, play->width, play->height}), (std::vector<int>{30, 400, 40, 20}));
    const Element* pic = win->Find("pic");
    EXPECT_EQ((std::vector<int>{pic->x, pic->y, pic->width, pic->height}), (std::vector<int>{10, 20, 64, 48}));
    EXPECT_EQ(play->FindAs<ImageLoader>("icon")->textureName(), "Main_atlas0.png");
    EXPECT_EQ(win->FindAs<TextField>("score")->fontName(), "Arial");
    EXPECT_EQ(win->FindAs<ImageLoader>("pic")->url(), "ui://ma1nicon");
    EXPECT_EQ(win->FindAs<ImageLoader>("pic")->textureName(), "Main_atlas0.png");
    auto* menu = win->FindAs<List>("menu");
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->childCount(), 2u);  // both from the default item
    EXPECT_EQ(dynamic_cast<Component&>(menu->child(1)).FindAs<TextField>("title")->text(), "two");
    EXPECT_EQ(menu->items(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(win->FindAs<ComboBox>("pick")->text(), "high");

    // The icon gear follows the controller (its default on the first page).
    auto* tag = win->FindAs<Label>("tag");
    EXPECT_EQ(tag->title(), "Tag");
    EXPECT_EQ(tag->icon(), "ui://ma1nbg");
    win->controllers()[0]->SetSelectedIndex(1);
    EXPECT_EQ(tag->icon(), "ui://ma1nicon");

    // Construction ran once per component, children first, the window last.
    EXPECT_EQ(constructed_, (std::vector<std::string>{"btnPlay", "Row", "Row", "MainWindow"}));
    EXPECT_EQ(failureLines(), 0u);
}

TEST_F(PackageObjectsTest, NamesThatBuildNoComponentGiveNothing) {
    EXPECT_FALSE(tk().CreateObject("ui://Main/nothing"));
    EXPECT_FALSE(tk().CreateObject("ui://Main/icon"));  // an image
    EXPECT_FALSE(tk().CreateObject("Nowhere", "MainWindow"));
    EXPECT_TRUE(tk().CreateObject("Common", "Button"));
}

TEST_F(PackageObjectsTest, AComponentTypeRegisteredUnderTheItemsUrlMakesIt) {
    struct Row : Component {};
    tk().RegisterComponentType("ui://ma1nrow", [] { return std::make_shared<Row>(); });
    std::shared_ptr<Component> win = tk().CreateObject("ui://ma1nwin");
    ASSERT_TRUE(win);
    const Container& menu = *win->FindAs<List>("menu");
    EXPECT_TRUE(dynamic_cast<Row*>(&menu.child(0)));
    EXPECT_EQ(menu.child(0).name(), "Row");

    // A factory that hands out a component already in use (a script giving the same window
    // twice) would have it filled again and moved: a plain component is made instead.
    auto used = std::make_shared<Component>("used");
    tk().RegisterComponentType("ui://ma1nrow", [used] { return used; });
    std::shared_ptr<Component> first = tk().CreateObject("ui://Main/Row");
    ASSERT_EQ(first, used);
    EXPECT_EQ(used->childCount(), 1u);
    std::shared_ptr<Component> again = tk().CreateObject("ui://Main/Row");
    ASSERT_TRUE(again);
    EXPECT_NE(again, used);
    EXPECT_EQ(used->childCount(), 1u);  // not filled twice
    std::shared_ptr<Component> list = tk().CreateObject("ui://Main/MainWindow");
    EXPECT_EQ(list->FindAs<List>("menu")->childCount(), 2u);
    EXPECT_EQ(used->parent(), nullptr);
    EXPECT_EQ(failureLines(), 3u);  // one error line per refused component
}

// Each damage is refused naming package and item; whatever was built of it is disposed and no
// construction hook ran.
TEST_F(PackageObjectsTest, ADamagedDescriptionBuildsNothing) {
    struct Case {
        const char* what;
        std::function<void(PackageBuilder&)> add;  // adds item "bad" (named "Bad")
        const char* error;
    };
    const Case cases[] = {
        {"a gear naming a missing controller",
         [](PackageBuilder& b) {
             ComponentDesc c;
             c.children.push_back({.kind = ObjectKind::Loader, .name = "l", .url = "ui://ma1nicon"});
             ChildDesc tag{.kind = ObjectKind::Label, .name = "tag"};
             tag.gears.push_back({.type = 7, .controller = 3});
             c.children.push_back(tag);
             b.AddComponent("bad", "Bad", c);
         },
         "names controller 3 of 0"},
        {"a component holding itself",
         [](PackageBuilder& b) {
             ComponentDesc c;
             c.children.push_back({.kind = ObjectKind::Loader, .name = "l"});
             c.children.push_back({.kind = ObjectKind::Component, .src = "bad", .name = "me"});
             b.AddComponent("bad", "Bad", c);
         },
         "nest more than 64"},
        {"a child record cut short",
         [](PackageBuilder& b) {
             ComponentDesc c;
             c.children.push_back({.kind = ObjectKind::Loader, .name = "l"});
             c.children.push_back({.kind = ObjectKind::Text, .name = "t", .font = "Arial"});
             std::vector<std::uint8_t> data = b.ComponentData(c);
             data.resize(data.size() - 3);
             b.AddItem(ItemType::Component, "bad", "Bad", std::nullopt, data, ObjectKind::Component);
         },
         "package \"Other\" item \"Bad\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackageBuilder b("0ther", "Other");
        c.add(b);
        tk().packages().Add(b.Build(), "Other.pkg");
        loaders_.made.clear();
        constructed_.clear();
        try {
            tk().CreateObject("ui://Other/Bad");
            ADD_FAILURE() << "no error";
        } catch (const DescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find("package \"Other\" item \"Bad\""), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_FALSE(loaders_.made.empty());
        EXPECT_TRUE(loaders_.allDisposed());
        EXPECT_TRUE(constructed_.empty());
    }
}

// A chain of components, each holding two children of the next, asks for 2^depth elements: the
// build stops at the element budget with an error naming the package and item, and disposes
// everything it made. Sixteen levels are past the budget already; forty would never end.
TEST_F(PackageObjectsTest, AComponentAskingForTooManyElementsStopsAndLeavesNothing) {
    for (const int depth : {16, 40}) {
        SCOPED_TRACE(depth);
        PackageBuilder b("ch41n", "Chain");
        for (int i = 0; i < depth; ++i) {
            ComponentDesc c;
            c.children.push_back({.kind = ObjectKind::Loader, .name = "l"});
            if (i + 1 < depth) {
                const std::string next = "c" + std::to_string(i + 1);
                c.children.push_back({.kind = ObjectKind::Component, .src = next, .name = "left"});
                c.children.push_back({.kind = ObjectKind::Component, .src = next, .name = "right"});
            }
            b.AddComponent("c" + std::to_string(i), "C" + std::to_string(i), c);
        }
        tk().packages().Add(b.Build(), "Chain.pkg");
        loaders_.made.clear();
        constructed_.clear();
        try {
            tk().CreateObject("ui://Chain/C0");
            FAIL() << "no error";  // and no deeper chain
        } catch (const DescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find("package \"Chain\" item \"C0\""), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::to_string(Toolkit::kMaxObjectElements)), std::string::npos)
                << e.what();
        }
        EXPECT_LE(loaders_.made.size(), Toolkit::kMaxObjectElements);
        EXPECT_FALSE(loaders_.made.empty());
        EXPECT_TRUE(loaders_.allDisposed());
        EXPECT_TRUE(constructed_.empty());
    }
}

// A loader child whose url names a component item builds it inside the build under way: the
// nesting and the element budget go on from there, so a component showing itself through a
// loader, or loaders two to a level, stop with an error like children do.
TEST_F(PackageObjectsTest, ComponentsShownByLoadersCountAgainstTheBuildUnderWay) {
    struct Case {
        const char* what;
        int depth;  // levels, each with two loaders showing the next; 1: a loader showing its own component
        const char* error;
    };
    const Case cases[] = {{"a component whose loader shows itself", 1, "nest more than 64"},
                          {"two loaders a level, forty levels", 40, "elements"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackageBuilder b("l0aded", "Loaded");
        for (int i = 0; i < c.depth; ++i) {
            const std::string next = "ui://Loaded/C" + std::to_string(c.depth == 1 ? 0 : i + 1);
            ComponentDesc comp;
            if (c.depth == 1 || i + 1 < c.depth) {
                comp.children.push_back({.kind = ObjectKind::Loader, .name = "left", .url = next});
                comp.children.push_back({.kind = ObjectKind::Loader, .name = "right", .url = next});
            }
            b.AddComponent("c" + std::to_string(i), "C" + std::to_string(i), comp);
        }
        tk().packages().Add(b.Build(), "Loaded.pkg");
        loaders_.made.clear();
        try {
            tk().CreateObject("ui://Loaded/C0");
            FAIL() << "no error";
        } catch (const DescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find("package \"Loaded\" item \"C"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_LE(loaders_.made.size(), Toolkit::kMaxObjectElements);
        EXPECT_TRUE(loaders_.allDisposed());
    }
}

// The toolkit's own loader: an image item shows its atlas, a component item is built as the
// content, anything else shows nothing; each new url clears the old content and is told to the
// loader's icon gear as the selected page's value.
TEST_F(PackageObjectsTest, TheToolkitsLoaderShowsWhatItsUrlNames) {
    auto owner = std::make_shared<Component>("owner");
    auto tab = owner->AddController("tab", {"a", "b"});
    auto& loader = static_cast<ImageLoader&>(owner->AddChild(ChildKind::Loader, "l"));
    owner->AddIconGear({loader.weak_from_this(), tab, {{"b", "ui://ma1nbg"}}, ""});
    EXPECT_EQ(loader.url(), "");  // the gear applied its default

    loader.SetUrl("ui://ma1nicon");
    EXPECT_EQ(loader.textureName(), "Main_atlas0.png");
    EXPECT_EQ(owner->iconGears()[0].iconByPage.at("a"), "ui://ma1nicon");

    loader.SetUrl("ui://Common/Button");
    EXPECT_EQ(loader.textureName(), "");
    ASSERT_TRUE(loader.component());
    std::shared_ptr<Element> content = loader.component()->weak_from_this().lock();
    EXPECT_EQ(content->name(), "Button");

    log_.clear();
    loader.SetUrl("ui://Main/nothing");
    EXPECT_TRUE(content->disposed());
    EXPECT_FALSE(loader.component());
    EXPECT_TRUE(log_.contains("nothing to show for ui://Main/nothing"));

    tab->SetSelectedIndex(1);  // the gear sets the url of page "b"
    EXPECT_EQ(loader.url(), "ui://ma1nbg");
    EXPECT_EQ(loader.textureName(), "Main_atlas0.png");
    owner->Dispose();
    EXPECT_EQ(loader.textureName(), "");
}

}  // namespace
}  // namespace qor::test
