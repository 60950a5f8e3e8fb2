// Shared test fixtures: a temporary folder per test, a captured log, and an engine whose
// application package and data folder are fresh temporary folders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"

namespace qor::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

private:
    std::string path_;
};

// Writes a file (creating its folders) for fixtures.
void WriteFile(const std::string& path, std::string_view contents);
std::string ReadFile(const std::string& path);

struct LogLine {
    engine::LogLevel level;
    std::string text;
};

// Captures every log line while alive and keeps the terminal quiet.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> lines() const;
    // Lines of one level, in order.
    std::vector<std::string> texts(engine::LogLevel level) const;
    bool contains(std::string_view fragment) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    bool terminalWas_;
    engine::ScopedLogHook hook_;
};

// Seconds per frame of the fixed-step clock that every EngineTest engine runs on (exact in
// binary, so sums of frames compare exactly).
inline constexpr double kTestFrameSeconds = 0.125;

// An engine over two temporary folders: app() is the streaming assets, data() the data folder.
// Its clock is fixed-step (kTestFrameSeconds), so frame-driven tests never depend on real time.
class EngineTest : public ::testing::Test {
protected:
    EngineTest();
    std::string app(std::string_view rel = {}) const;
    std::string data(std::string_view rel = {}) const;
    // Runs `frames` frames of the engine.
    void RunFrames(int frames = 1);

    TempDir root_;
    LogCapture log_;
    std::unique_ptr<engine::Engine> engine_;
};

}  // namespace qor::test
