/*
 * These tests drive the process-wide log with formatted messages and watch two ways out of it:
 * hooks that subscribe to it and lines written to stderr. Terminal output is global state, so the
 * tests set it through a guard that puts the earlier value back. Stderr is captured by swapping
 * file descriptor 2 for a file, which is read once the guard has gone. The later tests change the
 * subscriber list while messages are being delivered, first from inside a hook and then from
 * competing threads.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/core/Log.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::Log;
using engine::LogLevel;
using engine::ScopedLogHook;

// Sets the terminal output for its lifetime.
class TerminalOutput {
public:
    // The old setting is read in the initialiser, before the body overwrites it; the other way
    // round, the destructor would restore the new value.
    explicit TerminalOutput(bool on) : was_(Log::TerminalOutput()) { Log::SetTerminalOutput(on); }
    ~TerminalOutput() { Log::SetTerminalOutput(was_); }

private:
    bool was_;
};

// Sends stderr into a file for its lifetime.
class StderrToFile {
public:
    // The duplicate keeps the original stderr open while descriptor 2 points at the file, so the
    // destructor has something to restore.
    explicit StderrToFile(const std::string& path) : saved_(::dup(2)) {
        // Text buffered so far belongs to the old target and must leave before descriptor 2
        // changes.
        std::fflush(stderr);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrToFile() {
        // Whatever is still buffered must reach the file before descriptor 2 goes back to the
        // saved target.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

struct Seen {
    char who;
    LogLevel level;
    std::string text;
    bool operator==(const Seen&) const = default;
};

TEST(Log, EveryLevelReachesEachSubscriberInJoiningOrder) {
    TerminalOutput quiet(false);
    std::vector<Seen> seen;
    // The text is copied into a std::string because the record is compared long after the call
    // that passed the view.
    ScopedLogHook a([&](LogLevel l, std::string_view t) { seen.push_back({'a', l, std::string(t)}); });
    ScopedLogHook b([&](LogLevel l, std::string_view t) { seen.push_back({'b', l, std::string(t)}); });

    Log::Info("i {}", 1);
    Log::Warning("w {}", "two");
    Log::Error("e {:.1f}", 3.0);
    Log::Exception("x {}", '4');

    const std::vector<Seen> expected = {
        {'a', LogLevel::Info, "i 1"},          {'b', LogLevel::Info, "i 1"},
        {'a', LogLevel::Warning, "w two"},     {'b', LogLevel::Warning, "w two"},
        {'a', LogLevel::Error, "e 3.0"},       {'b', LogLevel::Error, "e 3.0"},
        {'a', LogLevel::Exception, "x 4"},     {'b', LogLevel::Exception, "x 4"},
    };
    EXPECT_EQ(seen, expected);
}

TEST(Log, AFailingSubscriberReachesNeitherTheOthersNorTheCaller) {
    TerminalOutput quiet(false);
    TempDir dir;
    std::vector<std::string> seen;
    {
        // Declared first and so destroyed last: both hooks leave while stderr still goes to the
        // file, and the file is read only after the block.
        StderrToFile err(dir / "stderr.txt");
        ScopedLogHook failing([](LogLevel, std::string_view) { throw std::runtime_error("disk full"); });
        ScopedLogHook after([&](LogLevel, std::string_view t) { seen.emplace_back(t); });
        EXPECT_NO_THROW(Log::Error("first"));
        EXPECT_NO_THROW(Log::Info("second"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    // Two identical lines, one per message, show that a hook that throws stays subscribed and is
    // called again.
    EXPECT_EQ(ReadFile(dir / "stderr.txt"),
              "[exception] a log subscriber failed: disk full\n[exception] a log subscriber failed: disk full\n");
}

TEST(Log, JoiningAndLeavingFromInsideAHookTakesEffectForTheNextMessage) {
    TerminalOutput quiet(false);
    std::vector<std::string> seen;
    // The hook captures these ids by reference, because they get their values only when Subscribe
    // returns.
    Log::HookId a = 0, c = 0;
    std::unique_ptr<ScopedLogHook> b;
    // Message 1 goes to the subscribers present when it was sent, giving a:1 and c:1, although the
    // first hook removes both and adds b. Message 2 finds b alone and gives b:2. After b.reset()
    // message 3 reaches nobody.
    a = Log::Subscribe([&](LogLevel, std::string_view t) {
        seen.push_back("a:" + std::string(t));
        b = std::make_unique<ScopedLogHook>(
            [&](LogLevel, std::string_view t2) { seen.push_back("b:" + std::string(t2)); });
        Log::Unsubscribe(a);  // itself
        Log::Unsubscribe(c);  // one later in the order
    });
    c = Log::Subscribe([&](LogLevel, std::string_view t) { seen.push_back("c:" + std::string(t)); });

    Log::Info("1");
    Log::Info("2");
    b.reset();
    Log::Info("3");

    EXPECT_EQ(seen, (std::vector<std::string>{"a:1", "c:1", "b:2"}));
}

TEST(Log, TerminalLineIsLevelInBracketsThenText) {
    TempDir dir;
    const std::string out = dir / "stderr.txt";
    {
        StderrToFile redirect(out);
        TerminalOutput on(true);
        Log::Info("hello {}", 42);
        Log::Warning("careful");
        Log::Error("broken: {}", "disk");
        Log::Exception("thrown");
        Log::SetTerminalOutput(false);
        Log::Info("not shown");
    }
    EXPECT_EQ(ReadFile(out), "[info] hello 42\n[warning] careful\n[error] broken: disk\n[exception] thrown\n");
}

// Writers log without pause while subscribers join and leave. Every message reaches the
// subscriber that stays, and a subscriber that has left is never called again.
TEST(Log, ThreadsLogWhileSubscribersJoinAndLeave) {
    TerminalOutput quiet(false);
    std::atomic<long> permanentSeen{0}, lateCalls{0};
    std::atomic<bool> stop{false};
    auto permanent = std::make_unique<ScopedLogHook>([&](LogLevel, std::string_view) { ++permanentSeen; });

    constexpr int kWriters = 4;
    // Each writer touches only its own element, and the main thread reads them after the joins, so
    // plain longs suffice.
    std::vector<long> written(kWriters, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            while (!stop.load()) {
                Log::Info("writer {} message {}", w, written[w]);
                ++written[w];
            }
        });

    struct Visitor {
        std::atomic<long> calls{0};
        std::atomic<bool> left{false};
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 200 && std::chrono::steady_clock::now() < deadline; ++round) {
        // The hook holds a share of the visitor, so its counters outlive the round if a call
        // should arrive late.
        auto v = std::make_shared<Visitor>();
        {
            // The round waits inside this scope until the hook has been called once or the
            // deadline passes, so that it leaves while messages are flowing.
            ScopedLogHook hook([v, &lateCalls](LogLevel, std::string_view) {
                if (v->left.load()) ++lateCalls;
                ++v->calls;
            });
            while (v->calls.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        }
        // Set only after the hook's destructor has returned, so a call that sees it true began or
        // continued after leaving.
        v->left = true;
    }
    // The writers are joined before the permanent hook leaves; otherwise their last messages could
    // be counted as written but not seen.
    stop = true;
    for (auto& t : writers) t.join();
    permanent.reset();

    long total = 0;
    for (long n : written) total += n;
    EXPECT_GT(total, 0);
    EXPECT_EQ(permanentSeen.load(), total);
    EXPECT_EQ(lateCalls.load(), 0);
}

}  // namespace
}  // namespace qor::test
