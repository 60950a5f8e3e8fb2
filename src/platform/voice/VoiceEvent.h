// A completion event of the voice SDK: handlers are added and removed by identity, and raising
// calls every subscribed handler in order of adding. Main thread only (the SDK raises its events
// from VoiceContext::Poll).
#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/engine/core/Log.h"

namespace qor::voice {

template <class... A>
class VoiceEvent {
public:
    using Fn = std::function<void(A...)>;
    // A handler's identity is the object it points to: removing takes the same pointer.
    using Handler = std::shared_ptr<const Fn>;

    static Handler MakeHandler(Fn fn) { return std::make_shared<const Fn>(std::move(fn)); }

    // Subscribes h (null: nothing). The same handler added twice is called twice.
    void Add(Handler h) {
        if (h) handlers_.push_back(std::move(h));
    }
    // Takes out the latest subscription of h; a handler that is not subscribed: nothing.
    void Remove(const Handler& h) {
        auto it = std::find(handlers_.rbegin(), handlers_.rend(), h);
        if (it != handlers_.rend()) handlers_.erase(std::next(it).base());
    }
    void RemoveAll() { handlers_.clear(); }
    std::size_t Count() const noexcept { return handlers_.size(); }

    // Calls the handlers subscribed when the raise began (a handler may add or remove others);
    // an empty function is skipped, and one that throws is logged and the rest still run.
    void Raise(const A&... a) const {
        const std::vector<Handler> now = handlers_;
        for (const Handler& h : now) {
            if (!*h) continue;
            try {
                (*h)(a...);
            } catch (const std::exception& e) {
                engine::Log::Exception("voice event handler failed: {}", e.what());
            }
        }
    }

private:
    std::vector<Handler> handlers_;  // in order of adding
};

}  // namespace qor::voice
