/*
 * Checks how windows are placed on a root, how the modal layer follows them, and how script
 * overrides change showing and hiding. FakeOverrides installs itself as the static
 * Component::overrideHook, so a test creates it before the calls it should answer, and its
 * destructor clears the hook again. The fixture reads the outcome through Stack(), the names of
 * the root's children from the bottom up, with the modal layer counted as a child. Further tests
 * cover content panes, conversion of override results, children made by kind, icons switched by
 * controller pages, and the reset on reload.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "UikitTest.h"
#include "platform/uikit/Component.h"
#include "platform/uikit/Controls.h"
#include "platform/uikit/Window.h"

namespace qor::uikit {
namespace {

using Results = std::map<std::string, std::optional<OverrideValue>>;

// Stands in for the script side: every override named in `results` exists and gives that
// result; `during` runs inside the named override.
class FakeOverrides {
public:
    // The hook captures `this` and there is one for all components, so only one FakeOverrides may
    // be alive at a time: a second would replace the first, and destroying either leaves no hook.
    FakeOverrides() {
        Component::overrideHook = [this](Component& c, std::string_view name, std::optional<OverrideValue>* ret) {
            // Recorded before the lookup, so `calls` also lists overrides that were asked for but
            // do not exist.
            calls.push_back(c.name() + "." + std::string(name));
            auto it = results.find(std::string(name));
            // False means the override does not exist. An entry holding nullopt is different: it
            // exists, returns true and gives no result.
            if (it == results.end()) return false;
            // Runs before the result is copied out, so a callback that throws leaves `ret`
            // untouched.
            if (auto d = during.find(it->first); d != during.end()) d->second(c);
            if (ret) *ret = it->second;
            return true;
        };
    }
    ~FakeOverrides() { Component::overrideHook = nullptr; }
    Results results;
    // Consulted only once `results` has the name, so an entry here needs one there too, even if it
    // is just nullopt.
    std::map<std::string, std::function<void(Component&)>> during;
    std::vector<std::string> calls;
};

class WindowTest : public test::UikitTest {
protected:
    std::shared_ptr<Window> Win(std::string name, bool modal = false) {
        auto w = std::make_shared<Window>(std::move(name));
        w->modal = modal;
        return w;
    }
    // The root's children by name, bottom first.
    std::vector<std::string> Stack() {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < tk().root().childCount(); ++i) out.push_back(tk().root().child(i).name());
        return out;
    }
};

TEST_F(WindowTest, RootPlacesWindowsAtTheirIndexAndKeepsTheModalLayerBelowTheTopModalOne) {
    Root& root = tk().root();
    auto a = Win("a"), b = Win("b"), m = Win("m", true), c = Win("c");
    root.ShowWindow(a);
    root.ShowWindow(b, -1);
    EXPECT_EQ(Stack(), (std::vector<std::string>{"a", "b"}));
    // Index 0 counts windows, not children: the layer goes in directly beneath m, which leaves m
    // as the root's child 1.
    root.ShowWindow(m, 0);  // inserted below the others
    EXPECT_EQ(Stack(), (std::vector<std::string>{"ModalLayer", "m", "a", "b"}));
    root.ShowWindow(c, 99);  // past the end: on top
    root.ShowWindow(m);      // shown already: moves to the top, its layer with it
    EXPECT_EQ(Stack(), (std::vector<std::string>{"a", "b", "c", "ModalLayer", "m"}));
    // m was the only modal window, so its layer leaves with it; hiding does not dispose the
    // window, which is why it can be shown again below.
    root.HideWindow(*m);
    EXPECT_EQ(Stack(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(root.modalLayerShown());
    EXPECT_FALSE(m->disposed());
    EXPECT_THROW(root.ShowWindow(nullptr), std::invalid_argument);

    Root second(*engine_);
    second.ShowWindow(m);  // moves over, its modal layer with it
    // Stack() reads the toolkit's root, not `second`, so this proves that the layer shown there
    // did not also appear here.
    EXPECT_EQ(Stack(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(second.modalLayerShown());
    auto inner = std::make_shared<Component>("inner");
    auto nested = std::make_shared<Window>("nested");
    inner->Add(nested);
    EXPECT_THROW(root.ShowWindow(nested), std::invalid_argument);  // a child of a component
}

TEST_F(WindowTest, ShowAsksForTheGlobalIndexAndHideTakesTheWindowOff) {
    FakeOverrides o;
    auto top = Win("top"), w = Win("w");
    top->Show();
    // With 0 the window goes beneath `top`, which was shown first; a reset to -1 would put it
    // above.
    w->_global_index = 0;
    w->Show();  // no override: keeps its index
    EXPECT_EQ(Stack(), (std::vector<std::string>{"w", "top"}));
    EXPECT_TRUE(w->isShowing());
    EXPECT_TRUE(w->shown());
    w->Hide();
    EXPECT_FALSE(w->isShowing());

    struct Case {
        std::optional<OverrideValue> result;
        std::int32_t index;
        std::vector<std::string> stack;
    };
    // Numbers are rounded to the nearest index: 0.6 becomes 1, which is the end of a root that
    // holds only `top`, so w lands above it.
    const Case cases[] = {
        {OverrideValue(0.0), 0, {"w", "top"}},
        {std::nullopt, -1, {"top", "w"}},  // nothing: back to -1, on top
        {OverrideValue(0.6), 1, {"top", "w"}},
    };
    for (const Case& c : cases) {
        o.results["OnGetGlobalIndex"] = c.result;
        // A start value that no case expects, so an index left unchanged cannot pass for a result.
        w->_global_index = 5;
        w->Show();
        EXPECT_EQ(w->_global_index, c.index);
        EXPECT_EQ(Stack(), c.stack);
        w->HideImmediately();
    }
    // Text cannot become an index. The exception leaves Show before the window is placed, and the
    // reentry guard is still released.
    o.results["OnGetGlobalIndex"] = OverrideValue(std::string("top"));
    EXPECT_THROW(w->Show(), std::invalid_argument);
    EXPECT_FALSE(w->isShowing());
    EXPECT_TRUE(w->calling.empty());
}

TEST_F(WindowTest, AnAnimationOverrideThatTakesChargeDelaysTheShownHandlingAndTheHiding) {
    FakeOverrides o;
    auto w = Win("w");
    o.results["DoShowAnimation"] = OverrideValue(true);
    // A nonzero number takes charge just as true does.
    o.results["DoHideAnimation"] = OverrideValue(1.0);
    w->Show();
    EXPECT_TRUE(w->isShowing());
    EXPECT_FALSE(w->shown());
    // The test plays the part of the override here, reporting that its animation has ended.
    w->OnShown();
    EXPECT_TRUE(w->shown());
    w->Hide();
    EXPECT_TRUE(w->isShowing());  // the override hides it when its animation ends
    w->HideImmediately();
    EXPECT_FALSE(w->isShowing());

    // Results that do not take charge: the defaults run at once.
    for (const auto& r : {std::optional<OverrideValue>(), std::optional<OverrideValue>(false),
                          std::optional<OverrideValue>(0.0)}) {
        o.results["DoShowAnimation"] = r;
        o.results["DoHideAnimation"] = r;
        w->Show();
        EXPECT_TRUE(w->shown());
        w->Hide();
        EXPECT_FALSE(w->isShowing());
    }
    // This override has no entry in `results` but was still asked for, and before any animation
    // override.
    EXPECT_EQ(o.calls.front(), "w.OnGetGlobalIndex");
}

TEST_F(WindowTest, TheSameOverrideNeverReentersButOthersNest) {
    FakeOverrides o;
    auto w = Win("w");
    o.results["DoShowAnimation"] = OverrideValue(true);
    // The entry must exist, though it gives nothing, or the nested call below would return false.
    o.results["OnGetGlobalIndex"] = std::nullopt;
    bool inner = true;
    o.during["DoShowAnimation"] = [&](Component& c) {
        EXPECT_TRUE(c.calling.contains("DoShowAnimation"));
        inner = c.CallLuaOverride("DoShowAnimation");      // refused
        EXPECT_TRUE(c.CallLuaOverride("OnGetGlobalIndex"));  // a different one runs
    };
    w->Show();
    EXPECT_FALSE(inner);
    // The refused call never reaches the hook, so DoShowAnimation appears once; the second
    // OnGetGlobalIndex is the nested one.
    EXPECT_EQ(o.calls, (std::vector<std::string>{"w.OnGetGlobalIndex", "w.DoShowAnimation", "w.OnGetGlobalIndex"}));
    EXPECT_TRUE(w->calling.empty());

    // A hook that throws leaves the guard clear.
    o.during["DoShowAnimation"] = [](Component&) { throw std::runtime_error("bad override"); };
    w->HideImmediately();
    EXPECT_THROW(w->Show(), std::runtime_error);
    EXPECT_TRUE(w->calling.empty());

    Component::overrideHook = nullptr;  // nobody runs scripts: defaults only
    EXPECT_FALSE(w->CallLuaOverride("DoShowAnimation"));
}

TEST_F(WindowTest, AContentPaneThatCannotBeAChildLeavesTheContentAsItWas) {
    auto w = Win("w");
    auto first = std::make_shared<Component>("first");
    w->SetContentPane(first);
    // The refusal must come before the old pane is dropped, or the window would be left without
    // content.
    EXPECT_THROW(w->SetContentPane(w), std::invalid_argument);  // itself
    EXPECT_EQ(w->contentPane(), first.get());
    auto second = std::make_shared<Component>("second");
    w->SetContentPane(second);
    // The replaced pane is disposed, not merely detached, although the test still holds a pointer
    // to it.
    EXPECT_TRUE(first->disposed());
    EXPECT_EQ(w->childCount(), 1u);
    EXPECT_EQ(w->Find("second"), second.get());
}

TEST(OverrideValues, ConvertToBooleansAndIndices) {
    EXPECT_TRUE(ToBool(OverrideValue(true)));
    EXPECT_FALSE(ToBool(OverrideValue(0.0)));
    EXPECT_TRUE(ToBool(OverrideValue(-0.5)));
    // 2.5 gives 3, so halves are neither cut off nor rounded to the even neighbour.
    EXPECT_EQ(ToInt32(OverrideValue(2.5)), 3);
    EXPECT_EQ(ToInt32(OverrideValue(-1.4)), -1);
    EXPECT_THROW(ToBool(OverrideValue(std::string("yes"))), std::invalid_argument);
    EXPECT_THROW(ToBool(OverrideValue(ForeignValue{"table"})), std::invalid_argument);
    EXPECT_THROW(ToInt32(OverrideValue(true)), std::invalid_argument);
    // 3e9 is above 2147483647, the largest 32-bit value; NaN is refused the same way, since
    // converting it to an integer is undefined.
    EXPECT_THROW(ToInt32(OverrideValue(3e9)), std::out_of_range);
    EXPECT_THROW(ToInt32(OverrideValue(std::nan(""))), std::out_of_range);
}

// A component with its own construction step, to see the order of the last build steps.
class Built : public Component {
public:
    // Must be set before ConstructionFinished, because OnConstructed uses it without a check.
    std::vector<std::string>* log = nullptr;

protected:
    void OnConstructed() override { log->push_back("own"); }
};

TEST_F(WindowTest, ComponentsMakeChildrenByKindAndSwitchIconsByControllerPage) {
    tk();  // loaders come from the toolkit
    auto c = std::make_shared<Component>("c");
    for (ChildKind k : {ChildKind::Loader, ChildKind::Text, ChildKind::RichText, ChildKind::InputText,
                         ChildKind::List, ChildKind::Label, ChildKind::Button, ChildKind::ComboBox,
                         ChildKind::Tree}) {
        // Names carry the enum's numbers, so the lookups below depend on Loader being 4, Label 11
        // and Button 12.
        Element& e = c->AddChild(k, "k" + std::to_string(static_cast<int>(k)));
        EXPECT_EQ(KindOf(e), k) << e.name();
    }
    EXPECT_EQ(c->FindAs<ImageLoader>("k4")->id(), 1u);  // made by the toolkit
    EXPECT_THROW(c->AddChild(static_cast<ChildKind>(9), "x"), std::invalid_argument);
    EXPECT_FALSE(KindOf(*c).has_value());
    EXPECT_NE(dynamic_cast<Component*>(tk().CreateComponent("any", "made").get()), nullptr);

    auto ctrl = c->AddController("state", {"up", "down", "off"});
    EXPECT_EQ(c->GetController("state"), ctrl);
    EXPECT_EQ(ctrl->selectedPage(), "up");
    auto* button = c->FindAs<Button>("k12");
    c->AddIconGear({std::static_pointer_cast<Element>(button->shared_from_this()), ctrl,
                    {{"up", "ui://a/up"}, {"down", "ui://a/down"}}, "ui://a/none"});
    EXPECT_EQ(button->icon(), "ui://a/up");
    ctrl->SetSelectedIndex(1);
    EXPECT_EQ(button->icon(), "ui://a/down");
    ctrl->SetSelectedIndex(2);
    EXPECT_EQ(button->icon(), "ui://a/none");
    EXPECT_THROW(ctrl->SetSelectedIndex(3), std::out_of_range);
    auto other = std::make_shared<Component>("other");
    EXPECT_THROW(other->AddIconGear({c->Find("k11")->weak_from_this(), other->AddController("s", {"a"}), {}, ""}),
                 std::invalid_argument);  // a label of another component

    FakeOverrides o;
    o.results["ctor"] = std::nullopt;
    std::vector<std::string> order;
    auto built = std::make_shared<Built>();
    built->log = &order;
    o.during["ctor"] = [&](Component&) { order.push_back("ctor"); };
    // The component's own step runs first, so the "ctor" override finds it already completed.
    built->ConstructionFinished();
    EXPECT_EQ(order, (std::vector<std::string>{"own", "ctor"}));
}

TEST_F(WindowTest, AReloadForgetsTheTextInputsSharedMarksAndHandlers) {
    auto caret = TextInput::SharedCaret();
    EXPECT_EQ(TextInput::SharedCaret(), caret);
    // Differs from the default of 0.5, so the reset can be seen.
    TextInput::caretBlinkSeconds = 2;
    TextInput::onPaste = [] { return std::string("x"); };
    tk().ResetForReload();
    EXPECT_NE(TextInput::SharedCaret(), caret);
    EXPECT_EQ(TextInput::caretBlinkSeconds, 0.5);
    EXPECT_FALSE(TextInput::onPaste);
}

}  // namespace
}  // namespace qor::uikit
