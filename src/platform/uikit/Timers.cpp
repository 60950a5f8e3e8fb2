/*
 * Calls functions at set game times. Add stores a timer and ensures a driver; Step collects the
 * ids due now, then looks each one up again before its call, because callbacks can change the
 * list.
 */
#include "platform/uikit/Timers.h"

#include <algorithm>
#include <exception>

#include "platform/engine/scene/Engine.h"
#include "platform/engine/core/Log.h"
#include "platform/uikit/Toolkit.h"

namespace qor::uikit {

std::uint64_t TimerRunner::Add(double seconds, int repeat, std::function<void()> fn) {
    driver_.Ensure<TimerDriver>(*toolkit_, *this, "UiTimerDriver");
    if (!(seconds > 0)) seconds = 0;  // also NaN
    const double now = toolkit_->engine().time().gameSeconds;
    timers_.push_back({++lastId_, seconds, repeat > 0 ? repeat : 0, now + seconds, std::move(fn)});
    return lastId_;
}

bool TimerRunner::Remove(std::uint64_t id) {
    auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
    if (it == timers_.end()) return false;
    timers_.erase(it);
    return true;
}

bool TimerRunner::Exists(std::uint64_t id) const noexcept {
    return std::any_of(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
}

void TimerRunner::Step() {
    const double now = toolkit_->engine().time().gameSeconds;
    // By id, not position: a callback may add or remove timers, or reset the runner.
    std::vector<std::uint64_t> due;
    for (const Timer& t : timers_)
        if (t.due <= now) due.push_back(t.id);
    for (std::uint64_t id : due) {
        auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
        if (it == timers_.end()) continue;
        std::function<void()> fn = it->fn;  // a copy: the callback may remove its timer
        // Settled before the call, so Exists is already false inside a timer's last callback. The
        // next time counts from now: a 0.5 s timer due at 10.5 but stepped at 10.6 is next due at
        // 11.1, and missed calls are not made up.
        if (it->left > 0 && --it->left == 0)
            timers_.erase(it);
        else
            it->due = now + it->seconds;
        if (!fn) continue;
        try {
            fn();
        } catch (const std::exception& e) {
            engine::Log::Exception("uikit: a timer's callback failed: {}", e.what());
        }
    }
}

void TimerRunner::Forget() {
    driver_.Forget();
    // lastId_ keeps counting, so an id from before the reset matches no later timer. A Step under
    // way finds none of its remaining ids and skips them.
    timers_.clear();
}

}  // namespace qor::uikit
