// Reads a trace back for the tests: checks every event has the fields the Chrome trace format
// needs, that each thread's spans nest (inside one another or apart) and that the frames are
// numbered one after the other; gives what it read.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <simdjson.h>

namespace qor::test {

// An event without a field the format needs fails the test; the checks go on with the next one.
#define QOR_TRACE_NEED(read)                                        \
    if ((read) != simdjson::SUCCESS) {                               \
        ADD_FAILURE() << "missing or mistyped: " #read " in " << ev; \
        continue;                                                    \
    }

struct TraceSpan {
    std::string cat, name;
    double ts = 0, dur = 0;
};

struct ReadTrace {
    std::size_t events = 0;
    std::vector<TraceSpan> spans;            // every "X" event, in file order
    std::vector<std::int64_t> frames;        // "frame" of each "Frame" span, in file order
    std::vector<std::vector<std::string>> samples;  // each sample's stack, innermost first
    std::set<std::string> threadNames;
};

inline ReadTrace CheckTrace(const std::string& path) {
    ReadTrace out;
    simdjson::dom::parser parser;
    simdjson::padded_string text;
    EXPECT_EQ(simdjson::padded_string::load(path).get(text), simdjson::SUCCESS) << path;
    simdjson::dom::element root;
    const auto parsed = parser.parse(text).get(root);
    EXPECT_EQ(parsed, simdjson::SUCCESS) << "not JSON: " << path;
    if (parsed != simdjson::SUCCESS) return out;
    simdjson::dom::array events;
    EXPECT_EQ(root["traceEvents"].get_array().get(events), simdjson::SUCCESS);
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<TraceSpan>> threads;
    for (simdjson::dom::element ev : events) {
        ++out.events;
        std::string_view ph, name, cat;
        std::int64_t pid = -1, tid = -1;
        double ts = -1;
        simdjson::dom::object args;
        QOR_TRACE_NEED(ev["ph"].get_string().get(ph));
        QOR_TRACE_NEED(ev["name"].get_string().get(name));
        QOR_TRACE_NEED(ev["cat"].get_string().get(cat));
        QOR_TRACE_NEED(ev["pid"].get_int64().get(pid));
        QOR_TRACE_NEED(ev["tid"].get_int64().get(tid));
        QOR_TRACE_NEED(ev["ts"].get_double().get(ts));
        QOR_TRACE_NEED(ev["args"].get_object().get(args));
        EXPECT_GE(ts, 0) << ev;
        EXPECT_FALSE(name.empty()) << ev;
        EXPECT_TRUE(ph == "X" || ph == "i" || ph == "M" || ph == "B" || ph == "E") << ev;
        if (ph == "M" && name == "thread_name") out.threadNames.insert(std::string(args["name"].get_string().value()));
        if (ph == "i" && cat == "sample") {
            std::vector<std::string> stack;
            for (simdjson::dom::element level : args["stack"].get_array()) stack.emplace_back(level.get_string().value());
            out.samples.push_back(std::move(stack));
        }
        if (ph != "X") continue;
        TraceSpan s{std::string(cat), std::string(name), ts, -1};
        QOR_TRACE_NEED(ev["dur"].get_double().get(s.dur));
        EXPECT_GE(s.dur, 0) << ev;
        if (name == "Frame") {
            std::int64_t frame = 0;
            EXPECT_EQ(args["frame"].get_int64().get(frame), simdjson::SUCCESS) << ev;
            out.frames.push_back(frame);
        }
        out.spans.push_back(s);
        threads[{pid, tid}].push_back(std::move(s));
    }
    // Each thread's spans: a span that starts inside another ends inside it too.
    constexpr double kSlack = 0.01;  // µs: the file's rounding
    for (auto& [thread, spans] : threads) {
        std::sort(spans.begin(), spans.end(),
                  [](const TraceSpan& a, const TraceSpan& b) { return a.ts != b.ts ? a.ts < b.ts : a.dur > b.dur; });
        std::vector<const TraceSpan*> open;
        for (const TraceSpan& s : spans) {
            while (!open.empty() && open.back()->ts + open.back()->dur <= s.ts + kSlack) open.pop_back();
            if (!open.empty()) {
                EXPECT_LE(s.ts + s.dur, open.back()->ts + open.back()->dur + kSlack)
                    << s.name << " overlaps the end of " << open.back()->name;
            }
            open.push_back(&s);
        }
    }
    for (std::size_t i = 1; i < out.frames.size(); ++i)
        EXPECT_EQ(out.frames[i], out.frames[i - 1] + 1) << "frame spans out of order at " << i;
    return out;
}

inline std::size_t CountSpans(const ReadTrace& t, std::string_view cat, std::string_view name = {}) {
    return static_cast<std::size_t>(std::count_if(t.spans.begin(), t.spans.end(), [&](const TraceSpan& s) {
        return s.cat == cat && (name.empty() || s.name == name);
    }));
}

}  // namespace qor::test
