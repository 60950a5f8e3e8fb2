// The host's scenes: scene 0 holds the loading window, scene 1 (where the script host will
// live) is empty for now.
#pragma once

namespace qor::engine {
class Engine;
}

namespace qor::app {

inline constexpr const char* kLoadingWindowObject = "WinCSLoading";

// Registers the builders of scenes 0 and 1 with the engine.
void RegisterHostScenes(engine::Engine& engine);

}  // namespace qor::app
