// Wrappers of the program's own classes, registered by BindCustom at their positions. Each
// member keeps the name, kind, argument positions and results the scripts know; the native
// classes themselves know nothing of Lua.
//
// Values the scripts see: texts and byte arrays are Lua strings (binary-safe); a byte-array
// parameter also takes a byte table (integers 0..255); 64-bit unsigned values pass as Lua
// integers with the same bits (all bits set reads as -1); enumerations are integers and a
// setter refuses values the enumeration does not name; records handed out by the catalogue
// (AssetFile, Version) are the catalogue's own objects, so changes are seen on both sides.
#pragma once

#include <lua.hpp>

#include "binding/WrapperSupport.h"

namespace qor::binding {

QOR_BINDING_WRAPPER(Lua_AssetDataBaseWrap);
QOR_BINDING_WRAPPER(Lua_QorDownloadHttp);
QOR_BINDING_WRAPPER(Lua_QorFilePacker);
QOR_BINDING_WRAPPER(Lua_ComplexToLuaTypeTest);
QOR_BINDING_WRAPPER(Lua_AssetFileManager);
QOR_BINDING_WRAPPER(Lua_AttackBox);
QOR_BINDING_WRAPPER(Lua_HitBox);
QOR_BINDING_WRAPPER(Lua_BaseBehaviour);
QOR_BINDING_WRAPPER(Lua_CsUtil);
QOR_BINDING_WRAPPER(Lua_Effect);
QOR_BINDING_WRAPPER(Lua_GoUtil);
QOR_BINDING_WRAPPER(Lua_UINodeFixScreenSize);
QOR_BINDING_WRAPPER(Lua_DontDestroyOnLoadManager);
QOR_BINDING_WRAPPER(Lua_Reloader);
QOR_BINDING_WRAPPER(Lua_IOEx);
QOR_BINDING_WRAPPER(Lua_UIResCollector);
QOR_BINDING_WRAPPER(Lua_WebRequestHelper);
QOR_BINDING_WRAPPER(Lua_SystemExt_MD5Helper);
QOR_BINDING_WRAPPER(Lua_QorStandaloneInputModule);
// The scene gizmos the scripts know as types (Lua_Editor.cpp).
QOR_BINDING_WRAPPER(Lua_EditorSupport_BarrierCharacterGeneratorGizmos);
QOR_BINDING_WRAPPER(Lua_EditorSupport_BarrierGateGizmos);
QOR_BINDING_WRAPPER(Lua_EditorSupport_BarrierGateGround);
QOR_BINDING_WRAPPER(Lua_EditorSupport_BarrierTriggerGizmos);
// The loader whose content the scripts load (Lua_GLoaderEx.cpp).
QOR_BINDING_WRAPPER(Lua_GLoaderEx);
QOR_BINDING_ENUM_WRAPPER(Lua_AssetFileManager_FileType);
QOR_BINDING_ENUM_WRAPPER(Lua_AssetFileManager_Location);
QOR_BINDING_WRAPPER(Lua_AssetFileManager_AssetFile);
QOR_BINDING_WRAPPER(Lua_PatchUpdater);
QOR_BINDING_WRAPPER(Lua_WinCSLoading);
// The scripts' JSON module (LuaJson.cpp).
QOR_BINDING_WRAPPER(Lua_json);
// Version has no class of its own for the scripts: its members are resolved by name on the
// records that AssetFileManager.GetVersion and GetVersionInApp hand out. Lua_AssetFileManager's
// reg registers them.
QOR_BINDING_WRAPPER(Lua_Version);
QOR_BINDING_WRAPPER(Lua_SDKShell);
// The voice SDK (platform) and its completion helper (own), at the path "voice.".
QOR_BINDING_WRAPPER(Lua_voice_VoiceContext);
QOR_BINDING_WRAPPER(Lua_voice_PttService);
QOR_BINDING_WRAPPER(Lua_voice_TencentSdkHelper);

}  // namespace qor::binding
