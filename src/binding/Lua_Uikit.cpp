// Wrappers of the UI toolkit: uikit.Element, uikit.Component, uikit.Controller, uikit.Window
// and uikit.Root.
#include "binding/Lua_Uikit.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "binding/UiOverrides.h"
#include "platform/uikit/Component.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/Window.h"

namespace qor::binding {

using luart::Check;
using luart::Push;
using uikit::Component;
using uikit::Container;
using uikit::Controller;
using uikit::Element;
using uikit::Root;
using uikit::Window;

namespace {

// Elements reach Lua as the shared objects they are.
void PushElement(lua_State* L, Element* e) {
    if (std::shared_ptr<Element> held = e ? e->weak_from_this().lock() : nullptr)
        Push(L, held);
    else
        lua_pushnil(L);
}

void PushOverrideValue(lua_State* L, const std::optional<uikit::OverrideValue>& v) {
    if (!v) return lua_pushnil(L);
    std::visit(
        [L](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, uikit::ForeignValue>)
                lua_pushnil(L);  // a table or function result keeps no native form
            else
                Push(L, x);
        },
        *v);
}

}  // namespace

// ============================================================================ uikit.Element

namespace {
constexpr MemberDesc kElementMembers[] = {
    PropertyOf<&Element::name, &Element::SetName>("name", ""),
    PropertyOf<&Element::visible, &Element::SetVisible>("visible", ""),
    PropertyOf<&Element::id>("id", "instance number given by the toolkit; 0: made directly"),
    PropertyOf<&Element::disposed>("disposed", ""),
    Method<&Element::Dispose>("Dispose", ": ends the element (and a component's children) for good"),
};
}  // namespace

const ClassDesc Lua_uikit_Element::desc = {
    "uikit.Element", "Lua_uikit_Element", &typeid(Element), nullptr, nullptr, nullptr, nullptr,
    kElementMembers, "a UI element: name, visibility, instance number"};

void Lua_uikit_Element::reg(lua_State* L) { RegisterClass<Element>(L, desc); }

// ============================================================================ uikit.Component

struct Lua_uikit_Component::Fns {
    static int CallLuaOverride(lua_State* L) {
        if (const int patched = PatchPoint<&Fns::CallLuaOverride>(L); patched >= 0) return patched;
        const int n = lua_gettop(L);
        if (n == 2 && luart::Matches<Component, std::string>(L, 1))
            return Form(L, [L] {
                Push(L, Check<Component>(L, 1).CallLuaOverride(Check<std::string>(L, 2)));
                return 1;
            });
        if (n == 3 && luart::Matches<Component, std::string>(L, 1))
            return Form(L, [L] {
                std::optional<uikit::OverrideValue> ret;
                const bool called = Check<Component>(L, 1).CallLuaOverride(Check<std::string>(L, 2), ret);
                Push(L, called);
                PushOverrideValue(L, ret);
                return 2;
            });
        return NoMatch(L, "CallLuaOverride");
    }
    static int GetChildAt(lua_State* L) {
        return Call<&Fns::GetChildAt>(L, [L] {
            ExpectArgs(L, 2);
            Component& c = Check<Component>(L, 1);
            PushElement(L, &c.child(CheckIndex(L, 2, c.childCount())));
            return 1;
        });
    }
    static int GetChild(lua_State* L) {
        return Call<&Fns::GetChild>(L, [L] {
            ExpectArgs(L, 2);
            PushElement(L, Check<Component>(L, 1).Find(Check<std::string>(L, 2)));
            return 1;
        });
    }
    static int AddChild(lua_State* L) {
        return Call<&Fns::AddChild>(L, [L] {
            ExpectArgs(L, 3);
            Component& c = Check<Component>(L, 1);
            const auto kind = static_cast<uikit::ChildKind>(Check<int>(L, 2));
            Element& child = c.AddChild(kind, Check<std::string>(L, 3));
            PushElement(L, &child);
            return 1;
        });
    }
};

namespace {
using CF = Lua_uikit_Component::Fns;
constexpr MemberDesc kComponentMembers[] = {
    Function<&CF::CallLuaOverride>("CallLuaOverride", kInstance,
                                   "(funcName: text) → boolean; (funcName: text, ret: any) → boolean, value: "
                                   "runs the scripts' override of that name; the value is its first result"),
    PropertyOf<&Container::childCount>("numChildren", ""),
    Function<&CF::GetChildAt>("GetChildAt", kInstance, "(index: integer) → uikit.Element: from 0"),
    Function<&CF::GetChild>("GetChild", kInstance, "(name: text) → uikit.Element or nil: the first of that name"),
    Function<&CF::AddChild>("AddChild", kInstance,
                            "(kind: integer, name: text) → uikit.Element: appends a child of that object kind "
                            "(4 loader, 6 text, 7 rich text, 8 input text, 10 list, 11 label, 12 button, "
                            "13 combo box, 17 tree)"),
    Method<&Component::AddController>("AddController", "name, pages: the first page is selected"),
    Method<&Component::GetController>("GetController", "name"),
};
}  // namespace

const ClassDesc Lua_uikit_Component::desc = {
    "uikit.Component", "Lua_uikit_Component", &typeid(Component), "uikit.Element", &Constructor<Component>::fn,
    &PatchSlotOf<&Constructor<Component>::fn>, "()", kComponentMembers,
    "a UI component: children by object kind, controllers, script overrides"};

