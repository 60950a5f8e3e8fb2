// The frame profiler of `qorhost run --profile`: a trace of the run written as it goes
// (engine/core/Trace.h), with the Lua stacks sampled on request, and the summary of a written trace
// (`qorhost profile-summary`).
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace qor::profile {

struct Options {
    std::string file;         // the trace written (JSON); empty: no profiling
    double luaSampleMs = 0;   // Lua stacks sampled every this many milliseconds; 0: no sampling
};

// Writes the trace from construction to Finish (or destruction). Throws std::runtime_error
// when the file cannot be written or a trace already runs.
class Session {
public:
    explicit Session(const Options& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Ends the trace and completes the file; false with `error` when a write failed.
    bool Finish(std::string* error);

private:
    bool finished_ = false;
};

struct SpanTotal {
    std::string name;
    double selfMs = 0;   // time inside the span, less the spans nested in it (same thread)
    double totalMs = 0;  // time inside the span
    std::size_t calls = 0;
};

struct FrameTime {
    long long frame = 0;
    double ms = 0;
};

struct Summary {
    std::size_t events = 0;
    std::size_t samples = 0;           // Lua stack samples
    std::vector<SpanTotal> spans;      // by self time, longest first
    std::vector<FrameTime> frames;     // by duration, slowest first
    std::vector<SpanTotal> sampled;    // innermost sampled names, by count (in calls), most first
};

// Reads a trace. Throws std::runtime_error naming the file and what is wrong with it.
Summary Summarize(const std::string& file);

// `qorhost profile-summary`: prints the `top` spans by self time, the slowest frames and the
// most sampled Lua lines. 0, or 1 with one line on `err` when the file cannot be read.
int PrintSummary(const std::string& file, std::size_t top, std::ostream& out, std::ostream& err);

}  // namespace qor::profile
