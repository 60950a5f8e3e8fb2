// Wrappers of UI support: the resource collector (UIResCollector), the screen-fitting UI node
// (UINodeFixScreenSize) and the loader whose content the scripts load (GLoaderEx: its url, the
// two reports, Dispose, and the shared load and clear functions set from Lua functions through
// the delegate adapters).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/DeducedWrappers.h"
#include "binding/DelegateAdapters.h"
#include "binding/Registry_private.h"
#include "platform/engine/picture/Texture.h"
#include "ui/GLoaderEx.h"
#include "ui/UINodeFixScreenSize.h"
#include "ui/UIResCollector.h"

namespace qor::binding {

QOR_BINDING_WRAPPER(Lua_UIResCollector);
QOR_BINDING_WRAPPER(Lua_UINodeFixScreenSize);
QOR_BINDING_WRAPPER(Lua_GLoaderEx);

using luart::Check;
using luart::Push;

// ============================================================================ UIResCollector

namespace {
// These two plain functions give the Static entries below one exact signature each, a text in and
// a list of texts out. The work is done by UIResCollector.
std::vector<std::string> CollectByPackageName(const std::string& name) { return UIResCollector::CollectByPackageName(name); }
std::vector<std::string> CollectByURL(const std::string& url) { return UIResCollector::CollectByURL(url); }
// The two lookups differ in how they treat repeats and failures. By package name, a file used by
// two items is listed twice and an unknown package is an error. By url, the same file appears once
// and an item that is not found is skipped, so a short list can be a normal result.
constexpr MemberDesc kUIResCollectorMembers[] = {
    Static<&CollectByPackageName>("CollectByPackageName",
                                  "name → the resource files of the package's items, in item order (duplicates kept); "
                                  "an error for an unknown package"),
    Static<&CollectByURL>("CollectByURL", "url → every file the item and what it uses need, each once; an item that "
                                          "is not found is logged (\"找不到PackageItem url\") and skipped"),
};
}  // namespace

const ClassDesc Lua_UIResCollector::desc = {
    .path = "UIResCollector", .wrapper = "Lua_UIResCollector", .type = &typeid(UIResCollector),
    .members = kUIResCollectorMembers, .summary = "which resource files a UI package or item needs",
};

void Lua_UIResCollector::reg(lua_State* L) { RegisterClass<UIResCollector>(L, desc); }

// ============================================================================ UINodeFixScreenSize

namespace {
// Both entries are made from pointers to data members, so scripts work on the component's own
// padding values and no copy has to be kept in step.
constexpr MemberDesc kUINodeMembers[] = {
    FieldOf<&UINodeFixScreenSize::paddingX>("paddingX", "added to the root's width"),
    FieldOf<&UINodeFixScreenSize::paddingY>("paddingY", "added to the root's height"),
};
}  // namespace

const ClassDesc Lua_UINodeFixScreenSize::desc = {
    .path = "UINodeFixScreenSize", .wrapper = "Lua_UINodeFixScreenSize", .type = &typeid(UINodeFixScreenSize),
    .base = "engine.Component", .members = kUINodeMembers,
    .summary = "a UI node that covers the whole \"UIRoot\" plus a margin",
};

// The second type argument is the C++ base and matches the "engine.Component" named in `desc`. The
// two have to change together.
void Lua_UINodeFixScreenSize::reg(lua_State* L) { RegisterClass<UINodeFixScreenSize, engine::Component>(L, desc); }

// ============================================================================ GLoaderEx

struct Lua_GLoaderEx::Fns {
    // Sets `target` to the Lua function assigned, with the loader as the scripts' own object
    // (nil: no function). A marked table ({"+=", f} or {"-=", f}: adding to or removing from a
    // list of callbacks) means nothing for a single function: `target` stays as it is.
    static void SetContentFunc(lua_State* L, GLoaderEx::ContentFunc& target) {
        ExpectArgs(L, 2);  // the class table, the function
        // ToDelegate reports through this variable whether the argument was a marked table. It
        // starts as None, the value that stands for a plain function or nil.
        CallbackMark mark = CallbackMark::None;
        std::function<LuaContentFunc> f = ToDelegate<LuaContentFunc>(L, 2, &mark);
        // This test has to come before the one for an empty function. For {"+=", f} the mark is
        // set and the method returns here, so the function assigned earlier stays in place
        // whatever `f` holds.
        if (mark != CallbackMark::None) return;
        // Nil gives an empty function, and storing null drops the earlier one. Without this branch
        // the lambda below would wrap the empty function: `target` would look set, and calling it
        // would throw std::bad_function_call.
        if (!f) {
            target = nullptr;
            return;
        }
        // The lambda takes over `f`, so `target` owns the script's function until it is replaced.
        // The loader arrives as a plain reference, while the script side takes a shared pointer,
        // so one is made from the loader itself. shared_from_this gives the base type, hence the
        // cast back. It needs a loader that is already owned by a shared pointer. The temporary
        // pointer also holds the loader for the length of the call.
        target = [f = std::move(f)](GLoaderEx& loader, const std::string& url) {
            f(std::static_pointer_cast<GLoaderEx>(loader.shared_from_this()), url);
        };
    }
    // The slot is a static of GLoaderEx, passed by reference so that one helper serves both
    // setters. Assigning it replaces the function for the loaders that exist already as well as
    // for later ones.
    static int set_LoadContentFunc(lua_State* L) {
        return Call<&Fns::set_LoadContentFunc>(L, [L] {
            SetContentFunc(L, GLoaderEx::_loadContentFunc);
            return 0;
        });
    }
    // Works like set_LoadContentFunc on the other static slot. The two are independent: setting
    // one to nil leaves the other as it was.
    static int set_ClearContentFunc(lua_State* L) {
        return Call<&Fns::set_ClearContentFunc>(L, [L] {
            SetContentFunc(L, GLoaderEx::_clearContentFunc);
            return 0;
        });
    }
    // Here index 1 is a loader object. The two function setters above are static and have the
    // class table at that place.
    static int get_url(lua_State* L) {
        return Call<&Fns::get_url>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<GLoaderEx>(L, 1).url());
            return 1;
        });
    }
    static int set_url(lua_State* L) {
        return Call<&Fns::set_url>(L, [L] {
            ExpectArgs(L, 2);
            GLoaderEx& loader = Check<GLoaderEx>(L, 1);
            // Nil becomes an empty optional, which is distinct from the empty text "". The value
            // is converted before SetUrl runs, so the argument check is over by the time the
            // loader starts to change.
            std::optional<std::string> url = Check<std::optional<std::string>>(L, 2);
            // The scripts may drop their last reference to the loader inside the calls.
            std::shared_ptr<uikit::Element> keep = loader.shared_from_this();
            loader.SetUrl(std::move(url));
            return 0;
        });
    }
    // The script's load function reports back through this once the package is ready. The loader
    // at 1 is checked before the url at 2, because C++17 evaluates the object of a call before its
    // arguments.
    static int OnLoadFromPackageFinish(lua_State* L) {
        return Call<&Fns::OnLoadFromPackageFinish>(L, [L] {
            ExpectArgs(L, 2);
            Check<GLoaderEx>(L, 1).OnLoadFromPackageFinish(Check<std::string>(L, 2));
            return 0;
        });
    }
    // The counterpart of OnLoadFromPackageFinish for a texture that comes from outside a package.
    // The texture travels as a shared pointer, so the loader can share its ownership with the
    // script.
    static int OnLoadExternalTextureFinish(lua_State* L) {
        return Call<&Fns::OnLoadExternalTextureFinish>(L, [L] {
            ExpectArgs(L, 2);
            GLoaderEx& loader = Check<GLoaderEx>(L, 1);
            loader.OnLoadExternalTextureFinish(Check<std::shared_ptr<engine::Texture>>(L, 2));
            return 0;
        });
    }
    static int Dispose(lua_State* L) {
        return Call<&Fns::Dispose>(L, [L] {
            ExpectArgs(L, 1);
            GLoaderEx& loader = Check<GLoaderEx>(L, 1);
            // Dispose runs the script's clear function, which may drop the last other reference to
            // this loader. This pointer keeps the object alive until the lambda ends, so Dispose
            // can finish on a live object.
            std::shared_ptr<uikit::Element> keep = loader.shared_from_this();
            loader.Dispose();
            return 0;
        });
    }
};

