#include "platform/engine/core/Log.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qor::engine {
namespace {

struct Subscriber {
    Subscriber(Log::HookId i, Log::Hook h) : id(i), hook(std::move(h)) {}
    const Log::HookId id;
    const Log::Hook hook;
    mutable std::atomic<int> inFlight{0};  // messages being delivered with this subscriber in their snapshot
};
using SubscriberList = std::vector<std::shared_ptr<const Subscriber>>;

thread_local int t_delivering = 0;  // messages this thread is delivering (a hook that logs nests them)

// One message's snapshot. Its subscribers count as in flight until delivery ends, also when a
// hook throws, so that Unsubscribe can wait for the calls still running on other threads.
class Delivery {
public:
    explicit Delivery(std::shared_ptr<const SubscriberList> list) : list_(std::move(list)) { ++t_delivering; }
    ~Delivery() {
        --t_delivering;
        for (const auto& sub : *list_)
            if (sub->inFlight.fetch_sub(1) == 1) sub->inFlight.notify_all();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    const SubscriberList& list() const { return *list_; }

private:
    std::shared_ptr<const SubscriberList> list_;
};

// The log's process-wide state: the subscriber list is replaced, never changed in place,
// so a message walks a snapshot and subscribers can join or leave while it is delivered.
struct LogState {
    std::mutex mutex;
    std::shared_ptr<const SubscriberList> subscribers = std::make_shared<SubscriberList>();
    Log::HookId nextId = 1;
    std::atomic<bool> terminal{true};
};

LogState& State() {
    static LogState state;
    return state;
}

// Straight to the terminal: logging it would call the failing subscriber again.
void ReportFailedHook(const char* what) noexcept {
    std::fprintf(stderr, "[exception] a log subscriber failed: %s\n", what);
}

}  // namespace

const char* LogLevelName(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
        case LogLevel::Exception: return "exception";
    }
    return "?";
}

void Log::Write(LogLevel level, std::string_view message) {
    LogState& s = State();
    if (s.terminal.load(std::memory_order_relaxed)) {
        std::string line = fmt::format("[{}] {}\n", LogLevelName(level), message);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    std::shared_ptr<const SubscriberList> snapshot;
    {
        std::lock_guard lock(s.mutex);
        snapshot = s.subscribers;
        // Counted under the lock: an Unsubscribe that follows sees these deliveries and waits.
        for (const auto& sub : *snapshot) sub->inFlight.fetch_add(1);
    }
    if (snapshot->empty()) return;
    Delivery delivery(std::move(snapshot));
    for (const auto& sub : delivery.list()) {
        // A failing subscriber is its own business: the others still hear the message, and the
        // code that logged (a destructor, an error handler that Lua calls) never sees it.
        try {
            sub->hook(level, message);
        } catch (const std::exception& e) {
            ReportFailedHook(e.what());
        }  // anything else is not the log's (a script runtime's own error): it passes
    }
}

Log::HookId Log::Subscribe(Hook hook) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    auto next = std::make_shared<SubscriberList>(*s.subscribers);
    HookId id = s.nextId++;
    next->push_back(std::make_shared<const Subscriber>(id, std::move(hook)));
    s.subscribers = std::move(next);
    return id;
}

void Log::Unsubscribe(HookId id) {
    LogState& s = State();
    std::shared_ptr<const Subscriber> gone;
    {
        std::lock_guard lock(s.mutex);
        auto next = std::make_shared<SubscriberList>();
        for (const auto& sub : *s.subscribers) {
            if (sub->id != id) next->push_back(sub);
            else gone = sub;
        }
        if (!gone) return;
        s.subscribers = std::move(next);
    }
    // Inside a hook, waiting could deadlock on this thread's own delivery or on another thread
    // doing the same; the message being delivered may still reach the hook there.
    if (t_delivering > 0) return;
    for (int n; (n = gone->inFlight.load()) != 0;) gone->inFlight.wait(n);
}

void Log::SetTerminalOutput(bool on) { State().terminal.store(on, std::memory_order_relaxed); }
bool Log::TerminalOutput() { return State().terminal.load(std::memory_order_relaxed); }

}  // namespace qor::engine
