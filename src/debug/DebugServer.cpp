#include "debug/DebugServer.h"
#include "debug/DebugServer_private.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "platform/engine/core/Log.h"
#include "platform/engine/core/Loopback.h"
#include "debug/ChunkLines.h"
#include "platform/luart/LuaCall.h"

namespace qor::debug {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxMessage = std::size_t{16} << 20;  // bytes of one message's body

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}


// The length a "Content-Length" header of `headers` gives; none when it is missing or bad.
std::optional<std::size_t> ContentLength(const std::string& headers) {
    std::string lower = headers;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t at = lower.find("content-length:");
    if (at == std::string::npos) return std::nullopt;
    std::size_t i = at + 15;
    while (i < lower.size() && lower[i] == ' ') ++i;
    std::size_t n = 0;
    bool digits = false;
    for (; i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i])); ++i) {
        n = n * 10 + static_cast<std::size_t>(lower[i] - '0');
        digits = true;
        if (n > kMaxMessage) return std::nullopt;
    }
    if (!digits) return std::nullopt;
    return n;
}

std::string Trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Whether the `hits`-th hit passes a hit condition: "N" or "== N" (that hit), ">= N", "> N", "% N".
bool HitPasses(const std::string& condition, int hits) {
    std::string c = Trim(condition);
    std::string_view op = "==";
    for (const char* o : {">=", "==", ">", "%"}) {
        if (c.rfind(o, 0) == 0) {
            op = o;
            c = Trim(c.substr(std::strlen(o)));
            break;
        }
    }
    int n = 0;
    try {
        n = std::stoi(c);
    } catch (const std::exception&) {
        return true;  // not understood: no condition
    }
    if (op == ">=") return hits >= n;
    if (op == ">") return hits > n;
    if (op == "%") return n > 0 && hits % n == 0;
    return hits == n;
}

// pcall while "caught" errors break: the same call, with a message handler that shows the
// error to the debugger where it was raised and gives the message back unchanged.
int CaughtHandler(lua_State* L) {
    if (DebugServer* server = DebugServer::For(L)) server->OnCaughtError(L);
    lua_settop(L, 1);
    return 1;
}

int DebugPcall(lua_State* L) {
    luaL_checkany(L, 1);
    lua_pushcfunction(L, &CaughtHandler);
    lua_insert(L, 1);
    const int status = lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 1);
    lua_pushboolean(L, status == LUA_OK);
    lua_replace(L, 1);  // the handler's slot holds the outcome
    return lua_gettop(L);
}

// Registry key (its address) of a state's anchor: a userdata holding the shared Anchor.
const char kAnchorKey = 0;

// The hook's mask while a client is attached and no line is wanted: calls and returns (a resume
// after a yield is a return), where a thread learns that it must watch lines.
constexpr int kSentinelMask = LUA_MASKCALL | LUA_MASKRET;

// How many servers want the line hook now (breakpoints or a step): while none do, the light
// hook's events return at once. A hint shared by all servers, not a way to find one.
std::atomic<int> g_serversWantingLines{0};

}  // namespace

// What a state's registry holds of its server: cleared when the server goes, so a state that
// outlives it (its hook still set) finds none.
struct DebugServer::Anchor {
    DebugServer* server = nullptr;  // null: the server is gone
};

namespace {

using AnchorHandle = std::shared_ptr<DebugServer::Anchor>;

int AnchorGc(lua_State* L) {
    static_cast<AnchorHandle*>(lua_touserdata(L, 1))->~AnchorHandle();
    return 0;
}

}  // namespace

DebugServer* DebugServer::For(lua_State* L) {
    DebugServer* server = nullptr;
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kAnchorKey) == LUA_TUSERDATA)
        server = (*static_cast<AnchorHandle*>(lua_touserdata(L, -1)))->server;
    lua_pop(L, 1);
    return server;
}

bool DebugServer::Claim(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kAnchorKey) == LUA_TUSERDATA &&
        static_cast<AnchorHandle*>(lua_touserdata(L, -1))->get() == anchor_.get()) {
        lua_pop(L, 1);
        return false;
    }
    lua_pop(L, 1);
    luaL_checkstack(L, 4, "the debugger's anchor");
    void* mem = lua_newuserdata(L, sizeof(AnchorHandle));
    new (mem) AnchorHandle(anchor_);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &AnchorGc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kAnchorKey);
    return true;
}