namespace {
using GF = Lua_GLoaderEx::Fns;
// The two function properties have nullptr in the getter's place: they can be assigned, but there
// is no getter to read them back. `textureName` and `empty` are bound from uikit::ImageLoader, the
// C++ base, and need no code of their own here.
constexpr MemberDesc kGLoaderExMembers[] = {
    Property<nullptr, &GF::set_LoadContentFunc>(
        "LoadContentFunc", kStatic,
        "function(loader, url) or nil: called when a loader's url becomes a different, non-empty one; "
        "shared by every loader; a marked table {\"+=\", f} or {\"-=\", f} leaves it unchanged"),
    Property<nullptr, &GF::set_ClearContentFunc>(
        "ClearContentFunc", kStatic,
        "function(loader, url) or nil: called with the old url when a set url (the empty one too) "
        "changes, and at Dispose (before it: the loader is not disposed yet); a marked table leaves it "
        "unchanged"),
    Property<&GF::get_url, &GF::set_url>("url", kInstance,
                                         "text or nil (never set): a different one clears, then loads"),
    Function<&GF::OnLoadFromPackageFinish>("OnLoadFromPackageFinish", kInstance,
                                           "(url: text): shows the package item at url, then refreshes the icon gear"),
    Function<&GF::OnLoadExternalTextureFinish>(
        "OnLoadExternalTextureFinish", kInstance,
        "(tex: engine.Texture or nil): shows the texture, then refreshes the icon gear"),
    Function<&GF::Dispose>("Dispose", kInstance, "(): clears the content (ClearContentFunc), then ends the loader"),
    PropertyOf<&uikit::ImageLoader::textureName>("textureName", "the atlas file of the image item shown; \"\": none"),
    PropertyOf<&uikit::ImageLoader::empty>("empty", "no texture with pixels is shown"),
};
}  // namespace

