// Script tests: a game's tests/**/*_test.lua files run inside the game, one file per fresh game
// state. The host boots the game as `qorhost run` does, with the test entry of this library in
// place of the game's entry script (TestFileRun serves it, the test file, the assertion library
// and the test folder's modules), so the game's modules, engine, physics, UI and assets are
// there. Inside, tests are busted-style (describe, it, before_each, after_each, pending) with
// luassert's assertions, and run as coroutines advanced one frame at a time: wait_frames(n),
// wait_until(fn, seconds), input.* (scripted input, ScriptedInput.h). A test still running after
// the frame budget, or busy for 200 million instructions in one frame, is ended and reported as
// a hang. Main thread only; one file runs at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace qor::luart {
class LuaRuntime;
}

namespace qor::scripttest {

enum class Outcome { Passed, Failed, Errored, Hung, Pending };

// "passed", "failed", "errored", "hung", "pending".
const char* OutcomeName(Outcome outcome) noexcept;

struct TestResult {
    std::string file;       // the test file, relative to the source folder ("tests/menu_test.lua")
    std::string name;       // the describe blocks' names and the test's, joined by " > "
    Outcome outcome = Outcome::Passed;
    std::string message;    // why it did not pass (assertion text with the values, traceback)
    std::int64_t frames = 0;  // frames the test ran
};

// The test files under `sourceDir`/tests (any depth) whose names end in "_test.lua", relative
// to sourceDir with "/" separators, sorted. Hidden folders (".name") are skipped. None: empty.
std::vector<std::string> FindTestFiles(const std::string& sourceDir);

// Where luassert and say are looked for: the folders of QOR_LUA_TEST_PATH (":"-separated) when
// set, then Debian's /usr/share/lua/5.3 and /usr/local/share/lua/5.3.
std::vector<std::string> AssertionLibraryFolders();

struct FileOptions {
    std::string sourceDir;          // the game's source folder
    std::string file;               // a test file, relative to sourceDir (FindTestFiles)
    std::string filter;             // only tests whose full name contains this; empty: all
    std::int64_t frameBudget = 1800;  // frames a test may run before it is ended as a hang
};

// One test file's run: what the Lua state needs from the host, and the results as they come.
class TestFileRun {
public:
    // The entry script the host starts instead of the game's (in LuaEntry::kScriptFolder).
    static constexpr const char* kEntryScript = "qorhost_test";

    // `onResult` is told every result as it is reported.
    TestFileRun(FileOptions options, std::function<void(const TestResult&)> onResult);
    ~TestFileRun();
    TestFileRun(const TestFileRun&) = delete;
    TestFileRun& operator=(const TestFileRun&) = delete;

    // Serves the test entry, luassert and say, and the modules "tests.*" of the source folder's
    // tests/ folder; none for any other name (the code packs serve the game's). Throws
    // std::runtime_error when a file it owns cannot be read.
    std::optional<std::vector<std::uint8_t>> LoadScript(const std::string& fn, std::string& absoluteFn);
    // Adds the test entry's native helpers to a new runtime (before its Initialise).
    void AddTo(luart::LuaRuntime& runtime);

    // The test entry reported its last test (the game is then asked to quit).
    bool finished() const noexcept { return finished_; }
    const std::vector<TestResult>& results() const noexcept { return results_; }
    // Adds an errored result, for the test that was running or else for "(the file)", when the
    // file cannot go on (a start that failed, a reload, a run cut short), and finishes.
    void Abort(const std::string& why);

    // Advances the tests: calls the entry's step. The host calls it once after every frame.
    void Step();
    // The script errors since the last call, "" none: the one the host's error handler recorded
    // (which is then cleared, so the tests go on), else the error lines logged meanwhile (a
    // routine's failure, say, or a recorded error whose text the error overlay has taken).
    std::string TakeErrors();

    // The helpers' side (TestHarness.cpp's natives).
    const FileOptions& options() const noexcept { return options_; }
    void Begin(std::string name);
    void Report(TestResult result);
    void Finish();
    void SetStep(lua_State* L, int index);
    static TestFileRun* Active() noexcept { return active_; }

private:
    struct StepRef;
    struct ErrorLog;
    FileOptions options_;
    std::function<void(const TestResult&)> onResult_;
    std::vector<TestResult> results_;
    std::unique_ptr<StepRef> step_;  // the entry's step function; null until the entry gives it
    std::unique_ptr<ErrorLog> errors_;  // error lines logged since the last TakeErrors
    std::string running_;            // the test that runs; empty: none
    int starts_ = 0;                 // times the entry script was served (a reload serves it again)
    bool finished_ = false;
    static inline TestFileRun* active_ = nullptr;  // the run whose state is alive
};

// One line per result: "PASS  file: name (N frames)", "FAIL  ...", "ERROR ...", "HANG  ...",
// "SKIP  ..." (the frames when it ran any), followed by the message's lines indented by four
// blanks, for all but a pass.
std::string FormatResult(const TestResult& result);

// "N tests in F files: P passed, X failed, E errored, H hung, S pending".
std::string Summary(const std::vector<TestResult>& results, std::size_t files);

// JUnit XML of the results: one testsuite per file (in the order given), one testcase per
// test; a failure as <failure>, an error or a hang as <error>, pending as <skipped/>.
std::string JUnitXml(const std::vector<std::string>& files, const std::vector<TestResult>& results);

}  // namespace qor::scripttest
