// Copies the engine's log into scrambled files in the data folder, so that logs can be collected
// from a device afterwards. Each start opens a new file named after the local time, keeps the
// folder to LogMaxNum files, and writes what was logged once per frame.
//
//   Folder:  <data folder> + "/logs/"
//   File:    "{0}/log-{1}.txt", {0} the folder (so two slashes), {1} the start's time stamp with
//            every space, "/" and ":" replaced by "-": log-12-31-2023-23-59-07.txt
//   Line:    "[{0}] {1}\n", {0} the message's time stamp, {1} its text (no level, no trace)
//   Stamp:   local time, MM/dd/yyyy HH:mm:ss (the invariant form, 24-hour clock)
//   Bytes:   each line as UTF-8, every byte XOR Keys; the file is the lines in arrival order
//            (no byte-order mark). Descrambling is the same XOR (Scramble).
//
// Rotation at start: the folder's "*.txt" entries whose name, without every "log-", "-" and
// ".txt", parses as a 64-bit integer are counted; while more than LogMaxNum − 1 remain, the one
// with the smallest number is deleted. Other names are never counted nor touched.
//
// At a quit the writer is destroyed with the first persistent objects, while later ones (the
// script host, whose destruction runs the scripts' destroy) still log: a writer destroyed by
// the quit keeps its file and writes each further line at once, until no engine exists or
// CloseAfterQuit (the next writer's start, or the host at the end of a run).
//
// Only messages logged on the main thread are kept (the engine calls its log hook on the
// logging thread). Nothing is reported about the writer itself: a folder or file that cannot be
// made or written leaves the game and the terminal log as they are, and the lines are dropped.
// The host keeps one on a persistent object made with scene 0 ("Log2File"), for the whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Component.h"

#ifndef QOR_LOG_KEY
#define QOR_LOG_KEY 0xA7  // the build's scrambling key (CMake setting QOR_LOG_KEY)
#endif

namespace qor {

class Log2File final : public engine::Component {
public:
    static inline std::uint8_t Keys = static_cast<std::uint8_t>(QOR_LOG_KEY);  // the scrambling key
    static inline std::int32_t LogMaxNum = 10;  // files kept in the folder, the new one included

    static constexpr std::string_view kObjectName = "Log2File";

    // XOR of every byte with `key`, in place; the same call undoes it.
    static void Scramble(std::span<std::uint8_t> bytes, std::uint8_t key) noexcept;
    // "MM/dd/yyyy HH:mm:ss" of `t` in local time.
    static std::string TimeStamp(std::chrono::system_clock::time_point t);
    // Whether `start`, the first bytes of a descrambled file, begins as a line of ours does
    // ("[MM/dd/yyyy HH:mm:ss] "), as far as it goes: an empty text counts, a cut-short one is
    // compared up to its end. Bytes that are not one of our logs, or one descrambled with another
    // key, fail.
    static bool StartsLikeALogLine(std::string_view start) noexcept;

    // The clock of the stamps (tests set a fixed one before the start).
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };

    // The open file's path; empty before the start or when it could not be opened.
    const std::string& path() const noexcept { return path_; }

    // Closes the file that a quit left writing (see the top of this file); nothing when none.
    static void CloseAfterQuit();

    ~Log2File() override;  // also when the engine ends without destruction calls

    void OnStarted() override;
    void OnFrame() override;
    void OnDestroying() override;

private:
    void HandleLog(engine::LogLevel type, std::string_view logString);
    void Write();

    std::vector<std::uint8_t> mWriteTxt;  // scrambled bytes waiting for the frame's write
    std::optional<std::time_t> stampSecond_;  // the second that stamp_ shows; none before the first line
    std::string stamp_;
    std::ofstream writer;                 // the open log file, appending
    std::string path_;
    engine::Log::HookId hook_ = 0;
    static inline engine::Log::HookId afterQuitHook_ = 0;  // the file a quit left writing; 0: none
    std::thread::id mainThread_;
};

}  // namespace qor
