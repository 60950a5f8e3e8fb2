#include "platform/engine/scene/EditorDrawing.h"

#include <exception>

#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"

namespace qor::engine {
namespace {

DebugDraw* g_currentDraw = nullptr;  // the pass under way (main thread only); null: none

void DrawObject(DebugDraw& draw, SceneObject& o) {
    if (!o.activeInHierarchy()) return;
    // By index, and a fresh look at the count: a drawing call may add components or children.
    for (std::size_t i = 0; i < o.componentCount(); ++i) {
        Component& c = o.component(i);
        if (!c.drawsGizmos() || !c.enabled()) continue;
        draw.ResetStyle();
        try {
            c.OnDrawGizmos(draw);
        } catch (const std::exception& e) {
            Log::Exception("editor drawing of {} failed: {}", o.name(), e.what());
        }
    }
    for (std::size_t i = 0; i < o.childCount(); ++i) DrawObject(draw, o.child(i));
}

}  // namespace

void RunEditorDrawingPass(Engine& engine, DebugDraw& draw) {
    draw.Begin(engine.time().frameCount);
    struct Current {  // the pass's record, for CurrentEditorDraw, however the pass ends
        DebugDraw* previous;
        explicit Current(DebugDraw& d) : previous(g_currentDraw) { g_currentDraw = &d; }
        ~Current() { g_currentDraw = previous; }
    } current(draw);
    for (SceneObject* root : engine.RootObjects()) DrawObject(draw, *root);
}

DebugDraw* CurrentEditorDraw() noexcept { return g_currentDraw; }

void EditorLabelAt(std::string_view text, const glm::vec3& worldPos) {
    DebugDraw* draw = g_currentDraw;
    if (!draw) return;
    const glm::mat4 previous = draw->transform();
    draw->SetTransform(glm::mat4(1.0f));
    draw->Label(worldPos, text);
    draw->SetTransform(previous);
}

}  // namespace qor::engine