// ---- The input thread --------------------------------------------------------------------

struct DebugServer::Io {
    engine::WakePipe wake{"the debugger"};
    int listener = -1;
    int client = -1;
    std::string in;  // read, not yet a whole message

    ~Io() {
        CloseFd(listener);
        CloseFd(client);
    }
    void Wake() const { wake.Wake(); }
};

DebugServer::DebugServer(int port, SourceLookup sources)
    : sources_(std::move(sources)), io_(std::make_unique<Io>()), anchor_(std::make_shared<Anchor>()) {
    if (port < 0 || port > 65535)
        throw std::runtime_error(fmt::format("the debug port {} is out of range: give 0..65535 (0 picks a free one)", port));
    io_->listener = engine::ListenLoopback(port, port_, "the debugger", "--debug port");
    engine::Log::Info("debugger: listening on 127.0.0.1:{} (Debug Adapter Protocol, one client)", port_);
    anchor_->server = this;
    // One watcher for every server: it finds the one of the failing state (if any).
    luart::SetErrorWatcher([](lua_State* L, const std::string& message) {
        if (DebugServer* server = For(L)) server->OnUncaughtError(L, message);
    });
    thread_ = std::thread([this] { IoLoop(); });
}

DebugServer::~DebugServer() {
    // The game has ended: the client hears it, and gets what was queued for it before (the
    // answer to a disconnect handled in the last frame), within a bounded wait.
    if (attached_) Event("terminated");
    {
        std::unique_lock lock(mutex_);
        drained_.wait_for(lock, std::chrono::seconds(2), [this] { return outgoing_.empty() || !clientLive_; });
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    io_->Wake();
    thread_.join();
    // The state may be gone by now, so it is not touched: its hook stays and finds no server.
    anchor_->server = nullptr;
    if (wantsLines_) g_serversWantingLines.fetch_sub(1, std::memory_order_relaxed);
}

void DebugServer::IoLoop() {
    Io& io = *io_;
    char chunk[8192];
    for (;;) {
        bool sending = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            sending = io.client >= 0 && !outgoing_.empty();
        }
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = {io.wake.readFd(), POLLIN, 0};
        fds[n++] = {io.listener, POLLIN, 0};
        if (io.client >= 0) fds[n++] = {io.client, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            engine::Log::Error("debugger: waiting for the client failed: {}; the debugger stops", std::strerror(errno));
            return;
        }
        if (fds[0].revents) io.wake.Drain();
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(io.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0 && io.client >= 0) {
                ::close(fd);  // one client at a time
            } else if (fd >= 0) {
                io.client = fd;
                io.in.clear();
                std::lock_guard lock(mutex_);
                outgoing_.clear();
                clientLive_ = true;
            }
        }
        if (n < 3 || !fds[2].revents) continue;
        bool closed = (fds[2].revents & (POLLERR | POLLNVAL)) != 0;
        std::vector<json> messages;
        if (!closed && (fds[2].revents & (POLLIN | POLLHUP))) {
            const ssize_t got = ::recv(io.client, chunk, sizeof chunk, 0);
            if (got > 0) {
                io.in.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                closed = true;
            }
            for (;;) {
                const std::size_t end = io.in.find("\r\n\r\n");
                if (end == std::string::npos) {
                    if (io.in.size() > 4096) closed = true;  // no header in sight: not a client of ours
                    break;
                }
                const std::optional<std::size_t> length = ContentLength(io.in.substr(0, end));
                if (!length) {
                    engine::Log::Error("debugger: a message without a valid Content-Length header; the client is closed");
                    closed = true;
                    break;
                }
                if (io.in.size() < end + 4 + *length) break;
                json message = json::parse(io.in.begin() + static_cast<std::ptrdiff_t>(end + 4),
                                           io.in.begin() + static_cast<std::ptrdiff_t>(end + 4 + *length), nullptr, false);
                io.in.erase(0, end + 4 + *length);
                if (message.is_object()) {
                    messages.push_back(std::move(message));
                } else {
                    engine::Log::Error("debugger: a message that is not a JSON object was ignored");
                }
            }
        }
        if (!closed && (fds[2].revents & POLLOUT)) {
            std::lock_guard lock(mutex_);
            const ssize_t sent = ::send(io.client, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                outgoing_.erase(0, static_cast<std::size_t>(sent));
                if (outgoing_.empty()) drained_.notify_all();
            } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                closed = true;
            }
        }
        if (closed) {
            CloseFd(io.client);
            {
                std::lock_guard lock(mutex_);
                clientLive_ = false;
            }
            drained_.notify_all();
            messages.push_back(json{{"qorClosed", true}});
        }
        if (!messages.empty()) {
            std::lock_guard lock(mutex_);
            for (json& m : messages) incoming_.push_back(std::move(m));
            if (closed) outgoing_.clear();
            messageCame_.notify_all();
        }
    }
}

