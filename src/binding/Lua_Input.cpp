// Wrappers of the input: the engine's input state (engine.Input), its UI event system
// (engine.EventSystem) and the input module driven by the scripts (QorStandaloneInputModule).
#include <array>
#include <cstdint>
#include <string>

#include "binding/DeducedWrappers.h"
#include "binding/Lua_Engine.h"
#include "binding/Lua_Own.h"
#include "binding/QorStandaloneInputModule.h"
#include "platform/engine/input/EventSystem.h"
#include "platform/engine/input/Input.h"
#include "platform/engine/scene/Engine.h"

namespace qor::binding {

using engine::EventSystem;

// ============================================================================ engine.Input

namespace {
struct InputStatics {};  // the class has static members only
// Looks the input up through the engine on every call and keeps no reference, so the small
// functions below follow whatever engine Get() returns at that moment.
engine::Input& In() { return engine::Input::Of(engine::Engine::Get()); }
bool MousePresent() { return In().mousePresent(); }
bool TouchSupported() { return In().touchSupported(); }
std::int32_t TouchCount() { return In().touchCount(); }
// The vector is turned into an array of two so that the wrapper can hand the script two separate
// numbers: a position of (640, 360) arrives as x = 640, y = 360 and not as a table.
std::array<float, 2> MousePosition() {
    const glm::vec2 p = In().mousePosition();
    return {p.x, p.y};
}
// The button number goes through unchecked, so what happens outside 0..2 is decided by Input and
// not here.
bool MouseButton(std::int32_t b) { return In().GetMouseButton(b); }
bool MouseButtonDown(std::int32_t b) { return In().GetMouseButtonDown(b); }
bool MouseButtonUp(std::int32_t b) { return In().GetMouseButtonUp(b); }
// The wrappers deduce argument and result types from these signatures, so changing a parameter
// type here changes what scripts may pass.
bool Key(std::string k) { return In().GetKey(k); }
bool KeyDown(std::string k) { return In().GetKeyDown(k); }
bool KeyUp(std::string k) { return In().GetKeyUp(k); }

// Parameterless single values are properties. GetMousePosition has to be a function, because
// reading a field in Lua yields one value and y would be lost. The Down and Up functions report a
// change within the current frame, so a script that does not poll in that frame misses it, whereas
// the held state can be read at any later time.
constexpr MemberDesc kInputMembers[] = {
    StaticPropertyOf<&MousePresent>("mousePresent", "a mouse has been fed"),
    StaticPropertyOf<&TouchSupported>("touchSupported", "touches can come (a phone: true)"),
    StaticPropertyOf<&TouchCount>("touchCount", "touches of this frame, ended ones included"),
    Static<&MousePosition>("GetMousePosition", "→ x, y: screen pixels from the bottom-left corner"),
    Static<&MouseButton>("GetMouseButton", "button → held (0 primary, 1 secondary, 2 middle)"),
    Static<&MouseButtonDown>("GetMouseButtonDown", "button → went down this frame"),
    Static<&MouseButtonUp>("GetMouseButtonUp", "button → went up this frame"),
    Static<&Key>("GetKey", "name → held"),
    Static<&KeyDown>("GetKeyDown", "name → went down this frame"),
    Static<&KeyUp>("GetKeyUp", "name → went up this frame"),
};
}  // namespace

const ClassDesc Lua_engine_Input::desc = {
    "engine.Input", "Lua_engine_Input", &typeid(InputStatics), nullptr, nullptr, nullptr, nullptr, kInputMembers,
    "the input state of this frame, as the input feeders (scripted input) gave it"};

void Lua_engine_Input::reg(lua_State* L) { RegisterClass<InputStatics>(L, desc); }

// ============================================================================ engine.EventSystem

namespace {
// Asks the engine again at each read. A script that stores the result keeps the event system that
// was current then, even if another one becomes current later.
EventSystem* CurrentEventSystem() { return EventSystem::Current(engine::Engine::Get()); }

// SetSelectedGameObject is bound twice, as the setter of currentSelectedGameObject and as a
// method, so both spellings run the same native code and send the same deselect and select. The
// FieldOf entries are different: they write the member directly and no native function sees the
// change.
constexpr MemberDesc kEventSystemMembers[] = {
    StaticPropertyOf<&CurrentEventSystem>("current", "the current event system (the first enabled one)"),
    PropertyOf<&EventSystem::currentSelectedGameObject, &EventSystem::SetSelectedGameObject>(
        "currentSelectedGameObject", "the selected object; setting it sends deselect and select"),
    Method<&EventSystem::SetSelectedGameObject>("SetSelectedGameObject", "selected: the new selection (nil: none)"),
    PropertyOf<&EventSystem::firstSelected, &EventSystem::SetFirstSelected>(
        "firstSelectedGameObject", "selected when an input module activates without a selection"),
    FieldOf<&EventSystem::sendNavigationEvents>("sendNavigationEvents", "move, submit and cancel are sent"),
    FieldOf<&EventSystem::pixelDragThreshold>("pixelDragThreshold", "pointer travel in pixels that starts a drag"),
    PropertyOf<&EventSystem::isFocused>("isFocused", "the application has focus"),
};
}  // namespace

// The base is given here by its script name and in reg by its C++ type. Both must mean the same
// class, so that inherited Component members are found and the native conversion fits. With no
// constructor given, scripts cannot create one through this class.
const ClassDesc Lua_engine_EventSystem::desc = {
    "engine.EventSystem", "Lua_engine_EventSystem", &typeid(EventSystem), "engine.Component", nullptr, nullptr,
    nullptr, kEventSystemMembers, "the UI event system: the selection and the input modules beside it"};

void Lua_engine_EventSystem::reg(lua_State* L) { RegisterClass<EventSystem, engine::Component>(L, desc); }

// ============================================================================ QorStandaloneInputModule

namespace {
using Module = QorStandaloneInputModule;
// Navigation passed to onLuaInputEvent is held for the next processed frame, so a script has to
// call it before Process runs for it to count in that frame. The three tunable values go through
// setters and not plain fields. With the defaults, 10 actions per second means 0.1 s between
// moves, while the second move in one direction waits 0.5 s.
constexpr MemberDesc kModuleMembers[] = {
    Method<&Module::UpdateModule>("UpdateModule", ": remembers the mouse positions"),
    Method<&Module::IsModuleSupported>("IsModuleSupported", "→ forced, a mouse present or touch supported"),
    Method<&Module::ShouldActivateModule>(
        "ShouldActivateModule", "→ forced, a pending press, an axis off 0, the mouse moved or pressed, or a touch"),
    Method<&Module::ActivateModule>("ActivateModule", ": selects the selection, else the first selected object"),
    Method<&Module::DeactivateModule>("DeactivateModule", ": pointers released, selection cleared, navigation reset"),
    Method<&Module::Process>("Process",
                             ": update, move, submit and cancel to the selection, then touches or the mouse"),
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

// Registered without the engine prefix, so scripts find it under its plain name. The base is still
// engine.Component, matching the second type given to RegisterClass below.
const ClassDesc Lua_QorStandaloneInputModule::desc = {
    "QorStandaloneInputModule", "Lua_QorStandaloneInputModule", &typeid(Module), "engine.Component",
    nullptr, nullptr, nullptr, kModuleMembers,
    "the UI input module whose navigation comes from the scripts (onLuaInputEvent)"};

void Lua_QorStandaloneInputModule::reg(lua_State* L) { RegisterClass<Module, engine::Component>(L, desc); }

}  // namespace qor::binding
