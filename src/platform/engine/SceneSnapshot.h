// A top-down picture of the scene for people to look at: what DrawScene records into a
// DebugDraw, written as SVG by SvgWriter (`qorhost run --snapshot`).
//
// Drawn, in this order, for every active object of the scene (roots in order, children depth
// first): a small grey cross at its world position; each enabled collider in its layer's colour
// (Default grey, "AtkBox" red, "HitBox" green, "2DDungeonGrid" blue, other layers a colour of
// their own), dashed when it is a trigger, boxes as wire boxes, capsules as their two end spheres
// joined by their sides; the name of every object that has a collider, in black. Then every trigger entry
// reported by the frame's physics step: a magenta circle of radius 0.3 between the two volumes'
// centres, labelled "hit".
#pragma once

#include <string>

#include "platform/engine/DebugDraw.h"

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

// Draws the scene and writes it to `path` as SVG titled "frame N" (SvgWriter::WriteFile; throws
// its errors).
void WriteSceneSnapshot(Engine& engine, const std::string& path);

}  // namespace qor::engine