void DebugServer::Send(const json& message) {
    const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    {
        std::lock_guard lock(mutex_);
        outgoing_ += fmt::format("Content-Length: {}\r\n\r\n", body.size());
        outgoing_ += body;
    }
    io_->Wake();
}

void DebugServer::Event(const std::string& event, json body) {
    Send({{"seq", seq_++}, {"type", "event"}, {"event", event}, {"body", std::move(body)}});
}

void DebugServer::Respond(const json& request, json body) {
    Send({{"seq", seq_++},
          {"type", "response"},
          {"request_seq", request.value("seq", 0)},
          {"success", true},
          {"command", request.value("command", "")},
          {"body", std::move(body)}});
}

void DebugServer::Fail(const json& request, const std::string& message) {
    Send({{"seq", seq_++},
          {"type", "response"},
          {"request_seq", request.value("seq", 0)},
          {"success", false},
          {"command", request.value("command", "")},
          {"message", message}});
}

// ---- The main thread: requests -----------------------------------------------------------

void DebugServer::Serve(lua_State* L) {
    HandleAll(L);
    UpdateHook(L);
}

bool DebugServer::WaitForConfiguration(lua_State* L, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // A client that configured and left at once (both in one batch) has let the game go too.
    const int before = configurations_;
    while (!configured_ && configurations_ == before) {
        {
            std::unique_lock lock(mutex_);
            if (!messageCame_.wait_until(lock, until, [this] { return !incoming_.empty(); })) break;
        }
        Serve(L);
    }
    Serve(L);
    return configured_ || configurations_ != before;
}

void DebugServer::HandleAll(lua_State* L) {
    for (;;) {
        json message;
        {
            std::lock_guard lock(mutex_);
            if (incoming_.empty()) return;
            message = std::move(incoming_.front());
            incoming_.pop_front();
        }
        if (message.contains("qorClosed")) {
            Detach();
            continue;
        }
        if (message.value("type", "") == "request") Handle(L, message);
    }
}

void DebugServer::Detach() {
    if (attached_) engine::Log::Info("debugger: the client left; the game runs on");
    attached_ = configured_ = false;
    breakpoints_.clear();
    breakpointSources_.clear();
    lineHasBreakpoint_.clear();
    breakOnUncaught_ = breakOnCaught_ = false;
    step_ = Step::None;
    resume_ = true;
    sourceRefs_.clear();
    sourceNames_.clear();
}

void DebugServer::UpdateHook(lua_State* L) {
    if (!L) return;
    mainL_ = L;
    if (Claim(L)) {  // a new state (the game started, reloaded or took a hot update's code)
        seenL_ = nullptr;
        Resolve();
    }
    // On while a client is attached: the line hook while there are breakpoints or a step, else
    // only calls and returns, which cost far less. A routine created meanwhile takes the hook
    // over from this state, and its next call or resume puts the line hook on it when needed,
    // so a breakpoint set later is hit inside it too.
    SyncWantsLines();
    const int mask = !attached_ ? 0 : wantsLines_ ? LUA_MASKLINE : kSentinelMask;
    // Asked of the state itself: a reloaded state may sit where the old one was.
    const bool has = lua_gethook(L) == &DebugServer::Hook;
    if (mask && (!has || lua_gethookmask(L) != mask)) lua_sethook(L, &DebugServer::Hook, mask, 0);
    if (!mask && has) lua_sethook(L, nullptr, 0, 0);
    // The "caught" filter's pcall, put in and taken out with the filter.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_getfield(L, -1, "pcall");
    const bool ours = lua_tocfunction(L, -1) == &DebugPcall;
    lua_pop(L, 1);
    if (breakOnCaught_ && !ours) {
        lua_getfield(L, -1, "pcall");
        originalPcall_ = lua_tocfunction(L, -1);  // a script's own pcall (a Lua function) is left alone
        lua_pop(L, 1);
        if (originalPcall_) {
            lua_pushcfunction(L, &DebugPcall);
            lua_setfield(L, -2, "pcall");
        }
    } else if (!breakOnCaught_ && ours && originalPcall_) {
        lua_pushcfunction(L, originalPcall_);
        lua_setfield(L, -2, "pcall");
    }
    lua_pop(L, 1);
}

