// Prefabs: a tree of scene objects described in JSON, read and checked whole before anything is
// made, then instantiated into the engine as often as wanted. The engine does not know where
// descriptions come from: callers hand over an asset reader (AssetReader.h) and the asset's name,
// or the name (for error texts) and the bytes.
//
// Format (UTF-8 JSON). Member names are exact, letter case included; a member not listed here,
// a member given twice, null, or a value of another shape is an error. Numbers are JSON integers
// or decimals and must be finite as single-precision floats.
//   Document: one object node, which alone also carries
//     "format"      integer, required: 1
//   Object node:
//     "name"        string, required, not empty: the object's name
//     "active"      boolean, default true: the object's own switch
//     "layer"       a layer name as NameToLayer knows it ("HitBox"), or an integer 0..31;
//                   default 0 ("Default")
//     "position"    [x, y, z], default [0, 0, 0]: local position
//     "euler"       [x, y, z] in degrees, Transform.h's convention; default [0, 0, 0]
//     "rotation"    [x, y, z, w]: a quaternion of non-zero length (normalised); not together
//                   with "euler"
//     "scale"       [x, y, z], default [1, 1, 1]: local scale
//     "components"  array of component nodes, added in this order
//     "children"    array of object nodes, attached in this order
//   Component node:
//     "type"        string, required: the name of a reader (PrefabComponents); or else the name
//                   of a ComponentTypes class with a factory, which then takes no other member
//     ...           the reader's settings; every built-in setting is optional and leaves the
//                   component's own default when absent:
//     "BoxCollider"      isTrigger boolean; center [x, y, z]; size [x, y, z], each ≥ 0
//     "CapsuleCollider"  isTrigger; center; radius ≥ 0; height ≥ 0; direction 0..2 (x, y, z)
//     "RigidBody"        mass > 0; isKinematic, useGravity booleans; angularDrag ≥ 0;
//                        collisionDetectionMode 0..3; constraints: an integer of
//                        RigidBodyConstraints bits (0..126, even); velocity [x, y, z]
//     "ParticleSystem"   loop, playOnAwake booleans; duration ≥ 0.05 (kMinDuration);
//                        startDelayMultiplier, simulationSpeed, emissionRateOverTime,
//                        startLifetime, each ≥ 0; scalingMode 0..2 (ParticleScalingMode);
//                        maxParticles an integer ≥ 0
//     "Animator"         speed (any finite number); states: an array of at most 1024
//                        {"name" string, required; "length" seconds ≥ 0, required; "loop"
//                        boolean, default false; "layer" 0..31, default 0}, added in this order,
//                        with the layers up to the highest one named; a name repeated on one
//                        layer is an error
//     "Camera"           fieldOfView 0.01..179 degrees; nearClip, farClip, orthographicSize,
//                        each ≥ 0; orthographic, isMain booleans
//     "CanvasScaler"     referenceResolution [width, height], each ≥ 1; matchWidthOrHeight 0..1
//     "RectNode"         anchorMin, anchorMax [x, y], each 0..1; anchoredPosition, sizeDelta,
//                        pivot [x, y]
//   Limits: objects nest at most kMaxDepth levels (the root is level 1); at most kMaxObjects
//   objects and kMaxComponents components in one description.
//
// Errors are PrefabError: `prefab "<asset>": <member path>: <what is wrong>`, the path in the
// form children[1].components[0].size (none for the document itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "platform/engine/core/AssetReader.h"
#include "platform/engine/core/Errors.h"
#include "platform/engine/core/JsonRecord.h"

namespace qor::engine {

class Engine;
class SceneObject;

class PrefabError : public PlatformError {
public:
    explicit PrefabError(const std::string& message) : PlatformError(ErrorKind::InvalidArgument, message) {}
};

// One JSON object of a description while it is read, handed to component readers. Each getter
// reads one member and marks it as read: absent gives nullopt, another shape (or a value out of
// the given bounds, which are inclusive) throws PrefabError naming the member. Once the reader
// returns, a member it did not read is an error. Valid only during the reader's call.
class PrefabObject {
public:
    static constexpr float kInf = std::numeric_limits<float>::infinity();

    PrefabObject(const PrefabObject&) = delete;
    PrefabObject& operator=(const PrefabObject&) = delete;

    std::string_view asset() const noexcept { return asset_; }
    const std::string& path() const noexcept { return path_; }  // "" for the document itself
    bool Has(std::string_view key) const noexcept;

