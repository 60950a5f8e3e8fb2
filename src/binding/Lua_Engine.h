// Wrappers of the engine stand-in, as far as the scripts need it: engine objects, scene objects
// (with the persistent-object member forms), transforms, components and their routines, wait
// instructions, time, the engine's quit and scene requests, the log, physics, and the scene
// classes (particle systems, animators, cameras, the rectangle layout, materials and the sky,
// camera shakes, the screen), the input state and the UI event system. Registered by BindEngine, before every
// other list, so the program's classes find their engine ancestors.
//
// Lua paths are the stand-in's own names under `engine.` (engine.SceneObject, ...). Indices of
// children and components count from 0, as the engine's do. Vectors pass as separate numbers.
#pragma once

#include <lua.hpp>

#include "binding/WrapperSupport.h"

namespace qor::binding {

QOR_BINDING_WRAPPER(Lua_engine_EngineObject);
QOR_BINDING_WRAPPER(Lua_engine_SceneObject);
QOR_BINDING_WRAPPER(Lua_engine_Transform);
QOR_BINDING_WRAPPER(Lua_engine_Component);
QOR_BINDING_WRAPPER(Lua_engine_Routine);
QOR_BINDING_WRAPPER(Lua_engine_RoutineHandle);
QOR_BINDING_WRAPPER(Lua_engine_NextFrame);
QOR_BINDING_WRAPPER(Lua_engine_WaitGameTime);
QOR_BINDING_WRAPPER(Lua_engine_WaitRealTime);
QOR_BINDING_WRAPPER(Lua_engine_FrameEnd);
QOR_BINDING_WRAPPER(Lua_engine_Time);
QOR_BINDING_WRAPPER(Lua_engine_Engine);
QOR_BINDING_WRAPPER(Lua_engine_Log);
QOR_BINDING_WRAPPER(Lua_engine_Collider);
QOR_BINDING_WRAPPER(Lua_engine_BoxCollider);
QOR_BINDING_WRAPPER(Lua_engine_CapsuleCollider);
QOR_BINDING_WRAPPER(Lua_engine_RigidBody);
QOR_BINDING_ENUM_WRAPPER(Lua_engine_RigidBodyConstraints);
QOR_BINDING_ENUM_WRAPPER(Lua_engine_CollisionDetectionMode);
QOR_BINDING_WRAPPER(Lua_engine_Physics);
QOR_BINDING_WRAPPER(Lua_engine_Prefab);
QOR_BINDING_ENUM_WRAPPER(Lua_engine_ParticleScalingMode);
QOR_BINDING_WRAPPER(Lua_engine_ParticleSystem);
QOR_BINDING_WRAPPER(Lua_engine_Animator);
QOR_BINDING_WRAPPER(Lua_engine_Camera);
QOR_BINDING_WRAPPER(Lua_engine_CanvasScaler);
QOR_BINDING_ENUM_WRAPPER(Lua_engine_RectAxis);
QOR_BINDING_WRAPPER(Lua_engine_RectNode);
QOR_BINDING_WRAPPER(Lua_engine_Material);
QOR_BINDING_WRAPPER(Lua_engine_RenderSettings);
QOR_BINDING_WRAPPER(Lua_engine_CameraShake);
QOR_BINDING_WRAPPER(Lua_engine_Screen);
QOR_BINDING_WRAPPER(Lua_engine_Input);
QOR_BINDING_WRAPPER(Lua_engine_EventSystem);
QOR_BINDING_WRAPPER(Lua_engine_Texture);  // Lua_GLoaderEx.cpp

// A physics layer argument: a number 0..31 or the name of a defined layer; anything else raises
// an argument error naming the value.
int CheckLayerArg(lua_State* L, int idx);

// The four DontDestroyOnLoad forms with the scene object at 1 and up to two more arguments
// (priority, clean-up function), chosen by count and then by type; shared by
// DontDestroyOnLoadManager.DontDestroyOnLoad and the scene object's member form. Follows the
// calling convention; no patch point of its own.
int DontDestroyOnLoadForms(lua_State* L);

}  // namespace qor::binding