// ---- Breakpoints against the modules' code -----------------------------------------------

namespace {

int AppendDump(lua_State*, const void* p, std::size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
    return 0;
}

}  // namespace

std::optional<std::set<int>> DebugServer::ModuleLines(const std::string& key) {
    if (!sources_) return std::nullopt;
    // An editor's path ends in the module's name: the longest tail the code packs hold is it.
    std::optional<std::string> text;
    for (std::size_t at = 0;;) {
        if ((text = sources_(key.substr(at)))) break;
        const std::size_t dot = key.find('.', at);
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    if (!text) return std::set<int>{};
    lua_State* scratch = luaL_newstate();  // compiled apart: the game's state is not touched
    if (!scratch) return std::nullopt;
    std::optional<std::set<int>> lines;
    if (luaL_loadbufferx(scratch, text->data(), text->size(), "=module", nullptr) == LUA_OK) {
        std::string dump;
        if (lua_dump(scratch, &AppendDump, &dump, 0) == 0) lines = CodeLines(dump);
    } else {
        lines = std::set<int>{};  // does not compile: no line can break
    }
    lua_close(scratch);
    return lines;
}

void DebugServer::Verify(const std::string& key, const std::optional<std::set<int>>& lines, Breakpoint& bp) {
    bp.message.clear();
    if (!lines) {  // nothing to check against: taken as given
        bp.verified = true;
    } else if (lines->empty()) {
        bp.verified = false;
        bp.message = fmt::format("the code packs hold no module for {} (or it does not compile)", key);
    } else {
        bp.verified = lines->count(bp.line) > 0;
        if (!bp.verified) bp.message = fmt::format("line {} holds no code", bp.line);
    }
}

json DebugServer::Describe(const std::string& key, const Breakpoint& bp) const {
    json out{{"id", bp.id}, {"verified", bp.verified}, {"line", bp.line}};
    if (const auto it = breakpointSources_.find(key); it != breakpointSources_.end()) out["source"] = it->second;
    if (!bp.message.empty()) out["message"] = bp.message;
    return out;
}

void DebugServer::Resolve() {
    for (auto& [key, list] : breakpoints_) {
        const std::optional<std::set<int>> lines = ModuleLines(key);
        for (Breakpoint& bp : list) {
            const bool was = bp.verified;
            Verify(key, lines, bp);
            if (attached_ && was != bp.verified)
                Event("breakpoint", {{"reason", "changed"}, {"breakpoint", Describe(key, bp)}});
        }
    }
}

void DebugServer::Handle(lua_State* L, const json& request) {
    const std::string command = request.value("command", "");
    const json args = request.contains("arguments") && request["arguments"].is_object() ? request["arguments"]
                                                                                        : json::object();
    if (command == "initialize") {
        attached_ = true;
        configured_ = false;
        Respond(request, {{"supportsConfigurationDoneRequest", true},
                          {"supportsConditionalBreakpoints", true},
                          {"supportsHitConditionalBreakpoints", true},
                          {"supportsLogPoints", true},
                          {"supportsEvaluateForHovers", true},
                          {"exceptionBreakpointFilters",
                           json::array({{{"filter", "uncaught"}, {"label", "Uncaught errors"}, {"default", false}},
                                        {{"filter", "caught"}, {"label", "Errors caught by pcall"}, {"default", false}}})}});
        Event("initialized");
        engine::Log::Info("debugger: a client attached");
        return;
    }
    if (!attached_) {
        Fail(request, "send initialize first");
        return;
    }
    if (command == "attach" || command == "launch") {
        Respond(request);
    } else if (command == "configurationDone") {
        configured_ = true;
        ++configurations_;
        Respond(request);
    } else if (command == "setBreakpoints") {
        const json source = args.value("source", json::object());
        const std::string name = source.value("path", source.value("name", ""));
        if (name.empty()) return Fail(request, "setBreakpoints needs source.path or source.name (the module's name)");
        const std::string key = detail::ModuleKey(name);
        std::vector<Breakpoint>& list = breakpoints_[key];
        list.clear();
        breakpointSources_[key] = source;
        const std::optional<std::set<int>> lines = ModuleLines(key);
        json out = json::array();
        for (const json& b : args.value("breakpoints", json::array())) {
            Breakpoint bp;
            bp.id = nextBreakpointId_++;
            bp.line = b.value("line", 0);
            bp.condition = b.value("condition", "");
            bp.hitCondition = b.value("hitCondition", "");
            bp.logMessage = b.value("logMessage", "");
            if (bp.line <= 0) continue;
            if (static_cast<std::size_t>(bp.line) >= lineHasBreakpoint_.size())
                lineHasBreakpoint_.resize(static_cast<std::size_t>(bp.line) + 1, 0);
            Verify(key, lines, bp);
            out.push_back(Describe(key, bp));
            list.push_back(std::move(bp));
        }
        if (list.empty()) {
            breakpoints_.erase(key);
            breakpointSources_.erase(key);
        }
        std::fill(lineHasBreakpoint_.begin(), lineHasBreakpoint_.end(), 0);
        for (const auto& [module, bps] : breakpoints_)
            for (const Breakpoint& bp : bps) lineHasBreakpoint_[static_cast<std::size_t>(bp.line)] = 1;
        Respond(request, {{"breakpoints", out}});
    } else if (command == "setExceptionBreakpoints") {
        breakOnUncaught_ = breakOnCaught_ = false;
        for (const json& f : args.value("filters", json::array())) {
            if (f == "uncaught") breakOnUncaught_ = true;
            if (f == "caught") breakOnCaught_ = true;
        }
        Respond(request);
    } else if (command == "threads") {
        Respond(request, {{"threads", Threads()}});
    } else if (command == "source") {
        int ref = args.value("sourceReference", 0);
        if (ref == 0 && args.contains("source")) ref = args["source"].value("sourceReference", 0);
        if (ref <= 0 || static_cast<std::size_t>(ref) > sourceNames_.size())
            return Fail(request, "no such sourceReference: take one from a stack frame's source");
        const std::string& module = sourceNames_[static_cast<std::size_t>(ref - 1)];
        const std::optional<std::string> text = sources_ ? sources_(module) : std::nullopt;
        if (!text) return Fail(request, fmt::format("the code packs hold no module {}", module));
        Respond(request, {{"content", *text}, {"mimeType", "text/x-lua"}});
    } else if (command == "pause") {
        if (!pausedL_) step_ = Step::Pause;
        Respond(request);
    } else if (command == "disconnect") {
        Respond(request);
        Detach();
    } else if (!pausedL_) {
        if (command == "stackTrace" || command == "scopes" || command == "variables" || command == "evaluate" ||
            command == "continue" || command == "next" || command == "stepIn" || command == "stepOut")
            Fail(request, fmt::format("{}: the game is not paused; pause it or wait for a breakpoint", command));
        else
            Fail(request, fmt::format("unsupported request {}", command));
    } else if (command == "continue" || command == "next" || command == "stepIn" || command == "stepOut") {
        step_ = command == "continue" ? Step::None : command == "next" ? Step::Over : command == "stepIn" ? Step::In : Step::Out;
        stepL_ = pausedL_;
        stepDepth_ = detail::Depth(pausedL_) - levelBase_;
        resume_ = true;
        Respond(request, command == "continue" ? json{{"allThreadsContinued", true}} : json::object());
        if (command == "continue")
            Event("continued", {{"threadId", RunningThreadId(pausedL_)}, {"allThreadsContinued", true}});
    } else if (command == "stackTrace") {
        Respond(request, StackTrace(args));
    } else if (command == "scopes") {
        const int frame = args.value("frameId", 0) - 1;
        if (frame < 0 || static_cast<std::size_t>(frame) >= frames_.size())
            return Fail(request, "no such frame: take its id from a stackTrace of this pause");
        json scopes = json::array();
        const std::pair<const char*, VarRef::Kind> kinds[] = {
            {"Locals", VarRef::Locals}, {"Upvalues", VarRef::Upvalues}, {"Globals", VarRef::Globals}};
        for (const auto& [name, kind] : kinds) {
            refs_.push_back({kind, frame, 0});
            scopes.push_back({{"name", name},
                              {"variablesReference", static_cast<int>(refs_.size())},
                              {"expensive", kind == VarRef::Globals}});
        }
        Respond(request, {{"scopes", scopes}});
    } else if (command == "variables") {
        const int ref = args.value("variablesReference", 0);
        if (ref <= 0 || static_cast<std::size_t>(ref) > refs_.size()) return Fail(request, "no such variablesReference");
        Respond(request, {{"variables", Variables(ref)}});
    } else if (command == "evaluate") {
        // Without a frame: the top one of the paused thread.
        const int frame = args.value("frameId", 0) - 1;
        const FrameRef at = frame >= 0 && static_cast<std::size_t>(frame) < frames_.size()
                                ? frames_[static_cast<std::size_t>(frame)]
                                : FrameRef{pausedL_, levelBase_};
        const int top = lua_gettop(pausedL_);
        if (!EvaluateAt(pausedL_, at.L, at.level, args.value("expression", ""))) {
            const std::string error = detail::SafeToString(pausedL_, -1);
            lua_settop(pausedL_, top);
            return Fail(request, error);
        }
        json value = Describe(-1);
        lua_settop(pausedL_, top);
        Respond(request, {{"result", value["value"]},
                          {"type", value["type"]},
                          {"variablesReference", value["variablesReference"]}});
    } else {
        Fail(request, fmt::format("unsupported request {}", command));
    }
    (void)L;
}

// ---- The hook and the pause --------------------------------------------------------------

void DebugServer::Hook(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKLINE) {
        if (DebugServer* self = For(L)) self->OnLine(L, ar);
        return;
    }
    // A call or a return in a thread with the light hook: nothing to do unless the thread is new
    // to us or some server wants lines now (the common case costs a compare and a load).
    thread_local lua_State* lastThread = nullptr;  // the thread these events last came from
    if (L == lastThread && g_serversWantingLines.load(std::memory_order_relaxed) == 0) return;
    lastThread = L;
    DebugServer* self = For(L);
    if (!self || self->pausedL_ || !self->attached_) return;
    if (L != self->seenL_) {
        self->seenL_ = L;
        self->RunningThreadId(L);
    }
    if (self->wantsLines_) lua_sethook(L, &DebugServer::Hook, LUA_MASKLINE, 0);
}

