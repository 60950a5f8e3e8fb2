// Prefabs: the checked reading of descriptions, the component readers and instantiation.
#include "platform/engine/prefab/Prefab.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "platform/engine/physics/Physics.h"
#include "platform/engine/scene/Animator.h"
#include "platform/engine/scene/Camera.h"
#include "platform/engine/scene/ComponentTypes.h"
#include "platform/engine/scene/Engine_private.h"
#include "platform/engine/scene/ParticleSystem.h"
#include "platform/engine/scene/RectNode.h"
#include "platform/engine/scene/Transform.h"

namespace qor::engine {

using Kind = json::Value::Kind;

namespace {

// An empty key stands for the object itself, an empty path for the root: "children[2]" with "name"
// gives "children[2].name", while the root's own "name" stays "name".
std::string Join(const std::string& path, std::string_view key) {
    if (key.empty()) return path;
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string Indexed(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

[[noreturn]] void Throw(std::string_view asset, const std::string& path, std::string_view message) {
    if (path.empty()) throw PrefabError(fmt::format("prefab \"{}\": {}", asset, message));
    throw PrefabError(fmt::format("prefab \"{}\": {}: {}", asset, path, message));
}

std::string Got(std::string_view expected, Kind got) {
    return fmt::format("expected {}, got {}", expected, json::Value::KindName(got));
}

// An infinite limit counts as no limit, so min 0 with max kInf reads "expected a number of at
// least 0". With both ends open the one thing left to refuse is a value that is not finite.
std::string Bounds(std::string_view what, float min, float max) {
    if (min == -PrefabObject::kInf && max == PrefabObject::kInf) return fmt::format("expected a finite {}", what);
    if (max == PrefabObject::kInf) return fmt::format("expected a {} of at least {}", what, min);
    if (min == -PrefabObject::kInf) return fmt::format("expected a {} of at most {}", what, max);
    return fmt::format("expected a {} from {} to {}", what, min, max);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// PrefabObject

PrefabObject::PrefabObject(std::string_view asset, std::string path, const json::Value& value)
    : asset_(asset), path_(std::move(path)) {
    // Duplicates are refused up front because Take stops at the first match: a second "name" would
    // otherwise stay unread and be reported as an unknown member, which misleads.
    if (value.kind() != Kind::Object) Throw(asset_, path_, Got("an object", value.kind()));
    value.forEachMember([&](std::string_view key, const json::Value& v) { members_.push_back({key, v}); });
    std::unordered_set<std::string_view> seen;
    seen.reserve(members_.size());
    for (const Member& m : members_)
        if (!seen.insert(m.key).second) Throw(asset_, PathOf(m.key), "member given more than once");
}

// Does not mark the member as read. A key that is tested with Has but not taken still fails in
// CheckAllRead.
bool PrefabObject::Has(std::string_view key) const noexcept {
    return std::any_of(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; });
}

std::vector<std::string_view> PrefabObject::keys() const {
    std::vector<std::string_view> out;
    out.reserve(members_.size());
    for (const Member& m : members_) out.push_back(m.key);
    return out;
}

std::string PrefabObject::PathOf(std::string_view key) const { return Join(path_, key); }

// Ends in Throw, so it does not return. The readers rely on this: the line after a failed check
// runs only with a value that passed. An empty key puts the blame on the object itself.
void PrefabObject::Fail(std::string_view key, std::string_view message) const { Throw(asset_, PathOf(key), message); }

// Marks the member as read, which is what CheckAllRead goes by, and gives null when it is absent.
// The pointer leads into members_, so it must not outlive this PrefabObject.
const json::Value* PrefabObject::Take(std::string_view key) {
    for (Member& m : members_) {
        if (m.key != key) continue;
        m.read = true;
        return &m.value;
    }
    return nullptr;
}

// Turns a misspelt or unsupported member into an error instead of ignoring it. It has to run after
// the last read of the object, since whatever nobody has taken by then counts as unknown.
void PrefabObject::CheckAllRead() const {
    for (const Member& m : members_)
        if (!m.read) Fail(m.key, "unknown member");
}

// Accepts the three number kinds and narrows them to float. The limits are compared after the
// rounding to float, so 1.00000001 passes a maximum of 1, and 16777217 comes out as 16777216.
float PrefabObject::Number(const json::Value& v, const std::string& path, float min, float max) const {
    double x = 0;
    switch (v.kind()) {
        case Kind::Int64: x = static_cast<double>(v.asInt64()); break;
        case Kind::Uint64: x = static_cast<double>(v.asUint64()); break;
        case Kind::Double: x = v.asDouble(); break;
        default: Throw(asset_, path, Got("a number", v.kind()));
    }
    // Beyond float's range the cast gives infinity (the largest doubles would be undefined).
    const float f = std::abs(x) > std::numeric_limits<float>::max() ? kInf : static_cast<float>(x);
    if (!std::isfinite(f) || f < min || f > max) Throw(asset_, path, Bounds("number", min, max));
    return f;
}

std::optional<bool> PrefabObject::Bool(std::string_view key) {
    const json::Value* v = Take(key);
    if (!v) return std::nullopt;
    if (v->kind() != Kind::Bool) Fail(key, Got("a boolean", v->kind()));
    return v->asBool();
}

// Gives nothing when the member is absent and throws when it is wrong. The comparison is done in
// 64 bits before the narrowing, so a value such as 4294967296 is refused rather than wrapped to 0.
// A number of kind Double is refused too, even a whole one.
std::optional<int> PrefabObject::Int(std::string_view key, int min, int max) {
    const json::Value* v = Take(key);
    if (!v) return std::nullopt;
    const auto outOfRange = [&] { Fail(key, fmt::format("expected an integer from {} to {}", min, max)); };
    if (v->kind() == Kind::Int64) {
        const std::int64_t x = v->asInt64();
        if (x < min || x > max) outOfRange();
        return static_cast<int>(x);
    }
    if (v->kind() == Kind::Uint64) outOfRange();  // above every int64
    Fail(key, Got("an integer", v->kind()));
}

std::optional<float> PrefabObject::Float(std::string_view key, float min, float max) {
    const json::Value* v = Take(key);
    if (!v) return std::nullopt;
    return Number(*v, PathOf(key), min, max);
}

std::optional<std::string> PrefabObject::String(std::string_view key) {
    const json::Value* v = Take(key);
    if (!v) return std::nullopt;
    if (v->kind() != Kind::String) Fail(key, Got("a string", v->kind()));
    return std::string(v->asString());
}

// Reads an array of exactly N numbers. Errors in one element carry its index, as in "size[1]",
// while a wrong count is blamed on the whole member.
template <int N>
std::optional<glm::vec<N, float>> PrefabObject::Vec(std::string_view key, float min, float max) {
    const json::Value* v = Take(key);
    if (!v) return std::nullopt;
    const std::string expected = fmt::format("expected an array of {} numbers", N);
    if (v->kind() != Kind::Array) Fail(key, expected);
    const std::string path = PathOf(key);
    glm::vec<N, float> out(0.0f);
    int n = 0;
    v->forEachElement([&](const json::Value& e) {
        // Must come before the write: with N = 3 a fourth element arrives while n is 3, and out[3]
        // would lie past the vector's end.
        if (n == N) Fail(key, expected);
        out[n] = Number(e, Indexed(path, static_cast<std::size_t>(n)), min, max);
        ++n;
    });
    if (n != N) Fail(key, expected);
    return out;
}

std::optional<glm::vec2> PrefabObject::Vec2(std::string_view key, float min, float max) {
    return Vec<2>(key, min, max);
}
std::optional<glm::vec3> PrefabObject::Vec3(std::string_view key, float min, float max) {
    return Vec<3>(key, min, max);
}
std::optional<glm::vec4> PrefabObject::Vec4(std::string_view key, float min, float max) {
    return Vec<4>(key, min, max);
}

std::optional<std::vector<float>> PrefabObject::Floats(std::string_view key, std::size_t maxCount, float min,
                                                       float max) {
    const json::Value* v = Take(key);
    if (!v) return std::nullopt;
    if (v->kind() != Kind::Array) Fail(key, Got("an array", v->kind()));
    const std::string path = PathOf(key);
    std::vector<float> out;
    v->forEachElement([&](const json::Value& e) {
        // Tested before the element is added, so exactly maxCount elements pass and the next one
        // fails without the list growing further.
        if (out.size() == maxCount) Fail(key, fmt::format("expected at most {} elements", maxCount));
        out.push_back(Number(e, Indexed(path, out.size()), min, max));
    });
    return out;
}

std::optional<std::vector<std::string>> PrefabObject::Strings(std::string_view key, std::size_t maxCount) {
    const json::Value* v = Take(key);
    if (!v) return std::nullopt;
    if (v->kind() != Kind::Array) Fail(key, Got("an array", v->kind()));
    const std::string path = PathOf(key);
    std::vector<std::string> out;
    v->forEachElement([&](const json::Value& e) {
        if (out.size() == maxCount) Fail(key, fmt::format("expected at most {} elements", maxCount));
        if (e.kind() != Kind::String) Throw(asset_, Indexed(path, out.size()), Got("a string", e.kind()));
        out.emplace_back(e.asString());
    });
    return out;
}

// Hands the nested object to `read` and then checks that all its members were taken, so a callback
// need not call CheckAllRead itself. The PrefabObject lives only for this call; `read` must not
// keep a reference to it.
bool PrefabObject::Object(std::string_view key, const std::function<void(PrefabObject&)>& read) {
    const json::Value* v = Take(key);
    if (!v) return false;
    PrefabObject nested(asset_, PathOf(key), *v);
    read(nested);
    nested.CheckAllRead();
    return true;
}

// Like Object, for each element of an array in order. Every element has its own set of read marks,
// so an unknown member is reported with its index, for example "components[1].colour".
bool PrefabObject::Objects(std::string_view key, std::size_t maxCount,
                           const std::function<void(std::size_t, PrefabObject&)>& read) {
    const json::Value* v = Take(key);
    if (!v) return false;
    if (v->kind() != Kind::Array) Fail(key, Got("an array", v->kind()));
    const std::string path = PathOf(key);
    std::size_t i = 0;
    v->forEachElement([&](const json::Value& e) {
        if (i == maxCount) Fail(key, fmt::format("expected at most {} elements", maxCount));
        PrefabObject element(asset_, Indexed(path, i), e);
        read(i, element);
        element.CheckAllRead();
        ++i;
    });
    return true;
}

// ---------------------------------------------------------------------------------------------
// Component readers

namespace {

// Leaves the component's own default in place when the description gave no value. Both arguments
// must have the same T, which is why settings read as integers for enum fields are cast by hand in
// the readers below.
template <class T>
void Set(T& field, const std::optional<T>& value) {
    if (value) field = *value;
}

template <class T>
void AddWithDefaults(SceneObject& o) {
    o.Add<T>();
}

// What adds a T: `apply` when the description gives any of the settings, else a plain add, a
// function the PrefabApply holds in place (no block of its own to reach at each instance).
template <class T, class Apply, class... Settings>
PrefabApply Adding(Apply apply, const Settings&... settings) {
    // A setting counts as given even if it equals the default. Each reader must pass here every
    // optional its `apply` uses: one left out of the list would be silently dropped whenever it is
    // the only setting in the description.
    if ((settings.has_value() || ...)) return apply;
    return &AddWithDefaults<T>;
}

// The pattern of the readers here: settings are read and checked once, while parsing, and the
// returned function holds them by value. It can therefore run for every instance, long after the
// JSON document is gone.
PrefabApply ReadBoxCollider(PrefabObject& s) {
    const auto trigger = s.Bool("isTrigger");
    const auto center = s.Vec3("center");
    const auto size = s.Vec3("size", 0.0f);
    return Adding<BoxCollider>(
        [=](SceneObject& o) {
            auto& c = o.Add<BoxCollider>();
            Set(c.isTrigger, trigger);
            Set(c.center, center);
            Set(c.size, size);
        },
        trigger, center, size);
}

PrefabApply ReadCapsuleCollider(PrefabObject& s) {
    const auto trigger = s.Bool("isTrigger");
    const auto center = s.Vec3("center");
    const auto radius = s.Float("radius", 0.0f);
    const auto height = s.Float("height", 0.0f);
    const auto direction = s.Int("direction", 0, 2);
    return Adding<CapsuleCollider>(
        [=](SceneObject& o) {
            auto& c = o.Add<CapsuleCollider>();
            Set(c.isTrigger, trigger);
            Set(c.center, center);
            Set(c.radius, radius);
            Set(c.height, height);
            Set(c.direction, direction);
        },
        trigger, center, radius, height, direction);
}

PrefabApply ReadRigidBody(PrefabObject& s) {
    const auto mass = s.Float("mass");
    // Zero has to be refused separately because Float's limits are inclusive. Testing the float
    // also catches a tiny number such as 1e-50, which has become 0 in the conversion.
    if (mass && !(*mass > 0)) s.Fail("mass", "expected a positive number");
    const auto kinematic = s.Bool("isKinematic");
    const auto gravity = s.Bool("useGravity");
    const auto angularDrag = s.Float("angularDrag", 0.0f);
    const auto mode = s.Int("collisionDetectionMode", 0, 3);
    const auto constraints = s.Int("constraints", 0, RigidBodyConstraints::FreezeAll);
    // The range alone lets through numbers with bits that are no constraint: 1 lies between 0 and
    // FreezeAll, yet its bit is not in the mask.
    if (constraints && (*constraints & ~RigidBodyConstraints::FreezeAll))
        s.Fail("constraints", fmt::format("expected a sum of RigidBodyConstraints bits (an even number from 0 to {})",
                                          RigidBodyConstraints::FreezeAll));
    const auto velocity = s.Vec3("velocity");
    return Adding<RigidBody>(
        [=](SceneObject& o) {
            auto& b = o.Add<RigidBody>();
            Set(b.mass, mass);
            Set(b.isKinematic, kinematic);
            Set(b.useGravity, gravity);
            Set(b.angularDrag, angularDrag);
            if (mode) b.collisionDetectionMode = static_cast<CollisionDetectionMode>(*mode);
            Set(b.constraints, constraints);
            Set(b.velocity, velocity);
        },
        mass, kinematic, gravity, angularDrag, mode, constraints, velocity);
}

PrefabApply ReadParticleSystem(PrefabObject& s) {
    const auto loop = s.Bool("loop");
    const auto duration = s.Float("duration", ParticleSystem::kMinDuration);
    const auto startDelay = s.Float("startDelayMultiplier", 0.0f);
    const auto scalingMode = s.Int("scalingMode", 0, 2);
    const auto simulationSpeed = s.Float("simulationSpeed", 0.0f);
    const auto playOnAwake = s.Bool("playOnAwake");
    const auto rate = s.Float("emissionRateOverTime", 0.0f);
    const auto lifetime = s.Float("startLifetime", 0.0f);
    const auto maxParticles = s.Int("maxParticles", 0);
    return Adding<ParticleSystem>(
        [=](SceneObject& o) {
            auto& ps = o.Add<ParticleSystem>();
            Set(ps.loop, loop);
            Set(ps.duration, duration);
            Set(ps.startDelayMultiplier, startDelay);
            // The integer was held to 0 to 2 when it was read, so no other number reaches the
            // cast.
            if (scalingMode) ps.scalingMode = static_cast<ParticleScalingMode>(*scalingMode);
            Set(ps.simulationSpeed, simulationSpeed);
            Set(ps.playOnAwake, playOnAwake);
            Set(ps.emissionRateOverTime, rate);
            Set(ps.startLifetime, lifetime);
            Set(ps.maxParticles, maxParticles);
        },
        loop, duration, startDelay, scalingMode, simulationSpeed, playOnAwake, rate, lifetime, maxParticles);
}

constexpr int kMaxAnimatorLayers = 32;
constexpr std::size_t kMaxAnimatorStates = 1024;

// Builds the list of states while parsing and replays it on each new Animator. Name and length are
// required for a state; layer falls back to 0 and loop to false.
PrefabApply ReadAnimator(PrefabObject& s) {
    struct StateSpec {
        std::string name;
        float length;
        bool loop;
        int layer;
    };
    const auto speed = s.Float("speed");
    std::vector<StateSpec> states;
    s.Objects("states", kMaxAnimatorStates, [&](std::size_t, PrefabObject& st) {
        auto name = st.String("name");
        if (!name) st.Fail("name", "required member missing");
        const auto length = st.Float("length", 0.0f);
        if (!length) st.Fail("length", "required member missing");
        const int layer = st.Int("layer", 0, kMaxAnimatorLayers - 1).value_or(0);
        // A name may occur again on another layer, but not on the same one. The plain search
        // compares each new state with all earlier ones, which the limit of 1024 states keeps to
        // about half a million comparisons.
        for (const StateSpec& other : states)
            if (other.layer == layer && other.name == *name)
                st.Fail("name", fmt::format("layer {} has a state \"{}\" already", layer, *name));
        states.push_back({std::move(*name), *length, st.Bool("loop").value_or(false), layer});
    });
    // Adding takes optionals only, and the states are a vector, so the choice of the plain add is
    // made by hand here.
    if (!speed && states.empty()) return &AddWithDefaults<Animator>;
    return [=](SceneObject& o) {
        auto& a = o.Add<Animator>();
        Set(a.speed, speed);
        for (const StateSpec& st : states) {
            while (a.layerCount() <= st.layer) a.AddLayer();
            a.AddState(st.name, st.length, st.loop, st.layer);
        }
    };
}

PrefabApply ReadCamera(PrefabObject& s) {
    const auto fieldOfView = s.Float("fieldOfView", 0.01f, 179.0f);
    const auto nearClip = s.Float("nearClip", 0.0f);
    const auto farClip = s.Float("farClip", 0.0f);
    const auto orthographic = s.Bool("orthographic");
    const auto orthographicSize = s.Float("orthographicSize", 0.0f);
    const auto isMain = s.Bool("isMain");
    return Adding<Camera>(
        [=](SceneObject& o) {
            auto& c = o.Add<Camera>();
            Set(c.fieldOfView, fieldOfView);
            Set(c.nearClip, nearClip);
            Set(c.farClip, farClip);
            Set(c.orthographic, orthographic);
            Set(c.orthographicSize, orthographicSize);
            Set(c.isMain, isMain);
        },
        fieldOfView, nearClip, farClip, orthographic, orthographicSize, isMain);
}

PrefabApply ReadCanvasScaler(PrefabObject& s) {
    // The minimum of 1 applies to each component, so neither side of the resolution can be zero.
    const auto resolution = s.Vec2("referenceResolution", 1.0f);
    const auto match = s.Float("matchWidthOrHeight", 0.0f, 1.0f);
    return Adding<CanvasScaler>(
        [=](SceneObject& o) {
            auto& c = o.Add<CanvasScaler>();
            Set(c.referenceResolution, resolution);
            Set(c.matchWidthOrHeight, match);
        },
        resolution, match);
}

PrefabApply ReadRectNode(PrefabObject& s) {
    const auto anchorMin = s.Vec2("anchorMin", 0.0f, 1.0f);
    const auto anchorMax = s.Vec2("anchorMax", 0.0f, 1.0f);
    const auto anchoredPosition = s.Vec2("anchoredPosition");
    const auto sizeDelta = s.Vec2("sizeDelta");
    const auto pivot = s.Vec2("pivot");
    return Adding<RectNode>(
        [=](SceneObject& o) {
            auto& n = o.Add<RectNode>();
            Set(n.anchorMin, anchorMin);
            Set(n.anchorMax, anchorMax);
            Set(n.anchoredPosition, anchoredPosition);
            Set(n.sizeDelta, sizeDelta);
            Set(n.pivot, pivot);
        },
        anchorMin, anchorMax, anchoredPosition, sizeDelta, pivot);
}

// A local static is built at the first call, so Register works even from the initialisers of other
// globals. The transparent std::less<> lets find take a string_view without making a string.
std::map<std::string, PrefabReader, std::less<>>& Readers() {
    static std::map<std::string, PrefabReader, std::less<>> readers{
        {"BoxCollider", ReadBoxCollider},
        {"CapsuleCollider", ReadCapsuleCollider},
        {"RigidBody", ReadRigidBody},
        {"ParticleSystem", ReadParticleSystem},
        {"Animator", ReadAnimator},
        {"Camera", ReadCamera},
        {"CanvasScaler", ReadCanvasScaler},
        {"RectNode", ReadRectNode},
    };
    return readers;
}

}  // namespace

// A name that is already there gets the new reader, the built-in ones included. Prefabs parsed
// earlier keep what the old reader gave them, as they hold the finished functions and not the
// names.
void PrefabComponents::Register(std::string name, PrefabReader reader) {
    Readers().insert_or_assign(std::move(name), std::move(reader));
}

// Gives false when no such reader was registered. Afterwards parsing looks for the name among
// ComponentTypes, where a component is made without settings.
bool PrefabComponents::Unregister(std::string_view name) {
    auto& readers = Readers();
    const auto it = readers.find(name);
    if (it == readers.end()) return false;
    readers.erase(it);
    return true;
}

bool PrefabComponents::Has(std::string_view name) { return Readers().find(name) != Readers().end(); }

// ---------------------------------------------------------------------------------------------
// Parsing

struct PrefabParser {
    Prefab::Data& data;
    // Counts over the whole tree, whereas the limit given to Objects below covers a single
    // object's list.
    std::size_t components = 0;

    // Reads one object and, by recursion, those below it into the flat lists of `data`. Nodes are
    // stored parent first: a root with children A and B, where A has a child C, gives root 0, A 1,
    // C 2, B 3, with parents -1, 0, 1 and 0. Instantiate depends on this order. The root has depth
    // 1.
    void ReadObject(PrefabObject& o, int depth, std::ptrdiff_t parent) {
        if (depth > Prefab::kMaxDepth)
            o.Fail({}, fmt::format("objects nest deeper than {} levels", Prefab::kMaxDepth));
        if (data.nodes.size() == Prefab::kMaxObjects)
            o.Fail({}, fmt::format("more than {} objects", Prefab::kMaxObjects));
        // The slot is taken here and filled further down. It is remembered by index because the
        // recursion grows the vector, which may move its elements and would leave a reference
        // dangling.
        const std::ptrdiff_t index = static_cast<std::ptrdiff_t>(data.nodes.size());
        data.nodes.emplace_back();
        Prefab::Node node;
        node.parent = parent;

        const auto name = o.String("name");
        if (!name) o.Fail("name", "required member missing");
        if (name->empty()) o.Fail("name", "expected a non-empty string");
        node.name = *name;
        Set(node.active, o.Bool("active"));
        ReadLayer(o, node);
        if (const auto position = o.Vec3("position")) {
            node.position = *position;
            node.posed |= Prefab::Node::kPosition;
        }
        // Both would write node.rotation, and the later one would win unnoticed. Has is enough for
        // the test, as each is taken below.
        if (o.Has("euler") && o.Has("rotation")) o.Fail("rotation", "not allowed together with \"euler\"");
        if (const auto euler = o.Vec3("euler")) {
            node.rotation = QuatFromEuler(*euler);
            node.posed |= Prefab::Node::kRotation;
        }
        if (const auto q = o.Vec4("rotation")) {
            // The description lists x, y, z, w, but this constructor takes w first.
            const glm::quat rotation(q->w, q->x, q->y, q->z);
            const float length = glm::length(rotation);
            // Written as !(length > ...) so that NaN fails as well. Finite components can still
            // give an infinite length: the square of 1e30 is beyond float. After the division [0,
            // 0, 0, 2] becomes the identity rotation (w = 1).
            if (!(length > 1e-6f) || !std::isfinite(length))
                o.Fail("rotation", "expected a quaternion of non-zero, finite length");
            node.rotation = rotation / length;
            node.posed |= Prefab::Node::kRotation;
        }
        if (const auto scale = o.Vec3("scale")) {
            node.scale = *scale;
            node.posed |= Prefab::Node::kScale;
        }
        // An object's components form one unbroken range, because they are all read before any
        // child, whatever order the members have in the text. With 2 on the root, 1 on A and 3 on
        // B, the ranges start at 0, 2 and 3.
        node.firstComponent = data.components.size();
        o.Objects("components", Prefab::kMaxComponents, [&](std::size_t, PrefabObject& c) {
            if (++components > Prefab::kMaxComponents)
                c.Fail({}, fmt::format("more than {} components", Prefab::kMaxComponents));
            data.components.push_back(ReadComponent(c));
            ++node.componentCount;
        });
        // Must stay before the children are read, since `node` is complete here and the recursion
        // refers to this object by index alone.
        data.nodes[static_cast<std::size_t>(index)] = std::move(node);
        o.Objects("children", Prefab::kMaxObjects, [&](std::size_t, PrefabObject& child) {
            ReadObject(child, depth + 1, index);
        });
        o.CheckAllRead();
    }

    // Takes the raw value instead of using String or Int because both kinds are allowed. A name is
    // turned into its number now, so later instances need no lookup.
    static void ReadLayer(PrefabObject& o, Prefab::Node& node) {
        const json::Value* v = o.Take("layer");
        if (!v) return;
        if (v->kind() == Kind::String) {
            const int layer = NameToLayer(v->asString());
            if (layer < 0) o.Fail("layer", fmt::format("unknown layer \"{}\"", v->asString()));
            node.layer = layer;
        } else if (v->kind() == Kind::Int64 && v->asInt64() >= 0 && v->asInt64() < kLayerCount) {
            node.layer = static_cast<int>(v->asInt64());
        } else {
            o.Fail("layer", fmt::format("expected a layer name or an integer from 0 to {}", kLayerCount - 1));
        }
    }

    // Registered readers come first, then the types listed in ComponentTypes, so a reader can also
    // take over the name of a listed type. "type" is taken before the reader runs and is therefore
    // not left over as an unknown member.
    PrefabApply ReadComponent(PrefabObject& c) {
        const auto type = c.String("type");
        if (!type) c.Fail("type", "required member missing");
        auto& readers = Readers();
        if (const auto it = readers.find(*type); it != readers.end()) {
            const PrefabReader reader = it->second;  // a copy: a reader may register readers
            PrefabApply apply = reader(c);
            // Refused while parsing, where the path of the component is known, rather than when
            // Instantiate would call it.
            if (!apply) c.Fail({}, fmt::format("the reader of \"{}\" gave nothing to apply", *type));
            return apply;
        }
        for (const ComponentTypes::Entry* e : ComponentTypes::All()) {
            if (e->name != *type) continue;
            if (!e->create) c.Fail("type", fmt::format("\"{}\" cannot be made without arguments", *type));
            // The check after the callback in Objects would refuse these members too; doing it
            // here gives a message that says the type has no settings at all.
            for (const PrefabObject::Member& m : c.members_)
                if (!m.read) c.Fail(m.key, fmt::format("unknown member (\"{}\" takes no settings)", *type));
            auto* create = e->create;
            return [create](SceneObject& o) { create(o); };
        }
        c.Fail("type", fmt::format("unknown component type \"{}\"", *type));
    }
};

// Does all the checking, so Instantiate can work from the data without looking at JSON again. The
// data is filled through the parser and then shared by the Prefab; if anything throws, the
// half-filled data is released and no Prefab comes about.
Prefab Prefab::Parse(std::string_view assetName, std::string_view json) {
    auto data = std::make_shared<Data>();
    data->asset = std::string(assetName);
    PrefabParser parser{*data};
    bool any = false;
    try {
        any = json::WithDocument(json, [&](const json::Value& root) {
            PrefabObject o(data->asset, {}, root);
            const json::Value* format = o.Take("format");
            if (!format) o.Fail("format", "required member missing");
            if (format->kind() != Kind::Int64 || format->asInt64() != 1)
                o.Fail("format", "expected 1, the only format there is");
            parser.ReadObject(o, 1, -1);
        });
    } catch (const json::JsonError& e) {  // the text is no JSON
        // Gives syntax errors the same form as the other failures, with the asset's name in front.
        // There is no path, as no object was read.
        Throw(data->asset, {}, e.what());
    }
    if (!any) Throw(data->asset, {}, "empty description");
    return Prefab(std::move(data));
}

Prefab Prefab::Load(const AssetReader& read, std::string_view assetName) {
    const std::optional<std::vector<std::uint8_t>> bytes = read(assetName);
    if (!bytes)
        ThrowError(ErrorKind::NotFound, fmt::format("no asset \"{}\" in the catalogue: asset names are exact, letter "
                                                    "case and folders included",
                                                    assetName));
    // The text is a view of `bytes`, which stay alive until Parse returns. An asset without bytes
    // arrives as an empty text.
    return Parse(assetName, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Parses at every call. For repeated instances it is cheaper to keep the Prefab and call its other
// Instantiate.
SceneObject& Prefab::Instantiate(Engine& engine, std::string_view assetName, std::string_view json,
                                 SceneObject* parent) {
    return Parse(assetName, json).Instantiate(engine, parent);
}

const std::string& Prefab::assetName() const noexcept { return data_->asset; }
std::size_t Prefab::objectCount() const noexcept { return data_->nodes.size(); }

// ---------------------------------------------------------------------------------------------
// Instantiation

SceneObject& Prefab::Instantiate(Engine& engine, SceneObject* parent) const {
    Engine::Core& core = Engine::Core::Of(engine);
    // Creation calls are held back while the tree is made, as for a scene builder, so that every
    // component is set up, and every object there, before the first OnCreated.
    const bool outer = core.building;
    // Entries before the mark belong to whoever is building around this call. If 5 are held
    // already and this tree adds 3, its own are 5 to 7, and dropHeld cuts the list back to 5.
    const std::size_t mark = core.heldCreations.size();
    const auto dropHeld = [&] {
        if (core.heldCreations.size() > mark)
            core.heldCreations.erase(core.heldCreations.begin() + static_cast<std::ptrdiff_t>(mark),
                                     core.heldCreations.end());
    };
    Ref<SceneObject> root;
    // Brings the engine back to the state before the call: the flag first, then this tree's held
    // entries, then the objects. Destroying the root is enough, as the other nodes were made below
    // it. If even the first object failed, `root` is empty and nothing is destroyed.
    const auto undo = [&] {
        core.building = outer;
        dropHeld();
        if (SceneObject* made = root.get()) core.DestroyNow(*made);
    };

    core.building = true;
    try {
        // The objects made so far, by node index (a node's parent comes before it).
        constexpr std::size_t kInline = 64;
        // Up to 64 objects need no heap block. From 65 on the vector is sized before its data
        // pointer is taken, and it is not resized again, so `made` stays valid.
        SceneObject* inlineMade[kInline];
        std::vector<SceneObject*> heapMade;
        const std::size_t count = data_->nodes.size();
        SceneObject** made = inlineMade;
        if (count > kInline) made = (heapMade.resize(count), heapMade.data());
        for (std::size_t i = 0; i < count; ++i) {
            const Node& node = data_->nodes[i];
            // Only node 0 has parent -1 and goes under the caller's parent. For the others the
            // lookup is sound because a parent's index is smaller than its child's.
            SceneObject* under = node.parent < 0 ? parent : made[static_cast<std::size_t>(node.parent)];
            SceneObject& o = engine.CreateObject(node.name, under);
            // Kept as soon as it exists, so that a failure in its own set-up below is undone as
            // well.
            if (node.parent < 0) root = Ref<SceneObject>(o);
            made[i] = &o;
            // A new object stands at the origin, unturned, at scale 1, on layer 0: only what the
            // description gives is set.
            Transform& t = o.transform();
            // The bit, not the value, decides: a position given as [0, 0, 0] is still set.
            if (node.posed & Node::kPosition) t.SetLocalPosition(node.position);
            if (node.posed & Node::kRotation) t.SetLocalRotation(node.rotation);
            if (node.posed & Node::kScale) t.SetLocalScale(node.scale);
            if (node.layer != 0) o.SetLayer(node.layer);
            if (!node.active) o.SetActive(false);
            // Runs after the object's pose, layer and active flag are set, but before its children
            // exist. Code that needs the children belongs in OnCreated, which is held back until
            // the tree is complete.
            for (std::size_t k = 0; k < node.componentCount; ++k) data_->components[node.firstComponent + k](o);
        }
    } catch (...) {
        undo();
        throw;
    }
    // Must be restored before the creation calls below, or a prefab instantiated from one of them
    // would take itself for part of an outer build and leave its components uncreated.
    core.building = outer;
    if (outer) return *root;  // the scene builder's caller creates them with the scene's

    // In place: a creation call that instantiates again adds past this range and takes its own
    // entries off before it returns, so the index stays on this tree's entries.
    try {
        // An index survives the list being reallocated by a nested call, which an iterator would
        // not. With entries 0 to 2 here, a nested tree of two components marks 3, uses 3 and 4 and
        // removes them before i moves on. Entries that no longer lead to a component are skipped.
        for (std::size_t i = mark; i < core.heldCreations.size(); ++i)
            if (Component* c = core.heldCreations[i].get()) core.Create(*c);
    } catch (...) {
        undo();
        throw;
    }
    dropHeld();
    return *root;
}

}  // namespace qor::engine
