// A component that runs a callback once a wait instruction is over: ExecuteWhen waits for one
// instruction (anything a routine may yield) and then calls func(param). Scripts reach it as
// `component:ExecuteWhen(instruction, func, param)` with a Lua function.
#pragma once

#include <any>
#include <cstdint>
#include <functional>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Routine.h"

namespace qor {

class CoCoroutineNative : public engine::Component {
public:
    using Callback = std::function<void(std::int32_t)>;

    // Starts a two-step routine on this component: the first step hands `instruction` to the
    // engine, the second calls func(param) (an empty func: nothing) and ends. Returns its
    // handle at once.
    engine::RoutineHandle ExecuteWhen(std::any instruction, Callback func, std::int32_t param);

private:
    static engine::Routine WaitThenCall(std::any instruction, Callback func, std::int32_t param);
};

}  // namespace qor
