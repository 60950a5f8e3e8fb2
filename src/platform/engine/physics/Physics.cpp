// Physics: layers, world volumes of the colliders, the frame step with its trigger reports,
// and ray casts.
#include "platform/engine/physics/Physics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/engine/physics/PhysicsShapes.h"
#include "platform/engine/physics/Physics_private.h"
#include "platform/engine/scene/Engine_private.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor::engine {

using detail::PhysicsScene;
using detail::Shape;
using detail::TriggerContact;

// ---------------------------------------------------------------------------------------------
// Layers

namespace {

struct NamedLayer {
    int number;
    std::string_view name;
};
constexpr NamedLayer kNamedLayers[] = {
    {kDefaultLayer, "Default"},
    {kAtkBoxLayer, "AtkBox"},
    {kHitBoxLayer, "HitBox"},
    {kDungeonGridLayer, "2DDungeonGrid"},
};

constexpr std::uint32_t kEveryLayer = 0xFFFFFFFFu;
// Row i: the layers that layer i interacts with (kept symmetric).
std::array<std::uint32_t, kLayerCount> g_matrix = [] {
    std::array<std::uint32_t, kLayerCount> m{};
    m.fill(kEveryLayer);
    return m;
}();

bool InRange(int layer) { return layer >= 0 && layer < kLayerCount; }

}  // namespace

// The -1 for an unknown name is outside the layer range, so LayersCollide answers false for it and
// SetLayersCollide throws.
int NameToLayer(std::string_view name) noexcept {
    for (const NamedLayer& l : kNamedLayers)
        if (l.name == name) return l.number;
    return -1;
}

std::string_view LayerToName(int layer) noexcept {
    for (const NamedLayer& l : kNamedLayers)
        if (l.number == layer) return l.name;
    return {};
}

bool LayersCollide(int a, int b) noexcept {
    // The range tests come first because a indexes the matrix and b is a shift count. The shift
    // binds tighter than &: with a row of binary 101 and b = 2, the shift leaves 1 and the result
    // is true.
    return InRange(a) && InRange(b) && (g_matrix[static_cast<std::size_t>(a)] >> b & 1u) != 0;
}

// The matrix is one global, so a change applies to every engine in the process until
// ResetLayerCollisions.
void SetLayersCollide(int a, int b, bool collide) {
    if (!InRange(a) || !InRange(b))
        throw std::invalid_argument("a layer is a number from 0 to 31, not " + std::to_string(InRange(a) ? b : a));
    // Both rows are written to keep the matrix symmetric: for layers 2 and 5, bit 5 of row 2 and
    // bit 2 of row 5. LayersCollide reads only row a, so a one-sided change would make its answer
    // depend on argument order.
    const auto set = [collide](std::uint32_t& row, int bit) {
        row = collide ? row | (1u << bit) : row & ~(1u << bit);
    };
    set(g_matrix[static_cast<std::size_t>(a)], b);
    set(g_matrix[static_cast<std::size_t>(b)], a);
}

void ResetLayerCollisions() noexcept { g_matrix.fill(kEveryLayer); }

// ---------------------------------------------------------------------------------------------
// World volumes

