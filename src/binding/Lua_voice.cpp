// Wrappers of the voice SDK: its context (voice.VoiceContext: the one instance, Init, Poll) and
// its push-to-talk interface (voice.PttService: the operations; the completion events are
// reached through TencentSdkHelper only, bound with the SDK side in Lua_sdk.cpp).
#include <cstdint>
#include <memory>
#include <string>

#include "binding/DeducedWrappers.h"
#include "binding/DelegateAdapters.h"
#include "binding/Registry_private.h"
#include "platform/voice/VoiceContext.h"

namespace qor::binding {

QOR_BINDING_WRAPPER(Lua_voice_VoiceContext);
QOR_BINDING_WRAPPER(Lua_voice_PttService);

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
            // This constructor of shared_ptr takes an empty owner and a bare address. The pointer
            // leads to the context but has no count and no deleter, so nothing is deleted when Lua
            // collects the reference. A shared pointer made from `&c` in the plain way would
            // delete the context at that moment.
            Push(L, std::shared_ptr<VoiceContext>(std::shared_ptr<VoiceContext>(), &c));
            return 1;
        });
    }
    static int GetPttService(lua_State* L) {
        return Call<&Fns::GetPttService>(L, [L] {
            ExpectArgs(L, 1);
            PttService* ptt = luart::Check<VoiceContext>(L, 1).GetPttService();
            // A null service becomes a real nil, so a script can test the result before Init has
            // run. Otherwise the service is passed without ownership, as the context is above, and
            // the script's reference does not keep it alive.
            if (ptt) Push(L, std::shared_ptr<PttService>(std::shared_ptr<PttService>(), ptt));
            else lua_pushnil(L);
            return 1;
        });
    }
};

namespace {
using VC = Lua_voice_VoiceContext::Fns;
// Init has to come before GetPttService, which gives nil until then. Completions wait in a queue
// until they are raised, and Shutdown drops the ones still waiting, so a script must not count on
// them after it.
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

// There is no constructor here: scripts get the context from GetInstance.
const ClassDesc Lua_voice_VoiceContext::desc = {
    .path = "voice.VoiceContext", .wrapper = "Lua_voice_VoiceContext", .type = &typeid(VoiceContext),
    .members = kVoiceContextMembers,
    .summary = "the voice SDK's context: initialisation and the completions' delivery",
};

void Lua_voice_VoiceContext::reg(lua_State* L) { RegisterClass<VoiceContext>(L, desc); }

// ============================================================================ voice.PttService

namespace {
// The operations return a code at once and finish later. For a recording, BeginRecord gives 0 when
// accepted, EndRecord gives 0, and the file is reported by the completion that follows.
// CancelRecord is the exception, as it ends the recording without one. A code other than 0 means
// the operation was not accepted, so a script should not wait for its event.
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

// Like the context, this class names no constructor. In this file a script obtains the service
// through GetPttService.
const ClassDesc Lua_voice_PttService::desc = {
    .path = "voice.PttService", .wrapper = "Lua_voice_PttService", .type = &typeid(PttService),
    .members = kPttServiceMembers,
    .summary = "the voice SDK's push-to-talk operations; each accepted one (code 0) finishes with a completion event",
};

void Lua_voice_PttService::reg(lua_State* L) { RegisterClass<PttService>(L, desc); }

// The context and the service are separate entries because GetPttService hands out an object of
// the second class, which needs a registration of its own.
std::vector<RegEntry> VoiceEntries() {
    return {
        ClassEntry<Lua_voice_VoiceContext>(kBindCustom),
        ClassEntry<Lua_voice_PttService>(kBindCustom),
    };
}

}  // namespace qor::binding