void Lua_uikit_Component::reg(lua_State* L) {
    luart::DeclareType<Container, Element>(L);
    RegisterClass<Component, Container>(L, desc);
    InstallUiOverrides();
}

// ============================================================================ uikit.Controller

namespace {
constexpr MemberDesc kControllerMembers[] = {
    PropertyOf<&Controller::name>("name", ""),
    PropertyOf<&Controller::pages>("pages", "page names in order"),
    PropertyOf<&Controller::selectedIndex, &Controller::SetSelectedIndex>(
        "selectedIndex", "from 0; -1 only without pages; the component's gears follow"),
    PropertyOf<&Controller::selectedPage>("selectedPage", "the selected page's name"),
};
}  // namespace

const ClassDesc Lua_uikit_Controller::desc = {
    "uikit.Controller", "Lua_uikit_Controller", &typeid(Controller), nullptr, nullptr, nullptr, nullptr,
    kControllerMembers, "a component's named pages, one selected"};

void Lua_uikit_Controller::reg(lua_State* L) { RegisterClass<Controller>(L, desc); }

// ============================================================================ uikit.Window

struct Lua_uikit_Window::Fns {
    static int get_contentPane(lua_State* L) {
        return Call<&Fns::get_contentPane>(L, [L] {
            ExpectArgs(L, 1);
            PushElement(L, Check<Window>(L, 1).contentPane());
            return 1;
        });
    }
    static int set_contentPane(lua_State* L) {
        return Call<&Fns::set_contentPane>(L, [L] {
            ExpectArgs(L, 2);
            Window& w = Check<Window>(L, 1);
            w.SetContentPane(Check<std::shared_ptr<Component>>(L, 2));
            return 0;
        });
    }
    static int Show(lua_State* L) {
        return Call<&Fns::Show>(L, [L] {
            ExpectArgs(L, 1);
            Check<Window>(L, 1).Show();
            return 0;
        });
    }
};

namespace {
using WF = Lua_uikit_Window::Fns;
constexpr MemberDesc kWindowMembers[] = {
    Function<&WF::Show>("Show", kInstance,
                        "(): on the toolkit's root, at _global_index (the \"OnGetGlobalIndex\" override sets "
                        "it first)"),
    Method<&Window::Hide>("Hide", ": runs the hide animation (\"DoHideAnimation\")"),
    Method<&Window::HideImmediately>("HideImmediately", ": takes the window off its root now"),
    Method<&Window::OnShown>("OnShown", ": ends a show animation that an override took charge of"),
    FieldOf<&Window::modal>("modal", "a modal layer lies below the window"),
    FieldOf<&Window::_global_index>("_global_index", "the root's child position it is shown at; -1: on top"),
    PropertyOf<&Window::isShowing>("isShowing", ""),
    PropertyOf<&Window::shown>("shown", "the shown handling ran since it was last shown"),
    Property<&WF::get_contentPane, &WF::set_contentPane>("contentPane", kInstance, "uikit.Component or nil"),
};
}  // namespace

const ClassDesc Lua_uikit_Window::desc = {
    "uikit.Window", "Lua_uikit_Window", &typeid(Window), "uikit.Component", &Constructor<Window>::fn,
    &PatchSlotOf<&Constructor<Window>::fn>, "()", kWindowMembers,
    "a window shown on the root, with show and hide steps the scripts may override"};

void Lua_uikit_Window::reg(lua_State* L) { RegisterClass<Window, Component>(L, desc); }

// ============================================================================ uikit.Root

struct Lua_uikit_Root::Fns {
    static int ShowWindow(lua_State* L) {
        return Call<&Fns::ShowWindow>(L, [L] {
            const int n = lua_gettop(L);
            if (n != 1 && n != 2) ThrowArgCount(L, 2);
            auto window = Check<std::shared_ptr<Window>>(L, 1);
            const int index = n == 2 ? Check<int>(L, 2) : -1;
            if (!window) throw std::invalid_argument("no window to show");
            uikit::Toolkit::Get().root().ShowWindow(window, index);
            return 0;
        });
    }
    static int GetChildAt(lua_State* L) {
        return Call<&Fns::GetChildAt>(L, [L] {
            ExpectArgs(L, 1);
            Root& root = uikit::Toolkit::Get().root();
            PushElement(L, &root.child(CheckIndex(L, 1, root.childCount())));
            return 1;
        });
    }
    static int get_numChildren(lua_State* L) {
        return Call<&Fns::get_numChildren>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, uikit::Toolkit::Get().root().childCount());
            return 1;
        });
    }
};

namespace {
using RF = Lua_uikit_Root::Fns;
constexpr MemberDesc kRootMembers[] = {
    Function<&RF::ShowWindow>("ShowWindow", kStatic,
                              "(window: uikit.Window, index: integer or none): inserted at index when it is 0 or "
                              "more, else on top; the modal layer follows"),
    Function<&RF::GetChildAt>("GetChildAt", kStatic, "(index: integer) → uikit.Element: from 0, the bottom one"),
    Property<&RF::get_numChildren, nullptr>("numChildren", kStatic, "windows and the modal layer"),
};
}  // namespace

const ClassDesc Lua_uikit_Root::desc = {
    "uikit.Root", "Lua_uikit_Root", &typeid(Root), nullptr, nullptr, nullptr, nullptr, kRootMembers,
    "the toolkit's root: the windows shown, in drawing order"};

void Lua_uikit_Root::reg(lua_State* L) { RegisterClass<Root>(L, desc); }

}  // namespace qor::binding
