// Every registered member, called from Lua with generated arguments. The whole host runs as
// the game does (loading window, catalogue, script host entry, SDK stand-in), with
// lua_members.lua as its entry script; each input is handed to the script's FUZZ function,
// which reads it as a few calls (see that file), and then one to three frames run so that the
// callbacks the calls left behind are called. A call may reload the game or dispose the Lua
// state; the harness then waits for the host to come back (reloading it when nothing else
// will) and aborts when it does not. Only a crash, a sanitizer report, a leak or a host that
// does not recover is a finding.
//
// The file helpers see the scripts' texts as paths: the driver keeps separators and ".." out
// of them, and the working directory is a scratch folder, emptied every so often. (So the
// corpus folders and the artifact prefix given to libFuzzer must be absolute paths.) The
// downloader's transfers go to a proxy on a closed local port, so none leaves the machine.
//
// QOR_FUZZ_AVOID (environment, comma-separated) turns on the driver's switches that steer clear
// of known findings: finalised, timescale, timers, hotpatch, nulpaths, cstack. Empty by default.
// QOR_FUZZ_RUN_LUA=1 runs an input that starts with "--lua" and a line break as Lua source in
// the host's state (the reproducers in findings/ are written so); never while fuzzing, since
// mutated source could reach the whole file system.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "FuzzSupport.h"
#include "app/HostScenes.h"
#include "binding/CoCoroutineNative.h"
#include "binding/Registry.h"
#include "binding/WrapperSupport.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/java/DefaultActivity.h"
#include "platform/java/JavaClass.h"
#include "platform/luart/LuaRuntime.h"
#include "sdk/SDKCbRecvier.h"
#include "startup/LuaEntry.h"
#include "startup/Reloader.h"
#include "startup/WinCSLoading.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecoveryFrames = 400;  // frames a reload or a restart may take, besides one a
                                      // persistent object
constexpr int kIdleFrames = 8;        // frames without a state or a reload before the harness reloads
constexpr int kWipeEvery = 64;        // inputs between two wipes of the scratch folder
constexpr int kReloadEvery = 5000;    // inputs between two reloads by the harness: scene objects
                                      // the scripts made (and never destroy) go with the scene

// What the run went through, printed at its end.
struct Stats {
    long inputs = 0;
    long states = 0;        // Lua states the driver ran in
    long stateLosses = 0;   // inputs after which the state was gone or going (reload, dispose)
    long rescues = 0;       // reloads the harness started because nothing brought the host back
};
Stats stats;