    std::optional<bool> Bool(std::string_view key);
    std::optional<int> Int(std::string_view key, int min = std::numeric_limits<int>::min(),
                           int max = std::numeric_limits<int>::max());
    std::optional<float> Float(std::string_view key, float min = -kInf, float max = kInf);
    std::optional<std::string> String(std::string_view key);
    std::optional<glm::vec2> Vec2(std::string_view key, float min = -kInf, float max = kInf);
    std::optional<glm::vec3> Vec3(std::string_view key, float min = -kInf, float max = kInf);
    std::optional<glm::vec4> Vec4(std::string_view key, float min = -kInf, float max = kInf);
    std::optional<std::vector<float>> Floats(std::string_view key, std::size_t maxCount, float min = -kInf,
                                             float max = kInf);
    std::optional<std::vector<std::string>> Strings(std::string_view key, std::size_t maxCount);
    // A nested object: `read` reads its members; false when absent.
    bool Object(std::string_view key, const std::function<void(PrefabObject&)>& read);
    // An array of at most maxCount objects, each read by `read` with its index; false when absent.
    bool Objects(std::string_view key, std::size_t maxCount,
                 const std::function<void(std::size_t index, PrefabObject&)>& read);

    // Free-form settings (a script component's fields): every member name in document order,
    // and a member's JSON value as it is, marked read (null when absent; valid during the call).
    std::vector<std::string_view> keys() const;
    const json::Value* Raw(std::string_view key) { return Take(key); }

    // Throws PrefabError for member `key` (empty: this object itself).
    [[noreturn]] void Fail(std::string_view key, std::string_view message) const;

private:
    friend class Prefab;
    friend struct PrefabParser;

    struct Member {
        std::string_view key;
        json::Value value;
        bool read = false;
    };

    // Throws unless `value` is an object without repeated member names.
    PrefabObject(std::string_view asset, std::string path, const json::Value& value);
    const json::Value* Take(std::string_view key);  // marks the member read; null when absent
    std::string PathOf(std::string_view key) const;
    template <int N>
    std::optional<glm::vec<N, float>> Vec(std::string_view key, float min, float max);
    float Number(const json::Value& v, const std::string& path, float min, float max) const;
    void CheckAllRead() const;  // throws for the first member no one read

    std::string_view asset_;
    std::string path_;
    std::vector<Member> members_;  // in document order
};

// Adds a component to an object and sets it up from settings already checked.
using PrefabApply = std::function<void(SceneObject&)>;
// Checks a component node's settings and gives what adds the component (parse first, apply
// later): it must throw, through PrefabObject, for any setting it refuses.
using PrefabReader = std::function<PrefabApply(PrefabObject& settings)>;

// Component readers by type name, process-wide, on the engine's thread. "BoxCollider",
// "CapsuleCollider", "RigidBody", "ParticleSystem", "Animator", "Camera", "CanvasScaler" and
// "RectNode" are there from the start.
class PrefabComponents {
public:
    // Adds or replaces the reader of `name`.
    static void Register(std::string name, PrefabReader reader);
    // False when there was none.
    static bool Unregister(std::string_view name);
    static bool Has(std::string_view name);
};

// A checked description, ready to instantiate; copies share it.
class Prefab {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr std::size_t kMaxObjects = 10'000;
    static constexpr std::size_t kMaxComponents = 100'000;

    // Reads and checks the whole description (component readers included); throws PrefabError.
    // On the engine's thread, as it reads the registries of readers and component types.
    static Prefab Parse(std::string_view assetName, std::string_view json);
    // The description of asset `assetName` read through `read`, then Parse. No such asset:
    // PlatformError (NotFound) naming it; whatever `read` throws for an asset it cannot read.
    static Prefab Load(const AssetReader& read, std::string_view assetName);
    // Parse, then Instantiate.
    static SceneObject& Instantiate(Engine& engine, std::string_view assetName, std::string_view json,
                                    SceneObject* parent = nullptr);

    // Creates the objects, a root of the current scene or a child of `parent` (local pose from
    // the description either way), and their components; the components get OnCreated once the
    // whole tree is there and set up, in the order objects and components are described (inside
    // a scene builder: with the scene's own, after the builder). When anything throws on the way,
    // OnCreated included, what was made is destroyed at once, with destruction calls, and the
    // exception passes on.
    SceneObject& Instantiate(Engine& engine, SceneObject* parent = nullptr) const;

    const std::string& assetName() const noexcept;
    std::size_t objectCount() const noexcept;

private:
    friend struct PrefabParser;
    struct Node {
        std::string name;
        bool active = true;
        int layer = 0;
        glm::vec3 position{0.0f};
        glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
        glm::vec3 scale{1.0f};
        static constexpr std::uint8_t kPosition = 1, kRotation = 2, kScale = 4;
        std::uint8_t posed = 0;               // the k* of the pose members the description gives
        std::size_t firstComponent = 0;       // its components: Data::components from here on
        std::size_t componentCount = 0;
        std::ptrdiff_t parent = -1;           // index in nodes; -1: the root
    };
    // Two arrays, not one block per object: an instantiation reads the whole description.
    struct Data {
        std::string asset;
        std::vector<Node> nodes;  // depth first: every parent before its children, siblings in order
        std::vector<PrefabApply> components;  // node by node, each node's in order of description
    };
    explicit Prefab(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

    std::shared_ptr<const Data> data_;
};

}  // namespace qor::engine
