// The trace file: the tracing threads queue events under one lock; the writer thread takes the
// queue whole, turns it into JSON text and writes it out.
#include "platform/engine/core/Trace.h"

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <unistd.h>

namespace qor::engine::trace {

namespace {

constexpr std::size_t kBatch = 16384;       // queued events that wake the writer
constexpr std::size_t kLocal = 512;         // events a thread keeps before it hands them on
constexpr std::size_t kMaxQueued = 65536;   // queued events past which a tracing thread waits
constexpr auto kWriteEvery = std::chrono::milliseconds(100);  // the writer's pace when it is quiet

struct Event {  // small: the tracing threads write many
    Stamp at = 0;
    Stamp dur = 0;
    const char* cat = "";
    std::string_view name;              // a literal, or interned text (Sink::names)
    std::int64_t frame = -1;            // -1: none
    std::unique_ptr<std::string> args;  // inside of the args object; null: none
    int tid = 0;
    char ph = 'X';
};

struct Sink {
    std::mutex m;
    std::condition_variable wake;     // the writer: a batch is queued, or the trace stops
    std::condition_variable drained;  // the tracing threads: the writer took the queue
    std::vector<Event> queue;
    std::mutex namesLock;
    std::unordered_set<std::string> names;  // copied names; kept until the next trace starts (namesLock)
    std::uint64_t events = 0;
    std::uint64_t generation = 0;  // counts the traces started: a thread's buffer of an older one is dropped
    std::atomic<std::uint64_t> current{0};  // generation, read without the lock by the tracing threads
    bool open = false, stopping = false;
    std::thread writer;
    // The writer's own (the file, set before it starts and read after it ends).
    std::FILE* file = nullptr;
    std::string path;
    Stamp origin = 0;
    double nsPerStamp = 1;
    int pid = 0;
    bool failed = false;  // a write fell short: the trace is incomplete
    bool first = true;    // no event written yet
};

Sink& sink() {
    static Sink s;
    return s;
}

int ThisTid() {
    static std::atomic<int> next{0};
    thread_local const int tid = ++next;
    return tid;
}

void AppendInt(std::string& out, std::int64_t v) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, r.ptr);
}

// Microseconds with three decimals, from integer nanoseconds (no floating point).
void AppendMicros(std::string& out, std::int64_t ns) {
    if (ns < 0) ns = 0;
    AppendInt(out, ns / 1000);
    const int frac = static_cast<int>(ns % 1000);
    const char f[4] = {'.', static_cast<char>('0' + frac / 100), static_cast<char>('0' + frac / 10 % 10),
                       static_cast<char>('0' + frac % 10)};
    out.append(f, 4);
}

// `text` as a JSON string, quotes included.
void AppendQuoted(std::string& out, std::string_view text) {
    for (const char c : text)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) {
            out += Quote(text);
            return;
        }
    out += '"';
    out += text;
    out += '"';
}

// The writer's texts of `"ph":…,"cat":…,"name":…,"pid":N` by event kind, category and name
// (the names are literals or the trace's copies: their addresses identify them).
struct PrefixKey {
    char ph;
    const char* cat;
    const char* name;
    std::size_t size;
    bool operator==(const PrefixKey&) const = default;
};
struct PrefixHash {
    std::size_t operator()(const PrefixKey& k) const noexcept {
        const std::size_t h = std::hash<const void*>()(k.cat) ^ (std::hash<const void*>()(k.name) * 31);
        return h ^ (k.size * 131) ^ static_cast<std::size_t>(k.ph);
    }
};
using Prefixes = std::unordered_map<PrefixKey, std::string, PrefixHash>;

void Format(const Sink& s, Prefixes& prefixes, const Event& e, std::string& out) {
    out += s.first ? "\n" : ",\n";
    std::string& prefix = prefixes[{e.ph, e.cat, e.name.data(), e.name.size()}];
    if (prefix.empty()) {
        prefix += "{\"ph\":\"";
        prefix += e.ph;
        prefix += "\",\"cat\":";
        AppendQuoted(prefix, e.cat);
        prefix += ",\"name\":";
        AppendQuoted(prefix, e.name);
        prefix += ",\"pid\":";
        AppendInt(prefix, s.pid);
    }
    out += prefix;
    out += ",\"tid\":";
    AppendInt(out, e.tid);
    out += ",\"ts\":";
    // Signed: a worker's stamp read just before Start's origin shows as 0.
    const auto since = static_cast<std::int64_t>(e.at - s.origin);
    AppendMicros(out, static_cast<std::int64_t>(static_cast<double>(since) * s.nsPerStamp));
    if (e.ph == 'X') {
        out += ",\"dur\":";
        AppendMicros(out, static_cast<std::int64_t>(static_cast<double>(e.dur) * s.nsPerStamp));
    }
    if (e.ph == 'i') out += ",\"s\":\"t\"";
    out += ",\"args\":{";
    if (e.frame >= 0) {
        out += "\"frame\":";
        AppendInt(out, e.frame);
    }
    if (e.args) out += *e.args;
    out += "}}";
}

