/*
 * Sets up the one engine of the process: construction trims the paths, creates the data folder and
 * loads the preferences, and only then publishes the object that Current() and Get() hand out
 * until it is destroyed.
 */
#include "platform/engine/Engine.h"

#include <filesystem>
#include <stdexcept>

#include "platform/engine/Errors.h"

namespace qor::engine {
namespace {

Engine* g_current = nullptr;  // the one engine of the process

// Keeps at least one character: "/data//" becomes "/data", while "/" stays the root.
std::string WithoutTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

Engine::Engine(EngineConfig config) : config_(std::move(config)) {
    if (g_current) throw std::logic_error("an engine already exists");
    config_.streamingAssetsPath = WithoutTrailingSlash(config_.streamingAssetsPath);
    config_.persistentDataPath = WithoutTrailingSlash(config_.persistentDataPath);
    std::error_code ec;
    std::filesystem::create_directories(config_.persistentDataPath, ec);
    if (ec) ThrowSystemError(ec, "cannot create the data folder", config_.persistentDataPath);
    prefs_ = std::make_unique<Prefs>(config_.persistentDataPath);
    // Set last, so an exception above leaves no engine current.
    g_current = this;
}

Engine::~Engine() {
    if (g_current == this) g_current = nullptr;
}

Engine* Engine::Current() noexcept { return g_current; }

Engine& Engine::Get() {
    if (!g_current) throw std::logic_error("no engine exists");
    return *g_current;
}

}  // namespace qor::engine