namespace {

bool Finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Volumes too large or too far from the origin are refused along with non-finite ones; WorldShape
// then treats them as having no volume at all.
bool Sane(const glm::vec3& center, float reach) {
    return Finite(center) && std::isfinite(reach) && reach <= kMaxExtent &&
           glm::all(glm::lessThanEqual(glm::abs(center), glm::vec3(kMaxCoordinate)));
}

// The collider's world volume; none when it is degenerate.
std::optional<Shape> WorldShape(const Collider& collider) {
    // The first three matrix columns are the object's local axes in world space, with the scale as
    // their length. A scale of 2 along x without rotation gives the column (2, 0, 0), so length 2
    // and axis (1, 0, 0).
    const glm::mat4 m = collider.object().transform().worldMatrix();
    glm::vec3 axis[3];
    float length[3];
    for (int i = 0; i < 3; ++i) {
        const glm::vec3 column{m[i]};
        length[i] = glm::length(column);
        // Zero scale on any one axis leaves the collider without a volume, and the test must
        // precede the division. Written as !(x > 0), it would refuse NaN too.
        if (!std::isfinite(length[i]) || !(length[i] > 0)) return std::nullopt;
        axis[i] = column / length[i];
    }
    Shape s;
    if (const auto* box = dynamic_cast<const BoxCollider*>(&collider)) {
        if (!Finite(box->size) || !glm::all(glm::greaterThan(box->size, glm::vec3(0.0f)))) return std::nullopt;
        s.kind = Shape::Kind::Box;
        s.box.center = glm::vec3(m * glm::vec4(box->center, 1.0f));
        for (int i = 0; i < 3; ++i) {
            s.box.axis[i] = axis[i];
            // Half the local size times the axis scale: size 2 at scale 3 gives a half extent of
            // 3.
            s.box.half[i] = 0.5f * box->size[i] * length[i];
        }
        const float reach = std::max({s.box.half.x, s.box.half.y, s.box.half.z});
        if (!Sane(s.box.center, reach)) return std::nullopt;
        s.bounds = detail::BoundsOf(s.box);
        return s;
    }
    if (const auto* cap = dynamic_cast<const CapsuleCollider*>(&collider)) {
        const int k = cap->direction;
        // The negated comparisons are false for NaN as well, so NaN is refused. A height of 0 is
        // allowed and ends up as a sphere.
        if (k < 0 || k > 2 || !Finite(cap->center) || !(cap->radius > 0) || !(cap->height >= 0) ||
            !std::isfinite(cap->radius) || !std::isfinite(cap->height))
            return std::nullopt;
        // The two axes across the capsule are found by wrapping around: for direction 1 they are 2
        // and 0. A capsule has a single radius, so under uneven scale the larger factor is taken.
        const float radius = cap->radius * std::max(length[(k + 1) % 3], length[(k + 2) % 3]);
        const float halfHeight = 0.5f * cap->height * length[k];
        // The height includes the round caps, so the radius is taken off each end. Height 2 and
        // radius 0.5 at scale 1 give a half segment of 0.5, with the tips at 1. When the radius
        // reaches half the height, the segment shrinks to a point and the shape is a sphere.
        const float halfSegment = std::max(halfHeight - radius, 0.0f);
        const glm::vec3 center{m * glm::vec4(cap->center, 1.0f)};
        if (!Sane(center, std::max(radius, halfSegment))) return std::nullopt;
        s.kind = Shape::Kind::Capsule;
        s.capsule = {center - axis[k] * halfSegment, center + axis[k] * halfSegment, radius};
        s.bounds = detail::BoundsOf(s.capsule);
        return s;
    }
    return std::nullopt;  // a collider kind without a volume
}

// Holds raw pointers, so it may live only while no game code runs. StepPhysics drops its volumes
// before the trigger reports and keeps TriggerContact entries, which can tell when a collider is
// gone.
struct Volume {
    Collider* collider;
    SceneObject* object;
    int layer;
    Shape shape;
};

// The enabled colliders and rigid bodies of the scene's active objects, depth first in order of
// creation; one walk, with one cast per component.
void Collect(SceneObject& o, std::vector<Collider*>& colliders, std::vector<RigidBody*>* bodies) {
    // An inactive object ends the walk here, so its whole subtree is left out.
    if (!o.activeInHierarchy()) return;
    for (std::size_t i = 0; i < o.componentCount(); ++i) {
        Component& c = o.component(i);
        if (!c.enabled()) continue;
        if (auto* collider = dynamic_cast<Collider*>(&c))
            colliders.push_back(collider);
        else if (bodies)
            if (auto* body = dynamic_cast<RigidBody*>(&c)) bodies->push_back(body);
    }
    for (std::size_t i = 0; i < o.childCount(); ++i) Collect(o.child(i), colliders, bodies);
}

void Collect(Engine& engine, std::vector<Collider*>& colliders, std::vector<RigidBody*>* bodies) {
    for (SceneObject* root : engine.RootObjects()) Collect(*root, colliders, bodies);
}

// The colliders' volumes, the degenerate ones left out.
std::vector<Volume> VolumesOf(const std::vector<Collider*>& colliders) {
    std::vector<Volume> out;
    out.reserve(colliders.size());
    // Shapes are computed from the transforms at this moment, so anything that moves objects has
    // to run before this call.
    for (Collider* c : colliders)
        if (std::optional<Shape> s = WorldShape(*c)) out.push_back({c, &c->object(), c->object().layer(), *s});
    return out;
}

PhysicsScene& SceneOf(Engine& engine) {
    auto& p = Engine::Core::Of(engine).physics;
    if (!p) p = std::make_shared<PhysicsScene>();
    return *p;
}

}  // namespace

// Pairs with a collider destroyed since the step are left out. In each pair the collider with the
// lower id comes first.
std::vector<std::pair<Collider*, Collider*>> TriggerEntriesOfLastStep(Engine& engine) {
    std::vector<std::pair<Collider*, Collider*>> out;
    for (const detail::TriggerContact& c : SceneOf(engine).entered)
        if (c.a && c.b) out.emplace_back(c.a.get(), c.b.get());
    return out;
}

// Pure geometry: layers, trigger flags and enabled states play no part. A degenerate collider
// overlaps nothing, not even itself.
bool CollidersOverlap(const Collider& a, const Collider& b) {
    const std::optional<Shape> sa = WorldShape(a), sb = WorldShape(b);
    return sa && sb && detail::Overlap(*sa, *sb);
}