void WriteOut(Sink& s, Prefixes& prefixes, const std::vector<Event>& batch, std::string& text) {
    text.clear();
    for (const Event& e : batch) {
        Format(s, prefixes, e, text);
        s.first = false;
    }
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), s.file) != text.size()) s.failed = true;
}

void WriterLoop(Sink& s) {
    pthread_setname_np(pthread_self(), "qor-trace");  // apart from the traced threads in a profiler
    std::vector<Event> batch;
    std::string text;
    Prefixes prefixes;  // this trace's: its names stay until it ends
    std::unique_lock lock(s.m);
    for (;;) {
        s.wake.wait_for(lock, kWriteEvery, [&] { return s.stopping || s.queue.size() >= kBatch; });
        const bool last = s.stopping;
        batch.swap(s.queue);
        s.drained.notify_all();
        lock.unlock();
        WriteOut(s, prefixes, batch, text);
        batch.clear();
        lock.lock();
        if (last && s.queue.empty()) return;
    }
}

// Nanoseconds per stamp, against steady_clock over a few milliseconds.
double MeasureRate() {
#if defined(__x86_64__) || defined(__i386__)
    using std::chrono::steady_clock;
    const steady_clock::time_point t0 = steady_clock::now();
    const Stamp s0 = Now();
    steady_clock::time_point t1;
    do t1 = steady_clock::now();
    while (t1 - t0 < std::chrono::milliseconds(5));
    const Stamp s1 = Now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    return s1 > s0 ? ns / static_cast<double>(s1 - s0) : 1;
#else
    return 1;  // steady_clock's nanoseconds
#endif
}

// A thread's events not yet handed to the writer.
struct Local {
    std::vector<Event> events;
    std::uint64_t generation = 0;  // the trace they belong to
    // Names this thread has copied, as the trace's copies (Sink::names) of that generation.
    std::unordered_set<std::string_view> names;
    std::uint64_t namesGeneration = 0;
    ~Local();
};

// Hands the thread's events to the writer's queue; waits while that is full.
void HandOn(Local& local) {
    Sink& s = sink();
    std::unique_lock lock(s.m);
    if (!s.open || local.generation != s.generation) {
        local.events.clear();
        return;
    }
    if (s.queue.size() >= kMaxQueued) {
        s.wake.notify_one();
        s.drained.wait(lock, [&] { return !s.open || s.queue.size() < kMaxQueued; });
        if (!s.open) {
            local.events.clear();
            return;
        }
    }
    const bool wasShort = s.queue.size() < kBatch;
    s.events += local.events.size();
    if (s.queue.empty()) {
        s.queue.swap(local.events);
    } else {
        s.queue.insert(s.queue.end(), std::make_move_iterator(local.events.begin()),
                       std::make_move_iterator(local.events.end()));
    }
    local.events.clear();
    if (wasShort && s.queue.size() >= kBatch) s.wake.notify_one();
}

Local::~Local() {
    if (!events.empty()) HandOn(*this);  // a thread that ends inside a trace
}

Local& ThisLocal() {
    thread_local Local local;
    return local;
}

// The trace's copy of `name`; the thread's own set first, so that a name seen before costs no lock.
std::string_view Copied(Sink& s, Local& local, std::string_view name, std::uint64_t generation) {
    if (local.namesGeneration != generation) {
        local.names.clear();
        local.namesGeneration = generation;
    }
    if (auto it = local.names.find(name); it != local.names.end()) return *it;
    std::string_view copy;
    {
        std::lock_guard lock(s.namesLock);
        copy = *s.names.emplace(name).first;
    }
    local.names.insert(copy);
    return copy;
}

