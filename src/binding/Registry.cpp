// The five registration lists and their collection.
#include "binding/Registry.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "binding/Registry_private.h"
#include "platform/luart/LuaRuntime.h"

namespace qor::binding {

namespace {

// Keeps the entries' order, so position i of the result is the function of entry i. That is what
// lets RegistryEntries describe CollectRegistry's functions index by index.
std::vector<RegFn> FunctionsOf(const std::vector<RegEntry>& entries) {
    std::vector<RegFn> out;
    out.reserve(entries.size());
    for (const RegEntry& e : entries) out.push_back(e.reg);
    return out;
}

// Engine stand-in classes, bases before the classes that derive from them; the hot-patch table
// first of all.
constexpr std::string_view kEngineOrder[] = {
    "HotPatch",
    "engine.EngineObject",
    "engine.SceneObject",
    "engine.Transform",
    "engine.Component",
    "engine.Routine",
    "engine.RoutineHandle",
    "engine.NextFrame",
    "engine.WaitGameTime",
    "engine.WaitRealTime",
    "engine.FrameEnd",
    "engine.Time",
    "engine.Engine",
    "engine.Log",
    "engine.Prefab",
    "engine.Collider",
    "engine.BoxCollider",
    "engine.CapsuleCollider",
    "engine.RigidBody",
    "engine.RigidBodyConstraints",
    "engine.CollisionDetectionMode",
    "engine.Physics",
    "engine.ParticleScalingMode",
    "engine.ParticleSystem",
    "engine.Animator",
    "engine.Camera",
    "engine.CanvasScaler",
    "engine.RectAxis",
    "engine.RectNode",
    "engine.Material",
    "engine.RenderSettings",
    "engine.CameraShake",
    "engine.Screen",
    "engine.Input",
    "engine.EventSystem",
    "engine.Texture",
};

// The UI toolkit's classes under uikit., bases first.
constexpr std::string_view kUikitOrder[] = {
    "uikit.Element", "uikit.Component", "uikit.Controller", "uikit.Window",  "uikit.Root",
    "uikit.Label",   "uikit.Button",    "uikit.TextField",  "uikit.Package",
};

// The program's own classes in their order. The platform entries between them (crash reporter,
// clipboard, UI toolkit, language library) have no counterpart on this platform, except the voice
// SDK's stand-in, whose context and push-to-talk interface are under "voice.". Our own, beyond
// the classes the game's list names, follow at the end: the whole-version update, its loading
// window and the JSON module.
constexpr std::string_view kCustomOrder[] = {
    "AssetDataBaseWrap",
    "QorDownloadHttp",
    "QorFilePacker",
    "ComplexToLuaTypeTest",
    "AssetFileManager",
    "AttackBox",
    "BaseBehaviour",
    "CoCoroutineNative",
    "CsUtil",
    "DontDestroyOnLoadManager",
    "Effect",
    "GoUtil",
    "HitBox",
    "Reloader",
    "UINodeFixScreenSize",
    "IOEx",
    "SDKShell",
    "UIResCollector",
    "WebRequestHelper",
    "SystemExt.MD5Helper",
    "voice.VoiceContext",  // the voice SDK's context and interface
    "voice.PttService",
    "TencentSdkHelper",
    "QorStandaloneInputModule",
    "EditorSupport.BarrierCharacterGeneratorGizmos",
    "EditorSupport.BarrierGateGizmos",
    "EditorSupport.BarrierGateGround",
    "EditorSupport.BarrierTriggerGizmos",
    "GLoaderEx",
    "AssetFileManager.FileType",
    "AssetFileManager.Location",
    "AssetFileManager.AssetFile",
    "PatchUpdater",
    "WinCSLoading",
    "json",
};

// Every binding file's group, in no particular order.
std::vector<RegEntry> AllGroups() {
    // A plain concatenation: entries of different lists stay mixed here, and InListOrder sorts
    // them out later by list name and path.
    std::vector<RegEntry> out;
    // The sequence of the groups has no effect on registration order. A binding file's group must
    // be named here to be seen: without it, the first of its paths that an order names makes
    // InListOrder throw.
    for (auto group : {&AssetsEntries, &BindingEntries, &CombatEntries, &EditorEntries, &EngineCoreEntries,
                       &EngineInputEntries, &EnginePhysicsEntries, &EnginePictureEntries, &EnginePrefabEntries,
                       &EngineSceneEntries, &NetEntries, &PackEntries, &SdkEntries, &StartupEntries, &UiEntries,
                       &UikitEntries, &UpdateEntries, &UtilEntries, &VoiceEntries}) {
        std::vector<RegEntry> entries = group();
        out.insert(out.end(), entries.begin(), entries.end());
    }
    return out;
}

// The entries of one list in its order; placed once, on first use.
const std::vector<RegEntry>& EntriesOf(std::string_view list) {
    // These statics are initialised once, top to bottom, so `all` is ready before the three lists
    // that read it. Whichever list is asked for first, even an empty one, all three are built and
    // checked. If InListOrder throws, the list being built stays uninitialised and the next call
    // tries it again, while those already built are kept. The references returned stay valid until
    // the program's static objects are destroyed.
    static const std::vector<RegEntry> all = AllGroups();
    static const std::vector<RegEntry> engine = InListOrder(all, kBindEngine, kEngineOrder);
    static const std::vector<RegEntry> ui = InListOrder(all, kBindEngineUI, kUikitOrder);
    static const std::vector<RegEntry> custom = InListOrder(all, kBindCustom, kCustomOrder);
    static const std::vector<RegEntry> none;  // BindDll, BindEngineAds: nothing on this platform
    if (list == kBindEngine) return engine;
    if (list == kBindEngineUI) return ui;
    if (list == kBindCustom) return custom;
    // An unknown name also ends here and gives an empty list, not an error, so a new list needs
    // its own static and its own test above.
    return none;
}

}  // namespace

// Needs exactly one of the two pointers to be set, as ClassEntry and EnumEntry do; an entry with
// both null would be dereferenced as an enumeration.
std::string_view PathOf(const RegEntry& e) { return e.cls ? e.cls->path : e.en->path; }

// Works in two passes: the first walks `order` and picks the entry for each path, the second walks
// the entries and looks for one that no path claimed. With order {A, B} and entries {B, A} of the
// same list the result is {A, B}; an extra entry C in that list passes the first loop and throws
// in the second. The searches are linear, which is cheap enough as each list is built once.
std::vector<RegEntry> InListOrder(std::span<const RegEntry> entries, std::string_view list,
                                  std::span<const std::string_view> order) {
    std::vector<RegEntry> out;
    out.reserve(order.size());
    for (std::string_view path : order) {
        // The list name is compared along with the path, so a class registered in another list
        // doesn't satisfy this order. Of two entries with the same list and path, the first is
        // taken.
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const RegEntry& e) { return e.list == list && PathOf(e) == path; });
        if (it == entries.end())
            throw std::logic_error(std::string(list) + " places \"" + std::string(path) +
                                   "\" but no binding file registers it in that list: add its entry to the "
                                   "group of the file that binds it, or drop it from the order in Registry.cpp");
        out.push_back(*it);
    }
    // Catches what the first loop can't see: an entry whose path is absent from the order would
    // otherwise be left out silently, and the scripts would miss the class.
    for (const RegEntry& e : entries) {
        if (e.list != list) continue;
        if (std::find(order.begin(), order.end(), PathOf(e)) == order.end())
            throw std::logic_error("\"" + std::string(PathOf(e)) + "\" is registered in " + std::string(list) +
                                   " but has no place in its order: add it to the order in Registry.cpp");
    }
    return out;
}

