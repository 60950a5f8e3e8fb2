/*
 * Owns a coroutine frame and steps it: MoveNext resumes the body to its next yield, and Current
 * reads the element left in the promise. A null handle counts as a finished body throughout.
 */
#include "platform/engine/scene/Routine.h"

#include <utility>

#include "platform/engine/scene/Engine_private.h"

namespace qor::engine {

Routine::Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Routine& Routine::operator=(Routine&& other) noexcept {
    if (this != &other) {
        if (handle_) handle_.destroy();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Routine::~Routine() {
    if (handle_) handle_.destroy();
}

bool Routine::MoveNext() {
    if (!handle_ || handle_.done()) return false;
    auto& promise = handle_.promise();
    promise.current.reset();
    handle_.resume();
    // The throw has already brought the body to its final suspend, so later calls return false
    // instead of throwing again.
    if (promise.error) std::rethrow_exception(std::exchange(promise.error, nullptr));
    return !handle_.done();
}

const std::any& Routine::Current() const noexcept {
    static const std::any kEmpty;
    return handle_ ? handle_.promise().current : kEmpty;
}

bool Routine::done() const noexcept { return !handle_ || handle_.done(); }

bool RoutineHandle::running() const noexcept {
    auto s = state_.lock();
    return s && !s->ended;
}

}  // namespace qor::engine
