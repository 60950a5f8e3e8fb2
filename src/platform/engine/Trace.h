// Frame tracing: spans and instants of the frame loop, the scripts' calls and the worker
// threads, streamed as Chrome trace events (the JSON format chrome://tracing and Perfetto open)
// to one file while a trace runs. Off, a span costs one test of a flag. Thread-safe.
//
// The file: {"traceEvents":[EVENT,...]} where every EVENT has "ph" (X: a span with "dur",
// i: an instant, M: a thread's or the process's name), "cat", "name", "pid", "tid", "ts" (µs
// since the trace started, fractional) and "args" (an object; a frame's span holds "frame").
// Events reach the file through a buffer of bounded size, so a trace of any length needs no
// more memory than a short one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor::engine::trace {

namespace detail {
inline std::atomic<bool> running{false};
}

// Whether a trace is being written.
inline bool on() noexcept { return detail::running.load(std::memory_order_relaxed); }

// Starts writing a trace to `path` (replaced). Throws std::runtime_error naming the file when it
// cannot be opened, or when a trace is already running.
void Start(const std::string& path);
// Ends the trace: the file is completed and closed. False (with `error` set) when a write
// failed. Nothing when no trace runs.
bool Stop(std::string* error = nullptr);
// Events written since the trace started (the metadata included).
std::uint64_t eventCount() noexcept;

using Clock = std::chrono::steady_clock;

// A finished span of this thread. `args` is the inside of a JSON object ("" for none), such as
// "\"frame\":12". Dropped when no trace runs.
void Complete(std::string_view cat, std::string_view name, Clock::time_point start, Clock::time_point end,
              std::string_view args = {});
// A moment of this thread.
void Instant(std::string_view cat, std::string_view name, std::string_view args = {});
// Names the calling thread in the viewers (a metadata event; again after each Start).
void NameThread(std::string_view name);
// The name as a JSON string with its quotes (invalid UTF-8 replaced).
std::string Quote(std::string_view text);

// A span of this thread from construction to destruction under a name that outlives it. A span
// begun while no trace runs writes nothing.
class Span {
public:
    Span(std::string_view cat, std::string_view name) noexcept {
        if (on()) [[unlikely]] Begin(cat, name);
    }
    // A frame's span: args {"frame": frame}.
    Span(std::string_view cat, std::string_view name, std::int64_t frame) noexcept : frame_(frame) {
        if (on()) [[unlikely]] Begin(cat, name);
    }
    ~Span() {
        if (live_) [[unlikely]] End();
    }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

private:
    void Begin(std::string_view cat, std::string_view name) noexcept {
        cat_ = cat;
        name_ = name;
        start_ = Clock::now();
        live_ = true;
    }
    void End() noexcept;
    bool live_ = false;
    std::int64_t frame_ = -1;  // -1: not a frame's span
    std::string_view cat_, name_;
    Clock::time_point start_;
};

}  // namespace qor::engine::trace
