// The test side of the voice SDK stand-in: choose the code and the delay of an operation's next
// completion, post completions as the SDK's own threads would, set what recordings "hear", and
// put the SDK back to its start between tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/voice/PttService.h"

namespace qor::voice {

class VoiceTestControl {
public:
    struct Next {
        std::optional<std::int32_t> code;  // none: the real outcome; another code than kOk: the
                                           // work is not done (no file, no id, no text)
        double seconds = 0;                // game time after the operation (replaces its own, a
                                           // playback's length)
        int frames = 1;                    // frames after the operation's (at least 1)
    };
    // The next completion of op comes as `next` says; main thread.
    static void SetNext(Operation op, Next next);
    // Raises c at the next poll of the main thread; any thread.
    static void Post(Completion c);
    // The text every recording made from now on holds; main thread.
    static void SetSpokenText(std::string text);
    // Shutdown, and every handler, uploaded message, setting and the spoken text forgotten.
    static void Reset();
};

}  // namespace qor::voice
