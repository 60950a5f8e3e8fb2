// The input state and the event systems kept per engine (in Engine::Core), and the frame's
// input step.
#pragma once

#include <vector>

#include "platform/engine/input/Input.h"
#include "platform/engine/scene/Ref.h"

namespace qor::engine {
class EventSystem;
}

namespace qor::engine::detail {

struct InputScene {
    Input input;
    std::vector<Ref<EventSystem>> eventSystems;  // enabled ones, in order of enabling
    Ref<EventSystem> current;                    // the current one; empty: none
};

// Made on first use.
InputScene& InputSceneOf(Engine& engine);

// The input step: the input state's frame start, the feeders, then the current event system.
void StepInput(Engine& engine);

}  // namespace qor::engine::detail
