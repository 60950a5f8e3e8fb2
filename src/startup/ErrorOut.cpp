/*
 * Connects the Lua runtime's stored error text to a hidden overlay in the scene. Init must run
 * first: it looks up the panel and the text field and keeps non-owning references to both. Update
 * then moves a pending error from the runtime to ShowError, which looks both references up again
 * on each call, so an overlay that has since gone turns the call into a no-op.
 */
#include "startup/ErrorOut.h"

#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/luart/LuaRuntime.h"
#include "platform/uikit/Panel.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/Widgets.h"

namespace qor {

namespace {

// The text field the overlay writes to: the first TextField among the direct children of the
// content of the object's panel.
uikit::TextField* FindTextField(const engine::SceneObject& textObject) {
    const uikit::Panel* panel = textObject.Get<uikit::Panel>();
    if (!panel || !panel->content()) return nullptr;
    const uikit::Container& content = *panel->content();
    for (std::size_t i = 0; i < content.childCount(); ++i)
        if (auto* field = dynamic_cast<uikit::TextField*>(&content.child(i))) return field;
    return nullptr;
}

}  // namespace

engine::SceneObject& ErrorOut::CreateOverlayObjects(engine::Engine& engine) {
    engine::SceneObject& canvas = engine.CreateObject(kCanvas);
    engine::SceneObject& panel = engine.CreateObject(kRoot, &canvas);
    engine::SceneObject& textObject = engine.CreateObject(kText, &panel);
    uikit::Toolkit& toolkit = uikit::Toolkit::Get();
    auto content = toolkit.CreateComponent("error_out", kText);
    content->Add(toolkit.CreateTextField("txt_error"));
    // The text field is added before this line because the move leaves `content` empty.
    textObject.Add<uikit::Panel>(std::move(content));
    return canvas;
}

void ErrorOut::Init() {
    engine::SceneObject* canvas = engine::Engine::Get().FindActiveObject(kCanvas);
    if (!canvas) return;
    error_out_root = canvas->FindChild(kRoot);
    text_out.reset();
    engine::SceneObject* panel = error_out_root.get();
    if (!panel) return;

    engine::SceneObject* textObject = panel->FindChild(kText);
    uikit::TextField* field = textObject ? FindTextField(*textObject) : nullptr;
    // Only the panel is hidden; the canvas stays active, as FindActiveObject needs it to be if
    // Init runs again.
    panel->SetActive(false);  // the overlay starts hidden
    if (!field) {
        engine::Log::Error("ErrorOut: {} has no {} with a text field; errors will not be shown", kRoot, kText);
        return;
    }
    // The static cast is sound because FindTextField already matched the type with dynamic_cast.
    // Stored weakly, so the overlay does not keep the field alive.
    text_out = std::static_pointer_cast<uikit::TextField>(field->shared_from_this());
    field->SetFontSize(fontSize);
}

void ErrorOut::Update() {
    luart::LuaRuntime* runtime = luart::LuaRuntime::Current();
    if (!runtime || runtime->lastError().empty()) return;
    ShowError(runtime->lastError());
    // Emptied even when ShowError found nothing to write to, so a caller that needs the text must
    // read it before Update, as LuaEntry::OnFrame does.
    runtime->SetLastError({});  // shown once, although Update runs every frame
}

void ErrorOut::ShowError(const std::string& error) {
    uikit::TextField* field = text();
    engine::SceneObject* panel = error_out_root.get();
    if (!field || !panel) return;
    panel->SetActive(true);
    field->SetColour(uikit::Rgba{255, 0, 0, 255});
    field->SetText(error);
}

uikit::TextField* ErrorOut::text() const noexcept {
    const auto field = text_out.lock();
    // Another owner can keep a disposed field alive, so a successful lock alone is not enough. The
    // result is borrowed: the lock ends on return.
    return field && !field->disposed() ? field.get() : nullptr;
}

}  // namespace qor
