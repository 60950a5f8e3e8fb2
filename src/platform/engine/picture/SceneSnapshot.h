// A top-down picture of the scene for people to look at: what DrawScene records into a
// DebugDraw, written as SVG by SvgWriter (`qorhost run --snapshot`).
//
// Drawn, in this order, for every active object of the scene (roots in order, children depth
// first): a small grey cross at its world position; each enabled collider in its layer's colour
// (Default grey, "AtkBox" red, "HitBox" green, "2DDungeonGrid" blue, other layers a colour of
// their own), dashed when it is a trigger, boxes as wire boxes, capsules as their two end spheres
// joined by their sides; the name of every object that has a collider, in black. Then every trigger entry
// reported by the frame's physics step: a magenta circle of radius 0.3 between the two volumes'
// centres, labelled "hit". Last, the engine's snapshot layers in order of addition: what layers
// above the engine add to the picture (the UI toolkit draws its screen there as a panel, see
// uikit/UiSnapshot.h). Each layer starts from white, the identity transform and solid strokes; a
// layer that throws is logged at exception level with its name, keeps what it drew, and the
// others still draw. Without layers, or when they draw nothing, the picture is the scene's alone.
// Each kind drawn says what it means in the record's legend (DebugDraw::Legend), once: the
// object cross, each layer's collider colour, the dashed trigger, the object names, the hit
// mark; layers add their own. WriteSceneSnapshot writes that legend below the picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/engine/scene/DebugDraw.h"

namespace qor::engine {

class Engine;

// Starts `draw` for the current frame (Begin) and records the scene into it.
void DrawScene(Engine& engine, DebugDraw& draw);

// The colour DrawScene gives a layer's colliders.
Color LayerColor(int layer) noexcept;

class CapsuleCollider;
// A capsule in the drawing transform's space (the collider's object's): its two end spheres
// joined by their sides. Shared with the editor's gizmos.
void DrawCapsule(DebugDraw& draw, const CapsuleCollider& capsule);

// A snapshot layer draws into the picture of its engine after the scene, in world space or in a
// panel of its own (DebugDraw::Panel). Layers belong to one engine; the engine drops them when it
// ends, so a layer whose captures end sooner is removed by its owner first.
using SnapshotLayer = std::function<void(DebugDraw&)>;
using SnapshotLayerId = std::uint64_t;  // 0 is never handed out
// Adds a layer; `name` tells it apart in the log.
SnapshotLayerId AddSnapshotLayer(Engine& engine, std::string name, SnapshotLayer layer);
// Unknown or removed already: no-op.
void RemoveSnapshotLayer(Engine& engine, SnapshotLayerId id);

// Draws the scene and writes it to `path` as SVG titled "frame N" (SvgWriter::WriteFile; throws
// its errors).
void WriteSceneSnapshot(Engine& engine, const std::string& path);

}  // namespace qor::engine
