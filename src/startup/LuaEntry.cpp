#include "startup/LuaEntry.h"

#include <exception>
#include <string>

#include "assets/AssetFileManager.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/Trace.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaRuntime.h"
#include "platform/luart/LuaStack.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "startup/Reloader.h"
#include "startup/ScriptsLoader.h"
#include "update/PatchUpdater.h"

namespace qor {

using engine::Log;

LuaEntry::LuaEntry() = default;
LuaEntry::~LuaEntry() = default;

// ---------------------------------------------------------------------------------------------
// Start

void LuaEntry::OnStarted() {
    if (!onluaVMReloaded) return;
    auto reloaded = std::move(onluaVMReloaded);
    onluaVMReloaded = nullptr;  // one-shot, also when the call fails
    reloaded(*this);
}

void LuaEntry::start_inner() {
    if (L) {
        // A second "ok" from the SDK, or the SDK's "ok" after a reload already started us.
        Log::Info("LuaEntry: the Lua state exists; the second start is ignored");
        return;
    }
    engine::Engine& engine = object().engine();
    start_time = static_cast<float>(engine.RealTimeSinceStart());
    DontDestroyOnLoadManager::DontDestroyOnLoad(object(), 1);
    error_out.Init();

    ScriptsLoader::Init();
    if (!AssetFileManager::GetAssetFile(std::string(ScriptsLoader::BASE_PACK))) {
        // ScriptsLoader has logged it; without a base code pack there is nothing to run.
        Finish(Status::Failed);
        return;
    }

    status_ = Status::Starting;
    stopTold_ = false;
    try {
        L = std::make_unique<luart::LuaRuntime>();
        L->SetLoader([source = scriptSource](const std::string& fn, std::string& absoluteFn) {
            if (source) {
                if (auto bytes = source(fn, absoluteFn)) return bytes;
            }
            return ScriptsLoader::LoadScript(fn, absoluteFn);
        });
        if (addBindLists) addBindLists(*L);
        L->Initialise(nullptr, [this] { complete(); }, luart::LuaRuntime::kOpenExtensionLibraries);
    } catch (...) {
        Finish(Status::Failed);  // the caller hears why
        throw;
    }

    quitting = false;
    Unsubscribe();
    quitHandler_ = engine.AddQuitHandler([entry = engine::Ref<LuaEntry>(this)] {
        LuaEntry* e = entry.get();
        return e ? e->WantsToQuit() : true;
    });
}

void LuaEntry::complete() {
    const std::string script = kScriptFolder + LuaEntryScript;
    try {
        const luart::LuaRef result = L->Start(script);
        self = result.AsTable();
        if (!self)
            throw luart::LuaError(script + " returned no table (a " +
                                  std::string(lua_typename(L->state(), result.type())) + ")");
        on_pause = ReadFunction("on_pause");
        update = ReadFunction("update");
        destroy = ReadFunction("destroy");
        MS = L->state();
        status_ = Status::Running;
    } catch (const std::exception& e) {
        Log::Error("{}", e.what());
        // A failure the runtime did not report itself (no table, a member that is no function)
        // still belongs on the overlay.
        if (L->lastError().empty()) L->SetLastError(e.what());
        error_out.Update();
        MS = nullptr;
        status_ = Status::Failed;
    }
    const float elapsed = static_cast<float>(object().engine().RealTimeSinceStart()) - start_time;
    Log::Info("Start cost time {0}s", elapsed);
    Finish(status_);
}

namespace {

// t[key] for the table at 1 and the key (a C string) as light userdata at 2: an ordinary read,
// so a member may come through the table's metatable, and an __index that raises raises here,
// inside the protected call.
int ReadMember(lua_State* S) {
    lua_getfield(S, 1, static_cast<const char*>(lua_touserdata(S, 2)));
    return 1;
}

}  // namespace

std::optional<luart::LuaFunctionRef> LuaEntry::ReadFunction(const char* key) {
    lua_State* S = L->state();
    QOR_LUA_STACK_CHECK(S, 0);
    lua_pushcfunction(S, ReadMember);
    self->Push(S);
    lua_pushlightuserdata(S, const_cast<char*>(key));
    if (!luart::PCall(S, 2, 1)) {  // reported through the error handler
        lua_pop(S, 1);
        throw luart::LuaError(L->lastError().empty() ? "reading the entry table's member '" + std::string(key) + "' failed"
                                                     : L->lastError());
    }
    if (lua_isnil(S, -1)) {
        lua_pop(S, 1);
        return std::nullopt;
    }
    if (lua_type(S, -1) != LUA_TFUNCTION) {
        std::string got = luart::TypeNameOf(S, -1);
        lua_pop(S, 1);
        throw luart::LuaError("member '" + std::string(key) + "' is a " + got + ", not a function");
    }
    // The reference may make the registry grow: taken inside a protected call, since this runs
    // outside any (the SDK's answer or a reload starts the scripts).
    std::optional<luart::LuaFunctionRef> function;
    auto take = [&](lua_State* P) { function = luart::LuaFunctionRef::FromStack(P, 1); };
    if (!luart::RoomForCall(S, 2)) {  // reported there
        lua_pop(S, 1);
    } else if (luart::Protected(S, 1, take) != LUA_OK) {  // the member is taken off either way
        luart::ReportUncaught(S);
        lua_pop(S, 1);
    }
    if (!function) throw luart::LuaError("reading the entry table's member '" + std::string(key) + "' failed");
    return function;
}

void LuaEntry::Finish(Status status) {
    status_ = status;
    // A patched version on probation that fails here is not offered again once rolled back.
    if (status == Status::Failed) TellBootGuardOfFailure();
    if (onStartFinished) onStartFinished(status == Status::Running);
}

// ---------------------------------------------------------------------------------------------
// Frames, pause and focus

void LuaEntry::OnFrame() {
    if (!MS) return;
    if (L->noError() && update) {
        engine::trace::Span span("frame", "Update");
        update->Call();
        if (!L->noError()) TellBootGuardOfFailure();
        return;
    }
    if (!L->noError()) {
        TellBootGuardOfFailure();
        if (!stopTold_) {  // read before the overlay empties the text
            stopTold_ = true;
            if (onScriptStopped) onScriptStopped(L->lastError());
        }
    }
    error_out.Update();
}

void LuaEntry::TellBootGuardOfFailure() {
    if (failureTold_) return;
    failureTold_ = true;
    PatchUpdater::MarkBootFailed(AssetFileManager::LOCAL_DIR());
}

void LuaEntry::OnPauseChanged(bool pauseStatus) {
    isPaused = pauseStatus;
    CallOnPause();
}

void LuaEntry::OnFocusChanged(bool hasFocus) {
    isPaused = !hasFocus;
    CallOnPause();
}

void LuaEntry::CallOnPause() {
    if (on_pause) on_pause->Call(isPaused);
}

// ---------------------------------------------------------------------------------------------
// Quit and destruction

bool LuaEntry::WantsToQuit() {
    quitting = true;
    return true;
}

void LuaEntry::OnDestroying() {
    if (destroy) destroy->Call();
    if (L) {
        L->Dispose();  // also clears the process-wide current runtime
        L.reset();
        MS = nullptr;
    }
    self.reset();
    on_pause.reset();
    update.reset();
    destroy.reset();
    Dllunloader::UnloadImportedDll("lua5.3");  // the native Lua library's module name
    ScriptsLoader::Destroy();
    if (quitting && stopApp) {
        try {
            stopApp();
        } catch (const std::exception& e) {
            Log::Error("LuaEntry: the SDK shell cannot stop the application: {}", e.what());
        }
    }
    quitting = false;
    Unsubscribe();
    status_ = Status::Idle;
}

void LuaEntry::Unsubscribe() noexcept {
    if (quitHandler_ == 0) return;
    if (engine::Engine* engine = engine::Engine::Current()) engine->RemoveQuitHandler(quitHandler_);
    quitHandler_ = 0;
}

}  // namespace qor
