// The scripts' debugger: a Debug Adapter Protocol server for one client on 127.0.0.1. Messages
// are JSON bodies after a "Content-Length: N\r\n\r\n" header. An input thread reads and writes
// the socket and never touches Lua; the main thread handles the requests, between frames
// (Serve) and, while the game is paused at a breakpoint, inside the Lua hook, where it keeps
// serving the client until it is told to go on.
//
// Sources are modules: a chunk named "@game.ui.main" is the module "game.ui.main"; stack frames
// name it so, with a sourceReference whose `source` request answers the module's text.
// Breakpoints are kept by module and line, so they hold across a reload of the scripts; each new
// state (a reload, a hot update's new code) has them checked against its modules' code again,
// and one whose line holds no code any more is reported unverified.
// Threads: the main state is thread 1; every coroutine the host anchors (the engine's routines)
// or the hook has seen running is a thread of its own while it lives.
// A state knows its server through its registry, so servers of different states do not meet.
// With no client attached no hook is installed; with one, the line hook only while there are
// breakpoints or a step (else a light hook on calls and returns).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <lua.hpp>

namespace qor::debug {

class DebugServer {
public:
    // The text of a module as scripts name it ("game.ui.main"); none when there is no such module.
    using SourceLookup = std::function<std::optional<std::string>(const std::string& module)>;

    // Listens on 127.0.0.1:port (0: any free port) and starts the input thread. Throws
    // std::runtime_error saying what to change when the port cannot be listened on.
    DebugServer(int port, SourceLookup sources);
    ~DebugServer();  // stops the thread; the hook is taken off the state it was on
    DebugServer(const DebugServer&) = delete;
    DebugServer& operator=(const DebugServer&) = delete;

    int port() const noexcept { return port_; }

    // Main thread: handles what the client sent so far and puts the hook on L (or takes it off
    // when no client is attached). A new L (the scripts were reloaded) gets the hook afresh.
    void Serve(lua_State* L);
    // Main thread: serves the client until it has sent configurationDone (or `timeout` passed).
    // True when configured (also when the client configured and then left).
    bool WaitForConfiguration(lua_State* L, std::chrono::milliseconds timeout);
    // Told by the host's error handler of an error that reached it (L at the raising frame).
    void OnUncaughtError(lua_State* L, const std::string& message);
    // Told by the debugger's own pcall of an error it caught (the message at index 1).
    void OnCaughtError(lua_State* L);

    // The server serving L's state (any of its threads), for the Lua hook and the error
    // handler; null: none (never served, or the server is gone).
    static DebugServer* For(lua_State* L);

    struct Anchor;  // what a served state's registry holds of its server

private:
    struct Io;
    struct Breakpoint {
        int id = 0;
        int line = 0;
        bool verified = true;      // false: the module was not found, or the line holds no code
        std::string message;       // why it is not verified
        std::string condition;     // empty: always
        std::string hitCondition;  // ">= N", "% N", "N" (stop on the Nth hit); empty: always
        std::string logMessage;    // non-empty: log, do not stop; "{expr}" is replaced
        int hits = 0;
    };
    enum class Step { None, In, Over, Out, Pause };
    struct VarRef {
        enum Kind { Locals, Upvalues, Globals, Table, Object } kind;
        int frame = 0;  // Locals, Upvalues: the frame's index in frames_
        int slot = 0;   // Table, Object: its index in the pause's holder table
    };
    struct FrameRef {
        lua_State* L;  // the thread (held in the holder table while paused)
        int level;     // its stack level there
    };

    void IoLoop();
    void Send(const nlohmann::json& message);
    void Event(const std::string& event, nlohmann::json body = nlohmann::json::object());
    void Respond(const nlohmann::json& request, nlohmann::json body = nlohmann::json::object());
    void Fail(const nlohmann::json& request, const std::string& message);
    void Handle(lua_State* L, const nlohmann::json& message);
    void HandleAll(lua_State* L);
    void UpdateHook(lua_State* L);
    void SyncWantsLines();  // wantsLines_ from the client's breakpoints and step
    void Detach();
    // Marks L's state as served by this server; true when it was not yet (a new state).
    bool Claim(lua_State* L);
    // Checks every breakpoint against its module's code now, and tells the client of each one
    // whose verified state changed.
    void Resolve();
    // The code lines of the module a breakpoint key names; empty: no such module (or it does
    // not compile); none: nothing to check against.
    std::optional<std::set<int>> ModuleLines(const std::string& key);
    void Verify(const std::string& key, const std::optional<std::set<int>>& lines, Breakpoint& bp);
    nlohmann::json Describe(const std::string& key, const Breakpoint& bp) const;

