// Frame tracing: spans and instants of the frame loop, the scripts' calls and the worker
// threads, streamed as Chrome trace events (the JSON format chrome://tracing and Perfetto open)
// to one file while a trace runs. Off, a span costs one test of a flag. Thread-safe.
//
// The file: {"traceEvents":[EVENT,...]} where every EVENT has "ph" (X: a span with "dur",
// i: an instant, M: a thread's or the process's name), "cat", "name", "pid", "tid", "ts" (µs
// since the trace started, fractional) and "args" (an object; a frame's span holds "frame").
// The threads that trace only keep their events (times and names) in a buffer of their own,
// handed on when their outermost span ends (the main thread: once a frame) or the buffer is
// full; a writer thread of the trace turns them into text and writes them out. The queue is bounded (a thread that finds it
// full waits for the writer), so a trace of any length needs no more memory than a short one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace qor::engine::trace {

namespace detail {
inline std::atomic<bool> running{false};
inline thread_local int depth = 0;  // this thread's open spans: its events go out when it is 0
}

// Whether a trace is being written.
inline bool on() noexcept { return detail::running.load(std::memory_order_relaxed); }

// Starts writing a trace to `path` (replaced); measures the stamps' rate first (a few ms). Throws std::runtime_error naming the file when it
// cannot be opened, or when a trace is already running.
void Start(const std::string& path);
// Ends the trace: the file is completed and closed. False (with `error` set) when a write
// failed. Nothing when no trace runs.
bool Stop(std::string* error = nullptr);
// Events written since the trace started (the metadata included).
std::uint64_t eventCount() noexcept;

// A moment as the trace counts time: the processor's time-stamp counter where there is one
// (a few nanoseconds to read, against some twenty for the system clock), else steady_clock's
// nanoseconds. The writer turns stamps into microseconds by the rate it measured at Start.
using Stamp = std::uint64_t;
inline Stamp Now() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<Stamp>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// A finished span of this thread (its name is copied; the category is a literal). `args` is the inside of a JSON object
// ("" for none), such as "\"file\":\"a.txt\"". Dropped when no trace runs.
void Complete(const char* cat, std::string_view name, Stamp start, Stamp end,
              std::string_view args = {});
// A moment of this thread.
void Instant(const char* cat, std::string_view name, std::string_view args = {});
// Names the calling thread in the viewers (a metadata event; again after each Start).
void NameThread(std::string_view name);
// The name as a JSON string with its quotes (invalid UTF-8 replaced).
std::string Quote(std::string_view text);

// A span of this thread from construction to destruction under names that live as long as the
// program (literals: they are not copied). A span begun while no trace runs writes nothing.
class Span {
public:
    Span(const char* cat, std::string_view name) noexcept {
        if (on()) [[unlikely]] Begin(cat, name);
    }
    // A frame's span: args {"frame": frame}.
    Span(const char* cat, std::string_view name, std::int64_t frame) noexcept : frame_(frame) {
        if (on()) [[unlikely]] Begin(cat, name);
    }
    ~Span() {
        if (live_) [[unlikely]] End();
    }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

private:
    void Begin(const char* cat, std::string_view name) noexcept {
        cat_ = cat;
        name_ = name;
        start_ = Now();
        live_ = true;
        ++detail::depth;
    }
    void End() noexcept;
    bool live_ = false;  // begun while a trace ran
    std::int64_t frame_ = -1;  // -1: not a frame's span
    const char* cat_ = "";
    std::string_view name_;
    Stamp start_ = 0;
};

}  // namespace qor::engine::trace
