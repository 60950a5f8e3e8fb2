/*
 * Makes a test's folder and deletes it again, reads and writes whole files, gathers log lines
 * through a hook, and builds an engine on top of these. The hook and the readers share one line
 * list under a mutex, and readers get copies. An EngineTest has its folder and log capture before
 * its engine is built, so the engine's start is captured, and the engine is destroyed before both.
 */
#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qor::test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qortest-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away the owner's rights on this folder, and remove_all needs them to
    // list and delete. Errors go to ec because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, std::string_view contents) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// hook_ is the last member, so the mutex and the list exist before a line can arrive.
LogCapture::LogCapture()
    : terminalWas_(engine::Log::TerminalOutput()),
      hook_([this](engine::LogLevel level, std::string_view text) {
          std::lock_guard lock(mutex_);
          lines_.push_back({level, std::string(text)});
      }) {
    engine::Log::SetTerminalOutput(false);
}

LogCapture::~LogCapture() { engine::Log::SetTerminalOutput(terminalWas_); }

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::texts(engine::LogLevel level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
        if (l.level == level) out.push_back(l.text);
    return out;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
        if (l.text.find(fragment) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

EngineTest::EngineTest() {
    fs::create_directories(root_ / "app");
    engine_ = std::make_unique<engine::Engine>(
        engine::EngineConfig{.streamingAssetsPath = root_ / "app",
                             .persistentDataPath = root_ / "data",
                             .fixedDeltaTime = kTestFrameSeconds});
}

void EngineTest::RunFrames(int frames) {
    for (int i = 0; i < frames; ++i) engine_->Tick();
}

std::string EngineTest::app(std::string_view rel) const {
    // The / binds tighter than +: app("a/b") gives root/app/a/b, while an empty rel gives root/app
    // without a trailing slash.
    return rel.empty() ? root_ / "app" : root_ / "app" + "/" + std::string(rel);
}

std::string EngineTest::data(std::string_view rel) const {
    return rel.empty() ? root_ / "data" : root_ / "data" + "/" + std::string(rel);
}

}  // namespace qor::test