void SetBroadPhase(Engine& engine, BroadPhase phase) { SceneOf(engine).broadPhase = phase; }

// ---------------------------------------------------------------------------------------------
// The step

namespace {

// Bounds that merely touch count as meeting. The sweep in FindContacts uses the same inclusive
// comparisons, and both must agree or the two broad phases would find different pairs.
bool BoundsMeet(const detail::Aabb& a, const detail::Aabb& b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// A candidate pair that may report: a trigger involved, two objects, interacting layers.
bool Reportable(const Volume& a, const Volume& b) {
    return (a.collider->isTrigger || b.collider->isTrigger) && a.object != b.object &&
           LayersCollide(a.layer, b.layer);
}

// Orders by the lower id, then the higher, so (1, 9) comes before (2, 3). The sort in FindContacts
// and the set differences in StepPhysics must share this order.
bool KeyLess(const TriggerContact& x, const TriggerContact& y) {
    return x.low != y.low ? x.low < y.low : x.high < y.high;
}

void AddIfTouching(const Volume& a, const Volume& b, std::vector<TriggerContact>& out) {
    // The tests run from cheap to costly, with the exact shape test last.
    if (!BoundsMeet(a.shape.bounds, b.shape.bounds) || !Reportable(a, b) || !detail::Overlap(a.shape, b.shape))
        return;
    // Ordering by id gives a pair one key whichever way round it arrives: 7 with 3 is stored as
    // (3, 7). The sweep order changes as objects move along x, and without this a lasting contact
    // could be reported as an exit and a new entry.
    const bool aLow = a.collider->id() < b.collider->id();
    const Volume& low = aLow ? a : b;
    const Volume& high = aLow ? b : a;
    out.push_back({low.collider->id(), high.collider->id(), *low.collider, *high.collider});
}

// Both branches visit a pair at most once and finish with AddIfTouching, so they return the same
// contacts. The sweep only skips pairs that would fail there.
std::vector<TriggerContact> FindContacts(const std::vector<Volume>& volumes, BroadPhase broadPhase) {
    std::vector<TriggerContact> found;
    if (broadPhase == BroadPhase::AllPairs) {
        for (std::size_t i = 0; i < volumes.size(); ++i)
            for (std::size_t j = i + 1; j < volumes.size(); ++j) AddIfTouching(volumes[i], volumes[j], found);
    } else {
        // Bounds in one compact array sorted by low x: each volume meets only the run of those
        // after it that start before it ends on x, tested on y and z there and then.
        struct Entry {
            float minX, maxX, minY, maxY, minZ, maxZ;
            // Sorting moves the entries, so each remembers its place in volumes.
            std::uint32_t index;
            bool trigger;
        };
        std::vector<Entry> sweep;
        sweep.reserve(volumes.size());
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            const detail::Aabb& b = volumes[i].shape.bounds;
            sweep.push_back({b.min.x, b.max.x, b.min.y, b.max.y, b.min.z, b.max.z, static_cast<std::uint32_t>(i),
                             volumes[i].collider->isTrigger});
        }
        std::sort(sweep.begin(), sweep.end(), [](const Entry& a, const Entry& b) { return a.minX < b.minX; });
        for (std::size_t i = 0; i < sweep.size(); ++i) {
            const Entry& a = sweep[i];
            // Low x only grows along the array, so the first volume starting past a's end stops
            // the run. If a covers x from 0 to 2 and the next ones start at 1, 2 and 3, the first
            // two are tested and the third ends the loop.
            for (std::size_t j = i + 1; j < sweep.size() && sweep[j].minX <= a.maxX; ++j) {
                const Entry& b = sweep[j];
                // One branch for the five tests: most candidates fail one of them at random.
                const bool meet = (a.trigger | b.trigger) & (b.minY <= a.maxY) & (a.minY <= b.maxY) &
                                  (b.minZ <= a.maxZ) & (a.minZ <= b.maxZ);
                if (meet) AddIfTouching(volumes[a.index], volumes[b.index], found);
            }
        }
    }
    // Sorted input is required by set_difference, and it also makes the order of reports
    // independent of the broad phase.
    std::sort(found.begin(), found.end(), KeyLess);
    return found;
}

// Tells every component of `object` that `other` entered (or left) one of its colliders.
void Tell(SceneObject& object, Collider& other, bool enter) {
    Ref<Collider> otherRef = other;
    const std::size_t count = object.componentCount();  // those added meanwhile are not told
    // A handler may destroy the other collider or remove components, so both the reference and the
    // current count are checked again on every pass.
    for (std::size_t i = 0; i < count && i < object.componentCount() && otherRef; ++i) {
        Component& c = object.component(i);
        if (enter)
            SafeCall(c, &Component::OnTriggerEnter, other);
        else
            SafeCall(c, &Component::OnTriggerExit, other);
    }
}

void Report(const TriggerContact& contact, bool enter) {
    Collider* a = contact.a.get();
    Collider* b = contact.b.get();
    if (!a || !b) return;  // one of them is gone: nothing to tell it
    Tell(a->object(), *b, enter);
    // The first Tell runs game code that may destroy either collider, so both pointers are fetched
    // anew before the second object is told.
    if ((b = contact.b.get()) && (a = contact.a.get())) Tell(b->object(), *a, enter);
}

}  // namespace

