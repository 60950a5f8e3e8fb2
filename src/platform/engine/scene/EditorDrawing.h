// The editor drawing pass: what the editor view shows of a scene on top of it. Components draw
// themselves in OnDrawGizmos (Component.h) into a DebugDraw; the game's frames never make the call,
// only a pass that someone asks for (`qorhost gizmos`, the tests).
#pragma once

#include <string_view>

#include <glm/glm.hpp>

#include "platform/engine/scene/DebugDraw.h"

namespace qor::engine {

class Engine;

// Starts `draw` for the current frame (Begin) and calls OnDrawGizmos of every created, enabled
// component of an active object whose class overrides it: scene roots then persistent roots, in
// order of creation, each subtree depth first, an object's components in order of addition.
// Before each call the drawing state goes back to white, the identity transform and solid
// strokes, so one component's settings never leak into the next. A call that throws is logged at
// exception level and the pass carries on. The record is bounded (DebugDraw::kMaxShapes).
void RunEditorDrawingPass(Engine& engine, DebugDraw& draw);

// The record of the pass under way, or null outside a pass (in the game there is never one).
// Lets a component's label helper draw into the pass it was called from.
DebugDraw* CurrentEditorDraw() noexcept;
// A label at a world position in the pass under way, whatever its drawing transform (kept);
// nothing outside a pass.
void EditorLabelAt(std::string_view text, const glm::vec3& worldPos);

}  // namespace qor::engine
