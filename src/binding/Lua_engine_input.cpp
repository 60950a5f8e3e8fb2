// Wrappers of the engine's input: its input state (engine.Input) and its UI event system
// (engine.EventSystem).
#include <array>
#include <cstdint>
#include <string>

#include "binding/DeducedWrappers.h"
#include "binding/Registry_private.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/input/EventSystem.h"
#include "platform/engine/input/Input.h"

namespace qor::binding {

// Binds two views of input for scripts: the static state under engine.Input and the UI event
// system component under engine.EventSystem. The input side consists of small free functions that
// ask the engine's Input object at the time of the call, and templates in the member table turn
// them into Lua functions. The event system side mostly binds the class's own methods and fields
// directly, with one helper that finds the current instance.
QOR_BINDING_WRAPPER(Lua_engine_Input);
QOR_BINDING_WRAPPER(Lua_engine_EventSystem);

using engine::EventSystem;

// ============================================================================ engine.Input

namespace {
struct InputStatics {};  // the class has static members only
// Goes through the engine on each call and keeps no reference, so the helpers below hold no state
// of their own.
engine::Input& In() { return engine::Input::Of(engine::Engine::Get()); }
bool MousePresent() { return In().mousePresent(); }
bool TouchSupported() { return In().touchSupported(); }
std::int32_t TouchCount() { return In().touchCount(); }
// The pair is returned as an array because the script receives two separate numbers, x and y, not
// a vector object.
std::array<float, 2> MousePosition() {
    const glm::vec2 p = In().mousePosition();
    return {p.x, p.y};
}
bool MouseButton(std::int32_t b) { return In().GetMouseButton(b); }
bool MouseButtonDown(std::int32_t b) { return In().GetMouseButtonDown(b); }
bool MouseButtonUp(std::int32_t b) { return In().GetMouseButtonUp(b); }
bool Key(std::string k) { return In().GetKey(k); }
bool KeyDown(std::string k) { return In().GetKeyDown(k); }
bool KeyUp(std::string k) { return In().GetKeyUp(k); }

// Values that need no argument are properties, so a script reads engine.Input.touchCount without
// parentheses but calls GetMouseButton(0). GetMousePosition is a function although it takes
// nothing, since it yields two values.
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
    .path = "engine.Input", .wrapper = "Lua_engine_Input", .type = &typeid(InputStatics), .members = kInputMembers,
    .summary = "the input state of this frame, as the input feeders (scripted input) gave it",
};

void Lua_engine_Input::reg(lua_State* L) { RegisterClass<InputStatics>(L, desc); }

// ============================================================================ engine.EventSystem

namespace {
// Looked up again at each read of EventSystem.current. A script that stores the result keeps that
// one object and does not follow a later change of the current system.
EventSystem* CurrentEventSystem() { return EventSystem::Current(engine::Engine::Get()); }

// SetSelectedGameObject is bound twice, as the setter of currentSelectedGameObject and as a
// method, so both script forms run the same C++ code. The properties current and isFocused are
// given a getter alone. Note that firstSelected appears to scripts under the longer name
// firstSelectedGameObject.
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

const ClassDesc Lua_engine_EventSystem::desc = {
    .path = "engine.EventSystem", .wrapper = "Lua_engine_EventSystem", .type = &typeid(EventSystem),
    .base = "engine.Component", .members = kEventSystemMembers,
    .summary = "the UI event system: the selection and the input modules beside it",
};

// Registered with engine::Component as its base, unlike engine.Input, which stands alone because
// it has no instances.
void Lua_engine_EventSystem::reg(lua_State* L) { RegisterClass<EventSystem, engine::Component>(L, desc); }

std::vector<RegEntry> EngineInputEntries() {
    return {
        ClassEntry<Lua_engine_Input>(kBindEngine),
        ClassEntry<Lua_engine_EventSystem>(kBindEngine),
    };
}

}  // namespace qor::binding
