// Wrappers of the UI toolkit: uikit.Element, uikit.Component, uikit.Controller, uikit.Window
// and uikit.Root.
#include "binding/Lua_Uikit.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "assets/AssetFileManager.h"
#include "binding/DelegateAdapters.h"
#include "binding/UiOverrides.h"
#include "platform/engine/core/Log.h"
#include "platform/uikit/Controls.h"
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
using uikit::Button;
using uikit::Label;
using uikit::TextField;

namespace {

// Elements reach Lua as the shared objects they are.
void PushElement(lua_State* L, Element* e) {
    // An element no shared pointer owns comes out as nil, just as a null one does:
    // weak_from_this().lock() then gives an empty pointer, where shared_from_this() would throw.
    // Wrapping the raw address in a new shared pointer instead would give the element a second,
    // independent owner and delete it twice.
    if (std::shared_ptr<Element> held = e ? e->weak_from_this().lock() : nullptr)
        Push(L, held);
    else
        lua_pushnil(L);
}

// Leaves one value on the stack on each path, which CallLuaOverride counts on when it returns 2.
// An absent result and a foreign one both become nil, so a script tells "no override ran" from the
// boolean pushed before it, not from this value.
void PushOverrideValue(lua_State* L, const std::optional<uikit::OverrideValue>& v) {
    if (!v) return lua_pushnil(L);
    std::visit(
        [L](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            // The test is made at compile time inside a generic lambda, so the Push branch is not
            // instantiated for ForeignValue and no Push overload has to exist for it. decay_t
            // strips the const reference from x first; without that the comparison would never
            // hold.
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
// The first template argument reads and the second writes. id and disposed name no setter;
// disposed changes through Dispose. name and visible go through SetName and SetVisible, while
// position and size are bound as members with no setter between the script and the value.
constexpr MemberDesc kElementMembers[] = {
    PropertyOf<&Element::name, &Element::SetName>("name", ""),
    PropertyOf<&Element::visible, &Element::SetVisible>("visible", ""),
    PropertyOf<&Element::id>("id", "instance number given by the toolkit; 0: made directly"),
    PropertyOf<&Element::disposed>("disposed", ""),
    Method<&Element::Dispose>("Dispose", ": ends the element (and a component's children) for good"),
    FieldOf<&Element::x>("x", "design pixels from the parent's left edge"),
    FieldOf<&Element::y>("y", "design pixels from the parent's top edge (y grows downwards)"),
    FieldOf<&Element::width>("width", "design pixels"),
    FieldOf<&Element::height>("height", "design pixels"),
};
}  // namespace

// The entries are positional: script name, wrapper name, C++ type, base class, constructor, the
// constructor's patch slot, its argument text, members, description. The four nulls here mean no
// base and no constructor, so scripts receive elements from other calls such as GetChild or
// AddChild. uikit.Component below shows the same places filled.
const ClassDesc Lua_uikit_Element::desc = {
    "uikit.Element", "Lua_uikit_Element", &typeid(Element), nullptr, nullptr, nullptr, nullptr,
    kElementMembers, "a UI element: name, visibility, instance number"};

void Lua_uikit_Element::reg(lua_State* L) { RegisterClass<Element>(L, desc); }

// ============================================================================ uikit.Component

struct Lua_uikit_Component::Fns {
    static int CallLuaOverride(lua_State* L) {
        // The patch comes first so that it sees the arguments untouched, whichever form the call
        // has. A result of 0 or more is the patch's own count of results and ends the call; a
        // negative one lets the native forms below be tried.
        if (const int patched = PatchPoint<&Fns::CallLuaOverride>(L); patched >= 0) return patched;
        // The count includes the component itself and picks the form. c:CallLuaOverride("OnShown")
        // has n = 2 and gives one boolean; c:CallLuaOverride("OnShown", nil) has n = 3 and gives
        // the boolean and a value. The third argument is only a marker: its content is not read,
        // and a trailing nil counts.
        const int n = lua_gettop(L);
        if (n == 2 && luart::Matches<Component, std::string>(L, 1))
            return Form(L, [L] {
                Push(L, Check<Component>(L, 1).CallLuaOverride(Check<std::string>(L, 2)));
                return 1;
            });
        if (n == 3 && luart::Matches<Component, std::string>(L, 1))
            return Form(L, [L] {
                // Starts empty, so when the native call leaves it alone the script still gets two
                // results, the second being nil. The boolean has to be pushed before the value,
                // because Lua takes the results in stack order.
                std::optional<uikit::OverrideValue> ret;
                const bool called = Check<Component>(L, 1).CallLuaOverride(Check<std::string>(L, 2), ret);
                Push(L, called);
                PushOverrideValue(L, ret);
                return 2;
            });
        // Reached when the count is neither 2 nor 3, or when the first two arguments are not a
        // component and a text. Each form returns by itself, so nothing has been called by then.
        return NoMatch(L, "CallLuaOverride");
    }
    static int GetChildAt(lua_State* L) {
        return Call<&Fns::GetChildAt>(L, [L] {
            ExpectArgs(L, 2);
            Component& c = Check<Component>(L, 1);
            // The index is checked against the current child count before child() sees it: with
            // three children the usable indices are 0, 1 and 2. Both the check and the access use
            // the same reference c, so they speak of the same component.
            PushElement(L, &c.child(CheckIndex(L, 2, c.childCount())));
            return 1;
        });
    }
    static int GetChild(lua_State* L) {
        return Call<&Fns::GetChild>(L, [L] {
            ExpectArgs(L, 2);
            // Find gives a pointer, and PushElement turns a null one into nil. A name that is not
            // found is therefore an ordinary result for the script, unlike a bad index in
            // GetChildAt.
            PushElement(L, Check<Component>(L, 1).Find(Check<std::string>(L, 2)));
            return 1;
        });
    }
    static int AddChild(lua_State* L) {
        return Call<&Fns::AddChild>(L, [L] {
            ExpectArgs(L, 3);
            Component& c = Check<Component>(L, 1);
            // Scripts pass the bare number of the enum value, for example 12 for a button, as the
            // member text below lists them. Renumbering ChildKind would thus change what existing
            // scripts create, and a new kind needs its number added to that text.
            const auto kind = static_cast<uikit::ChildKind>(Check<int>(L, 2));
            Element& child = c.AddChild(kind, Check<std::string>(L, 3));
            // The new child goes out through PushElement as well, so the script holds the very
            // object the component holds and later lookups such as GetChild lead to the same one.
            PushElement(L, &child);
            return 1;
        });
    }
};

namespace {
using CF = Lua_uikit_Component::Fns;
// The three lookups and AddChild need hand-written functions because they push an Element by its
// shared owner or cast the kind; the controller methods have signatures that Method can bind
// directly. numChildren is read from Container, the C++ base that has no script class of its own.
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

// The constructor and its patch slot must name the same function, Constructor<Component>::fn, or a
// patch would be stored where the constructor does not look. The base is given as uikit.Element,
// since scripts know nothing of the Container between the two.
const ClassDesc Lua_uikit_Component::desc = {
    "uikit.Component", "Lua_uikit_Component", &typeid(Component), "uikit.Element", &Constructor<Component>::fn,
    &PatchSlotOf<&Constructor<Component>::fn>, "()", kComponentMembers,
    "a UI component: children by object kind, controllers, script overrides"};

void Lua_uikit_Component::reg(lua_State* L) {
    // Container lies between Component and Element in C++ but gets no script class. It is declared
    // first because the registration below names it as Component's base; this supplies the link
    // from there on to Element.
    luart::DeclareType<Container, Element>(L);
    RegisterClass<Component, Container>(L, desc);
    InstallUiOverrides();
}

// ============================================================================ uikit.Controller

namespace {
// selectedIndex is the one entry with a setter, so scripts change the page through it and
// selectedPage follows. With pages "up" and "down", setting selectedIndex to 1 makes selectedPage
// "down".
constexpr MemberDesc kControllerMembers[] = {
    PropertyOf<&Controller::name>("name", ""),
    PropertyOf<&Controller::pages>("pages", "page names in order"),
    PropertyOf<&Controller::selectedIndex, &Controller::SetSelectedIndex>(
        "selectedIndex", "from 0; -1 only without pages; the component's gears follow"),
    PropertyOf<&Controller::selectedPage>("selectedPage", "the selected page's name"),
};
}  // namespace

// No constructor is given: a controller belongs to a component, and scripts obtain one through
// that component's AddController or GetController.
const ClassDesc Lua_uikit_Controller::desc = {
    "uikit.Controller", "Lua_uikit_Controller", &typeid(Controller), nullptr, nullptr, nullptr, nullptr,
    kControllerMembers, "a component's named pages, one selected"};

void Lua_uikit_Controller::reg(lua_State* L) { RegisterClass<Controller>(L, desc); }

// ============================================================================ uikit.Window

struct Lua_uikit_Window::Fns {
    static int get_contentPane(lua_State* L) {
        return Call<&Fns::get_contentPane>(L, [L] {
            ExpectArgs(L, 1);
            // A window without a pane yields a null pointer here, which PushElement hands to the
            // script as nil.
            PushElement(L, Check<Window>(L, 1).contentPane());
            return 1;
        });
    }
    static int set_contentPane(lua_State* L) {
        return Call<&Fns::set_contentPane>(L, [L] {
            ExpectArgs(L, 2);
            Window& w = Check<Window>(L, 1);
            // The pane is taken as a shared pointer rather than a reference, so the window can
            // share ownership and the pane need not depend on the script keeping its own
            // reference. The value stands at index 2 because the window is argument 1.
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
// contentPane uses Property with the two functions above because its getter has to find the shared
// owner and its setter needs a shared pointer. Entries made with Method, FieldOf or PropertyOf
// bind the C++ member without such a step.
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

// With uikit.Component as base, a window also offers children, controllers and CallLuaOverride
// without listing them here. Scripts may construct one with no arguments.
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
            // ShowWindow is static, so the window is argument 1 and there is no self. The range is
            // tested by hand because ExpectArgs takes one exact count and the index may be left
            // out.
            if (n != 1 && n != 2) ThrowArgCount(L, 2);
            auto window = Check<std::shared_ptr<Window>>(L, 1);
            // An omitted index becomes -1, which puts the window on top; 0 would insert it at the
            // bottom. An explicit nil as second argument still makes n equal to 2, so it goes
            // through Check<int> and does not fall back to -1.
            const int index = n == 2 ? Check<int>(L, 2) : -1;
            // An empty pointer is refused here, before the toolkit's root is touched. The index
            // has been read by then, so a wrong index is reported ahead of a missing window.
            if (!window) throw std::invalid_argument("no window to show");
            uikit::Toolkit::Get().root().ShowWindow(window, index);
            return 0;
        });
    }
    static int GetChildAt(lua_State* L) {
        return Call<&Fns::GetChildAt>(L, [L] {
            ExpectArgs(L, 1);
            Root& root = uikit::Toolkit::Get().root();
            // The count covers the modal layer as well as the windows, so a script that walks from
            // 0 to numChildren - 1 must expect an element that is not a window.
            PushElement(L, &root.child(CheckIndex(L, 1, root.childCount())));
            return 1;
        });
    }
    static int get_focus(lua_State* L) {
        return Call<&Fns::get_focus>(L, [L] {
            // Static property accessors receive one leading argument, which is not read here. So
            // the getter expects one argument and the setter two, with the new value at index 2,
            // whereas a static function such as GetChildAt finds its first real argument at index
            // 1.
            ExpectArgs(L, 1);
            PushElement(L, uikit::Toolkit::Get().root().focus());
            return 1;
        });
    }
    static int set_focus(lua_State* L) {
        return Call<&Fns::set_focus>(L, [L] {
            ExpectArgs(L, 2);
            auto button = Check<std::shared_ptr<Button>>(L, 2);
            // The root gets a bare pointer, null when the shared pointer is empty. The local
            // shared pointer keeps the button alive for the length of the call.
            uikit::Toolkit::Get().root().SetFocus(button.get());
            return 0;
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
// StaticPropertyOf takes a function's address as its template argument, so this gives it a plain
// function returning a pointer. Reading the property is not free of effects: the first read
// creates the stage object.
engine::SceneObject* StageObject() { return &uikit::Toolkit::Get().EnsureStageObject(); }
using RF = Lua_uikit_Root::Fns;
// Everything here is static, and each function asks the toolkit for its root at the call instead
// of keeping a pointer. The null in numChildren's setter place makes that property read-only.
constexpr MemberDesc kRootMembers[] = {
    Function<&RF::ShowWindow>("ShowWindow", kStatic,
                              "(window: uikit.Window, index: integer or none): inserted at index when it is 0 or "
                              "more, else on top; the modal layer follows"),
    Function<&RF::GetChildAt>("GetChildAt", kStatic, "(index: integer) → uikit.Element: from 0, the bottom one"),
    Property<&RF::get_numChildren, nullptr>("numChildren", kStatic, "windows and the modal layer"),
    Property<&RF::get_focus, &RF::set_focus>(
        "focus", kStatic,
        "uikit.Button or nil: the focused button of the top window, which a submit clicks; set it to one of "
        "that window's visible buttons"),
    StaticPropertyOf<&StageObject>("stageObject",
                                   "the stage's engine object (made on first use): select it in the event "
                                   "system and the navigation moves the focus and submits"),
};
}  // namespace

const ClassDesc Lua_uikit_Root::desc = {
    "uikit.Root", "Lua_uikit_Root", &typeid(Root), nullptr, nullptr, nullptr, nullptr, kRootMembers,
    "the toolkit's root: the windows shown, in drawing order"};

void Lua_uikit_Root::reg(lua_State* L) { RegisterClass<Root>(L, desc); }

// ============================================================================ uikit.Label, uikit.Button

namespace {
constexpr MemberDesc kLabelMembers[] = {
    PropertyOf<&Label::title, &Label::SetTitle>("title", ""),
    PropertyOf<&Label::icon, &Label::SetIcon>("icon", "a \"ui://\" url"),
};
}  // namespace

// uikit.Button names this class as its base, so a change to the title and icon entries reaches
// buttons too.
const ClassDesc Lua_uikit_Label::desc = {
    "uikit.Label", "Lua_uikit_Label", &typeid(Label), "uikit.Element", nullptr, nullptr, nullptr,
    kLabelMembers, "a title with an icon"};

void Lua_uikit_Label::reg(lua_State* L) { RegisterClass<Label, Element>(L, desc); }

struct Lua_uikit_Button::Fns {
    static int set_onClick(lua_State* L) {
        return Call<&Fns::set_onClick>(L, [L] {
            ExpectArgs(L, 2);
            Button& b = Check<Button>(L, 1);
            std::function<void(std::shared_ptr<Button>)> f = ToDelegate<void(std::shared_ptr<Button>)>(L, 2);
            // Nil has to clear the handler itself. Wrapping an empty f in the lambda below would
            // make onClick look set, and the next click would throw std::bad_function_call.
            if (!f)
                b.onClick = nullptr;
            else
                b.onClick = [f = std::move(f)](Button& self) {
                    // The shared pointer is made from self at each click. Capturing one in the
                    // lambda instead would let the button own itself through onClick, so it would
                    // never be freed while the handler is set. The static cast holds because self
                    // is already a Button.
                    f(std::static_pointer_cast<Button>(self.shared_from_this()));
                };
            return 0;
        });
    }
};

namespace {
using BF = Lua_uikit_Button::Fns;
// onClick has a null getter: scripts can set the handler but not read it back.
constexpr MemberDesc kButtonMembers[] = {
    PropertyOf<&Button::selected, &Button::SetSelected>("selected", "the pressed state of a check or radio button"),
    Property<nullptr, &BF::set_onClick>(
        "onClick", kInstance,
        "function(button) or nil: runs at Click (a submit while the button has the root's focus); dropped "
        "when the button is disposed"),
    Method<&Button::Click>("Click", ": runs onClick"),
};
}  // namespace

const ClassDesc Lua_uikit_Button::desc = {
    "uikit.Button", "Lua_uikit_Button", &typeid(Button), "uikit.Label", nullptr, nullptr, nullptr,
    kButtonMembers, "a button: a label that can be clicked and focused"};

void Lua_uikit_Button::reg(lua_State* L) { RegisterClass<Button, Label>(L, desc); }

// ============================================================================ uikit.TextField

namespace {
// The script name "font" differs from the C++ member fontName, so search for both when changing
// it.
constexpr MemberDesc kTextFieldMembers[] = {
    PropertyOf<&TextField::text, &TextField::SetText>("text", ""),
    PropertyOf<&TextField::fontName, &TextField::SetFontName>("font", "a registered font's name; \"\": the default"),
};
}  // namespace

const ClassDesc Lua_uikit_TextField::desc = {
    "uikit.TextField", "Lua_uikit_TextField", &typeid(TextField), "uikit.Element", nullptr, nullptr, nullptr,
    kTextFieldMembers, "a line of text (text, rich text and input text children)"};

void Lua_uikit_TextField::reg(lua_State* L) { RegisterClass<TextField, Element>(L, desc); }

// ============================================================================ uikit.Package

namespace {
// A description needs a type for typeid and RegisterClass needs one as its template argument; this
// empty struct serves as both, and no object of it is made here.
struct PackageStatics {};  // the class has static members only

// A package's resource files lie beside its file in the game's assets ("UI/Main.uipkg" names
// "Main_atlas0.png": the asset "UI/Main_atlas0.png"). What is missing is logged, not refused:
// the rest of the package works.
std::string LoadPackage(std::string assetName) {
    // The package store reads through this callback and so needs no knowledge of AssetFileManager.
    // The name arrives as a view and is copied into a string for the asset call.
    const uikit::PackageLoader read = [](std::string_view name) {
        return AssetFileManager::ReadAssetBytes(std::string(name));
    };
    const auto package = uikit::Toolkit::Get().packages().Load(read, assetName);
    // For "UI/Main.uipkg" the last slash is at 2, so the first 3 characters, "UI/", are kept.
    // Without a slash find_last_of gives npos, and adding 1 wraps that unsigned value to 0, which
    // leaves nothing.
    const std::string folder = assetName.substr(0, assetName.find_last_of('/') + 1);  // none: ""
    const auto quoted = [](std::string_view s) { return "\"" + std::string(s) + "\""; };
    for (const uikit::MissingResource& m : uikit::MissingResources(*package, [&](const std::string& file) {
             return AssetFileManager::GetAssetFile(folder + file) != nullptr;
         })) {
        const std::string what = "package " + quoted(package->name()) + " item " + quoted(m.item->name);
        // A record with a file name means that file is absent from the assets; one without it
        // means the sprite's atlas is not an item of the package, and then m.atlas is what gets
        // reported. Both only log, and the loop goes on to the next record.
        if (!m.file.empty())
            engine::Log::Error("uikit.Package.Load: {} needs the resource file {}, which is not in the game's assets: "
                               "add it beside {} or mend the item's file name",
                               what, quoted(folder + m.file), quoted(assetName));
        else
            engine::Log::Error("uikit.Package.Load: {} shows a sprite of atlas {}, which is no atlas item of the "
                               "package: it shows nothing until the package is rebuilt with its atlas",
                               what, quoted(m.atlas));
    }
    // The result is the name stored in the package, not the asset path passed in. Scripts should
    // keep it, since Remove looks packages up by this name.
    return package->name();
}
bool RemovePackage(std::string name) { return uikit::Toolkit::Get().packages().RemoveByName(name); }
// Builds a new list at each read of "loaded". A script may walk it while loading or removing
// packages, because the list it holds does not change.
std::vector<std::string> LoadedPackages() {
    std::vector<std::string> out;
    for (const auto& p : uikit::Toolkit::Get().packages().packages()) out.push_back(p->name());
    return out;
}
std::shared_ptr<Component> CreateObject(std::string url) { return uikit::Toolkit::Get().CreateObject(url); }
}  // namespace

struct Lua_uikit_Package::Fns {
    static int SetItemClass(lua_State* L) {
        return Call<&Fns::SetItemClass>(L, [L] {
            ExpectArgs(L, 2);
            std::string url = Check<std::string>(L, 1);
            auto make = ToDelegate<std::shared_ptr<Component>(std::string)>(L, 2);
            uikit::Toolkit& toolkit = uikit::Toolkit::Get();
            // The package must be loaded before its item can get a class, as the item's ids are
            // needed below. The pointer is used within this call only; the stored function
            // captures texts, so it holds nothing that points into the package.
            const uikit::PackageItem* item = toolkit.packages().ItemByURL(url);
            if (!item || item->type != uikit::ItemType::Component)
                throw std::invalid_argument("no component item " + url + " is loaded");
            // The toolkit makes components under their id url, whichever url named the item.
            const std::string type = "ui://" + item->owner->id() + item->id;
            if (!make) {
                toolkit.RegisterComponentType(type, nullptr);
                return 0;
            }
            // make is called with the url the script passed to SetItemClass, not with the id url
            // used as the key, so a script can look its class up under the text it knows. The
            // returned Component pointer converts to the Container pointer the toolkit expects.
            toolkit.RegisterComponentType(type, [make = std::move(make), url]() -> std::shared_ptr<Container> {
                return make(url);
            });
            return 0;
        });
    }
};

namespace {
using PF = Lua_uikit_Package::Fns;
// The usual order for a script is Load, then SetItemClass, then CreateObject: SetItemClass refuses
// an item that is not loaded, and components built before it do not pass through make.
constexpr MemberDesc kPackageMembers[] = {
    Static<&LoadPackage>("Load",
                         "assetName → name: reads the package file from the game's assets (its pack or its own "
                         "file) and loads it, replacing one of the same id or name; resource files missing beside it "
                         "and images without their atlas are logged as errors; a damaged package is an "
                         "error naming it and changes nothing"),
    Static<&RemovePackage>("Remove", "name → removed"),
    StaticPropertyOf<&LoadedPackages>("loaded", "the loaded packages' names, in order of loading"),
    Static<&CreateObject>("CreateObject",
                          "url → uikit.Component or nil: builds the component item at a \"ui://\" url (package "
                          "and item names, or ids); an item of kind \"window\" gives a uikit.Window unless "
                          "SetItemClass says otherwise; nil when none is loaded; a damaged description is an "
                          "error naming package and item, and nothing of it is left"),
    Function<&PF::SetItemClass>(
        "SetItemClass", kStatic,
        "(url: text, make: function(url) → uikit.Component, or nil): components of that item are made by make "
        "(a script class keys its tables there), then filled from the package, then \"ctor\" runs; nil: "
        "plain components again. Cleared by a reload"),
};
}  // namespace

// The typeid here and the template argument in reg below must name the same type.
const ClassDesc Lua_uikit_Package::desc = {
    "uikit.Package", "Lua_uikit_Package", &typeid(PackageStatics), nullptr, nullptr, nullptr, nullptr,
    kPackageMembers, "the loaded UI packages and the components built from them"};

void Lua_uikit_Package::reg(lua_State* L) { RegisterClass<PackageStatics>(L, desc); }

}  // namespace qor::binding
