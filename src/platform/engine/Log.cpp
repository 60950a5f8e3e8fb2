/*
 * Formats nothing but the terminal line itself: each message goes to stderr if that output is on,
 * then to the subscribers in the order they joined. Joining and leaving swap in a new list under
 * the mutex, while delivery runs without it.
 */
#include "platform/engine/Log.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace qor::engine {
namespace {

struct Subscriber {
    Log::HookId id;
    Log::Hook hook;
};
using SubscriberList = std::vector<std::shared_ptr<const Subscriber>>;

// The log's process-wide state: the subscriber list is replaced, never changed in place,
// so a message walks a snapshot and subscribers can join or leave while it is delivered.
struct LogState {
    // Guards `subscribers` and `nextId`; `terminal` is atomic and needs no lock.
    std::mutex mutex;
    std::shared_ptr<const SubscriberList> subscribers = std::make_shared<SubscriberList>();
    Log::HookId nextId = 1;
    std::atomic<bool> terminal{true};
};

LogState& State() {
    // Built on first use, so logging also works during static initialisation.
    static LogState state;
    return state;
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
        // Held only to copy the pointer. A hook can thus log, subscribe or unsubscribe without
        // deadlock.
        std::lock_guard lock(s.mutex);
        snapshot = s.subscribers;
    }
    for (const auto& sub : *snapshot) sub->hook(level, message);
}

Log::HookId Log::Subscribe(Hook hook) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    auto next = std::make_shared<SubscriberList>(*s.subscribers);
    HookId id = s.nextId++;
    next->push_back(std::make_shared<const Subscriber>(Subscriber{id, std::move(hook)}));
    s.subscribers = std::move(next);
    return id;
}

// A message already being delivered may still reach the removed hook through its snapshot. An
// unknown id removes nothing.
void Log::Unsubscribe(HookId id) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    auto next = std::make_shared<SubscriberList>();
    for (const auto& sub : *s.subscribers)
        if (sub->id != id) next->push_back(sub);
    s.subscribers = std::move(next);
}

void Log::SetTerminalOutput(bool on) { State().terminal.store(on, std::memory_order_relaxed); }
bool Log::TerminalOutput() { return State().terminal.load(std::memory_order_relaxed); }

}  // namespace qor::engine
