// The engine stand-in's process-wide context: the two folders the host is given and the
// services that live as long as the engine (preferences). One engine exists at a time; the
// host's main and each test fixture create it, and everything else reaches it through Get().
#pragma once

#include <memory>
#include <string>

#include "platform/engine/Prefs.h"

namespace qor::engine {

struct EngineConfig {
    std::string streamingAssetsPath;  // the application package's streaming assets (read-only)
    std::string persistentDataPath;   // the per-user writable data folder; created if missing
};

class Engine {
public:
    // Becomes the current engine; throws std::logic_error while another one exists.
    // Trailing "/" of both paths is dropped, so "{0}/{1}" joins give single separators.
    explicit Engine(EngineConfig config);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine* Current() noexcept;  // null when no engine exists
    static Engine& Get();               // throws std::logic_error when no engine exists

    const std::string& streamingAssetsPath() const { return config_.streamingAssetsPath; }
    const std::string& persistentDataPath() const { return config_.persistentDataPath; }
    Prefs& prefs() { return *prefs_; }

private:
    EngineConfig config_;
    std::unique_ptr<Prefs> prefs_;
};

}  // namespace qor::engine
