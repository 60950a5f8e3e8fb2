// CoCoroutineNative: the two-step routine of ExecuteWhen.
#include "binding/CoCoroutineNative.h"

#include <utility>

namespace qor {

engine::RoutineHandle CoCoroutineNative::ExecuteWhen(std::any instruction, Callback func, std::int32_t param) {
    return StartRoutine(WaitThenCall(std::move(instruction), std::move(func), param));
}

// Taken by value so the coroutine frame owns them: ExecuteWhen's own arguments are gone by the
// time func runs.
engine::Routine CoCoroutineNative::WaitThenCall(std::any instruction, Callback func, std::int32_t param) {
    co_yield std::move(instruction);
    // Runs only once the routine is resumed after the yield.
    if (func) func(param);
}

}  // namespace qor