void Queue(Event&& e, bool copyName) {
    Sink& s = sink();
    Local& local = ThisLocal();
    // The generation changes only while no trace runs (a span begun in one trace and ended in
    // the next is dropped when handed on).
    const std::uint64_t generation = s.current.load(std::memory_order_acquire);
    if (local.events.empty()) local.generation = generation;
    if (copyName) e.name = Copied(s, local, e.name, generation);
    e.tid = ThisTid();
    local.events.push_back(std::move(e));
    if (detail::depth == 0 || local.events.size() >= kLocal) HandOn(local);
}

}  // namespace

std::string Quote(std::string_view text) {
    bool plain = true;  // nothing to escape: the text as it is
    for (const char c : text)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) {
            plain = false;
            break;
        }
    if (plain) {
        std::string out;
        out.reserve(text.size() + 2);
        out += '"';
        out += text;
        out += '"';
        return out;
    }
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Start(const std::string& path) {
    Sink& s = sink();
    {
        std::lock_guard lock(s.m);
        if (s.open) throw std::runtime_error("a trace is already being written to " + s.path + ": stop it first");
        s.file = std::fopen(path.c_str(), "wb");
        if (!s.file)
            throw std::runtime_error("cannot write the profile " + path +
                                     ": check that its folder exists and is writable");
        s.path = path;
        s.nsPerStamp = MeasureRate();
        s.origin = Now();
        s.pid = static_cast<int>(::getpid());
        s.events = 0;
        s.failed = false;
        s.first = true;
        s.stopping = false;
        s.open = true;
        {
            std::lock_guard names(s.namesLock);
            s.names.clear();
        }
        ++s.generation;
        s.current.store(s.generation, std::memory_order_release);
        s.queue.reserve(kBatch * 2);
        if (std::fputs(R"({"displayTimeUnit":"ms","traceEvents":[)", s.file) < 0) s.failed = true;
        s.writer = std::thread(WriterLoop, std::ref(s));
    }
    Queue({.at = s.origin, .cat = "__metadata", .name = "process_name", .args = std::make_unique<std::string>(R"("name":"qorhost")"), .ph = 'M'},
          false);
    detail::running.store(true, std::memory_order_relaxed);
    NameThread("main");
}

bool Stop(std::string* error) {
    Sink& s = sink();
    if (!ThisLocal().events.empty()) HandOn(ThisLocal());  // the caller's own
    {
        std::lock_guard lock(s.m);
        if (!s.open || s.stopping) return true;
        detail::running.store(false, std::memory_order_relaxed);
        s.stopping = true;
        s.wake.notify_one();
    }
    s.writer.join();
    std::lock_guard lock(s.m);
    s.open = false;
    s.drained.notify_all();
    std::vector<Event>().swap(s.queue);
    // The threads' name sets go stale (their next event clears them); the names themselves stay
    // until the next Start, for a thread that ends a span while this one stops.
    ++s.generation;
    s.current.store(s.generation, std::memory_order_release);
    if (std::fputs("\n]}\n", s.file) < 0) s.failed = true;
    if (std::fclose(s.file) != 0) s.failed = true;
    s.file = nullptr;
    if (s.failed && error) *error = "writing the profile " + s.path + " failed: check the free space of its disk";
    return !s.failed;
}

std::uint64_t eventCount() noexcept {
    Sink& s = sink();
    std::lock_guard lock(s.m);
    return s.events;
}

void Complete(const char* cat, std::string_view name, Stamp start, Stamp end,
              std::string_view args) {
    if (!on()) return;
    Queue({.at = start, .dur = end > start ? end - start : 0, .cat = cat, .name = name, .args = args.empty() ? nullptr : std::make_unique<std::string>(args), .ph = 'X'}, true);
}

void Instant(const char* cat, std::string_view name, std::string_view args) {
    if (!on()) return;
    Queue({.at = Now(), .cat = cat, .name = name, .args = args.empty() ? nullptr : std::make_unique<std::string>(args), .ph = 'i'}, true);
}

void NameThread(std::string_view name) {
    Queue({.at = Now(), .cat = "__metadata", .name = "thread_name", .args = std::make_unique<std::string>("\"name\":" + Quote(name)), .ph = 'M'},
          false);
}

void Span::End() noexcept {
    --detail::depth;
    try {
        Queue({.at = start_, .dur = Now() - start_, .cat = cat_, .name = name_, .frame = frame_, .ph = 'X'},
              false);
    } catch (...) {
        // out of memory while queueing: the span is lost
    }
}

}  // namespace qor::engine::trace
