#include "startup/ReloadEvent.h"

#include <algorithm>
#include <exception>

#include "platform/engine/core/Log.h"

namespace qor {

using engine::Log;

ReloadEvent& ReloadEvent::Global() {
    static ReloadEvent event;
    return event;
}

ReloadEvent::Id ReloadEvent::Subscribe(Handler handler) {
    const Id id = nextId_++;
    handlers_.emplace_back(id, std::move(handler));
    return id;
}

bool ReloadEvent::Unsubscribe(Id id) {
    const auto it = std::find_if(handlers_.begin(), handlers_.end(), [id](const auto& h) { return h.first == id; });
    if (it == handlers_.end()) return false;
    handlers_.erase(it);
    return true;
}

void ReloadEvent::Raise() {
    // A subscriber may subscribe or leave while the list is being walked: walk a list of our own.
    const auto called = std::move(handlers_);
    handlers_.clear();
    try {
        for (const auto& [id, handler] : called) handler();
    } catch (const std::exception& e) {
        Log::Exception("{}", e.what());
    }  // anything else is a script runtime's own error: it passes
    handlers_.clear();
}

}  // namespace qor
