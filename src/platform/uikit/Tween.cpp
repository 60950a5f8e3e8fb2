/*
 * Moves progress bar values in a straight line over game time. Start takes a tween from the pool
 * or makes one and appends it to the running list; Step then writes the bars' values, runs the
 * callbacks of finished tweens and sweeps the ended ones out, recycling those nobody else holds.
 * Bars are held weakly, so a running tween does not keep its bar alive.
 */
#include "platform/uikit/Tween.h"

#include <exception>

#include "platform/engine/scene/Engine.h"
#include "platform/engine/core/Log.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/Widgets.h"

namespace qor::uikit {

Tween& Tween::OnDone(std::function<void()> done) {
    done_ = std::move(done);
    return *this;
}

std::shared_ptr<Tween> TweenRunner::Start(const std::shared_ptr<ProgressBar>& bar, double target,
                                          double seconds) {
    driver_.Ensure<TweenDriver>(*toolkit_, *this, "UiTweenDriver");
    std::shared_ptr<Tween> t;
    if (!pool_.empty()) {
        t = std::move(pool_.back());
        pool_.pop_back();
    } else {
        t = std::make_shared<Tween>();
    }
    // Each field is set afresh, because a pooled tween still carries the numbers of its last run.
    t->bar_ = bar;
    t->from_ = bar->value();
    t->to_ = target;
    t->duration_ = seconds > 0 ? seconds : 0;  // also NaN
    t->start_ = toolkit_->engine().time().gameSeconds;
    t->done_ = nullptr;
    t->running_ = true;
    running_.push_back(t);
    return t;
}

void TweenRunner::Step() {
    const double now = toolkit_->engine().time().gameSeconds;
    // Bounded by the count at the start, and re-checked: a callback may start tweens (they wait
    // for the next step) or reset the runner (running_ empties).
    const std::size_t count = running_.size();
    for (std::size_t i = 0; i < count && i < running_.size(); ++i) {
        std::shared_ptr<Tween> t = running_[i];  // a callback may drop it from running_
        if (!t->running_) continue;
        std::shared_ptr<ProgressBar> bar = t->bar_.lock();
        if (!bar || bar->disposed()) {
            t->running_ = false;
            continue;
        }
        const double elapsed = now - t->start_;
        if (elapsed < t->duration_) {
            // From 10 to 20 over 2 seconds, 0.5 seconds in gives 12.5. The value is written
            // directly, since SetValue would kill the bar's own tween.
            bar->value_ = t->from_ + (t->to_ - t->from_) * (elapsed / t->duration_);
            continue;
        }
        bar->value_ = t->to_;
        // Ended and emptied before the callback runs, so the callback may start another tween on
        // the same bar or call Forget without destroying the function being executed.
        t->running_ = false;
        std::function<void()> done = std::move(t->done_);
        t->done_ = nullptr;
        if (!done) continue;
        try {
            done();
        } catch (const std::exception& e) {
            engine::Log::Exception("uikit: a tween's completion callback failed: {}", e.what());
        }
    }

    // Ended tweens leave; those nobody else holds go to the pool.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < running_.size(); ++i) {
        std::shared_ptr<Tween>& t = running_[i];
        if (t->running_) {
            if (kept != i) running_[kept] = std::move(t);
            ++kept;
            continue;
        }
        t->bar_.reset();
        t->done_ = nullptr;
        // A count of 1 means running_ holds the last reference; a tween the caller kept must not
        // be handed to another bar.
        if (t.use_count() == 1 && pool_.size() < kPoolLimit) pool_.push_back(std::move(t));
    }
    running_.resize(kept);
}

void TweenRunner::Forget() {
    driver_.Forget();
    for (auto& t : running_) {
        t->running_ = false;
        t->bar_.reset();
        t->done_ = nullptr;
    }
    running_.clear();
    pool_.clear();
}

}  // namespace qor::uikit
