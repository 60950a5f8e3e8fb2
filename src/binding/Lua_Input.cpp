// Wrappers of the UI input: the engine's event system (engine.EventSystem) and the input module
// driven by the scripts (engine.QorStandaloneInputModule).
#include "binding/DeducedWrappers.h"
#include "binding/Lua_Engine.h"
#include "binding/Lua_Own.h"
#include "binding/QorStandaloneInputModule.h"
#include "platform/engine/Engine.h"
#include "platform/engine/EventSystem.h"

namespace qor::binding {

using engine::EventSystem;

// ============================================================================ engine.EventSystem

namespace {
EventSystem* CurrentEventSystem() { return EventSystem::Current(engine::Engine::Get()); }

constexpr MemberDesc kEventSystemMembers[] = {
    StaticPropertyOf<&CurrentEventSystem>("current", "the current event system (the first enabled one), or nil"),
    PropertyOf<&EventSystem::currentSelectedGameObject, &EventSystem::SetSelectedGameObject>(
        "currentSelectedGameObject", "the selected object, or nil; setting it sends deselect and select"),
    Method<&EventSystem::SetSelectedGameObject>("SetSelectedGameObject", "selected: the new selection, or nil"),
    PropertyOf<&EventSystem::firstSelected, &EventSystem::SetFirstSelected>(
        "firstSelectedGameObject", "selected when an input module activates without a selection"),
    FieldOf<&EventSystem::sendNavigationEvents>("sendNavigationEvents", "move, submit and cancel are sent"),
    FieldOf<&EventSystem::pixelDragThreshold>("pixelDragThreshold", "pointer travel in pixels that starts a drag"),
    PropertyOf<&EventSystem::isFocused>("isFocused", "the application has focus"),
};
}  // namespace

const ClassDesc Lua_engine_EventSystem::desc = {
    "engine.EventSystem", "Lua_engine_EventSystem", &typeid(EventSystem), "engine.Component", nullptr, nullptr,
    nullptr, kEventSystemMembers, "the UI event system: the selection and the input modules beside it"};

void Lua_engine_EventSystem::reg(lua_State* L) { RegisterClass<EventSystem, engine::Component>(L, desc); }

// ============================================================================ QorStandaloneInputModule

namespace {
using Module = QorStandaloneInputModule;
constexpr MemberDesc kModuleMembers[] = {
    Method<&Module::UpdateModule>("UpdateModule", ": remembers the mouse positions"),
    Method<&Module::IsModuleSupported>("IsModuleSupported", "→ forced, a mouse present or touch supported"),
    Method<&Module::ShouldActivateModule>(
        "ShouldActivateModule", "→ forced, a pending press, an axis off 0, the mouse moved or pressed, or a touch"),
    Method<&Module::ActivateModule>("ActivateModule", ": selects the selection, else the first selected object"),
    Method<&Module::DeactivateModule>("DeactivateModule", ": pointers released, selection cleared, navigation reset"),
    Method<&Module::Process>("Process", ": update, move, submit and cancel to the selection, then touches or the mouse"),
    Method<&Module::onLuaInputEvent>("onLuaInputEvent", "horizontalAxisVal, verticalAxisVal, submitKeyDown, "
                                                        "cancelKeyDown: the navigation for the next processed frame"),
    PropertyOf<&Module::forceModuleActive, &Module::SetForceModuleActive>(
        "forceModuleActive", "supported and active whatever the devices"),
    PropertyOf<&Module::inputActionsPerSecond, &Module::SetInputActionsPerSecond>(
        "inputActionsPerSecond", "move events per second (default 10)"),
    PropertyOf<&Module::repeatDelay, &Module::SetRepeatDelay>(
        "repeatDelay", "seconds before the second move in one direction (default 0.5)"),
};
}  // namespace

const ClassDesc Lua_QorStandaloneInputModule::desc = {
    "engine.QorStandaloneInputModule", "Lua_QorStandaloneInputModule", &typeid(Module), "engine.Component",
    nullptr, nullptr, nullptr, kModuleMembers,
    "the UI input module whose navigation comes from the scripts (onLuaInputEvent)"};

void Lua_QorStandaloneInputModule::reg(lua_State* L) { RegisterClass<Module, engine::Component>(L, desc); }

}  // namespace qor::binding
