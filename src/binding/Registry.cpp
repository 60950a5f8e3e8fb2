// The five registration lists and their collection.
#include "binding/Registry.h"

#include <algorithm>

#include "binding/HotPatch.h"
#include "binding/Lua_CoCoroutineNative.h"
#include "binding/Lua_Engine.h"
#include "binding/Lua_Own.h"
#include "binding/Lua_Uikit.h"
#include "platform/luart/LuaRuntime.h"

namespace qor::binding {

namespace {

template <class W>
RegEntry ClassEntry(std::string_view list) {
    return {list, &W::reg, &W::desc, nullptr};
}
template <class W>
RegEntry EnumEntry(std::string_view list) {
    return {list, &W::reg, nullptr, &W::desc};
}

std::vector<RegFn> FunctionsOf(const std::vector<RegEntry>& entries) {
    std::vector<RegFn> out;
    out.reserve(entries.size());
    for (const RegEntry& e : entries) out.push_back(e.reg);
    return out;
}

// Engine stand-in classes, bases before the classes that derive from them.
std::vector<RegEntry> EngineEntries() {
    constexpr std::string_view l = "BindEngine";
    return {
        ClassEntry<Lua_HotPatch>(l),
        ClassEntry<Lua_engine_EngineObject>(l),
        ClassEntry<Lua_engine_SceneObject>(l),
        ClassEntry<Lua_engine_Transform>(l),
        ClassEntry<Lua_engine_Component>(l),
        ClassEntry<Lua_engine_Routine>(l),
        ClassEntry<Lua_engine_RoutineHandle>(l),
        ClassEntry<Lua_engine_NextFrame>(l),
        ClassEntry<Lua_engine_WaitGameTime>(l),
        ClassEntry<Lua_engine_WaitRealTime>(l),
        ClassEntry<Lua_engine_FrameEnd>(l),
        ClassEntry<Lua_engine_Time>(l),
        ClassEntry<Lua_engine_Engine>(l),
        ClassEntry<Lua_engine_Log>(l),
        ClassEntry<Lua_engine_Prefab>(l),
        ClassEntry<Lua_engine_Collider>(l),
        ClassEntry<Lua_engine_BoxCollider>(l),
        ClassEntry<Lua_engine_CapsuleCollider>(l),
        ClassEntry<Lua_engine_RigidBody>(l),
        EnumEntry<Lua_engine_RigidBodyConstraints>(l),
        EnumEntry<Lua_engine_CollisionDetectionMode>(l),
        ClassEntry<Lua_engine_Physics>(l),
        EnumEntry<Lua_engine_ParticleScalingMode>(l),
        ClassEntry<Lua_engine_ParticleSystem>(l),
        ClassEntry<Lua_engine_Animator>(l),
        ClassEntry<Lua_engine_Camera>(l),
        ClassEntry<Lua_engine_CanvasScaler>(l),
        EnumEntry<Lua_engine_RectAxis>(l),
        ClassEntry<Lua_engine_RectNode>(l),
        ClassEntry<Lua_engine_Material>(l),
        ClassEntry<Lua_engine_RenderSettings>(l),
        ClassEntry<Lua_engine_CameraShake>(l),
        ClassEntry<Lua_engine_Screen>(l),
        ClassEntry<Lua_engine_Input>(l),
        ClassEntry<Lua_engine_EventSystem>(l),
        ClassEntry<Lua_engine_Texture>(l),
    };
}

// The UI toolkit's classes under uikit., bases first.
std::vector<RegEntry> UikitEntries() {
    constexpr std::string_view l = "BindEngineUI";
    return {
        ClassEntry<Lua_uikit_Element>(l),
        ClassEntry<Lua_uikit_Component>(l),
        ClassEntry<Lua_uikit_Controller>(l),
        ClassEntry<Lua_uikit_Window>(l),
        ClassEntry<Lua_uikit_Root>(l),
        ClassEntry<Lua_uikit_Label>(l),
        ClassEntry<Lua_uikit_Button>(l),
        ClassEntry<Lua_uikit_TextField>(l),
        ClassEntry<Lua_uikit_Package>(l),
    };
}

// The program's own classes in their order. The platform entries between them (crash reporter,
// clipboard, UI toolkit, language library) have no counterpart on this platform (the voice SDK's
// stand-in has its context and push-to-talk interface under "voice."), and
// the own classes join at these places:
//   AssetDataBaseWrap, QorDownloadHttp, QorFilePacker, ComplexToLuaTypeTest, AssetFileManager,
//   AttackBox, BaseBehaviour, CoCoroutineNative, CsUtil, DontDestroyOnLoadManager,
//   Effect, GoUtil, HitBox, Reloader, UINodeFixScreenSize, IOEx, SDKShell,
//   UIResCollector, WebRequestHelper, SystemExt.MD5Helper, [voice SDK], TencentSdkHelper,
//   QorStandaloneInputModule, EditorSupport.BarrierCharacterGeneratorGizmos,
//   EditorSupport.BarrierGateGizmos, EditorSupport.BarrierGateGround,
//   EditorSupport.BarrierTriggerGizmos, GLoaderEx,
//   AssetFileManager.FileType, AssetFileManager.Location, AssetFileManager.AssetFile.
std::vector<RegEntry> CustomEntries() {
    constexpr std::string_view l = "BindCustom";
    std::vector<RegEntry> out{
        ClassEntry<Lua_AssetDataBaseWrap>(l),
        ClassEntry<Lua_QorDownloadHttp>(l),
        ClassEntry<Lua_QorFilePacker>(l),
        ClassEntry<Lua_ComplexToLuaTypeTest>(l),
        ClassEntry<Lua_AssetFileManager>(l),
        ClassEntry<Lua_AttackBox>(l),
        ClassEntry<Lua_BaseBehaviour>(l),
    };
    out.push_back(ClassEntry<Lua_CoCoroutineNative>(l));
    out.push_back(ClassEntry<Lua_CsUtil>(l));
    out.push_back(ClassEntry<Lua_DontDestroyOnLoadManager>(l));
    out.push_back(ClassEntry<Lua_Effect>(l));
    out.push_back(ClassEntry<Lua_GoUtil>(l));
    out.push_back(ClassEntry<Lua_HitBox>(l));
    out.push_back(ClassEntry<Lua_Reloader>(l));
    out.push_back(ClassEntry<Lua_UINodeFixScreenSize>(l));
    out.push_back(ClassEntry<Lua_IOEx>(l));
    out.push_back(ClassEntry<Lua_SDKShell>(l));
    out.push_back(ClassEntry<Lua_UIResCollector>(l));
    out.push_back(ClassEntry<Lua_WebRequestHelper>(l));
    out.push_back(ClassEntry<Lua_SystemExt_MD5Helper>(l));
    out.push_back(ClassEntry<Lua_voice_VoiceContext>(l));  // the voice SDK's context and interface
    out.push_back(ClassEntry<Lua_voice_PttService>(l));
    out.push_back(ClassEntry<Lua_voice_TencentSdkHelper>(l));
    out.push_back(ClassEntry<Lua_QorStandaloneInputModule>(l));
    out.push_back(ClassEntry<Lua_EditorSupport_BarrierCharacterGeneratorGizmos>(l));
    out.push_back(ClassEntry<Lua_EditorSupport_BarrierGateGizmos>(l));
    out.push_back(ClassEntry<Lua_EditorSupport_BarrierGateGround>(l));
    out.push_back(ClassEntry<Lua_EditorSupport_BarrierTriggerGizmos>(l));
    out.push_back(ClassEntry<Lua_GLoaderEx>(l));
    out.push_back(EnumEntry<Lua_AssetFileManager_FileType>(l));
    out.push_back(EnumEntry<Lua_AssetFileManager_Location>(l));
    out.push_back(ClassEntry<Lua_AssetFileManager_AssetFile>(l));
    // Our own, beyond the classes above: the whole-version update.
    out.push_back(ClassEntry<Lua_PatchUpdater>(l));
    out.push_back(ClassEntry<Lua_WinCSLoading>(l));
    out.push_back(ClassEntry<Lua_json>(l));
    return out;
}

std::vector<RegEntry> EntriesOf(std::string_view list) {
    if (list == "BindEngine") return EngineEntries();
    if (list == "BindEngineUI") return UikitEntries();
    if (list == "BindCustom") return CustomEntries();
    return {};  // BindDll, BindEngineAds: nothing on this platform
}

}  // namespace

std::vector<RegFn> BindEngine::GetBindList() { return FunctionsOf(EngineEntries()); }
std::vector<RegFn> BindEngineUI::GetBindList() { return FunctionsOf(UikitEntries()); }
std::vector<RegFn> BindDll::GetBindList() { return {}; }
std::vector<RegFn> BindEngineAds::GetBindList() { return {}; }
std::vector<RegFn> BindCustom::GetBindList() { return FunctionsOf(CustomEntries()); }

std::vector<BindListInfo> BindLists() {
    std::vector<BindListInfo> lists{
        {"BindEngine", BindEngine::kOrder, &BindEngine::GetBindList},
        {"BindEngineUI", BindEngineUI::kOrder, &BindEngineUI::GetBindList},
        {"BindDll", BindDll::kOrder, &BindDll::GetBindList},
        {"BindEngineAds", BindEngineAds::kOrder, &BindEngineAds::GetBindList},
        {"BindCustom", BindCustom::kOrder, &BindCustom::GetBindList},
    };
    std::stable_sort(lists.begin(), lists.end(),
                     [](const BindListInfo& a, const BindListInfo& b) { return a.order < b.order; });
    return lists;
}

std::vector<RegFn> CollectRegistry() {
    std::vector<RegFn> out;
    for (const BindListInfo& list : BindLists()) {
        std::vector<RegFn> fns = list.getBindList();
        out.insert(out.end(), fns.begin(), fns.end());
    }
    return out;
}

void AddBindLists(luart::LuaRuntime& runtime) {
    for (const BindListInfo& list : BindLists())
        runtime.AddBindList(std::string(list.name), list.order, list.getBindList());
}

void RegisterAll(lua_State* L) {
    for (RegFn reg : CollectRegistry()) reg(L);
}

std::vector<RegEntry> RegistryEntries() {
    std::vector<RegEntry> out;
    for (const BindListInfo& list : BindLists()) {
        std::vector<RegEntry> entries = EntriesOf(list.name);
        out.insert(out.end(), entries.begin(), entries.end());
    }
    return out;
}

}  // namespace qor::binding
