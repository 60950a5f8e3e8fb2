/*
 * Exercises the element tree and its widgets: lookup, adding, removal and disposal of children,
 * the tie between a panel and its content, and the limits on widget values. Elements are shared
 * pointers made by the current engine's toolkit or built directly, while the lookups hand out raw
 * pointers that stay valid only as long as the tree does. Three cases start from the same small
 * tree, so a change to it alters their expected counts and names. Disposal runs down the tree: a
 * component that goes takes its children with it, even those still held elsewhere.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "UikitTest.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/uikit/Element.h"
#include "platform/uikit/Panel.h"
#include "platform/uikit/Widgets.h"

namespace qor::test {
namespace {

using uikit::Container;
using uikit::Element;
using uikit::ImageLoader;
using uikit::ProgressBar;
using uikit::TextField;

// The start-up window's content: the three named children and a nested group.
std::shared_ptr<Container> LoadingContent(uikit::Toolkit& tk) {
    // The first argument stays empty and the second becomes the name that Find compares. "inner"
    // sits one level deeper than the rest, which lets the lookup cases tell a direct child from a
    // grandchild.
    auto content = tk.CreateComponent("", "loading");
    content->Add(tk.CreateProgressBar("prog_process"));
    content->Add(tk.CreateTextField("txt_desc"));
    content->Add(tk.CreateLoader("loader_bg"));
    auto group = tk.CreateComponent("", "group");
    group->Add(tk.CreateTextField("inner"));
    content->Add(group);
    return content;
}

TEST_F(UikitTest, ChildrenAreFoundByNameAndKind) {
    enum class Kind { Any, Bar, Text, Loader, Group };
    const char* const kKindNames[] = {"any", "progress bar", "text field", "loader", "component"};
    struct Case {
        const char* name;
        Kind kind;
        bool found;
    };
    const Case cases[] = {
        {"prog_process", Kind::Bar, true},   {"prog_process", Kind::Text, false},
        {"txt_desc", Kind::Text, true},      {"txt_desc", Kind::Loader, false},
        {"loader_bg", Kind::Loader, true},   {"loader_bg", Kind::Bar, false},
        {"group", Kind::Group, true},        {"group", Kind::Text, false},
        {"loader_bg", Kind::Any, true},      {"missing", Kind::Any, false},
        {"missing", Kind::Bar, false},       {"PROG_PROCESS", Kind::Bar, false},
        {"inner", Kind::Any, false},  // only direct children
        {"", Kind::Any, false},
    };
    // The tree is held for the whole loop because the pointers found in it do not own anything.
    const auto content = LoadingContent(tk());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as " + kKindNames[static_cast<int>(c.kind)]);
        const Element* found = nullptr;
        switch (c.kind) {
            case Kind::Any: found = content->Find(c.name); break;
            case Kind::Bar: found = content->FindAs<ProgressBar>(c.name); break;
            case Kind::Text: found = content->FindAs<TextField>(c.name); break;
            case Kind::Loader: found = content->FindAs<ImageLoader>(c.name); break;
            case Kind::Group: found = content->FindAs<Container>(c.name); break;
        }
        // A wrong kind and an unknown name give the same answer, null; "txt_desc" asked for as a
        // loader is no more an error than "missing" is.
        EXPECT_EQ(found != nullptr, c.found);
        if (found) {
            EXPECT_EQ(found->name(), c.name);
            EXPECT_EQ(found->parent(), content.get());
        }
    }
}

// Each refusal must come as an exception and leave both trees as they were. Taking "txt_desc" into
// a second component would give it two parents, and adding the content to its own group would
// close a ring of ancestors.
TEST_F(UikitTest, AddRefusesWhatCannotBecomeAChild) {
    auto content = LoadingContent(tk());
    auto other = tk().CreateComponent("", "other");
    Container* group = content->FindAs<Container>("group");
    auto disposed = tk().CreateTextField("gone");
    disposed->Dispose();
    struct Case {
        const char* what;
        std::function<void()> add;
    };
    const Case cases[] = {
        {"null", [&] { content->Add(nullptr); }},
        {"a child of another component",
         [&] { other->Add(content->Find("txt_desc")->shared_from_this()); }},
        {"the component itself", [&] { content->Add(content); }},
        {"an ancestor", [&] { group->Add(content); }},
        {"a disposed element", [&] { other->Add(disposed); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(c.add(), std::invalid_argument);
    }
    // Four is the three widgets plus the group; "inner" counts for the group only.
    EXPECT_EQ(content->childCount(), 4u);
    EXPECT_EQ(other->childCount(), 0u);
}

// Names need not be unique. With two children called "twin", Remove takes the one added first, and
// Find then answers with the second.
TEST_F(UikitTest, RemoveDisposesTheFirstChildOfThatName) {
    auto content = tk().CreateComponent("", "c");
    auto first = tk().CreateTextField("twin");
    auto second = tk().CreateTextField("twin");
    content->Add(first);
    content->Add(second);

    EXPECT_TRUE(content->Remove("twin"));
    EXPECT_TRUE(first->disposed());
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(content->Find("twin"), second.get());
    // An unknown name is reported by the return value, not by an exception, and removes nothing.
    EXPECT_FALSE(content->Remove("nobody"));
    EXPECT_EQ(content->childCount(), 1u);
}

TEST_F(UikitTest, PanelDisposesItsContentWhenItsObjectIsDestroyed) {
    engine::SceneObject& window = engine_->CreateObject("window");
    auto& panel = window.Add<uikit::Panel>(LoadingContent(tk()));
    ASSERT_NE(panel.content(), nullptr);
    // What the window keeps of its content: the children, by kind.
    std::shared_ptr<Element> bar = panel.content()->Find("prog_process")->shared_from_this();
    // Weak references do not keep the elements alive, so their expiry shows that nothing owns them
    // any more. The bar is held strongly instead, to see what becomes of a child that outlives its
    // tree.
    std::weak_ptr<Element> inner =
        panel.content()->FindAs<Container>("group")->Find("inner")->weak_from_this();
    std::weak_ptr<Element> content = panel.content()->weak_from_this();
    RunFrames(1);
    EXPECT_FALSE(bar->disposed());

    window.Destroy();
    // The results are looked at only after a frame has run, so the case does not depend on the
    // object being torn down within Destroy itself.
    RunFrames(1);
    EXPECT_TRUE(content.expired());
    EXPECT_TRUE(inner.expired());
    EXPECT_TRUE(bar->disposed());
    EXPECT_EQ(bar->parent(), nullptr);
}

TEST_F(UikitTest, PanelReplacingItsContentDisposesTheOldOne) {
    engine::SceneObject& window = engine_->CreateObject("window");
    auto& panel = window.Add<uikit::Panel>();
    EXPECT_EQ(panel.content(), nullptr);
    auto first = tk().CreateComponent("", "first");
    auto second = tk().CreateComponent("", "second");
    panel.SetContent(first);
    panel.SetContent(first);  // the same one again stays
    EXPECT_FALSE(first->disposed());
    panel.SetContent(second);
    // The test's own pointer keeps the replaced component in memory, so its state can still be
    // asked for after the panel has let go of it.
    EXPECT_TRUE(first->disposed());
    EXPECT_EQ(panel.content(), second.get());
}

// The fraction is (value - min) / (max - min) held within 0 and 1: 15 in 10..20 gives 5 / 10 =
// 0.5, and 150 in 0..100 gives 1. The empty range 5..5 must give 0 and not divide by zero.
TEST(UikitElements, ProgressBarFractionStaysWithinTheRange) {
    struct Case {
        double min, max, value, fraction;
    };
    const Case cases[] = {
        {0, 100, 0, 0},      {0, 100, 25, 0.25}, {0, 100, 100, 1}, {0, 100, 150, 1},
        {0, 100, -5, 0},     {10, 20, 15, 0.5},  {-1, 1, 0, 0.5},  {5, 5, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " at " +
                     std::to_string(c.value));
        ProgressBar bar;
        bar.SetRange(c.min, c.max);
        bar.SetValue(c.value);
        EXPECT_EQ(bar.value(), c.value);  // kept as given
        EXPECT_DOUBLE_EQ(bar.fraction(), c.fraction);
    }
    ProgressBar bar;
    // A range with its ends reversed is refused before anything changes, so the new bar still has
    // its initial maximum.
    EXPECT_THROW(bar.SetRange(2, 1), std::invalid_argument);
    EXPECT_EQ(bar.max(), 100);
}

TEST(UikitElements, TextFieldKeepsItsStyle) {
    TextField label("txt_desc");
    EXPECT_TRUE(label.visible());
    EXPECT_EQ(label.colour(), (uikit::Rgba{0, 0, 0, 255}));
    label.SetText("正在加载 50%");
    label.SetColour({255, 200, 0, 128});
    label.SetFontSize(30);
    label.SetFontName("FZQingKeBenYueSongS-R-GB");
    label.SetVisible(false);
    EXPECT_EQ(label.text(), "正在加载 50%");
    EXPECT_EQ(label.colour(), (uikit::Rgba{255, 200, 0, 128}));
    EXPECT_EQ(label.fontSize(), 30);
    EXPECT_EQ(label.fontName(), "FZQingKeBenYueSongS-R-GB");
    EXPECT_FALSE(label.visible());
    // The refused size must leave the 30 set before in place.
    EXPECT_THROW(label.SetFontSize(0), std::invalid_argument);
    EXPECT_EQ(label.fontSize(), 30);
}

TEST_F(UikitTest, LoaderShowsAWrappedEngineTexture) {
    auto loader = tk().CreateLoader("loader_bg");
    EXPECT_TRUE(loader->empty());
    auto pixels = std::make_shared<engine::Texture>(4, 3);
    loader->SetTexture(tk().WrapTexture(pixels));
    EXPECT_FALSE(loader->empty());
    EXPECT_EQ(loader->texture()->pixels(), pixels);
    EXPECT_EQ(loader->texture()->width(), 4);
    EXPECT_EQ(loader->texture()->height(), 3);
    // The empty texture is an object of width 0, not null, so the loader counts as empty while its
    // texture can still be asked for its size.
    loader->SetTexture(tk().EmptyTexture());
    EXPECT_TRUE(loader->empty());
    EXPECT_EQ(loader->texture()->width(), 0);
}

}  // namespace
}  // namespace qor::test
