/*
 * Gathers main-thread log messages as stamped, scrambled lines and appends them to one file per
 * start. OnStarted trims the folder, subscribes HandleLog and opens the file; HandleLog fills a
 * pending buffer that Write empties each frame and once more on destruction. After a quit,
 * OnDestroying hands the open file to a second hook, which does not depend on the component and
 * writes line by line.
 */
#include "util/Log2File.h"

#include <algorithm>

#include <charconv>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "util/IOEx.h"

namespace qor {

namespace {

// Every occurrence of `what` removed from `s`.
void EraseAll(std::string& s, std::string_view what) {
    // Each search starts again at the front, so a match formed by an erasure goes too: "llog-og-"
    // without "log-" ends up empty. `what` must not be empty, or the loop would never end.
    for (std::size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

// The number of a log file's name, or none for a name that is not one of ours.
std::optional<std::int64_t> LogNumber(std::string name) {
    // "log-" has to go before the bare "-", which would otherwise leave "log" behind:
    // log-12-31-2023-23-59-07.txt gives 12312023235907.
    EraseAll(name, "log-");
    EraseAll(name, "-");
    EraseAll(name, ".txt");
    std::int64_t n = 0;
    const char* end = name.data() + name.size();
    const auto [p, ec] = std::from_chars(name.data(), end, n);
    if (name.empty() || ec != std::errc() || p != end) return std::nullopt;
    return n;
}

// The file of a writer that the quit destroyed, with what its lines need.
struct AfterQuit {
    std::ofstream writer;
    std::thread::id mainThread;
    std::function<std::chrono::system_clock::time_point()> clock;
};

}  // namespace

void Log2File::Scramble(std::span<std::uint8_t> bytes, std::uint8_t key) noexcept {
    for (std::uint8_t& b : bytes) b ^= key;
}

std::string Log2File::TimeStamp(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

bool Log2File::StartsLikeALogLine(std::string_view start) noexcept {
    constexpr std::string_view kForm = "[99/99/9999 99:99:99] ";  // 9: a digit
    for (std::size_t i = 0; i < std::min(start.size(), kForm.size()); ++i) {
        const char c = start[i];
        if (kForm[i] == '9' ? c < '0' || c > '9' : c != kForm[i]) return false;
    }
    return true;
}

void Log2File::OnStarted() {
    CloseAfterQuit();
    mainThread_ = std::this_thread::get_id();
    const std::string folder = object().engine().persistentDataPath() + "/logs/";
    try {
        if (!IOEx::ExistDir(folder)) IOEx::CreateDir(folder);
        std::map<std::int64_t, std::string> numbered;
        for (const std::string& file : IOEx::GetDirFiles(folder, "*.txt"))
            if (const auto n = LogNumber(IOEx::GetFileName(file))) numbered[*n] = file;
        // With LogMaxNum at 10 this stops at nine, leaving room for the file opened below. The
        // lower bound keeps a LogMaxNum of 0 from becoming a huge unsigned count.
        while (!numbered.empty() && numbered.size() > static_cast<std::size_t>(std::max(LogMaxNum - 1, 0))) {
            IOEx::FileDelete(numbered.begin()->second);
            numbered.erase(numbered.begin());
        }
    } catch (const std::exception&) {
        // An unusable folder: no file; the game and its terminal log go on.
    }
    std::string stamp = TimeStamp(clock());
    for (char& c : stamp)
        if (c == ' ' || c == '/' || c == ':') c = '-';
    const std::string file = fmt::format("{0}/log-{1}.txt", folder, stamp);
    // Subscribed before the open: a stream not yet opened still tests good, so a line logged in
    // between waits in the pending bytes.
    hook_ = engine::Log::Subscribe([this](engine::LogLevel level, std::string_view message) { HandleLog(level, message); });
    writer.open(file, std::ios::binary | std::ios::app);
    if (writer) path_ = file;
}

void Log2File::HandleLog(engine::LogLevel type, std::string_view logString) {
    (void)type;
    // Turning other threads away here keeps them off the pending bytes and the stamp, which no
    // lock guards.
    if (std::this_thread::get_id() != mainThread_ || !writer) return;
    // The line goes straight into the pending bytes and is scrambled there; the stamp is made
    // once per second of the clock.
    const std::time_t second = std::chrono::system_clock::to_time_t(clock());
    if (!stampSecond_ || *stampSecond_ != second) {
        stamp_ = TimeStamp(std::chrono::system_clock::from_time_t(second));
        stampSecond_ = second;
    }
    const std::size_t from = mWriteTxt.size();
    // A 19-character stamp and a 5-byte text take 1 + 19 + 2 + 5 + 1 = 28 bytes. `out` is taken
    // after the resize, which may move the buffer.
    mWriteTxt.resize(from + 1 + stamp_.size() + 2 + logString.size() + 1);
    std::uint8_t* out = mWriteTxt.data() + from;
    const auto put = [&out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    };
    put("[");
    put(stamp_);
    put("] ");
    put(logString);  // the text is UTF-8
    put("\n");
    // Starts at `from`, because a second XOR over lines already waiting would turn them back into
    // plain text.
    Scramble({mWriteTxt.data() + from, mWriteTxt.size() - from}, Keys);
}

void Log2File::Write() {
    if (mWriteTxt.empty()) return;
    if (writer) {
        writer.write(reinterpret_cast<const char*>(mWriteTxt.data()), static_cast<std::streamsize>(mWriteTxt.size()));
        writer.flush();
    }
    mWriteTxt.clear();  // written, or dropped when the file failed: never held without bound
}

void Log2File::OnFrame() { Write(); }

Log2File::~Log2File() {
    // The hook's lambda holds `this` and must not outlive it; after OnDestroying hook_ is 0 and
    // nothing is left to remove.
    if (hook_) engine::Log::Unsubscribe(hook_);
}

void Log2File::OnDestroying() {
    Write();
    if (hook_) engine::Log::Unsubscribe(hook_);
    hook_ = 0;
    if (writer && object().engine().hasQuit()) {
        // afterQuitHook_ has room for one id, so an earlier hook is removed before its id is
        // overwritten.
        CloseAfterQuit();
        // Shared, because an ofstream can be moved but not copied, while the lambda that holds it
        // may be.
        auto after = std::make_shared<AfterQuit>();
        after->writer = std::move(writer);
        after->mainThread = mainThread_;
        after->clock = clock;
        afterQuitHook_ = engine::Log::Subscribe([after](engine::LogLevel, std::string_view message) {
            if (std::this_thread::get_id() != after->mainThread || !after->writer.is_open()) return;
            if (!engine::Engine::Current()) {  // the run is over
                after->writer.close();
                return;
            }
            std::string line = fmt::format("[{0}] {1}\n", TimeStamp(after->clock()), message);
            Scramble({reinterpret_cast<std::uint8_t*>(line.data()), line.size()}, Keys);
            after->writer.write(line.data(), static_cast<std::streamsize>(line.size()));
            after->writer.flush();
        });
    }
    // After a handover the moved-from stream holds no file, so the one in AfterQuit stays open.
    writer.close();
}

void Log2File::CloseAfterQuit() {
    if (afterQuitHook_ == 0) return;
    engine::Log::Unsubscribe(afterQuitHook_);  // the file goes with the hook
    afterQuitHook_ = 0;
}

}  // namespace qor