void DebugServer::SyncWantsLines() {
    const bool wants = attached_ && (!breakpoints_.empty() || step_ != Step::None);
    if (wants == wantsLines_) return;
    wantsLines_ = wants;
    g_serversWantingLines.fetch_add(wants ? 1 : -1, std::memory_order_relaxed);
}

void DebugServer::OnLine(lua_State* L, lua_Debug* ar) {
    if (pausedL_ || !attached_) return;  // evaluating inside a pause, or nobody to tell
    if (!wantsLines_) {  // no breakpoint or step any more: this thread takes the light hook again
        lua_sethook(L, &DebugServer::Hook, kSentinelMask, 0);
        return;
    }
    if (L != seenL_) {  // a routine running: a thread of its own for the client
        seenL_ = L;
        RunningThreadId(L);
    }
    switch (step_) {
        case Step::Pause:
        case Step::In:
            return PauseHere(L, step_ == Step::Pause ? "pause" : "step", "", 0);
        case Step::Over:
            if (L == stepL_ && detail::Depth(L) <= stepDepth_) return PauseHere(L, "step", "", 0);
            break;
        case Step::Out:
            if (L == stepL_ && detail::Depth(L) < stepDepth_) return PauseHere(L, "step", "", 0);
            break;
        case Step::None:
            break;
    }
    const auto line = static_cast<std::size_t>(ar->currentline);
    if (line >= lineHasBreakpoint_.size() || !lineHasBreakpoint_[line]) return;
    lua_getinfo(L, "S", ar);
    if (ar->source[0] != '@') return;
    const std::string module = detail::ModuleKey(ar->source);
    for (auto& [key, list] : breakpoints_) {
        if (!detail::KeyNames(key, module)) continue;
        for (Breakpoint& bp : list) {
            if (bp.line != ar->currentline || !ShouldStop(L, bp, ar)) continue;
            return PauseHere(L, "breakpoint", "", 0);
        }
    }
}

