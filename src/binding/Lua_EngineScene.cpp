// Wrappers of the engine's scene classes: particle systems, animators, cameras, the rectangle
// layout and its scaler, materials with the scene's sky (engine.RenderSettings), the recorded
// camera shakes and the screen size. Vectors pass as separate numbers (GetPivot/SetPivot).
#include <cstdint>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "binding/DeducedWrappers.h"
#include "binding/Lua_Engine.h"
#include "binding/VectorMembers.h"
#include "platform/engine/scene/Animator.h"
#include "platform/engine/scene/Camera.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/ParticleSystem.h"
#include "platform/engine/scene/RectNode.h"
#include "platform/engine/scene/Rendering.h"
#include "platform/luart/LuaObject.h"

namespace qor::binding {

using engine::Animator;
using engine::Camera;
using engine::CanvasScaler;
using engine::Material;
using engine::ParticleSystem;
using engine::RectNode;
using luart::Check;
using luart::Push;

namespace {

// An optional trailing integer argument at idx (absent when the call has fewer values).
int OptionalInt(lua_State* L, int idx, int absent) {
    // The count includes the object at index 1, so the fifth value is a script's fourth argument.
    // Only a shorter call gets the default: an explicit nil at idx still counts as a value and
    // goes through Check.
    return lua_gettop(L) >= idx ? Check<std::int32_t>(L, idx) : absent;
}

}  // namespace

// ============================================================================ enumerations

namespace {
// Scripts see these plain numbers, while the C++ side casts to and from the engine's enum, so
// names and values have to follow ParticleScalingMode. The assertion below pins the last value; a
// reordering of the earlier ones has to be mirrored here by hand.
constexpr EnumMember kScalingModeMembers[] = {{"Hierarchy", 0}, {"Local", 1}, {"Shape", 2}};
static_assert(static_cast<int>(engine::ParticleScalingMode::Shape) == 2);
// SetSizeWithCurrentAnchors casts a checked script integer straight to engine::Axis, so these
// numbers must stay equal to the enum's own.
constexpr EnumMember kAxisMembers[] = {{"Horizontal", 0}, {"Vertical", 1}};
static_assert(static_cast<int>(engine::Axis::Vertical) == 1);
}  // namespace

const EnumDesc Lua_engine_ParticleScalingMode::desc = {"engine.ParticleScalingMode", "Lua_engine_ParticleScalingMode",
                                                       kScalingModeMembers, "ParticleSystem.scalingMode"};
// Used twice: reg publishes the enumeration from it, and SetSizeWithCurrentAnchors passes it to
// CheckEnumValue to check its axis argument. A member added to the table therefore reaches both.
const EnumDesc Lua_engine_RectAxis::desc = {"engine.RectAxis", "Lua_engine_RectAxis", kAxisMembers,
                                            "the axis of RectNode.SetSizeWithCurrentAnchors"};

void Lua_engine_ParticleScalingMode::reg(lua_State* L) { RegisterEnum(L, desc); }
void Lua_engine_RectAxis::reg(lua_State* L) { RegisterEnum(L, desc); }

// ============================================================================ engine.ParticleSystem

template <>
struct EnumWrapperOf<engine::ParticleScalingMode> {
    using type = Lua_engine_ParticleScalingMode;
};

namespace {

// Play, Stop and Clear: () | (withChildren: boolean); without the flag the children are included.
template <void (ParticleSystem::*F)(bool)>
struct Playback {
    // F is a template argument, so Play, Stop and Clear each get a function of their own, and with
    // it a PatchPoint of their own. The form is chosen by the exact number of values first and by
    // their types second.
    static int fn(lua_State* L) {
        // This comes before any look at the arguments. A result of zero or more is returned to Lua
        // as the number of results, and the C++ member is then not called; a negative one lets the
        // normal path go on.
        if (const int patched = PatchPoint<&Playback::fn>(L); patched >= 0) return patched;
        const int n = lua_gettop(L);
        // The object alone: the flag is filled in as true, so a bare Play() includes the children.
        if (n == 1 && luart::Matches<ParticleSystem>(L, 1))
            return Form(L, [L] {
                (Check<ParticleSystem>(L, 1).*F)(true);
                return 0;
            });
        // Both values are matched from index 1, the object and then the flag. A number in place of
        // the boolean, or a third value, fits neither form and falls through to NoMatch.
        if (n == 2 && luart::Matches<ParticleSystem, bool>(L, 1))
            return Form(L, [L] {
                (Check<ParticleSystem>(L, 1).*F)(Check<bool>(L, 2));
                return 0;
            });
        // F is compared with the known members only to find the name for the error. Clear is the
        // fallback, so another member passed through Playback would be reported as "Clear" until
        // this chain gets a case for it.
        return NoMatch(L, F == &ParticleSystem::Play ? "Play" : F == &ParticleSystem::Stop ? "Stop" : "Clear");
    }
};

// scalingMode goes through an explicit getter and setter pair and spells out its type for the help
// text, where the plain fields use FieldOf. The EnumWrapperOf specialisation stands above this
// table because C++ requires a specialisation to be declared before the first use that would
// instantiate it.
constexpr MemberDesc kParticleSystemMembers[] = {
    FieldOf<&ParticleSystem::loop>("loop", "a cycle follows the one that ends"),
    FieldOf<&ParticleSystem::duration>("duration", "seconds of one cycle"),
    FieldOf<&ParticleSystem::startDelayMultiplier>("startDelayMultiplier", "seconds before the first cycle of a Play"),
    Property<&MemberField<&ParticleSystem::scalingMode>::get, &MemberField<&ParticleSystem::scalingMode>::set>(
        "scalingMode", kInstance,
                                                         "integer: engine.ParticleScalingMode"),
    FieldOf<&ParticleSystem::simulationSpeed>("simulationSpeed", "simulation time per game time"),
    FieldOf<&ParticleSystem::playOnAwake>("playOnAwake", "plays when it starts"),
    FieldOf<&ParticleSystem::emissionRateOverTime>("emissionRateOverTime", "particles per second of simulation"),
    FieldOf<&ParticleSystem::startLifetime>("startLifetime", "seconds a particle lives"),
    FieldOf<&ParticleSystem::maxParticles>("maxParticles", "most live particles at once"),
    PropertyOf<&ParticleSystem::isPlaying>("isPlaying", ""),
    PropertyOf<&ParticleSystem::isStopped>("isStopped", "not playing and no particle alive"),
    PropertyOf<&ParticleSystem::isEmitting>("isEmitting", ""),
    PropertyOf<&ParticleSystem::particleCount>("particleCount", "live particles"),
    PropertyOf<&ParticleSystem::time>("time", "seconds into the current cycle"),
    Function<&Playback<&ParticleSystem::Play>::fn>(
        "Play", kInstance, "() | (withChildren: boolean): starts a cycle unless one is in progress; children by default"),
    Function<&Playback<&ParticleSystem::Stop>::fn>(
        "Stop", kInstance, "() | (withChildren: boolean): ends emission; live particles finish their lifetime"),
    Function<&Playback<&ParticleSystem::Clear>::fn>("Clear", kInstance,
                                                    "() | (withChildren: boolean): removes every live particle"),
};
}  // namespace

// The three null entries after the base name are the places where Material puts its constructor,
// the constructor's patch slot and its argument text; this class offers scripts no constructor.
const ClassDesc Lua_engine_ParticleSystem::desc = {
    "engine.ParticleSystem", "Lua_engine_ParticleSystem", &typeid(ParticleSystem), "engine.Component", nullptr,
    nullptr, nullptr, kParticleSystemMembers, "emission cycles over game time; particles are only counted"};

// The base class is stated twice, as a C++ type here and as the text "engine.Component" in desc.
// The two have to change together.
void Lua_engine_ParticleSystem::reg(lua_State* L) { RegisterClass<ParticleSystem, engine::Component>(L, desc); }

// ============================================================================ engine.Animator

struct Lua_engine_Animator::Fns {
    // (name, length, loop[, layer]) → hash
    static int AddState(lua_State* L) {
        // The lambda does the work and returns how many values it left on the stack for Lua. Call
        // takes this very function as its template argument, so a copied wrapper must have that
        // name changed too.
        return Call<&Fns::AddState>(L, [L] {
            const int n = lua_gettop(L);
            // The object counts as a value, so 4 to 5 values mean three or four script arguments.
            // The error names the nearer limit: 3 values report 4 as expected, 6 report 5.
            if (n < 4 || n > 5) ThrowArgCount(L, n < 4 ? 4 : 5);
            Animator& a = Check<Animator>(L, 1);
            const std::string name = Check<std::string>(L, 2);
            const float length = Check<float>(L, 3);
            const bool loop = Check<bool>(L, 4);
            // OptionalInt is evaluated before AddState is entered, so every argument has been
            // converted by the time the animator changes. Without a fifth value the state goes to
            // layer 0.
            Push(L, a.AddState(name, length, loop, OptionalInt(L, 5, 0)));
            return 1;
        });
    }
    // (hash[, layer[, normalizedTime]]) → boolean
    static int Play(lua_State* L) {
        return Call<&Fns::Play>(L, [L] {
            const int n = lua_gettop(L);
            // From 2 to 4 values with the object: the hash is required, the layer and the time are
            // optional.
            if (n < 2 || n > 4) ThrowArgCount(L, n < 2 ? 2 : 4);
            Animator& a = Check<Animator>(L, 1);
            const std::int32_t hash = Check<std::int32_t>(L, 2);
            // Arguments are told apart by position alone, so a time can be given only after a
            // layer. Play(hash, -1, 0.5) has 4 values and starts the state at 0.5 in every layer
            // that has it; Play(hash, 0.5) would offer 0.5 as the layer.
            const int layer = OptionalInt(L, 3, -1);
            // kKeepTime stands for "no time given". It is passed instead of 0 because a time of 0
            // is a real request to start from the beginning, while without a time a state already
            // current goes on from where it is.
            const float time = n >= 4 ? Check<float>(L, 4) : Animator::kKeepTime;
            Push(L, a.Play(hash, layer, time));
            return 1;
        });
    }
    // (layer) → hash, loop, length, normalizedTime, speed
    static int GetCurrentStateInfo(lua_State* L) {
        return Call<&Fns::GetCurrentStateInfo>(L, [L] {
            ExpectArgs(L, 2);
            const Animator& a = Check<Animator>(L, 1);
            // The state is taken once into a local value, so the five results below describe the
            // same moment.
            const engine::AnimatorStateInfo info = a.GetCurrentStateInfo(Check<std::int32_t>(L, 2));
            // Scripts receive these by position, so the order of the pushes is part of the
            // interface: a new field belongs at the end, with the returned count and the member
            // text raised to match.
            Push(L, info.shortNameHash);
            Push(L, info.loop);
            Push(L, info.length);
            Push(L, info.normalizedTime);
            Push(L, info.speed);
            return 5;
        });
    }
};

namespace {
using AN = Lua_engine_Animator::Fns;
// AddState, Play and GetCurrentStateInfo are written by hand because they have optional arguments
// or several results; the rest are bound directly from the C++ members. StringToHash is static and
// is called without an animator.
constexpr MemberDesc kAnimatorMembers[] = {
    FieldOf<&Animator::speed>("speed", "game seconds to state seconds; 0 freezes, negative plays backwards"),
    Function<&AN::AddState>("AddState", kInstance,
                            "(name: text, length: number, loop: boolean[, layer: integer]) → integer: the state's "
                            "hash; layer 0 unless given"),
    Method<&Animator::AddLayer>("AddLayer", "→ index: a new empty layer"),
    PropertyOf<&Animator::layerCount>("layerCount", "at least 1"),
    Function<&AN::Play>("Play", kInstance,
                        "(hash: integer[, layer: integer[, normalizedTime: number]]) → boolean: false when no layer "
                        "asked has the state; layer -1 (the default): every layer that has it; without a time, a "
                        "state already current keeps its own"),
    Function<&AN::GetCurrentStateInfo>("GetCurrentStateInfo", kInstance,
                                       "(layer: integer) → hash: integer, loop: boolean, length, normalizedTime, "
                                       "speed: number"),
    Static<&Animator::StringToHash>("StringToHash", "name → hash"),
};
}  // namespace

const ClassDesc Lua_engine_Animator::desc = {
    "engine.Animator", "Lua_engine_Animator", &typeid(Animator), "engine.Component", nullptr, nullptr, nullptr,
    kAnimatorMembers, "layers of named states played over game time × speed"};

void Lua_engine_Animator::reg(lua_State* L) { RegisterClass<Animator, engine::Component>(L, desc); }

// ============================================================================ engine.Camera

namespace {
// Camera::Main takes the engine as a parameter. Supplying it here leaves a function without
// parameters, which is what lets scripts call Main with no arguments.
Camera* MainCamera() { return Camera::Main(engine::Engine::Get()); }

// fieldOfView matters for a perspective view and orthographicSize for an orthographic one, with
// the orthographic flag choosing between them. The size is half the height: 5 shows 10 world units
// from bottom to top, and 20 across at an aspect of 2.
constexpr MemberDesc kCameraMembers[] = {
    FieldOf<&Camera::fieldOfView>("fieldOfView", "the vertical angle of view in degrees (perspective)"),
    FieldOf<&Camera::nearClip>("nearClip", ""),
    FieldOf<&Camera::farClip>("farClip", ""),
    FieldOf<&Camera::orthographic>("orthographic", "true: orthographic, false: perspective"),
    FieldOf<&Camera::orthographicSize>("orthographicSize", "half the view's height, world units"),
    FieldOf<&Camera::isMain>("isMain", "a candidate for Main"),
    Method<&Camera::WorldToScreenPoint>(
        "WorldToScreenPoint", "x, y, z → x, y, z: pixels from the bottom-left corner, z the distance in front"),
    PropertyOf<&Camera::aspect>("aspect", "screen width over height"),
    Static<&MainCamera>("Main", "→ camera: the first enabled, active camera with isMain set"),
};
}  // namespace

const ClassDesc Lua_engine_Camera::desc = {
    "engine.Camera", "Lua_engine_Camera", &typeid(Camera), "engine.Component", nullptr, nullptr, nullptr,
    kCameraMembers, "projects world points onto the screen (nothing is drawn)"};

void Lua_engine_Camera::reg(lua_State* L) { RegisterClass<Camera, engine::Component>(L, desc); }

// ============================================================================ engine.CanvasScaler

namespace {
using ScalerResolution = VectorMember<&CanvasScaler::referenceResolution>;
// Width and height are read and written as a pair. For a reference of 800 × 600 on a 1600 × 900
// screen, a match of 0 gives a scale factor of 1600 / 800 = 2, and a match of 1 gives 900 / 600 =
// 1.5.
constexpr MemberDesc kCanvasScalerMembers[] = {
    Function<&ScalerResolution::Get>("GetReferenceResolution", kInstance, "() → width, height: the layout's design size"),
    Function<&ScalerResolution::Set>("SetReferenceResolution", kInstance, "(width, height)"),
    FieldOf<&CanvasScaler::matchWidthOrHeight>("matchWidthOrHeight", "0: the width fills the screen, 1: the height"),
    PropertyOf<&CanvasScaler::scaleFactor>("scaleFactor", "screen pixels per layout unit"),
};
}  // namespace

const ClassDesc Lua_engine_CanvasScaler::desc = {
    "engine.CanvasScaler", "Lua_engine_CanvasScaler", &typeid(CanvasScaler), "engine.Component", nullptr, nullptr,
    nullptr, kCanvasScalerMembers, "fits a layout root's reference resolution to the screen"};

void Lua_engine_CanvasScaler::reg(lua_State* L) { RegisterClass<CanvasScaler, engine::Component>(L, desc); }

// ============================================================================ engine.RectNode

struct Lua_engine_RectNode::Fns {
    // The corner is measured from the pivot, so x and y are usually negative: a node of 100 × 40
    // with its pivot at (0.5, 0.5) returns -50, -20, 100, 40.
    static int GetRect(lua_State* L) {
        return Call<&Fns::GetRect>(L, [L] {
            ExpectArgs(L, 1);
            const engine::Rect r = Check<RectNode>(L, 1).rect();
            Push(L, r.x);
            Push(L, r.y);
            Push(L, r.width);
            Push(L, r.height);
            return 4;
        });
    }
    static int SetSizeWithCurrentAnchors(lua_State* L) {
        return Call<&Fns::SetSizeWithCurrentAnchors>(L, [L] {
            ExpectArgs(L, 3);
            RectNode& node = Check<RectNode>(L, 1);
            // The integer is checked against the enumeration's description before the cast, since
            // a cast alone would accept any number as an Axis.
            const auto axis = static_cast<engine::Axis>(CheckEnumValue(L, 2, Lua_engine_RectAxis::desc));
            // The size asked for is the final one, and sizeDelta takes up the difference from the
            // anchors' span. With anchors at 0.25 and 0.75 of a parent 400 wide the span is 200,
            // so a size of 300 leaves a sizeDelta of 100.
            node.SetSizeWithCurrentAnchors(axis, Check<float>(L, 3));
            return 0;
        });
    }
};

namespace {
using RN = Lua_engine_RectNode::Fns;
using NodeAnchorMin = VectorMember<&RectNode::anchorMin>;
using NodeAnchorMax = VectorMember<&RectNode::anchorMax>;
using NodePosition = VectorMember<&RectNode::anchoredPosition>;
using NodeSizeDelta = VectorMember<&RectNode::sizeDelta>;
using NodePivot = VectorMember<&RectNode::pivot>;
// The vectors are Get and Set functions rather than properties because a Lua field access yields a
// single value, while a function can return both components. Each setter likewise takes both, so
// changing one component means reading the pair first.
constexpr MemberDesc kRectNodeMembers[] = {
    Function<&NodeAnchorMin::Get>("GetAnchorMin", kInstance, "() → x, y: fractions of the parent's size"),
    Function<&NodeAnchorMin::Set>("SetAnchorMin", kInstance, "(x, y)"),
    Function<&NodeAnchorMax::Get>("GetAnchorMax", kInstance, "() → x, y: fractions of the parent's size"),
    Function<&NodeAnchorMax::Set>("SetAnchorMax", kInstance, "(x, y)"),
    Function<&NodePosition::Get>("GetAnchoredPosition", kInstance, "() → x, y: the pivot's offset from the anchors"),
    Function<&NodePosition::Set>("SetAnchoredPosition", kInstance, "(x, y)"),
    Function<&NodeSizeDelta::Get>("GetSizeDelta", kInstance, "() → width, height: beyond the anchors' span"),
    Function<&NodeSizeDelta::Set>("SetSizeDelta", kInstance, "(width, height)"),
    Function<&NodePivot::Get>("GetPivot", kInstance, "() → x, y: fractions of the node's own size"),
    Function<&NodePivot::Set>("SetPivot", kInstance, "(x, y)"),
    Function<&RN::GetRect>("GetRect", kInstance,
                           "() → x, y, width, height: the lower-left corner relative to the pivot, and the size"),
    Function<&RN::SetSizeWithCurrentAnchors>("SetSizeWithCurrentAnchors", kInstance,
                                             "(axis: engine.RectAxis, size: number): sets sizeDelta on that axis"),
};
}  // namespace

const ClassDesc Lua_engine_RectNode::desc = {
    "engine.RectNode", "Lua_engine_RectNode", &typeid(RectNode), "engine.Component", nullptr, nullptr, nullptr,
    kRectNodeMembers, "a rectangle of the screen layout, sized through anchors from its parent's"};

void Lua_engine_RectNode::reg(lua_State* L) { RegisterClass<RectNode, engine::Component>(L, desc); }

// ============================================================================ engine.Material

namespace {
// GetFloat answers 0 for a missing property, so only HasProperty tells a stored 0 from an absent
// one. SetFloat adds what it does not find, so a misspelt name creates a new property instead of
// failing.
constexpr MemberDesc kMaterialMembers[] = {
    PropertyOf<&Material::name, &Material::SetName>("name", ""),
    Method<&Material::HasProperty>("HasProperty", "property"),
    Method<&Material::GetFloat>("GetFloat", "property: 0 when the material does not have it"),
    Method<&Material::SetFloat>("SetFloat", "property, value: added when missing"),
};
}  // namespace

// Scripts can construct this class from a name. The same Constructor instantiation is named twice,
// once as the function to call and once for its patch slot; if the constructor's parameters
// change, both and the argument text must follow.
const ClassDesc Lua_engine_Material::desc = {
    "engine.Material", "Lua_engine_Material", &typeid(Material), nullptr, &Constructor<Material, std::string>::fn,
    &PatchSlotOf<&Constructor<Material, std::string>::fn>, "(name: text)", kMaterialMembers,
    "a name and float properties, shared by everything that holds it"};

// No base type is given here, in agreement with the null base name in desc: a material is not a
// component.
void Lua_engine_Material::reg(lua_State* L) { RegisterClass<Material>(L, desc); }

// ============================================================================ engine.RenderSettings

struct RenderSettingsStatics {};

struct Lua_engine_RenderSettings::Fns {
    // A static property's getter is still called with one value, which it does not read. The
    // setter below finds the new material at index 2 for the same reason.
    static int get_skybox(lua_State* L) {
        return Call<&Fns::get_skybox>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, engine::Engine::Get().skyMaterial());
            return 1;
        });
    }
    static int set_skybox(lua_State* L) {
        return Call<&Fns::set_skybox>(L, [L] {
            ExpectArgs(L, 2);
            // The material is fetched as a shared_ptr, not as a reference like the components
            // above, so that ownership can be shared between the script and the engine.
            engine::Engine::Get().SetSkyMaterial(Check<std::shared_ptr<Material>>(L, 2));
            return 0;
        });
    }
};

