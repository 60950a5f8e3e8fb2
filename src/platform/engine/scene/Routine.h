// Frame-driven routines: a resumable body written as a C++20 coroutine that yields what it
// waits for. The engine runs started routines once per frame (Component::StartRoutine); any
// other code may step a body by hand like an enumerator (MoveNext, then Current).
//
//   Routine Blink(Engine& e) {
//       co_yield WaitGameTime{0.5};   // half a second of game time
//       co_yield NextFrame{};         // the next frame
//   }
//
// A yielded element is a std::any: one of the wait instructions below, a RoutineHandle (wait
// until that routine has ended), or any other value. The engine treats an empty element and any
// value it does not know as NextFrame; a hand stepper may look for values of its own (markers).
// The engine steps a started routine at most once per frame in the routine step (the first step,
// run inside StartRoutine, counts for the frame it is made in), plus at the frame's end after a
// FrameEnd.
#pragma once

#include <any>
#include <coroutine>
#include <exception>
#include <memory>

namespace qor::engine {

// Wait instructions.
struct NextFrame {};                // resume in the next frame's routine step
struct WaitGameTime {               // resume in the first frame whose game time has advanced by
    double seconds;                 // this much since the yield (time scale applies)
};
struct WaitRealTime {               // the same in real (unscaled) time
    double seconds;
};
struct FrameEnd {};                 // resume at the end of this frame, after the late calls

// A resumable body. Move-only; owns its coroutine frame. Created suspended: nothing of the body
// runs until the first MoveNext.
class Routine {
public:
    struct promise_type {
        std::any current;            // the element of the last yield
        std::exception_ptr error;    // what the body threw; rethrown by MoveNext

        // Declared so that the promise is no aggregate: otherwise the coroutine's own arguments
        // would initialise its fields.
        promise_type() noexcept = default;

        Routine get_return_object() noexcept {
            return Routine(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        std::suspend_always yield_value(std::any value) noexcept {
            current = std::move(value);
            return {};
        }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { error = std::current_exception(); }
    };

    Routine() = default;  // an empty body: MoveNext gives false at once
    Routine(Routine&& other) noexcept;
    Routine& operator=(Routine&& other) noexcept;
    ~Routine();

    // Runs the body up to its next yield: true when it yielded (Current() holds the element),
    // false once it has finished. An exception thrown by the body propagates from here, after
    // which the body counts as finished. Calling it again after the end keeps giving false.
    bool MoveNext();
    // The last yielded element; empty before the first MoveNext and after the end.
    const std::any& Current() const noexcept;
    bool done() const noexcept;  // finished (or empty)

private:
    explicit Routine(std::coroutine_handle<promise_type> h) noexcept : handle_(h) {}

    std::coroutine_handle<promise_type> handle_;  // null: empty or moved from
};

namespace detail {
struct RunningRoutine;  // the engine's record of a started routine
}

// Names a started routine. Copyable; empty by default. Yielding a handle from another routine
// waits until this one has ended (finished, failed or stopped): the waiter resumes in the first
// routine step of a frame that finds it ended, also when it ends earlier in that same step.
// An empty handle, or one that has already ended, resumes the waiter in the next frame.
class RoutineHandle {
public:
    RoutineHandle() = default;
    bool running() const noexcept;  // started and not yet ended
    friend bool operator==(const RoutineHandle& a, const RoutineHandle& b) noexcept {
        return !a.state_.owner_before(b.state_) && !b.state_.owner_before(a.state_);
    }

private:
    friend class Engine;
    friend class Component;
    explicit RoutineHandle(std::weak_ptr<detail::RunningRoutine> s) : state_(std::move(s)) {}

    std::weak_ptr<detail::RunningRoutine> state_;  // expires soon after the routine has ended
};

}  // namespace qor::engine
