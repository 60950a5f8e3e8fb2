/*
 * Connects script callbacks to the voice SDK's completion events, with one static slot per event
 * remembering what was installed. The setters share Install, which swaps the slot's old handler
 * for a new one on the event. Removal goes by handler identity, so the slot must hold the very
 * pointer that was added. Setters need an initialised SDK, whereas Clear reaches the events
 * through PttEvents and does not.
 */
#include "sdk/TencentSdkHelper.h"

#include <stdexcept>
#include <utility>

#include "platform/voice/VoiceContext.h"

namespace qor {

// The types come from the events themselves, so a changed event signature carries over here.
// Whatever a callback captured stays alive while its slot holds the handler, even after Clear.
decltype(voice::PttService::OnRecordFileComplete)::Handler TencentSdkHelper::OnRecordFileComplete;
decltype(voice::PttService::OnUploadFileComplete)::Handler TencentSdkHelper::OnUploadFileComplete;
decltype(voice::PttService::OnDownloadFileComplete)::Handler TencentSdkHelper::OnDownloadFileComplete;
decltype(voice::PttService::OnPlayFileComplete)::Handler TencentSdkHelper::OnPlayFileComplete;
decltype(voice::PttService::OnSpeechToTextComplete)::Handler TencentSdkHelper::OnSpeechToTextComplete;
decltype(voice::PttService::OnStreamingSpeechComplete)::Handler TencentSdkHelper::OnStreamingSpeechComplete;

namespace {

// Asked for afresh on each use, since Shutdown makes the interface unavailable again.
voice::PttService& Interface() {
    voice::PttService* ptt = voice::VoiceContext::GetInstance().GetPttService();
    if (!ptt) throw std::runtime_error("the voice SDK's push-to-talk interface is not available");
    return *ptt;
}

// The steps of every setter: make the forwarder, take the old one off the event, keep the new
// one in the slot and put it on the event.
template <class Event, class Fn>
void Install(Event voice::PttService::*event, typename Event::Handler& slot, Fn act) {
    // Comes first so that an exception leaves both slot and event as they were; making the
    // forwarder before the removal gives the same guarantee if allocation fails.
    voice::PttService& ptt = Interface();
    typename Event::Handler forwarder = Event::MakeHandler(std::move(act));
    // After Clear the slot is still set but its handler is off the event, so this removal finds
    // nothing and does no harm.
    if (slot) (ptt.*event).Remove(slot);
    slot = std::move(forwarder);
    (ptt.*event).Add(slot);
}

}  // namespace

void TencentSdkHelper::SetOnRecordFileComplete(RecordFileCallback act) {
    Install(&voice::PttService::OnRecordFileComplete, OnRecordFileComplete, std::move(act));
}
void TencentSdkHelper::SetOnUploadFileComplete(UploadFileCallback act) {
    Install(&voice::PttService::OnUploadFileComplete, OnUploadFileComplete, std::move(act));
}
void TencentSdkHelper::SetOnDownloadFileComplete(DownloadFileCallback act) {
    Install(&voice::PttService::OnDownloadFileComplete, OnDownloadFileComplete, std::move(act));
}
void TencentSdkHelper::SetOnPlayFileComplete(PlayFileCallback act) {
    Install(&voice::PttService::OnPlayFileComplete, OnPlayFileComplete, std::move(act));
}
void TencentSdkHelper::SetOnSpeechToTextComplete(SpeechToTextCallback act) {
    Install(&voice::PttService::OnSpeechToTextComplete, OnSpeechToTextComplete, std::move(act));
}
// Argument order differs between events: fileid precedes filepath here, while the upload and
// download callbacks take filepath first. All are strings, so the compiler does not catch a
// mix-up.
void TencentSdkHelper::SetOnStreamingSpeechComplete(StreamingSpeechCallback act) {
    Install(&voice::PttService::OnStreamingSpeechComplete, OnStreamingSpeechComplete, std::move(act));
}

// Slots are tested but not reset, so a second Clear repeats the removals without effect. Handlers
// others put on these events stay subscribed.
void TencentSdkHelper::Clear() {
    voice::PttService& ptt = voice::VoiceContext::GetInstance().PttEvents();
    if (OnRecordFileComplete) ptt.OnRecordFileComplete.Remove(OnRecordFileComplete);
    if (OnUploadFileComplete) ptt.OnUploadFileComplete.Remove(OnUploadFileComplete);
    if (OnDownloadFileComplete) ptt.OnDownloadFileComplete.Remove(OnDownloadFileComplete);
    if (OnPlayFileComplete) ptt.OnPlayFileComplete.Remove(OnPlayFileComplete);
    if (OnSpeechToTextComplete) ptt.OnSpeechToTextComplete.Remove(OnSpeechToTextComplete);
    if (OnStreamingSpeechComplete) ptt.OnStreamingSpeechComplete.Remove(OnStreamingSpeechComplete);
}

}  // namespace qor
