/*
 * Renders a picture of an engine's current scene for debugging and writes it as an SVG. DrawScene
 * fills a DebugDraw in a fixed order: the object tree from its roots, a mark for each trigger
 * entry of the last physics step, then the callbacks registered through AddSnapshotLayer.
 * WriteSceneSnapshot runs that pass on a fresh DebugDraw and hands the collected shapes and legend
 * to SvgWriter. The registered callbacks live in the engine's core, so they persist from one
 * snapshot to the next until RemoveSnapshotLayer drops them.
 */
#include "platform/engine/picture/SceneSnapshot.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <glm/glm.hpp>

#include "platform/engine/core/Log.h"
#include "platform/engine/physics/Physics.h"
#include "platform/engine/picture/SvgWriter.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/Engine_private.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/engine/scene/Transform.h"

namespace qor::engine {

namespace detail {

struct SnapshotLayers {
    struct Entry {
        SnapshotLayerId id;
        std::string name;
        SnapshotLayer draw;
    };
    std::vector<Entry> entries;  // in order of addition
    // Only ever counts up, so the id of a removed layer is not handed out again and a stale id
    // cannot remove a newer layer.
    SnapshotLayerId nextId = 1;
};

}  // namespace detail

namespace {

constexpr float kCross = 0.2f;  // half size of an object's cross, world units


// The collider's centre in the world.
glm::vec3 WorldCenter(const Collider& c) {
    // Box and capsule centres are local to the object, so they go through its transform; any other
    // collider falls back to the object's own position.
    const Transform& t = c.object().transform();
    if (const auto* box = dynamic_cast<const BoxCollider*>(&c)) return t.LocalToWorldPoint(box->center);
    if (const auto* cap = dynamic_cast<const CapsuleCollider*>(&c)) return t.LocalToWorldPoint(cap->center);
    return t.worldPosition();
}

// What a layer's colliders are, for the legend.
std::string LayerMeaning(int layer) {
    switch (layer) {
        case kAtkBoxLayer: return "attack volume (layer AtkBox)";
        case kHitBoxLayer: return "hit volume (layer HitBox)";
        case kDungeonGridLayer: return "grid cell (layer 2DDungeonGrid)";
        default: break;
    }
    const std::string_view name = LayerToName(layer);
    return fmt::format("collider (layer {})", name.empty() ? std::to_string(layer) : std::string(name));
}

// Draws one object, then its children depth first. An inactive object returns at once, which
// leaves out its whole subtree.
void DrawObject(DebugDraw& draw, SceneObject& o) {
    if (!o.activeInHierarchy()) return;
    const Transform& t = o.transform();
    const glm::vec3 p = t.worldPosition();
    draw.SetTransform(glm::mat4(1.0f));
    draw.SetDashed(false);
    draw.SetColor(Color::grey);
    draw.Legend(LegendEntry::Mark::Cross, "object position");
    draw.Line(p - glm::vec3(kCross, 0, 0), p + glm::vec3(kCross, 0, 0));
    draw.Line(p - glm::vec3(0, 0, kCross), p + glm::vec3(0, 0, kCross));
    bool hasCollider = false;
    for (std::size_t i = 0; i < o.componentCount(); ++i) {
        const auto* c = dynamic_cast<const Collider*>(&o.component(i));
        if (!c || !c->enabled()) continue;
        hasCollider = true;
        // The collider's centre and size are local, so the world matrix places and scales the
        // wireframe.
        draw.SetTransform(t.worldMatrix());
        draw.SetColor(LayerColor(o.layer()));
        draw.SetDashed(false);
        draw.Legend(LegendEntry::Mark::Box, LayerMeaning(o.layer()));
        draw.SetDashed(c->isTrigger);
        if (c->isTrigger) {
            // Black is set for the trigger's legend entry only; the layer's colour is put back
            // before the shape itself is drawn.
            draw.SetColor(Color::black);
            draw.Legend(LegendEntry::Mark::Box, "trigger (dashed: reports entries, does not block)");
            draw.SetColor(LayerColor(o.layer()));
        }
        if (const auto* box = dynamic_cast<const BoxCollider*>(c)) draw.WireBox(box->center, box->size);
        if (const auto* cap = dynamic_cast<const CapsuleCollider*>(c)) DrawCapsule(draw, *cap);
    }
    if (hasCollider) {
        // p is already a world position, while the loop left the object's matrix set; it must be
        // cleared before the label.
        draw.SetTransform(glm::mat4(1.0f));
        draw.SetDashed(false);
        draw.SetColor(Color::black);  // readable on a viewer's white page
        draw.Legend(LegendEntry::Mark::Text, "name of an object with a collider");
        draw.Label(p, o.name());
    }
    for (std::size_t i = 0; i < o.childCount(); ++i) DrawObject(draw, o.child(i));
}

}  // namespace

// Draws in the collider's local space, so the caller sets the object's matrix first. The clamp
// keeps an out-of-range direction from indexing past the vector.
void DrawCapsule(DebugDraw& draw, const CapsuleCollider& c) {
    const int axis = std::clamp(c.direction, 0, 2);
    glm::vec3 along(0.0f), side(0.0f);
    along[axis] = 1.0f;
    side[(axis + 1) % 3] = 1.0f;
    // Distance from the centre to each cap's centre: height 2 and radius 0.5 give 0.5. A height
    // below twice the radius gives 0, and both spheres coincide.
    const float half = std::max(c.height * 0.5f - c.radius, 0.0f);
    const glm::vec3 a = c.center + along * half, b = c.center - along * half;
    draw.Sphere(a, c.radius);
    draw.Sphere(b, c.radius);
    draw.Line(a + side * c.radius, b + side * c.radius);
    draw.Line(a - side * c.radius, b - side * c.radius);
}

Color LayerColor(int layer) noexcept {
    switch (layer) {
        case kDefaultLayer: return Color::grey;
        case kAtkBoxLayer: return Color::red;
        case kHitBoxLayer: return Color::green;
        case kDungeonGridLayer: return Color::blue;
        default: {
            // Spread the other layers around the colour wheel, away from the named ones.
            const float h = std::fmod(static_cast<float>(layer) * 0.618034f, 1.0f) * 6.0f;
            // Layer 1, for example, has h of about 3.71, so x is about 0.29 and sector 3 gives (0,
            // x, 1), lightened below to about (0.4, 0.58, 1).
            const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
            const int sector = static_cast<int>(h);
            const float rgb[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
            const float* c = rgb[std::clamp(sector, 0, 5)];
            return {0.4f + 0.6f * c[0], 0.4f + 0.6f * c[1], 0.4f + 0.6f * c[2], 1};
        }
    }
}

void DrawScene(Engine& engine, DebugDraw& draw) {
    draw.Begin(engine.time().frameCount);
    for (SceneObject* root : engine.RootObjects()) DrawObject(draw, *root);
    draw.SetTransform(glm::mat4(1.0f));
    draw.SetDashed(false);
    for (const auto& [a, b] : TriggerEntriesOfLastStep(engine)) {
        // Halfway between the two colliders' centres, not a computed contact point.
        const glm::vec3 mid = (WorldCenter(*a) + WorldCenter(*b)) * 0.5f;
        draw.SetColor(Color::magenta);
        draw.Legend(LegendEntry::Mark::Circle, "\"hit\": a trigger entry of this frame, between the two volumes");
        draw.Sphere(mid, 0.3f);
        draw.Label(mid, "hit");
    }
    if (const auto layers = Engine::Core::Of(engine).snapshotLayers) {
        // A layer removed by another during this pass is therefore still drawn once, and one added
        // waits for the next pass.
        const auto entries = layers->entries;  // a copy: a layer may add or remove layers
        for (const auto& layer : entries) {
            draw.ResetStyle();
            try {
                layer.draw(draw);
            } catch (const std::exception& e) {
                // One failing layer does not stop those after it.
                Log::Exception("snapshot layer \"{}\" failed: {}", layer.name, e.what());
            }
        }
    }
}

SnapshotLayerId AddSnapshotLayer(Engine& engine, std::string name, SnapshotLayer layer) {
    auto& layers = Engine::Core::Of(engine).snapshotLayers;
    if (!layers) layers = std::make_shared<detail::SnapshotLayers>();
    const SnapshotLayerId id = layers->nextId++;
    layers->entries.push_back({id, std::move(name), std::move(layer)});
    return id;
}

void RemoveSnapshotLayer(Engine& engine, SnapshotLayerId id) {
    // The list does not exist until the first layer is added; an unknown id removes nothing.
    if (const auto& layers = Engine::Core::Of(engine).snapshotLayers)
        std::erase_if(layers->entries, [id](const auto& e) { return e.id == id; });
}

void WriteSceneSnapshot(Engine& engine, const std::string& path) {
    DebugDraw draw;
    DrawScene(engine, draw);
    SvgOptions options;
    options.title = fmt::format("frame {}", engine.time().frameCount);
    // The legend is gathered while drawing, so it is read only after DrawScene.
    options.legend = draw.legend();
    SvgWriter::WriteFile(path, draw.shapes(), options);
}

}  // namespace qor::engine
