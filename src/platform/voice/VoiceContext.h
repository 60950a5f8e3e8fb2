// The voice SDK's context: its single instance, initialisation, and the queue through which
// every completion reaches the main thread. Completions are queued by the operations (and by
// VoiceTestControl::Post from any thread) and raised by Poll on the main thread; Init puts a
// service object on the current engine (the persistent scene object "VoiceService") whose
// per-frame step calls Poll, so completions arrive in the engine's frame without the scripts
// doing anything, and the scripts may call Poll themselves to take what is due at once.
//
// A completion is due once both its frames and its game time have passed: at the earliest the
// frame after the one it was queued in, with no extra time unless the operation (a playback's
// length) or the test side asks for it. Due completions are raised in the order they were
// queued; what a handler starts is queued for a later frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/voice/PttService.h"

namespace qor::voice {

class VoiceContext {
public:
    static VoiceContext& GetInstance();

    // Makes the push-to-talk interface available and makes sure the current engine has the
    // service object; kOk (again when already initialised). Main thread, with an engine
    // (std::logic_error without one).
    std::int32_t Init();
    // Ends a running recording or playback and drops the queued completions (none is raised);
    // the interface is unavailable until the next Init. Subscribed handlers stay.
    void Shutdown();
    bool IsInitialized() const noexcept { return initialized_; }
    // The push-to-talk interface; null while the SDK is not initialised.
    PttService* GetPttService() noexcept { return initialized_ ? &ptt_ : nullptr; }
    // The interface whether initialised or not: its events, for unsubscribing at any time.
    PttService& PttEvents() noexcept { return ptt_; }

    // Raises every due completion; how many. Nothing while not initialised (what is due is
    // dropped). Main thread (std::logic_error elsewhere).
    int Poll();
    // Completions queued and not raised yet; any thread.
    std::size_t Pending() const;

    // The work of one completion, done when it is due: with doWork false (the test side forced
    // a failure) it does nothing and gives the completion's inputs only.
    using Work = std::function<Completion(bool doWork)>;
    // Queues op's completion, due after `seconds` of game time (and the next frame), unless the
    // test side set the next completion of op.
    void Queue(Operation op, Work work, double seconds = 0);
    // Queues a finished completion, raised at the next Poll; any thread.
    void Post(Completion c);
    // Drops the queued completions of op for which `drop` says so (a stopped playback's).
    void Cancel(Operation op, const std::function<bool(std::uint64_t tag)>& drop);
    // The tag of the completion being queued next (Cancel's argument): set before Queue.
    void TagNext(std::uint64_t tag) { nextTag_ = tag; }

    // Game time now: that of the current engine's frame; 0 without an engine.
    static double Now() noexcept;

    VoiceContext(const VoiceContext&) = delete;
    VoiceContext& operator=(const VoiceContext&) = delete;

private:
    friend class VoiceTestControl;
    friend class PttService;
    VoiceContext() : ptt_(*this) {}

    struct Forced {
        std::optional<std::int32_t> code;  // none: the real outcome
        double seconds = 0;
        int frames = 0;
    };
    struct Queued {
        Operation op;
        Work work;                         // null: `done` is the completion
        Completion done;
        std::optional<std::int32_t> code;  // forced code
        std::int64_t dueFrame;             // raised in this frame or later
        double dueSeconds;                 // ... once game time has reached this
        std::uint64_t tag;                 // what Cancel looks at; 0: none
    };

    PttService ptt_;
    bool initialized_ = false;
    std::thread::id mainThread_;            // Init's thread
    std::uint64_t nextTag_ = 0;

    // Shared with other threads (Post, Pending), under mutex_.
    mutable std::mutex mutex_;
    std::vector<Queued> queue_;            // in order of queueing
    std::optional<Forced> forced_[kOperationCount];  // the test side's setting of each operation

    // Test side's state (main thread).
    std::string spokenText_;                // what every new recording "hears"
    std::vector<std::pair<std::string, std::string>> uploads_;  // (file id, file bytes), in order
};

}  // namespace qor::voice
