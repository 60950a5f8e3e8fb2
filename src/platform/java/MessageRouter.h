// The engine's delivery of Java messages: Java code sends one text to a named operation of a
// named scene object from any thread (SendMessageToObject); the engine delivers it on the main
// thread in the next frame. Receivers are components derived from MessageTarget that name their
// operations.
//
// Delivery: a router component on a persistent object of the engine ("JavaMessageRouter") runs
// in the per-frame step. A message sent on the main thread during frame N (or between frames N
// and N + 1) is delivered in frame N + 1; one sent from another thread at the router's next
// per-frame step. Each message goes to the first active object of its name (as
// Engine::FindActiveObject finds it), to every MessageTarget of that object that has the
// operation, in order of addition. No such object, or no target with the operation: an error
// log, and the message is dropped. An operation that throws is logged at exception level.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/engine/scene/Component.h"

namespace qor::java {

// Queues the text for the operation of the object; thread-safe. Without a router for the
// current engine (none installed yet, or no engine) the text is dropped with an error log.
void SendMessageToObject(std::string objectName, std::string operation, std::string text);

class MessageRouter {
public:
    // Makes sure the current engine has its router; main thread, with an engine (std::logic_error
    // without one). Creating a MessageTarget does it, so receivers bring the router along.
    static void Install();
    // Whether the current engine has a router; main thread.
    static bool Installed() noexcept;
    // Messages waiting for delivery; any thread.
    static std::size_t Pending() noexcept;
};

// A component whose operations Java code can address by name. Register them in the derived
// class's constructor (or later); a name registered again replaces its handler.
class MessageTarget : public engine::Component {
public:
    using Operation = std::function<void(const std::string& text)>;

    void SetOperation(std::string name, Operation operation);
    bool HasOperation(std::string_view name) const noexcept;
    // Calls the operation; false when there is none of that name.
    bool Invoke(std::string_view name, const std::string& text);

protected:
    MessageTarget();  // installs the router of the current engine

private:
    std::map<std::string, Operation, std::less<>> operations_;
};

}  // namespace qor::java