std::string ReadSource(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The last lines of the log, for the report when the host does not come back.
class LogTail {
public:
    static constexpr std::size_t kLines = 60;
    static constexpr std::size_t kWidth = 240;  // characters kept of a line
    LogTail()
        : hook_([this](qor::engine::LogLevel level, std::string_view text) {
              lines_[next_ % kLines] = std::string(qor::engine::LogLevelName(level)) + ": " +
                                       std::string(text.substr(0, kWidth));
              ++next_;
          }) {}
    void Print() const {
        for (std::size_t i = next_ > kLines ? next_ - kLines : 0; i < next_; ++i)
            std::fprintf(stderr, "  | %s\n", lines_[i % kLines].c_str());
    }

private:
    std::string lines_[kLines];
    std::size_t next_ = 0;
    qor::engine::ScopedLogHook hook_;
};

class Harness {
public:
    Harness() {
        const std::string& root = qor::fuzz::Scratch();
        qor::fuzz::WriteFile(root + "/app/Version.json", R"({"appGit":"g"})");
        qor::fuzz::WriteFile(root + "/app/AssetPackInfo.json", R"({"inAppPacks": ["code"], "packs": [
            {"name": "code", "type": 1, "details": [{"name": "Lua/lua_base.pack", "md5": ""}]}]})");
        qor::fuzz::WriteFile(root + "/scripts/entry/lua_entry.bytes", ReadSource(QOR_FUZZ_LUA_DRIVER));
        fs::create_directories(root + "/app/code/Lua");
        qor::QorFilePacker::Pack(root + "/scripts", root + "/app/code/Lua/lua_base.pack");
        qor::fuzz::WriteFile(root + "/sample/a.txt", "a");
        qor::fuzz::WriteFile(root + "/sample/Dir/B.txt", "b");
        qor::QorFilePacker::Pack(root + "/sample", root + "/sample.pack");
        sandbox_ = root + "/sandbox";
        Sandbox(true);

        qor::java::DefaultActivityConfig activity{qor::java::SdkAnswer::Ok};
        activity.receiverObject = qor::app::kReceiverObject;
        activity.receiverOperation = qor::SDKCbRecvier::kOperation;
        qor::java::Player::SetCurrentActivity(std::make_shared<qor::java::DefaultActivity>(std::move(activity)));
        qor::engine::EngineConfig config{root + "/app", root + "/data", 1.0 / 30};
        config.fonts = {qor::WinCSLoading::kFontName};
        engine_ = std::make_unique<qor::engine::Engine>(std::move(config));
        engine_->AddQuitHandler([] { return false; });  // the game may ask; it keeps running
        qor::app::RegisterHostScenes(*engine_, {}, &watch_);
        engine_->LoadScene(0);
        if (const char* avoid = std::getenv("QOR_FUZZ_AVOID")) avoid_ = avoid;
        if (const char* run = std::getenv("QOR_FUZZ_RUN_LUA")) runLua_ = std::string_view(run) == "1";
        QOR_FUZZ_CHECK(Recover(), "the host did not start");
    }

    void Run(std::string_view input) {
        ++stats.inputs;
        if (++runs_ % kWipeEvery == 0) Sandbox(true);
        Sandbox(false);
        if (runs_ % kReloadEvery == 0) qor::Reloader::DoReload();
        ExpectHost();
        qor::luart::LuaRuntime* rt = qor::luart::LuaRuntime::Current();
        lua_State* L = rt->state();
        const int top = lua_gettop(L);
        lua_pushcfunction(L, [](lua_State* S) {
            luaL_traceback(S, S, lua_tostring(S, 1), 1);
            return 1;
        });
        int status;
        const bool reproducer = runLua_ && input.rfind(kLuaMark, 0) == 0;
        if (reproducer) {  // a reproducer written in Lua
            const std::string_view chunk = input.substr(kLuaMark.size());
            status = luaL_loadbuffer(L, chunk.data(), chunk.size(), "=reproducer");
            if (status == LUA_OK) status = lua_pcall(L, 0, 0, top + 1);
            if (status != LUA_OK) std::fprintf(stderr, "reproducer: %s\n", lua_tostring(L, -1));
            lua_settop(L, top + 1);
            status = LUA_OK;
        } else {
            lua_getglobal(L, "FUZZ");
            lua_pushlstring(L, input.data(), input.size());
            status = lua_pcall(L, 1, 0, top + 1);
        }
        QOR_FUZZ_CHECK(status == LUA_OK, "the driver failed: %s", lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        QOR_FUZZ_CHECK(lua_gettop(L) == top + 1, "the driver left %d values", lua_gettop(L) - top - 1);
        lua_settop(L, top);
        const int frames = 1 + (input.empty() ? 0 : static_cast<unsigned char>(input.back()) % 3);
        for (int i = 0; i < frames; ++i) engine_->Tick();
        if (qor::luart::LuaRuntime::Current() != rt || !Running()) ++stats.stateLosses;
        if (reproducer) ExpectHost();  // what the next input would find
    }

private:
    // The scratch folder as the working directory (again, after a script deleted it), holding a
    // pack for QorFilePacker.FromFile("sample.pack"); emptied when `wipe`.
    void Sandbox(bool wipe) {
        std::error_code ec;
        if (wipe) fs::remove_all(sandbox_, ec);
        if (!fs::is_directory(sandbox_ + "/dir")) {
            fs::remove_all(sandbox_, ec);
            fs::create_directories(sandbox_ + "/dir");
            fs::copy_file(qor::fuzz::Scratch() + "/sample.pack", sandbox_ + "/sample.pack");
            qor::fuzz::WriteFile(sandbox_ + "/a.txt", "a");
        }
        if (::chdir(sandbox_.c_str()) != 0) throw std::runtime_error("cannot enter " + sandbox_);
    }

    // Recover, or stop the run with the end of the log and the host's objects.
    void ExpectHost() {
        const bool back = Recover();
        if (!back) {
            std::fprintf(stderr, "the last log lines:\n");
            tail_.Print();
            DescribeHost(stderr);
        }
        QOR_FUZZ_CHECK(back, "the host did not come back (reload or disposed state)");
    }

    // The running script host: its entry has run lua_members.lua and a FuzzHost object with a
    // CoCoroutineNative exists. Waits for a reload or a restart in progress, and reloads when
    // the state is gone and nothing brings it back. False when the host does not come back.
    bool Recover() {
        bool reloaded = false;
        // A reload destroys the persistent objects one a frame, and the scripts may have made
        // many (every scene 1 they load adds a receiver): it may take that many frames more.
        const int budget = kRecoveryFrames + 2 * static_cast<int>(engine_->RootObjects().size());
        for (int frame = 0; frame < 2 * budget; ++frame) {
            if (Running()) {
                if (!engine_->FindActiveObject("FuzzHost")) engine_->CreateObject("FuzzHost").Add<qor::CoCoroutineNative>();
                if (FirstRunOfState()) {
                    Describe();
                    ++stats.states;
                }
                return true;
            }
            // Nothing will bring a disposed state back unless a reload runs: reload soon then;
            // otherwise give whatever runs its budget. (Not guarded by InReload, which the
            // scripts may write: a reload that runs refuses this one.)
            const bool idle = !qor::luart::LuaRuntime::Current() && !engine_->FindActiveObject("Reloader");
            if (!reloaded && ((idle && frame >= kIdleFrames) || frame >= budget)) {
                qor::Reloader::DoReload();
                reloaded = true;
                ++stats.rescues;
            }
            engine_->Tick();
        }
        return false;
    }

    bool Running() const {
        qor::luart::LuaRuntime* rt = qor::luart::LuaRuntime::Current();
        if (!rt || !rt->state()) return false;
        lua_State* L = rt->state();
        lua_getglobal(L, "FUZZ");
        const bool ready = lua_isfunction(L, -1);
        lua_pop(L, 1);
        return ready;
    }

    bool FirstRunOfState() {
        lua_State* L = qor::luart::LuaRuntime::Current()->state();
        lua_getglobal(L, "FUZZ_REGISTRY");
        const bool first = lua_isnil(L, -1);
        lua_pop(L, 1);
        return first;
    }

    // FUZZ_REGISTRY: { {path =, ctor =, members = { {name =, static =}, ... }}, ... } from the
    // registry's descriptors; FUZZ_AVOID from the environment.
    void Describe() {
        lua_State* L = qor::luart::LuaRuntime::Current()->state();
        lua_newtable(L);
        int i = 0;
        auto add = [&](const qor::binding::ClassDesc& c) {
            lua_newtable(L);
            lua_pushstring(L, c.path);
            lua_setfield(L, -2, "path");
            lua_pushboolean(L, c.constructor != nullptr);
            lua_setfield(L, -2, "ctor");
            lua_newtable(L);
            int j = 0;
            for (const qor::binding::MemberDesc& m : c.members) {
                lua_newtable(L);
                lua_pushstring(L, m.name);
                lua_setfield(L, -2, "name");
                lua_pushboolean(L, m.isStatic);
                lua_setfield(L, -2, "static");
                lua_rawseti(L, -2, ++j);
            }
            lua_setfield(L, -2, "members");
            lua_rawseti(L, -2, ++i);
        };
        for (const qor::binding::RegEntry& e : qor::binding::RegistryEntries()) {
            if (!e.cls) continue;
            add(*e.cls);
            if (e.cls->alsoRegisters) add(*e.cls->alsoRegisters);
        }
        lua_setglobal(L, "FUZZ_REGISTRY");
        lua_pushlstring(L, avoid_.data(), avoid_.size());
        lua_setglobal(L, "FUZZ_AVOID");
    }

    // What the host looks like now.
    void DescribeHost(std::FILE* out) const {
        std::fprintf(out, "host: runtime %s, InReload %d, scene %d, frame %lld\n",
                     qor::luart::LuaRuntime::Current() ? "present" : "none", qor::Reloader::InReload,
                     engine_->currentScene(), static_cast<long long>(engine_->time().frameCount));
        for (qor::engine::SceneObject* root : engine_->RootObjects()) {
            std::fprintf(out, "  object %s%s\n", root->name().c_str(), root->persistent() ? " (persistent)" : "");
            if (const auto* entry = root->Get<qor::LuaEntry>())
                std::fprintf(out, "    LuaEntry status %d\n", static_cast<int>(entry->status()));
        }
    }

    LogTail tail_;
    static constexpr std::string_view kLuaMark = "--lua\n";

    std::string sandbox_;
    std::string avoid_;
    bool runLua_ = false;  // QOR_FUZZ_RUN_LUA=1: an input starting with kLuaMark is Lua source
    std::unique_ptr<qor::engine::Engine> engine_;
    qor::app::ScriptHostWatch watch_;
    long runs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qor::fuzz::QuietLog();
    std::atexit([] {
        std::fprintf(stderr, "lua_members: %ld inputs, %ld Lua states, %ld inputs lost their state, %ld rescue reloads\n",
                     stats.inputs, stats.states, stats.stateLosses, stats.rescues);
    });
    // Transfers fail at once on a closed local port instead of resolving whatever the script
    // named as a host.
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::unsetenv("NO_PROXY");
    ::unsetenv("no_proxy");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Never destroyed: the engine and the Lua state live until the process ends.
    static Harness* harness = new Harness();
    harness->Run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
