// Completion handlers of the voice SDK for the scripts: for each of the six completion events of
// the push-to-talk interface, a static setter makes the given callback the one handler this
// class keeps subscribed to that event (replacing the one it installed before), and Clear
// unsubscribes them all. The slots keep the last handler installed for each event for the whole
// process; a reload does not clear them. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/voice/PttService.h"

namespace qor {

class TencentSdkHelper {
public:
    using RecordFileCallback = std::function<void(std::int32_t code, std::string filepath)>;
    using UploadFileCallback = std::function<void(std::int32_t code, std::string filepath, std::string fileid)>;
    using DownloadFileCallback = std::function<void(std::int32_t code, std::string filepath, std::string fileid)>;
    using PlayFileCallback = std::function<void(std::int32_t code, std::string filepath)>;
    using SpeechToTextCallback = std::function<void(std::int32_t code, std::string fileid, std::string result)>;
    using StreamingSpeechCallback =
        std::function<void(std::int32_t code, std::string fileid, std::string filepath, std::string result)>;

    TencentSdkHelper() = default;  // instances carry nothing

    // Each: a forwarder to `act` (an empty act gives a forwarder that does nothing) replaces the
    // handler installed before on its event. std::runtime_error, with nothing changed, while the
    // push-to-talk interface is not available (the SDK not initialised).
    static void SetOnRecordFileComplete(RecordFileCallback act);
    static void SetOnUploadFileComplete(UploadFileCallback act);
    static void SetOnDownloadFileComplete(DownloadFileCallback act);
    static void SetOnPlayFileComplete(PlayFileCallback act);
    static void SetOnSpeechToTextComplete(SpeechToTextCallback act);
    static void SetOnStreamingSpeechComplete(StreamingSpeechCallback act);
    // Unsubscribes the handler of every slot, in the events' order; the slots keep them (a later
    // setter removes the old one again, without effect). Works whether or not the SDK is
    // initialised.
    static void Clear();

    // The handler last installed on each event; null: none yet.
    static decltype(voice::PttService::OnRecordFileComplete)::Handler OnRecordFileComplete;
    static decltype(voice::PttService::OnUploadFileComplete)::Handler OnUploadFileComplete;
    static decltype(voice::PttService::OnDownloadFileComplete)::Handler OnDownloadFileComplete;
    static decltype(voice::PttService::OnPlayFileComplete)::Handler OnPlayFileComplete;
    static decltype(voice::PttService::OnSpeechToTextComplete)::Handler OnSpeechToTextComplete;
    static decltype(voice::PttService::OnStreamingSpeechComplete)::Handler OnStreamingSpeechComplete;
};

}  // namespace qor