bool DebugServer::ShouldStop(lua_State* L, Breakpoint& bp, lua_Debug*) {
    const int top = lua_gettop(L);
    if (!bp.condition.empty()) {
        pausedL_ = L;  // no breakpoint inside the condition
        const bool ran = EvaluateAt(L, L, 0, bp.condition);
        pausedL_ = nullptr;
        if (!ran) {
            Event("output", {{"category", "stderr"},
                             {"output", fmt::format("breakpoint condition `{}` failed: {}\n", bp.condition,
                                                    detail::SafeToString(L, -1))}});
            lua_settop(L, top);
            return true;
        }
        const bool holds = lua_toboolean(L, -1) != 0;
        lua_settop(L, top);
        if (!holds) return false;
    }
    ++bp.hits;
    if (!bp.hitCondition.empty() && !HitPasses(bp.hitCondition, bp.hits)) return false;
    if (!bp.logMessage.empty()) {
        pausedL_ = L;
        const std::string text = Interpolate(L, bp.logMessage);
        pausedL_ = nullptr;
        lua_settop(L, top);
        Event("output", {{"category", "console"}, {"output", text + "\n"}});
        return false;
    }
    return true;
}

std::string DebugServer::Interpolate(lua_State* L, const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t open = text.find('{', i);
        const std::size_t close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        const int top = lua_gettop(L);
        const bool ran = EvaluateAt(L, L, 0, text.substr(open + 1, close - open - 1));
        const std::string value = detail::SafeToString(L, -1);
        if (ran) {
            out += value;
        } else {  // the error's text, marked
            out += '<';
            out += value;
            out += '>';
        }
        lua_settop(L, top);
        i = close + 1;
    }
    return out;
}