// Each call returns a fresh vector that the caller may change without touching the cached entries.
// The first call to any of the five can throw std::logic_error, as it builds the lists.
std::vector<RegFn> BindEngine::GetBindList() { return FunctionsOf(EntriesOf(kBindEngine)); }
std::vector<RegFn> BindEngineUI::GetBindList() { return FunctionsOf(EntriesOf(kBindEngineUI)); }
std::vector<RegFn> BindDll::GetBindList() { return FunctionsOf(EntriesOf("BindDll")); }
std::vector<RegFn> BindEngineAds::GetBindList() { return FunctionsOf(EntriesOf("BindEngineAds")); }
std::vector<RegFn> BindCustom::GetBindList() { return FunctionsOf(EntriesOf(kBindCustom)); }

std::vector<BindListInfo> BindLists() {
    // Only names, numbers and function pointers are gathered; no list is built until getBindList
    // is called. The names must match those EntriesOf compares, because RegistryEntries looks the
    // lists up by them.
    std::vector<BindListInfo> lists{
        {"BindEngine", BindEngine::kOrder, &BindEngine::GetBindList},
        {"BindEngineUI", BindEngineUI::kOrder, &BindEngineUI::GetBindList},
        {"BindDll", BindDll::kOrder, &BindDll::GetBindList},
        {"BindEngineAds", BindEngineAds::kOrder, &BindEngineAds::GetBindList},
        {"BindCustom", BindCustom::kOrder, &BindCustom::GetBindList},
    };
    // The orders are 0, 1, 2, 2, 3. Stability keeps BindDll ahead of BindEngineAds at the tie, so
    // the sequence is the same on every run.
    std::stable_sort(lists.begin(), lists.end(),
                     [](const BindListInfo& a, const BindListInfo& b) { return a.order < b.order; });
    return lists;
}

// With 36 engine paths, 9 toolkit paths and 35 custom ones the result has 80 functions: 0 to 35,
// 36 to 44 and 45 to 79.
std::vector<RegFn> CollectRegistry() {
    std::vector<RegFn> out;
    for (const BindListInfo& list : BindLists()) {
        std::vector<RegFn> fns = list.getBindList();
        out.insert(out.end(), fns.begin(), fns.end());
    }
    return out;
}

// Runs no registration function itself; it only hands over each list with its name and order
// number.
void AddBindLists(luart::LuaRuntime& runtime) {
    for (const BindListInfo& list : BindLists())
        runtime.AddBindList(std::string(list.name), list.order, list.getBindList());
}

// The whole sequence is collected before the first function runs, so a mismatch between entries
// and orders throws while L is still untouched.
void RegisterAll(lua_State* L) {
    for (RegFn reg : CollectRegistry()) reg(L);
}

// Must visit the lists through BindLists, as CollectRegistry does, or the two results would no
// longer line up.
std::vector<RegEntry> RegistryEntries() {
    std::vector<RegEntry> out;
    for (const BindListInfo& list : BindLists()) {
        const std::vector<RegEntry>& entries = EntriesOf(list.name);
        out.insert(out.end(), entries.begin(), entries.end());
    }
    return out;
}

}  // namespace qor::binding
