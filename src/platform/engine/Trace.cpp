// The trace file: one buffer under a lock, written out whenever it grows past its bound.
#include "platform/engine/Trace.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace qor::engine::trace {

namespace {

// The check runs after each event, so the buffer passes this bound by at most the one event that
// crossed it.
constexpr std::size_t kFlushAt = 256 * 1024;  // bytes buffered before they go to the file

// The state of the one trace of the process. Every field but m is read and written with m held;
// path and events keep their values after a stop, until the next start.
struct Sink {
    std::mutex m;
    std::FILE* file = nullptr;  // null: no trace
    std::string path;
    std::string buffer;
    Clock::time_point origin;
    std::uint64_t events = 0;
    bool failed = false;  // a write fell short: the trace is incomplete
    int pid = 0;
};

Sink& sink() {
    static Sink s;
    return s;
}

// Threads are numbered 1, 2, 3 in the order in which they first record an event, and keep that
// number for life; it is not the system's thread id.
int ThisTid() {
    static std::atomic<int> next{0};
    thread_local const int tid = ++next;
    return tid;
}

// Needs s.m held and s.file open. The buffer is emptied even after a short write, so memory stays
// bounded on a full disk; the loss is remembered in failed until Stop reports it.
void Flush(Sink& s) {
    if (!s.buffer.empty() && std::fwrite(s.buffer.data(), 1, s.buffer.size(), s.file) != s.buffer.size())
        s.failed = true;
    s.buffer.clear();
}

// Appends one event (s.m held, s.file open).
void Append(Sink& s, char ph, std::string_view cat, std::string_view name, Clock::time_point at, double durUs,
            std::string_view args) {
    // Microseconds since the origin: an event 1.5 ms after the start gets 1500.000.
    const double ts = std::chrono::duration<double, std::micro>(at - s.origin).count();
    // The separator goes before an event, so the array never ends in a comma, which JSON forbids.
    s.buffer += s.events == 0 ? "\n" : ",\n";
    // Doubled braces are fmt's escape for one brace. The object stays open here for the members
    // added below.
    fmt::format_to(std::back_inserter(s.buffer), R"({{"ph":"{}","cat":{},"name":{},"pid":{},"tid":{},"ts":{:.3f})", ph,
                   Quote(cat), Quote(name), s.pid, ThisTid(), ts);
    if (ph == 'X') fmt::format_to(std::back_inserter(s.buffer), R"(,"dur":{:.3f})", durUs);
    if (ph == 'i') s.buffer += R"(,"s":"t")";
    s.buffer += R"(,"args":{)";
    // Pasted in unescaped: the caller must pass well-formed JSON members, with text put through
    // Quote.
    s.buffer += args;
    s.buffer += "}}";
    ++s.events;
    if (s.buffer.size() >= kFlushAt) Flush(s);
}

void Emit(char ph, std::string_view cat, std::string_view name, Clock::time_point at, double durUs,
          std::string_view args) {
    Sink& s = sink();
    std::lock_guard lock(s.m);
    // This test under the lock decides, not the relaxed flag: a span that ends after Stop is
    // dropped here.
    if (s.file) Append(s, ph, cat, name, at, durUs, args);
}

}  // namespace

std::string Quote(std::string_view text) {
    // Without the replace handler, dump throws on invalid UTF-8.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Start(const std::string& path) {
    Sink& s = sink();
    {
        std::lock_guard lock(s.m);
        if (s.file) throw std::runtime_error("a trace is already being written to " + s.path + ": stop it first");
        s.file = std::fopen(path.c_str(), "wb");
        if (!s.file)
            throw std::runtime_error("cannot write the profile " + path +
                                     ": check that its folder exists and is writable");
        s.path = path;
        s.buffer.clear();
        s.buffer.reserve(kFlushAt + 4096);
        s.buffer += R"({"displayTimeUnit":"ms","traceEvents":[)";
        s.origin = Clock::now();
        s.events = 0;
        s.failed = false;
        s.pid = static_cast<int>(::getpid());
        // Append and not Emit: the lock is already held, and std::mutex is not recursive.
        Append(s, 'M', "__metadata", "process_name", s.origin, 0, R"("name":"qorhost")");
        detail::running.store(true, std::memory_order_relaxed);
    }
    // Outside the block because Emit takes the lock itself.
    NameThread("main");
}

bool Stop(std::string* error) {
    Sink& s = sink();
    std::lock_guard lock(s.m);
    if (!s.file) return true;
    detail::running.store(false, std::memory_order_relaxed);
    s.buffer += "\n]}\n";
    Flush(s);
    // Stdio may still hold bytes, so a full disk can show up only at this close.
    if (std::fclose(s.file) != 0) s.failed = true;
    s.file = nullptr;
    s.buffer = {};
    if (s.failed && error) *error = "writing the profile " + s.path + " failed: check the free space of its disk";
    return !s.failed;
}

std::uint64_t eventCount() noexcept {
    Sink& s = sink();
    std::lock_guard lock(s.m);
    return s.events;
}

void Complete(std::string_view cat, std::string_view name, Clock::time_point start, Clock::time_point end,
              std::string_view args) {
    Emit('X', cat, name, start, std::chrono::duration<double, std::micro>(end - start).count(), args);
}

void Instant(std::string_view cat, std::string_view name, std::string_view args) {
    Emit('i', cat, name, Clock::now(), 0, args);
}

void NameThread(std::string_view name) {
    Emit('M', "__metadata", "thread_name", Clock::now(), 0, "\"name\":" + Quote(name));
}

void Span::End() noexcept {
    try {
        // Taken before the lock and the formatting, so that waiting for other threads does not
        // lengthen the span.
        const Clock::time_point end = Clock::now();
        if (frame_ >= 0)
            Complete(cat_, name_, start_, end, fmt::format("\"frame\":{}", frame_));
        else
            Complete(cat_, name_, start_, end);
    } catch (...) {
        // out of memory while writing: the span is lost
    }
}

}  // namespace qor::engine::trace
