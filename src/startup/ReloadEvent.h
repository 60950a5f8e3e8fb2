// The notification that a reload has finished: native parts with static state that must not
// outlive a reload subscribe to it and are told once, at the end of the next reload. Main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qor {

class ReloadEvent {
public:
    using Handler = std::function<void()>;
    using Id = std::uint64_t;  // 0 is never handed out

    // The event the reload raises when it ends.
    static ReloadEvent& Global();

    // Joins the end of the next Raise; the subscription lasts for that one call.
    Id Subscribe(Handler handler);
    // Leaves before the next Raise; false when `id` is not subscribed (already raised or left).
    bool Unsubscribe(Id id);

    // Calls the subscribers in subscription order, then drops every subscription, including
    // those made or removed from inside a subscriber's call (they take no part in this Raise).
    // An exception thrown by a subscriber is caught and logged at exception level; the
    // subscribers after it are not called, and the list is dropped all the same.
    void Raise();

private:
    std::vector<std::pair<Id, Handler>> handlers_;  // subscription order
    Id nextId_ = 1;
};

}  // namespace qor