    static void Hook(lua_State* L, lua_Debug* ar);
    void OnLine(lua_State* L, lua_Debug* ar);
    void PauseHere(lua_State* L, const std::string& reason, const std::string& text, int levelBase);
    bool ShouldStop(lua_State* L, Breakpoint& bp, lua_Debug* ar);

    // Paused-state helpers: all use pausedL_.
    nlohmann::json StackTrace(const nlohmann::json& args);
    nlohmann::json Variables(int reference);
    nlohmann::json Describe(int index);  // the value at `index` as a DAP variable's value/type/ref
    int Hold(int index, VarRef::Kind kind);
    // Threads: the id of the thread at idx of the running thread L, or of L itself (registered
    // when new; 1: the main state); the thread of an id pushed onto pausedL_ (none: nothing
    // pushed); the live ones.
    int ThreadIdAt(lua_State* L, int idx);
    int RunningThreadId(lua_State* L);
    lua_State* PushThread(int id);
    nlohmann::json Threads();
    // Evaluates `expression` in frame `level` of thread `frameL` (locals, upvalues, then globals)
    // on thread `on`; pushes the result (true) or the error message (false) there.
    bool EvaluateAt(lua_State* on, lua_State* frameL, int level, const std::string& expression);
    std::string Interpolate(lua_State* L, const std::string& text);

    int port_ = -1;
    SourceLookup sources_;
    std::unique_ptr<Io> io_;
    std::thread thread_;
    std::shared_ptr<Anchor> anchor_;  // shared with the registries of the states served

    std::mutex mutex_;  // guards what follows, shared with the input thread
    std::condition_variable messageCame_;
    std::deque<nlohmann::json> incoming_;  // parsed messages; {"qorClosed":true}: the client left
    std::string outgoing_;                 // framed, not yet sent
    std::condition_variable drained_;      // outgoing_ was sent, or the client left
    bool clientLive_ = false;              // a client is connected
    bool stopping_ = false;

    // Main thread only.
    lua_State* hooked_ = nullptr;  // the state the hook is on; null: none
    bool attached_ = false;        // a client has initialized
    bool configured_ = false;      // and sent configurationDone
    int configurations_ = 0;       // configurationDone requests so far
    bool wantsLines_ = false;      // attached with breakpoints or a step: the line hook is needed
    int seq_ = 1;
    int nextBreakpointId_ = 1;
    std::map<std::string, std::vector<Breakpoint>> breakpoints_;  // by module
    std::map<std::string, nlohmann::json> breakpointSources_;     // by module: the client's source
    std::vector<char> lineHasBreakpoint_;  // by line: some module has one there
    bool breakOnUncaught_ = false;
    bool breakOnCaught_ = false;
    lua_CFunction originalPcall_ = nullptr;  // the base library's pcall while "caught" is on
    lua_State* mainL_ = nullptr;             // the state Serve was last given
    Step step_ = Step::None;
    lua_State* stepL_ = nullptr;
    int stepDepth_ = 0;
    lua_State* seenL_ = nullptr;             // the thread the hook last registered
    int nextThreadId_ = 2;                   // 1: the main state
    std::map<std::string, int> sourceRefs_;  // module -> sourceReference
    std::vector<std::string> sourceNames_;   // sourceReference - 1 -> module
    // The pause.
    lua_State* pausedL_ = nullptr;
    int levelBase_ = 0;          // frames above it are the debugger's own (the error handler)
    bool resume_ = false;
    int holderRef_ = LUA_NOREF;  // registry table holding the values shown while paused
    std::vector<VarRef> refs_;   // variablesReference - 1 -> what it shows
    std::vector<FrameRef> frames_;  // frameId - 1 -> the frame
};

}  // namespace qor::debug
