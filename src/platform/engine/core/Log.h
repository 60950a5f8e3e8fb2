// The engine's log: four levels, a message hook that any number of subscribers join and
// leave, and plain output to the terminal. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qor::engine {

enum class LogLevel { Info, Warning, Error, Exception };

const char* LogLevelName(LogLevel level) noexcept;

class Log {
public:
    using Hook = std::function<void(LogLevel, std::string_view message)>;
    using HookId = std::uint64_t;  // 0 is never handed out

    static void Write(LogLevel level, std::string_view message);

    template <typename... Args>
    static void Info(fmt::format_string<Args...> f, Args&&... args) {
        Write(LogLevel::Info, fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    static void Warning(fmt::format_string<Args...> f, Args&&... args) {
        Write(LogLevel::Warning, fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    static void Error(fmt::format_string<Args...> f, Args&&... args) {
        Write(LogLevel::Error, fmt::format(f, std::forward<Args>(args)...));
    }
    template <typename... Args>
    static void Exception(fmt::format_string<Args...> f, Args&&... args) {
        Write(LogLevel::Exception, fmt::format(f, std::forward<Args>(args)...));
    }

    // Subscribers are called in joining order, on the thread that logged. A subscriber may
    // join or leave others (or itself) from inside its call; that takes effect for the next message.
    // A std::exception thrown by a subscriber is written to the terminal and goes no further: the
    // other subscribers are still called and Write returns normally.
    // Unsubscribe called outside a hook returns once no thread is still calling the hook, so what
    // the hook refers to may be destroyed right after; called from inside a hook it does not wait.
    static HookId Subscribe(Hook hook);
    static void Unsubscribe(HookId id);

    // Terminal output ("[level] text" on stderr); on by default.
    static void SetTerminalOutput(bool on);
    static bool TerminalOutput();
};

// Joins the hook for its lifetime.
class ScopedLogHook {
public:
    explicit ScopedLogHook(Log::Hook hook) : id_(Log::Subscribe(std::move(hook))) {}
    ~ScopedLogHook() { Log::Unsubscribe(id_); }
    ScopedLogHook(const ScopedLogHook&) = delete;
    ScopedLogHook& operator=(const ScopedLogHook&) = delete;

private:
    Log::HookId id_;
};

}  // namespace qor::engine