namespace {
using RS = Lua_engine_RenderSettings::Fns;
// A scene load drops the sky, so a script that wants its own has to set it again after each load.
constexpr MemberDesc kRenderSettingsMembers[] = {
    Property<&RS::get_skybox, &RS::set_skybox>(
        "skybox", kStatic, "engine.Material or nil: the scene's sky, shared; a scene load drops it"),
};
}  // namespace

// RenderSettingsStatics is an empty type with no instances behind it. It gives this purely static
// class a typeid and a registration type of its own, so it must not be shared with another
// wrapper.
const ClassDesc Lua_engine_RenderSettings::desc = {
    "engine.RenderSettings", "Lua_engine_RenderSettings", &typeid(RenderSettingsStatics), nullptr, nullptr,
    nullptr, nullptr, kRenderSettingsMembers, "the scene's rendering state"};

void Lua_engine_RenderSettings::reg(lua_State* L) { RegisterClass<RenderSettingsStatics>(L, desc); }

// ============================================================================ engine.CameraShake

struct CameraShakeStatics {};

struct Lua_engine_CameraShake::Fns {
    static int get_requestCount(lua_State* L) {
        return Call<&Fns::get_requestCount>(L, [L] {
            ExpectArgs(L, 1);
            // The size is an unsigned type, so it is cast to Lua's signed integer before the push.
            Push(L, static_cast<lua_Integer>(engine::Engine::Get().cameraShake().requests().size()));
            return 1;
        });
    }
    // Indices start at 0, unlike Lua's own sequences, so a full walk runs from 0 to requestCount -
    // 1. An index is a position, not a lasting identity: once 1024 shakes are held, the next one
    // pushes out the oldest and every remaining shake moves down by one.
    static int GetRequest_s(lua_State* L) {
        return Call<&Fns::GetRequest_s>(L, [L] {
            ExpectArgs(L, 1);
            const auto& requests = engine::Engine::Get().cameraShake().requests();
            // Read as a signed 64-bit number so that a negative index arrives as such and appears
            // unchanged in the error text.
            const std::int64_t i = Check<std::int64_t>(L, 1);
            // The sign is tested first, so the cast to unsigned only meets values it can
            // represent. With 3 shakes recorded, 0 to 2 pass and 3 is refused; with none recorded
            // even 0 is refused.
            if (i < 0 || static_cast<std::uint64_t>(i) >= requests.size())
                luart::detail::ThrowArg(L, 1, "request " + std::to_string(i) + " out of range (" +
                                                  std::to_string(requests.size()) + " recorded)");
            const engine::ShakeRequest& r = requests[static_cast<std::size_t>(i)];
            Push(L, static_cast<std::int32_t>(r.numberOfShakes));
            // The loop goes over pointers, which avoids copying the vectors, and their order fixes
            // the results: three position components, then three rotation components.
            for (const glm::vec3* v : {&r.positionAmplitude, &r.rotationAmplitude}) {
                Push(L, v->x);
                Push(L, v->y);
                Push(L, v->z);
            }
            Push(L, r.distance);
            Push(L, r.speed);
            Push(L, r.decay);
            Push(L, r.uiShakeFactor);
            Push(L, r.multiplyByTimeScale);
            // One count, 2 × 3 amplitude components, four numbers and the boolean make 12. This
            // has to match the pushes above, because Lua takes that many values from the top of
            // the stack.
            return 12;
        });
    }
    static int Clear_s(lua_State* L) {
        return Call<&Fns::Clear_s>(L, [L] {
            // A static function gets no object, so the expected count is 0. It is called with a
            // dot; a colon call would pass the class table as an argument.
            ExpectArgs(L, 0);
            engine::Engine::Get().cameraShake().ClearRequests();
            return 0;
        });
    }
};