namespace detail {

// Bodies move first, contacts are then found at the new positions, and handlers run last. The raw
// pointers collected here are not used once handlers start.
void StepPhysics(Engine& engine) {
    PhysicsScene& scene = SceneOf(engine);
    const auto delta = static_cast<float>(engine.time().gameDelta);
    std::vector<Collider*> colliders;
    std::vector<RigidBody*> bodies;
    Collect(engine, colliders, &bodies);
    for (RigidBody* body : bodies) {
        Transform& t = body->transform();
        // A queued move is applied before the kinematic test, so kinematic bodies follow it too,
        // and it is used up by one step.
        if (body->pendingMove_) {
            t.SetWorldPosition(*body->pendingMove_);
            body->pendingMove_.reset();
        }
        if (body->isKinematic) continue;
        // Velocity changes before the position does, so a body starting from rest already falls in
        // its first step.
        if (body->useGravity) body->velocity.y -= RigidBody::kGravity * delta;
        // Shifting the X flag by the axis number requires the X, Y and Z flags to be consecutive
        // bits. Running after gravity, this also stops a body frozen on Y from building up falling
        // speed.
        for (int axis = 0; axis < 3; ++axis)
            if (body->constraints & (RigidBodyConstraints::FreezePositionX << axis)) body->velocity[axis] = 0;
        if (body->velocity != glm::vec3(0.0f)) t.SetWorldPosition(t.worldPosition() + body->velocity * delta);
    }

    std::vector<TriggerContact> now = FindContacts(VolumesOf(colliders), scene.broadPhase);
    std::vector<TriggerContact> before = std::move(scene.contacts);
    scene.contacts = now;  // before the reports, which may run queries
    std::vector<TriggerContact> ended, began;
    // With contacts A and B before and B and C now, A has ended, C has begun and B is not
    // reported. A collider that was disabled drops out of the new list, so its contacts end here
    // as well.
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(ended), KeyLess);
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(began), KeyLess);
    // Exits are reported before entries, so an object passing from one trigger to another hears
    // that it left the first before it enters the second.
    for (const TriggerContact& c : ended) Report(c, false);
    for (const TriggerContact& c : began) Report(c, true);
    scene.entered = std::move(began);  // kept for the pictures, without copying the references
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Components

Collider::Collider() { InstallAreaStep(AreaStep::Physics, &detail::StepPhysics); }

// A body installs the step too, so it moves even when no collider exists.
RigidBody::RigidBody() { InstallAreaStep(AreaStep::Physics, &detail::StepPhysics); }

// ---------------------------------------------------------------------------------------------
// Ray casts

std::optional<RaycastHit> Raycast(const glm::vec3& origin, const glm::vec3& direction, float maxDistance,
                                  std::uint32_t layerMask) {
    // The direction may have any length but zero; it is normalized below, so distances are in
    // world units. An infinite maxDistance passes the checks, NaN does not.
    const float length = glm::length(direction);
    if (!Finite(origin) || !std::isfinite(length) || !(length > 0) || !(maxDistance >= 0)) return std::nullopt;
    const glm::vec3 unit = direction / length;
    std::optional<RaycastHit> best;
    std::vector<Collider*> colliders;
    // Volumes are rebuilt on each call, so a ray sees the current transforms, at a cost that grows
    // with the number of enabled colliders.
    Collect(Engine::Get(), colliders, nullptr);
    for (const Volume& v : VolumesOf(colliders)) {
        // Bit n of the mask admits layer n: a mask of 9 accepts layers 0 and 3. The collision
        // matrix is not consulted, and triggers are hit like other colliders.
        if ((layerMask >> v.layer & 1u) == 0) continue;
        // Each hit shortens the ray for the colliders after it. At equal distance the first one in
        // the walk wins, as only a strictly nearer hit replaces it.
        const float limit = best ? best->distance : maxDistance;
        if (const std::optional<float> t = detail::RayHit(v.shape, origin, unit, limit);
            t && (!best || *t < best->distance))
            best = RaycastHit{v.collider, origin + unit * *t, *t};
    }
    return best;
}

}  // namespace qor::engine
