// The voice SDK's push-to-talk interface: record a message into a file, upload it (the upload
// gives the message's file id), download a message into a file, play a file, convert an
// uploaded message to text, and record with streaming recognition. Each operation that is
// accepted finishes later with one completion event, raised on the main thread by
// VoiceContext::Poll (which the context's service object calls every frame). Main thread only.
//
// An operation returns kOk when it is accepted, or a refusal code (and then no completion
// comes): an empty path or id, the SDK not initialised, a recording or playback already
// running. Everything about files and ids is found out when the work is done, at the
// completion, and reported in its code.
//
// The work happens when the completion becomes due (the earliest in the frame after the
// operation's, or later by the test side's delay, VoiceTestControl.h):
//   recording      EndRecord finishes it: the file is written (format below), the length is
//                  the game time from start to stop
//   upload         the file's bytes are stored under a new id ("qv-1", "qv-2", ...) on the
//                  SDK's side for the rest of the process
//   download       the bytes of the id are written to the path
//   playback       lasts the recording's length in game time; StopPlay ends it at once
//                  with kStopped
//   speech to text the text spoken into the recording of the id
//   streaming      EndRecord writes the file, uploads it and recognises it
// The "spoken" text comes from the test side (VoiceTestControl::SetSpokenText; "" by default).
//
// Recording file (all recordings of this SDK; a downloaded file is the uploaded one, byte for
// byte):
//   offset 0   9 bytes       "QORVOICE\n"
//   offset 9   decimal text  the length in milliseconds, ended by "\n" (at most 10 digits)
//   then       the rest      the spoken text, any bytes, to the end of the file
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/voice/VoiceEvent.h"

namespace qor::voice {

// The SDK's result codes.
enum Code : std::int32_t {
    kOk = 0,
    kInvalidArgument = 1001,  // an empty path or file id
    kNotInitialized = 1002,   // VoiceContext::Init has not run (or Shutdown has)
    kBusy = 1003,             // a recording (or a playback) is running already
    kNotRecording = 1004,     // EndRecord without a recording / StopPlay without playback
    kFileNotFound = 1005,     // the file to upload or play does not exist
    kBadFile = 1006,          // the file is no recording of this SDK
    kUnknownFileId = 1007,    // no uploaded message has that id
    kIoError = 1008,          // the file could not be written or read
    kStopped = 1009,          // the playback was stopped before its end
};

// The six operations that finish with a completion event, in the order of their events.
enum class Operation : std::uint8_t { RecordFile, UploadFile, DownloadFile, PlayFile, SpeechToText, StreamingSpeech };
inline constexpr int kOperationCount = 6;

// One completion: the code and the texts the event carries (those it does not carry stay empty).
struct Completion {
    Operation op = Operation::RecordFile;
    std::int32_t code = kOk;
    std::string filepath;
    std::string fileid;
    std::string result;  // the recognised text
};

class VoiceContext;

class PttService {
public:
    // (code, filepath)
    VoiceEvent<std::int32_t, std::string> OnRecordFileComplete;
    // (code, filepath, fileid)
    VoiceEvent<std::int32_t, std::string, std::string> OnUploadFileComplete;
    // (code, filepath, fileid)
    VoiceEvent<std::int32_t, std::string, std::string> OnDownloadFileComplete;
    // (code, filepath)
    VoiceEvent<std::int32_t, std::string> OnPlayFileComplete;
    // (code, fileid, result)
    VoiceEvent<std::int32_t, std::string, std::string> OnSpeechToTextComplete;
    // (code, fileid, filepath, result): the id before the path
    VoiceEvent<std::int32_t, std::string, std::string, std::string> OnStreamingSpeechComplete;

    std::int32_t BeginRecord(const std::string& filePath);
    std::int32_t BeginStreamingRecord(const std::string& filePath);
    // Finishes the running recording (either kind): its completion follows.
    std::int32_t EndRecord();
    // Drops the running recording: no file, no completion.
    std::int32_t CancelRecord();
    std::int32_t Upload(const std::string& filePath);
    std::int32_t Download(const std::string& fileId, const std::string& filePath);
    std::int32_t Play(const std::string& filePath);
    std::int32_t StopPlay();
    std::int32_t Transcribe(const std::string& fileId);

    bool IsRecording() const noexcept { return recording_.has_value(); }
    bool IsPlaying() const noexcept { return playing_ != 0; }

    // Raises the event of c.op with c's values in the event's order.
    void Raise(const Completion& c) const;
    // Unsubscribes every handler of the six events.
    void RemoveAllHandlers();

    PttService(const PttService&) = delete;
    PttService& operator=(const PttService&) = delete;

private:
    friend class VoiceContext;
    explicit PttService(VoiceContext& context) : context_(context) {}

    struct Recording {
        std::string path;
        double startSeconds;  // game time at the start
        bool streaming;
    };

    // Ends a recording: a recording's completion or the streaming one.
    Completion FinishRecording(const Recording& r, double stopSeconds);
    void StopAll() noexcept;  // forgets the running recording and playback (no completions)

    VoiceContext& context_;
    std::optional<Recording> recording_;  // none: not recording
    std::uint64_t playing_ = 0;           // the running playback's number; 0: none
    std::uint64_t lastPlay_ = 0;          // numbers handed out so far
    std::string playingPath_;             // the running playback's file
};

}  // namespace qor::voice
