// Wrappers of the voice SDK: its context (voice.VoiceContext: the one instance, Init, Poll),
// its push-to-talk interface (voice.PttService: the operations; the completion events are
// reached through TencentSdkHelper only) and the completion helper
// TencentSdkHelper, whose setters turn Lua functions into the events' handlers through
// the delegate adapters.
#include <cstdint>
#include <memory>
#include <string>

#include "binding/DelegateAdapters.h"
#include "binding/DeducedWrappers.h"
#include "binding/Lua_Own.h"
#include "platform/voice/VoiceContext.h"
#include "sdk/TencentSdkHelper.h"

namespace qor::binding {

using luart::Push;
using voice::PttService;
using voice::VoiceContext;

// ============================================================================ voice.VoiceContext

struct Lua_voice_VoiceContext::Fns {
    // The context lives as long as the process: the script's reference owns nothing.
    static int GetInstance_s(lua_State* L) {
        return Call<&Fns::GetInstance_s>(L, [L] {
            ExpectArgs(L, 0);
            VoiceContext& c = VoiceContext::GetInstance();
            // This shared_ptr shares ownership with an empty one: it points at the context but has
            // no owner and no deleter. When Lua drops the value nothing is destroyed, yet Push
            // still receives the same kind of pointer as for an owned object.
            Push(L, std::shared_ptr<VoiceContext>(std::shared_ptr<VoiceContext>(), &c));
            return 1;
        });
    }
    static int GetPttService(lua_State* L) {
        return Call<&Fns::GetPttService>(L, [L] {
            // The context itself is argument 1, so context:GetPttService() arrives with a count of
            // 1 although the script writes nothing between the parentheses.
            ExpectArgs(L, 1);
            PttService* ptt = luart::Check<VoiceContext>(L, 1).GetPttService();
            // As with the context, the pointer has no owner: a script that keeps the value does
            // not prolong the service's life. The null case is handled apart, so that scripts get
            // a plain nil they can test instead of an object wrapped around a null pointer.
            if (ptt) Push(L, std::shared_ptr<PttService>(std::shared_ptr<PttService>(), ptt));
            else lua_pushnil(L);
            return 1;
        });
    }
};

namespace {
using VC = Lua_voice_VoiceContext::Fns;
// The two functions that hand out objects are written by hand because they return a reference and
// a raw pointer, whose ownership has to be spelled out as non-owning. The rest return plain values
// or nothing and are bound directly. The order for scripts is GetInstance, then Init, then
// GetPttService, which gives nil before that.
constexpr MemberDesc kVoiceContextMembers[] = {
    Function<&VC::GetInstance_s>("GetInstance", kStatic, "() → voice.VoiceContext: the one context"),
    Method<&VoiceContext::Init>("Init", " → code: makes the push-to-talk interface available"),
    Method<&VoiceContext::Shutdown>("Shutdown", ": drops running work and queued completions"),
    Method<&VoiceContext::IsInitialized>("IsInitialized", ""),
    Method<&VoiceContext::Poll>("Poll", " → raised: raises the due completions now (also done every frame)"),
    Function<&VC::GetPttService>("GetPttService", kInstance,
                                 "() → voice.PttService or nil: nil while not initialised"),
};
}  // namespace

// No constructor is described, so scripts obtain the context through GetInstance and cannot make a
// second one from this table.
const ClassDesc Lua_voice_VoiceContext::desc = {
    "voice.VoiceContext", "Lua_voice_VoiceContext", &typeid(VoiceContext), nullptr, nullptr, nullptr, nullptr,
    kVoiceContextMembers, "the voice SDK's context: initialisation and the completions' delivery"};

void Lua_voice_VoiceContext::reg(lua_State* L) { RegisterClass<VoiceContext>(L, desc); }

// ============================================================================ voice.PttService

namespace {
// The returned code only tells whether the operation was accepted; its outcome comes later through
// the handlers set with TencentSdkHelper, so a handler should be in place before the operation
// starts. The calls chain through the file id: the upload handler receives it, and Download and
// Transcribe take it. Mind the order: Download wants fileId before filePath, while its handler is
// given filepath before fileid.
constexpr MemberDesc kPttServiceMembers[] = {
    Method<&PttService::BeginRecord>("BeginRecord", "filePath → code"),
    Method<&PttService::BeginStreamingRecord>("BeginStreamingRecord",
                                                                "filePath → code"),
    Method<&PttService::EndRecord>("EndRecord", " → code: the recording's completion follows"),
    Method<&PttService::CancelRecord>("CancelRecord", " → code: no file, no completion"),
    Method<&PttService::Upload>("Upload", "filePath → code"),
    Method<&PttService::Download>("Download", "fileId, filePath → code"),
    Method<&PttService::Play>("Play", "filePath → code"),
    Method<&PttService::StopPlay>("StopPlay", " → code"),
    Method<&PttService::Transcribe>("Transcribe", "fileId → code: the completion is the speech-to-text one"),
    Method<&PttService::IsRecording>("IsRecording", ""),
    Method<&PttService::IsPlaying>("IsPlaying", ""),
};
}  // namespace

// There is no constructor here either: a script's service comes from VoiceContext's GetPttService.
const ClassDesc Lua_voice_PttService::desc = {
    "voice.PttService", "Lua_voice_PttService", &typeid(PttService), nullptr, nullptr, nullptr, nullptr,
    kPttServiceMembers,
    "the voice SDK's push-to-talk operations; each accepted one (code 0) finishes with a completion event"};

void Lua_voice_PttService::reg(lua_State* L) { RegisterClass<PttService>(L, desc); }

// ============================================================================ voice.TencentSdkHelper

struct Lua_voice_TencentSdkHelper::Fns {
    using H = TencentSdkHelper;
    // Shared by the setters below. Sig cannot be deduced, so each setter names it, and it decides
    // how many values the Lua function receives and in which order. The count must be exactly 1,
    // and an explicit nil counts: a setter called with nil installs the handler that does nothing,
    // while one called with empty parentheses does not meet the count.
    template <class Sig>
    static std::function<Sig> Act(lua_State* L) {
        ExpectArgs(L, 1);
        return ToDelegate<Sig>(L, 1);
    }
    static int SetOnRecordFileComplete_s(lua_State* L) {
        return Call<&Fns::SetOnRecordFileComplete_s>(L, [L] {
            // Act runs before the setter is entered, because it is the setter's argument. If it
            // refuses the Lua value, the setter is not reached and the previous handler stays in
            // place.
            H::SetOnRecordFileComplete(Act<void(std::int32_t, std::string)>(L));
            return 0;
        });
    }
    static int SetOnUploadFileComplete_s(lua_State* L) {
        return Call<&Fns::SetOnUploadFileComplete_s>(L, [L] {
            // The two strings are the file path and then the file id. They have the same type, so
            // the compiler would not notice a swap; the member table's text is what tells scripts
            // the order.
            H::SetOnUploadFileComplete(Act<void(std::int32_t, std::string, std::string)>(L));
            return 0;
        });
    }
    static int SetOnDownloadFileComplete_s(lua_State* L) {
        return Call<&Fns::SetOnDownloadFileComplete_s>(L, [L] {
            H::SetOnDownloadFileComplete(Act<void(std::int32_t, std::string, std::string)>(L));
            return 0;
        });
    }
    static int SetOnPlayFileComplete_s(lua_State* L) {
        return Call<&Fns::SetOnPlayFileComplete_s>(L, [L] {
            H::SetOnPlayFileComplete(Act<void(std::int32_t, std::string)>(L));
            return 0;
        });
    }
    static int SetOnSpeechToTextComplete_s(lua_State* L) {
        return Call<&Fns::SetOnSpeechToTextComplete_s>(L, [L] {
            // Same C++ signature as for upload and download but another meaning: here the first
            // string is the file id and the second the recognised text.
            H::SetOnSpeechToTextComplete(Act<void(std::int32_t, std::string, std::string)>(L));
            return 0;
        });
    }
    static int SetOnStreamingSpeechComplete_s(lua_State* L) {
        return Call<&Fns::SetOnStreamingSpeechComplete_s>(L, [L] {
            // The only handler with three strings: file id, file path, recognised text. The id
            // comes before the path, the reverse of the upload and download handlers, so one Lua
            // function cannot serve both kinds unchanged.
            H::SetOnStreamingSpeechComplete(Act<void(std::int32_t, std::string, std::string, std::string)>(L));
            return 0;
        });
    }
};

namespace {
using TH = Lua_voice_TencentSdkHelper::Fns;
// The setters need hand-written functions because a Lua function has to be turned into a
// std::function of the event's own signature first; Clear takes nothing and is bound directly. The
// parameter names in these texts are the scripts' only guide to the order of the strings, so they
// must follow any change of the signatures above.
constexpr MemberDesc kTencentSdkHelperMembers[] = {
    Static<&TencentSdkHelper::Clear>("Clear", ": unsubscribes every handler set here"),
    Function<&TH::SetOnRecordFileComplete_s>("SetOnRecordFileComplete", kStatic,
                                             "(act: function(code, filepath))"),
    Function<&TH::SetOnUploadFileComplete_s>("SetOnUploadFileComplete", kStatic,
                                             "(act: function(code, filepath, fileid))"),
    Function<&TH::SetOnDownloadFileComplete_s>("SetOnDownloadFileComplete", kStatic,
                                               "(act: function(code, filepath, fileid))"),
    Function<&TH::SetOnPlayFileComplete_s>("SetOnPlayFileComplete", kStatic, "(act: function(code, filepath))"),
    Function<&TH::SetOnSpeechToTextComplete_s>("SetOnSpeechToTextComplete", kStatic,
                                               "(act: function(code, fileid, result))"),
    Function<&TH::SetOnStreamingSpeechComplete_s>("SetOnStreamingSpeechComplete", kStatic,
                                                  "(act: function(code, fileid, filepath, result))"),
};
}  // namespace

// An object can be constructed, but the members are static and the handlers belong to the class:
// setting one replaces it for every script, whichever object or table it was reached through.
const ClassDesc Lua_voice_TencentSdkHelper::desc = {
    "TencentSdkHelper", "Lua_voice_TencentSdkHelper", &typeid(TencentSdkHelper), nullptr,
    &Constructor<TencentSdkHelper>::fn, &PatchSlotOf<&Constructor<TencentSdkHelper>::fn>, "()",
    kTencentSdkHelperMembers,
    "one Lua handler per completion event of the voice SDK; each setter replaces the previous one "
    "(nil: a handler that does nothing); fails while the SDK is not initialised"};

void Lua_voice_TencentSdkHelper::reg(lua_State* L) { RegisterClass<TencentSdkHelper>(L, desc); }

}  // namespace qor::binding
