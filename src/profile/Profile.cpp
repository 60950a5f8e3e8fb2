// The profiling session and the summary of a trace.
#include "profile/Profile.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>
#include <simdjson.h>

#include "platform/engine/core/Trace.h"
#include "platform/luart/LuaProfile.h"

namespace qor::profile {

namespace trace = engine::trace;

// ---------------------------------------------------------------------------------------------
// Session

Session::Session(const Options& options) {
    trace::Start(options.file);
    luart::SetLuaSampling(options.luaSampleMs);
}

Session::~Session() {
    // Without an earlier Finish the trace is stopped here and any error text is dropped; a caller
    // who wants it must call Finish.
    if (!finished_) Finish(nullptr);
}

bool Session::Finish(std::string* error) {
    // Set before stopping, so the destructor does not repeat a Stop that failed.
    finished_ = true;
    luart::SetLuaSampling(0);
    return trace::Stop(error);
}

// ---------------------------------------------------------------------------------------------
// Summary

namespace {

struct Span {
    double ts = 0, dur = 0;  // µs
    // Points into the parser's document, so a span must not outlive the parser in Summarize; names
    // that leave it are copied into a std::string.
    std::string_view name;
    double children = 0;  // µs of the spans directly inside
};

// A span starting up to 0.01 µs before another ends counts as following it: an end at 3.000 and a
// start at 2.999 make siblings, not parent and child.
constexpr double kSlackUs = 0.01;  // rounding of ts and dur to ns in the file

}  // namespace

// Sorts the events into spans per thread, frames and samples, derives self times from the nesting
// within each thread, then orders the totals. An unreadable file, bad JSON or a missing event
// array throws std::runtime_error; an event lacking a needed field is skipped but still counted in
// events.
Summary Summarize(const std::string& file) {
    simdjson::dom::parser parser;
    simdjson::padded_string text;
    if (simdjson::padded_string::load(file).get(text))
        throw std::runtime_error("cannot read the profile " + file + ": check the path");
    simdjson::dom::element root;
    if (auto e = parser.parse(text).get(root))
        throw std::runtime_error(fmt::format("the profile {} is not JSON ({}): write it again with qorhost run --profile",
                                             file, simdjson::error_message(e)));
    simdjson::dom::array events;
    if (root["traceEvents"].get_array().get(events))
        throw std::runtime_error("the profile " + file + " has no \"traceEvents\" array: is it a trace of qorhost run --profile?");

    Summary out;
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<Span>> threads;  // (pid, tid) → its spans
    std::unordered_map<std::string_view, std::size_t> sampled;
    for (simdjson::dom::element ev : events) {
        ++out.events;
        std::string_view ph, name;
        if (ev["ph"].get_string().get(ph) || ev["name"].get_string().get(name)) continue;
        if (ph == "i" && ev["cat"].get_string().value_unsafe() == "sample") {
            ++out.samples;
            ++sampled[name];
        }
        if (ph != "X") continue;
        Span s;
        std::int64_t pid = 0, tid = 0;
        if (ev["ts"].get_double().get(s.ts) || ev["dur"].get_double().get(s.dur) || ev["pid"].get_int64().get(pid) ||
            ev["tid"].get_int64().get(tid))
            continue;
        s.name = name;
        threads[{pid, tid}].push_back(s);
        std::int64_t frame = 0;
        // µs become ms: a dur of 16700 gives 16.7. A Frame span without a frame number still
        // counts as a span, but not as a frame.
        if (name == "Frame" && !ev["args"]["frame"].get_int64().get(frame)) out.frames.push_back({frame, s.dur / 1000});
    }

    std::unordered_map<std::string_view, SpanTotal> totals;
    for (auto& [thread, spans] : threads) {
        // Outer spans first: by start, the longer one first at equal starts.
        std::sort(spans.begin(), spans.end(),
                  [](const Span& a, const Span& b) { return a.ts != b.ts ? a.ts < b.ts : a.dur > b.dur; });
        // The spans enclosing the current one, outermost first. The pointers stay valid because
        // the vector is already sorted and no longer changes.
        std::vector<Span*> open;
        for (Span& s : spans) {
            while (!open.empty() && open.back()->ts + open.back()->dur <= s.ts + kSlackUs) open.pop_back();
            // Only the direct parent is charged, since its dur already covers deeper spans. Take A
            // (ts 0, dur 100) holding B (10, 30) and D (50, 20), with C (15, 5) inside B: A is
            // charged 30 + 20 and keeps 50, B keeps 25.
            if (!open.empty()) open.back()->children += s.dur;
            open.push_back(&s);
        }
        for (const Span& s : spans) {
            SpanTotal& t = totals[s.name];
            // Rounding can make the children add up to slightly more than the span, so self time
            // is held at 0 or above.
            t.selfMs += std::max(0.0, s.dur - s.children) / 1000;
            // A span nested in one of the same name counts in both: 8 ms inside 10 ms gives 18 ms
            // total, but 10 ms self.
            t.totalMs += s.dur / 1000;
            ++t.calls;
        }
    }
    for (auto& [name, t] : totals) {
        t.name = std::string(name);
        out.spans.push_back(std::move(t));
    }
    // Ties go by name, as the unordered map would otherwise leave equal rows in no fixed order.
    std::sort(out.spans.begin(), out.spans.end(),
              [](const SpanTotal& a, const SpanTotal& b) { return a.selfMs != b.selfMs ? a.selfMs > b.selfMs : a.name < b.name; });
    std::sort(out.frames.begin(), out.frames.end(),
              [](const FrameTime& a, const FrameTime& b) { return a.ms != b.ms ? a.ms > b.ms : a.frame < b.frame; });
    // Both times stay 0 for samples; calls carries the sample count.
    for (const auto& [name, count] : sampled) out.sampled.push_back({std::string(name), 0, 0, count});
    std::sort(out.sampled.begin(), out.sampled.end(),
              [](const SpanTotal& a, const SpanTotal& b) { return a.calls != b.calls ? a.calls > b.calls : a.name < b.name; });
    return out;
}

// When the summary fails, the message goes to err, nothing is written to out and the result is 1.
int PrintSummary(const std::string& file, std::size_t top, std::ostream& out, std::ostream& err) {
    Summary s;
    try {
        s = Summarize(file);
    } catch (const std::exception& e) {
        err << "qorhost profile-summary: " << e.what() << '\n';
        return 1;
    }
    double frameMs = 0;
    for (const FrameTime& f : s.frames) frameMs += f.ms;
    out << fmt::format("{}: {} events, {} frames", file, s.events, s.frames.size());
    if (!s.frames.empty()) out << fmt::format(", {:.3f} ms per frame on average", frameMs / s.frames.size());
    out << '\n';
    out << fmt::format("\nTop spans by self time:\n{:>12} {:>12} {:>9}  {}\n", "self ms", "total ms", "calls", "name");
    for (std::size_t i = 0; i < std::min(top, s.spans.size()); ++i) {
        const SpanTotal& t = s.spans[i];
        out << fmt::format("{:>12.3f} {:>12.3f} {:>9}  {}\n", t.selfMs, t.totalMs, t.calls, t.name);
    }
    out << fmt::format("\nSlowest frames:\n{:>9} {:>12}\n", "frame", "ms");
    for (std::size_t i = 0; i < std::min(top, s.frames.size()); ++i)
        out << fmt::format("{:>9} {:>12.3f}\n", s.frames[i].frame, s.frames[i].ms);
    if (s.samples > 0) {
        out << fmt::format("\nMost sampled Lua lines ({} samples):\n{:>9}  {}\n", s.samples, "samples", "line");
        for (std::size_t i = 0; i < std::min(top, s.sampled.size()); ++i)
            out << fmt::format("{:>9}  {}\n", s.sampled[i].calls, s.sampled[i].name);
    }
    return 0;
}

}  // namespace qor::profile
