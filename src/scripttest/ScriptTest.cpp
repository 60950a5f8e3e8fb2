/*
 * Runs one Lua test file on the host's behalf and turns its results into text and JUnit XML. A
 * TestFileRun makes itself the active run, answers script loads with the test entry, the assertion
 * library or the tests' own modules, and takes the entry's step function through SetStep. The host
 * then calls Step once a frame. Results come back from Lua through Report, which keeps them in
 * results_ and passes them on, until Finish or Abort ends the run and asks the engine to quit.
 * Errors raised outside a test's own code collect in errors_ and in the runtime, and TakeErrors
 * drains both.
 */
#include "scripttest/ScriptTest.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <lua.hpp>

#include "platform/engine/core/Log.h"
#include "platform/engine/picture/SvgWriter.h"
#include "platform/engine/scene/Engine.h"
#include "platform/luart/LuaRef.h"
#include "platform/luart/LuaRegistrar.h"
#include "platform/luart/LuaRuntime.h"
#include "scripttest/TestHarness.h"

namespace qor::scripttest {

namespace fs = std::filesystem;

namespace {

// Tells "not there" from "there but unreadable": a missing path or a folder gives nullopt, so
// LoadScript can try its next candidate, while a regular file that cannot be opened throws and
// ends the search with a clear reason.
std::optional<std::vector<std::uint8_t>> ReadBytes(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string() + ": check its permissions");
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> BytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// "a.b.c" as the relative path "a/b/c".
std::string ModulePath(std::string_view name) {
    std::string path(name);
    std::replace(path.begin(), path.end(), '.', '/');
    return path;
}

// True for the package itself or a name below it. "say" takes "say" and "say.en" but not
// "sayings", because the character after the prefix must be a dot. The size test comes first so
// that indexing at package.size() stays inside the name.
bool IsModuleOf(std::string_view fn, std::string_view package) {
    return fn == package || (fn.size() > package.size() && fn.substr(0, package.size()) == package &&
                             fn[package.size()] == '.');
}

}  // namespace

// Defined here so that the header needs no LuaRef.h. The unique_ptr members to this type and to
// ErrorLog are also why the constructor and destructor are defined in this file, after both types
// are complete.
struct TestFileRun::StepRef {
    luart::LuaFunctionRef function;
};

// Error lines of the log, from any thread. A host call's failure raised into Lua is left out:
// the caller sees it as a Lua error (a test's assert.has_error, say), and when nobody catches it
// the report that follows is taken.
struct TestFileRun::ErrorLog {
    std::mutex lock;
    std::vector<std::string> lines;
    // The thread that constructs the run counts as the script thread, so the TestFileRun has to be
    // made on the thread that runs Lua.
    const std::thread::id scriptThread = std::this_thread::get_id();
    // The hook captures `this` and uses the members above it, so it is declared last: it is
    // installed after they exist and removed before they go. The ErrorLog must not move either,
    // which its place behind a unique_ptr ensures.
    engine::ScopedLogHook hook{[this](engine::LogLevel level, std::string_view text) {
        if (level != engine::LogLevel::Error && level != engine::LogLevel::Exception) return;
        // The thread is compared first, so the runtime is asked about a raised failure only on the
        // script thread. Error lines from other threads are recorded without that question.
        if (std::this_thread::get_id() == scriptThread &&
            luart::LoggingRaisedFailure(luart::LuaRuntime::Current()))
            return;
        std::lock_guard guard(lock);
        lines.emplace_back(text);
    }};
};

// These words are more than display text. The test entry passes them to the report native, which
// matches them against this function, and JUnitXml writes them as the error type, so renaming one
// means changing the Lua source too.
const char* OutcomeName(Outcome outcome) noexcept {
    switch (outcome) {
        case Outcome::Passed: return "passed";
        case Outcome::Failed: return "failed";
        case Outcome::Errored: return "errored";
        case Outcome::Hung: return "hung";
        case Outcome::Pending: return "pending";
    }
    return "?";
}

std::vector<std::string> FindTestFiles(const std::string& sourceDir) {
    std::vector<std::string> files;
    const fs::path root = fs::path(sourceDir) / "tests";
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return files;
    // The error_code form keeps an unreadable start from throwing: `ec` is then set, the loop is
    // not entered and the list is empty.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            // Skipping the entry alone would still let the iterator descend into a hidden folder,
            // so the recursion is switched off before moving on. A hidden file is skipped by the
            // same test.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        constexpr std::string_view suffix = "_test.lua";
        // The `<=` asks for at least one character before the suffix: "a_test.lua" is taken, a
        // file named just "_test.lua" is not. It also keeps the subtraction in the compare from
        // wrapping round on short names.
        if (!it->is_regular_file(ec) || name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        files.push_back(fs::relative(it->path(), sourceDir).generic_string());
    }
    // Directory iteration has no defined order, so sorting makes the order of files the same from
    // run to run.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> AssertionLibraryFolders() {
    std::vector<std::string> folders;
    // Empty entries are dropped, so "/a::/b" gives "/a" and "/b". These folders come before the
    // system ones, and LoadScript takes the first match, so a library named here wins over an
    // installed one.
    if (const char* path = std::getenv("QOR_LUA_TEST_PATH")) {
        std::stringstream list(path);
        for (std::string folder; std::getline(list, folder, ':');)
            if (!folder.empty()) folders.push_back(folder);
    }
    folders.push_back("/usr/share/lua/5.3");
    folders.push_back("/usr/local/share/lua/5.3");
    return folders;
}

TestFileRun::TestFileRun(FileOptions options, std::function<void(const TestResult&)> onResult)
    : options_(std::move(options)), onResult_(std::move(onResult)), errors_(std::make_unique<ErrorLog>()) {
    // When this throws, the destructor does not run, so the run already active keeps its place.
    // The members built so far, including the log hook, are still undone.
    if (active_) throw std::logic_error("a test file is already running");
    active_ = this;
}

// The reference to the Lua step function is dropped first, while this run is still the active one.
TestFileRun::~TestFileRun() {
    step_.reset();
    if (active_ == this) active_ = nullptr;
}

// Routes a script name to the one source that owns it. The entry comes from memory, luassert and
// say from the library folders, and "tests.x.y" from tests/x/y.lua in the source folder. An
// assertion module that is found nowhere throws with the folders tried, but a missing tests module
// falls through to nullopt like any foreign name.
std::optional<std::vector<std::uint8_t>> TestFileRun::LoadScript(const std::string& fn, std::string& absoluteFn) {
    if (fn == std::string("Lua/Entry/") + kEntryScript) {
        // The entry's traceback filter drops lines that carry this same name, so change the two
        // together.
        absoluteFn = "qorhost test";
        // A reload starts the entry again, in a new state: the file's tests cannot go on there.
        if (++starts_ > 1)
            return BytesOf("qorhost_test.abort('the game reloaded during the tests; a test file cannot go on "
                           "after a reload (test the reload from the game instead)') return {}");
        return BytesOf(kHarnessSource);
    }
    if (IsModuleOf(fn, "luassert") || IsModuleOf(fn, "say")) {
        const std::string rel = ModulePath(fn);
        std::string tried;
        for (const std::string& folder : AssertionLibraryFolders()) {
            // "luassert.spy" is tried as luassert/spy.lua and then as luassert/spy/init.lua in one
            // folder before the next folder is looked at.
            for (const fs::path& path : {fs::path(folder) / (rel + ".lua"), fs::path(folder) / rel / "init.lua"}) {
                if (auto bytes = ReadBytes(path)) {
                    absoluteFn = path.string();
                    return bytes;
                }
            }
            tried += (tried.empty() ? "" : ", ") + folder;
        }
        throw std::runtime_error("the assertion library module '" + fn + "' is not in " + tried +
                                 ": install Debian's lua-luassert and lua-say (scripts/setup does), or name "
                                 "their folder in QOR_LUA_TEST_PATH");
    }
    if (IsModuleOf(fn, "tests") && fn != "tests") {
        const fs::path path = fs::path(options_.sourceDir) / (ModulePath(fn) + ".lua");
        if (auto bytes = ReadBytes(path)) {
            absoluteFn = ModulePath(fn) + ".lua";
            return bytes;
        }
    }
    return std::nullopt;
}

void TestFileRun::AddTo(luart::LuaRuntime& runtime) {
    runtime.AddBindList("QorhostTest", 1000, {&RegisterHarnessNatives});
}

void TestFileRun::SetStep(lua_State* L, int index) {
    step_ = std::make_unique<StepRef>(StepRef{luart::LuaFunctionRef::FromStack(L, index)});
}

void TestFileRun::Begin(std::string name) { running_ = std::move(name); }

void TestFileRun::Report(TestResult result) {
    // Only the running test's own result clears running_. A result under another name, such as one
    // for a late error, leaves it alone, so a later Abort still blames the right test.
    if (result.name == running_) running_.clear();
    result.file = options_.file;
    results_.push_back(std::move(result));
    // The callback gets the stored element, with its file name filled in, and the result is
    // already in results() by then.
    if (onResult_) onResult_(results_.back());
}

void TestFileRun::Finish() {
    finished_ = true;  // the step function stays referenced: this may run inside its call
    if (engine::Engine* engine = engine::Engine::Current()) engine->RequestQuit();
}

void TestFileRun::Abort(const std::string& why) {
    // The first ending wins: once the run is finished, a later Abort adds no second result.
    if (finished_) return;
    if (running_.empty())
        Report({{}, "(the file)", Outcome::Errored, why, 0});
    else
        Report({{}, running_, Outcome::Errored, why + "\nThe file's remaining tests did not run.", 0});
    Finish();
}

void TestFileRun::Step() {
    // Does nothing until the entry has handed over its step, nor after the run has finished. A
    // file that failed to load reports and finishes without ever setting one.
    if (finished_ || !step_) return;
    if (!step_->function.valid()) {
        step_.reset();  // its state is gone (a reload): the next entry takes over
        return;
    }
    // The entry catches a test's own failures inside its coroutine, so a failed call here means
    // the entry itself broke. The run is aborted, as no further step could be relied on.
    if (!step_->function.Call()) {
        luart::LuaRuntime* runtime = luart::LuaRuntime::Current();
        const std::string why = runtime ? runtime->lastError() : std::string();
        Abort("the test entry failed: " + (why.empty() ? std::string("(no message)") : why));
    }
}

std::string TestFileRun::TakeErrors() {
    std::vector<std::string> lines;
    {
        std::lock_guard guard(errors_->lock);
        // The swap empties the list under the lock and keeps the lock away from the runtime calls
        // below. The lines are taken even when the recorded error is returned instead, so the same
        // error does not show up again in the next call.
        lines.swap(errors_->lines);
    }
    luart::LuaRuntime* runtime = luart::LuaRuntime::Current();
    if (runtime && !runtime->noError()) {
        // The host's error handler logged it too: its record, when the overlay has not taken
        // it, says it all.
        std::string error = runtime->lastError();
        // The recorded error is cleared before any return, otherwise every later call would report
        // it again and fail tests that had nothing to do with it.
        runtime->SetNoError(true);
        runtime->SetLastError("");
        if (!error.empty()) return error;
        // The entry reads "" as no error, so a recorded error with neither text nor log lines
        // still has to yield some words.
        if (lines.empty()) return "a script error (see the log with --log)";
    }
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

std::string FormatResult(const TestResult& result) {
    // Each tag is five characters wide, so the file names line up. A pass of one frame reads "PASS
    // tests/menu_test.lua: opens (1 frame)", and a result with zero frames has no bracket at all.
    const char* tag = "PASS ";
    switch (result.outcome) {
        case Outcome::Passed: tag = "PASS "; break;
        case Outcome::Failed: tag = "FAIL "; break;
        case Outcome::Errored: tag = "ERROR"; break;
        case Outcome::Hung: tag = "HANG "; break;
        case Outcome::Pending: tag = "SKIP "; break;
    }
    std::string line = fmt::format("{} {}: {}", tag, result.file, result.name);
    if (result.frames > 0) line += fmt::format(" ({} frame{})", result.frames, result.frames == 1 ? "" : "s");
    if (result.outcome == Outcome::Passed || result.message.empty()) return line;
    std::istringstream lines(result.message);
    for (std::string text; std::getline(lines, text);) line += "\n    " + text;
    return line;
}

std::string Summary(const std::vector<TestResult>& results, std::size_t files) {
    // Indexed by the numeric value of Outcome, so a new enumerator needs a larger array here as
    // well as its own place in the text.
    std::size_t counts[5] = {};
    for (const TestResult& r : results) ++counts[static_cast<int>(r.outcome)];
    return fmt::format("{} test{} in {} file{}: {} passed, {} failed, {} errored, {} hung, {} pending",
                       results.size(), results.size() == 1 ? "" : "s", files, files == 1 ? "" : "s",
                       counts[static_cast<int>(Outcome::Passed)], counts[static_cast<int>(Outcome::Failed)],
                       counts[static_cast<int>(Outcome::Errored)], counts[static_cast<int>(Outcome::Hung)],
                       counts[static_cast<int>(Outcome::Pending)]);
}

namespace {

// Text for XML.
std::string Xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    engine::AppendXmlEscaped(out, text);
    return out;
}

// The first line of a message, for the element's message attribute.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::string JUnitXml(const std::vector<std::string>& files, const std::vector<TestResult>& results) {
    // A null `file` counts over all results, for the totals of the root element; otherwise only
    // that file's results count.
    const auto count = [&](const std::string* file, Outcome outcome) {
        return std::count_if(results.begin(), results.end(), [&](const TestResult& r) {
            return (!file || r.file == *file) && r.outcome == outcome;
        });
    };
    const auto errors = [&](const std::string* file) { return count(file, Outcome::Errored) + count(file, Outcome::Hung); };
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += fmt::format("<testsuites name=\"qorhost test\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"{}\">\n",
                       results.size(), count(nullptr, Outcome::Failed), errors(nullptr), count(nullptr, Outcome::Pending));
    // The suites follow `files` while the root totals come from `results`, so the two agree only
    // when `files` names the file of each result. A file without results still gets an empty
    // suite.
    for (const std::string& file : files) {
        const auto tests = std::count_if(results.begin(), results.end(), [&](const TestResult& r) { return r.file == file; });
        xml += fmt::format("  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"{}\">\n",
                           Xml(file), tests, count(&file, Outcome::Failed), errors(&file), count(&file, Outcome::Pending));
        for (const TestResult& r : results) {
            if (r.file != file) continue;
            xml += fmt::format("    <testcase classname=\"{}\" name=\"{}\"", Xml(file), Xml(r.name));
            // Every `continue` in this switch moves on to the next result of the enclosing loop.
            switch (r.outcome) {
                case Outcome::Passed: xml += "/>\n"; continue;
                case Outcome::Pending: xml += "><skipped/></testcase>\n"; continue;
                case Outcome::Failed:
                    xml += fmt::format("><failure message=\"{}\">{}</failure></testcase>\n", Xml(FirstLine(r.message)),
                                       Xml(r.message));
                    continue;
                case Outcome::Errored:
                case Outcome::Hung:
                    xml += fmt::format("><error type=\"{}\" message=\"{}\">{}</error></testcase>\n", OutcomeName(r.outcome),
                                       Xml(FirstLine(r.message)), Xml(r.message));
                    continue;
            }
        }
        xml += "  </testsuite>\n";
    }
    xml += "</testsuites>\n";
    return xml;
}

}  // namespace qor::scripttest