namespace {
using CS = Lua_engine_CameraShake::Fns;
// The null setter makes requestCount read-only. The count drops only through Clear, and it stops
// growing at 1024, so it cannot serve as a total of the shakes ever asked for.
constexpr MemberDesc kCameraShakeMembers[] = {
    Property<&CS::get_requestCount, nullptr>("requestCount", kStatic, "integer: shakes recorded (the latest 1024)"),
    Function<&CS::GetRequest_s>("GetRequest", kStatic,
                                "(index: integer from 0, oldest first) → numberOfShakes, px, py, pz: position "
                                "amplitude, rx, ry, rz: rotation amplitude (degrees), distance, speed, decay, "
                                "uiShakeFactor, multiplyByTimeScale: boolean"),
    Function<&CS::Clear_s>("Clear", kStatic, "(): forgets every recorded shake"),
};
}  // namespace

// CameraShakeStatics plays the same part as RenderSettingsStatics: a distinct empty type to
// register under, while the data itself stays in the engine's recorder.
const ClassDesc Lua_engine_CameraShake::desc = {
    "engine.CameraShake", "Lua_engine_CameraShake", &typeid(CameraShakeStatics), nullptr, nullptr, nullptr,
    nullptr, kCameraShakeMembers, "the shakes asked of the cameras, in order (the cameras are not moved)"};

void Lua_engine_CameraShake::reg(lua_State* L) { RegisterClass<CameraShakeStatics>(L, desc); }

// ============================================================================ engine.Screen

struct ScreenStatics {};

namespace {
// These free functions turn members of the engine instance into functions without parameters that
// StaticPropertyOf can bind. The engine is asked at each access, so no size is kept here that
// could go stale.
std::int32_t ScreenWidth() { return engine::Engine::Get().screenWidth(); }
std::int32_t ScreenHeight() { return engine::Engine::Get().screenHeight(); }

// Only getters are given, so scripts can read the size but not assign it.
constexpr MemberDesc kScreenMembers[] = {
    StaticPropertyOf<&ScreenWidth>("width", "pixels"),
    StaticPropertyOf<&ScreenHeight>("height", "pixels"),
};
}  // namespace

const ClassDesc Lua_engine_Screen::desc = {
    "engine.Screen", "Lua_engine_Screen", &typeid(ScreenStatics), nullptr, nullptr, nullptr, nullptr,
    kScreenMembers, "the engine's screen"};

// Registered under its own empty type and without a base, like the other static classes.
void Lua_engine_Screen::reg(lua_State* L) { RegisterClass<ScreenStatics>(L, desc); }

}  // namespace qor::binding