void DebugServer::OnUncaughtError(lua_State* L, const std::string& message) {
    if (!breakOnUncaught_ || !attached_ || pausedL_) return;
    PauseHere(L, "exception", message, 1);  // level 0 is the error handler
}

void DebugServer::OnCaughtError(lua_State* L) {
    if (!breakOnCaught_ || !attached_ || pausedL_) return;
    PauseHere(L, "exception", detail::SafeToString(L, 1), 1);  // level 0 is the message handler
}

void DebugServer::PauseHere(lua_State* L, const std::string& reason, const std::string& text, int levelBase) {
    const int top = lua_gettop(L);
    pausedL_ = L;
    levelBase_ = levelBase;
    resume_ = false;
    step_ = Step::None;
    lua_newtable(L);
    holderRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
    json body{{"reason", reason}, {"threadId", RunningThreadId(L)}, {"allThreadsStopped", true}};
    if (!text.empty()) {
        body["text"] = text;
        body["description"] = "Paused on error: " + text;
    }
    Event("stopped", std::move(body));
    // The game's frame loop waits here; the client is served until it says to go on.
    while (!resume_ && attached_) {
        {
            std::unique_lock lock(mutex_);
            messageCame_.wait(lock, [this] { return !incoming_.empty(); });
        }
        HandleAll(mainL_ ? mainL_ : L);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, holderRef_);
    holderRef_ = LUA_NOREF;
    refs_.clear();
    frames_.clear();
    pausedL_ = nullptr;
    lua_settop(L, top);
    if (mainL_) UpdateHook(mainL_);
    if (L != mainL_ && attached_)  // the routine paused goes on with the hook the client needs now
        lua_sethook(L, &DebugServer::Hook, wantsLines_ ? LUA_MASKLINE : kSentinelMask, 0);
}

}  // namespace qor::debug