// `constructor` and `constructorSlot` name the same Constructor<GLoaderEx>::fn, so the patch slot
// belongs to the very function that builds the object. The pair has to be changed together.
const ClassDesc Lua_GLoaderEx::desc = {
    .path = "GLoaderEx", .wrapper = "Lua_GLoaderEx", .type = &typeid(GLoaderEx), .base = "uikit.Element",
    .constructor = &Constructor<GLoaderEx>::fn, .constructorSlot = &PatchSlotOf<&Constructor<GLoaderEx>::fn>,
    .constructorDoc = "()", .members = kGLoaderExMembers,
    .summary = "the toolkit's loader whose content the scripts load and release",
};

// uikit::ImageLoader stands between GLoaderEx and uikit::Element, while `desc` names
// "uikit.Element" as the base. DeclareType states that middle link first, and the registration
// after it builds on it.
void Lua_GLoaderEx::reg(lua_State* L) {
    luart::DeclareType<uikit::ImageLoader, uikit::Element>(L);
    RegisterClass<GLoaderEx, uikit::ImageLoader>(L, desc);
}

// The order follows the wrappers declared at the top. A new UI wrapper has to be added in both
// places.
std::vector<RegEntry> UiEntries() {
    return {
        ClassEntry<Lua_UIResCollector>(kBindCustom),
        ClassEntry<Lua_UINodeFixScreenSize>(kBindCustom),
        ClassEntry<Lua_GLoaderEx>(kBindCustom),
    };
}

}  // namespace qor::binding
