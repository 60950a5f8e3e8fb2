// The debugger driven over its real socket: a client thread speaks the protocol while the test's
// main thread runs Lua, pausing inside the hook as the game's frame loop would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug/DebugServer.h"
#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaRuntime.h"
#include "support/TestSupport.h"

namespace {

using nlohmann::json;
using qor::debug::DebugServer;

// Runs small Lua chunks on the main thread and checks the stops, values and answers that a second
// thread receives over loopback. The client thread sends its setup up to configurationDone while
// the main thread waits in WaitForConfiguration; then Lua is called, and a stop holds it until the
// client sends continue. Request pairs answers by sequence number and queues other messages for
// Event. Line numbers in the tests count the lines of kCalc, so a line added there shifts the ones
// after it. What a client thread records is read after join.
constexpr auto kWait = std::chrono::seconds(20);  // bound on any one message

// game.calc, line by line.
const std::string kCalc =
    "local M = {}\n"                            // 1
    "local function double(x)\n"                // 2
    "  local y = x * 2\n"                       // 3
    "  return y\n"                              // 4
    "end\n"                                     // 5
    "function M.run(n)\n"                       // 6
    "  local total = 0\n"                       // 7
    "  local t = {a = 1, list = {10, 20}}\n"    // 8
    "  total = double(n)\n"                     // 9
    "  total = total + 1\n"                     // 10
    "  return total\n"                          // 11
    "end\n"                                     // 12
    "function M.loop()\n"                       // 13
    "  local sum = 0\n"                         // 14
    "  for i = 1, 5 do\n"                       // 15
    "    sum = sum + i\n"                       // 16
    "  end\n"                                   // 17
    "  return sum\n"                            // 18
    "end\n"                                     // 19
    "function M.fail(what)\n"                   // 20
    "  local reason = 'bad ' .. what\n"         // 21
    "  error(reason)\n"                         // 22
    "end\n"                                     // 23
    "function M.soft()\n"                       // 24
    "  return pcall(M.fail, 'soft')\n"          // 25
    "end\n"                                     // 26
    "function M.make()\n"                       // 27
    "  M.pending = coroutine.create(function(k)\n"  // 28
    "    local inside = k + 1\n"                 // 29
    "    return inside\n"                        // 30
    "  end)\n"                                   // 31
    "end\n"                                      // 32
    "function M.resume()\n"                     // 33
    "  return select(2, coroutine.resume(M.pending, 41))\n"  // 34
    "end\n"                                      // 35
    "return M\n";                               // 36

// A small blocking protocol client, used by one thread at a time. Bytes gather in buf_, Next cuts
// whole messages out of them, and Request and Event decide which message their caller gets.
class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only noted here, since a constructor cannot return a result; the
        // tests assert connected() before sending anything.
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Runs on an early return from a failed ASSERT as well, so the socket does not stay open after
    // its thread's work ends.
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }

    // Sends a request and gives its response (events that come first are kept for Event).
    json Request(const std::string& command, json args = json::object()) {
        // Each request takes a new number, and its response is known by carrying the same number
        // in request_seq.
        const int seq = seq_++;
        const std::string body = json{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", args}}.dump();
        // The length counts the bytes of the JSON body alone, not the header or the blank line.
        const std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
        // ends the process. The result can be ignored because a lost request shows up as a missing
        // response.
        [[maybe_unused]] const ssize_t n = ::send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL);
        for (;;) {
            json m = Next();
            // Timeout and a closed connection both end as a failed response, so callers can check
            // "success" without a separate case for silence.
            if (m.is_null()) return json{{"success", false}, {"message", "no response to " + command}};
            if (m.value("type", "") == "response" && m.value("request_seq", 0) == seq) return m;
            // A stop may arrive ahead of the answer to the request that caused it; dropping it
            // here would leave a later Event waiting in vain.
            events_.push_back(std::move(m));
        }
    }
    // For requests that must succeed. Tests that expect a refusal call Request directly.
    json Body(const std::string& command, json args = json::object()) {
        json r = Request(command, std::move(args));
        EXPECT_TRUE(r.value("success", false)) << command << ": " << r.dump();
        return r.value("body", json::object());
    }
    // The next event named `name` (others before it are dropped); empty when none came in time.
    json Event(const std::string& name) {
        // Queued messages come before new ones from the socket, which keeps the order of arrival.
        // Passed-over events are gone for good, so tests must ask for events in the order they are
        // sent.
        for (;;) {
            json m;
            if (!events_.empty()) {
                m = std::move(events_.front());
                events_.pop_front();
            } else {
                m = Next();
            }
            if (m.is_null()) return json::object();
            // Noted even when another event is being looked for, so that Top follows the thread
            // that really stopped.
            if (m.value("event", "") == "stopped") stoppedThread_ = m["body"].value("threadId", 1);
            if (m.value("event", "") == name) return m.value("body", json::object());
        }
    }
    // The top frame of the paused stack (of the thread that stopped last).
    json Top() {
        // A missing "stackFrames" reads as null, which counts as empty, so a failed request gives
        // an empty object here.
        const json frames = Body("stackTrace", {{"threadId", stoppedThread_}})["stackFrames"];
        return frames.empty() ? json::object() : frames[0];
    }
    // name -> value of the variables under `ref`.
    std::map<std::string, json> Vars(int ref) {
        std::map<std::string, json> out;
        // Held in a variable because the loop below refers to a part of it; a temporary could be
        // gone before the loop ends.
        const json body = Body("variables", {{"variablesReference", ref}});
        // The whole variable object is kept, not just its text, so callers can follow its
        // variablesReference one level deeper. If two variables share a name, the later one wins.
        for (const json& v : body["variables"]) out[v["name"]] = v;
        return out;
    }
    // The locals of frame `frameId`.
    std::map<std::string, json> Locals(const json& frameId) {
        // Top gives an empty object when there is no frame, and its "id" is then null; this ends
        // the lookup before a bad request is sent.
        if (!frameId.is_number()) return {};
        const json scopes = Body("scopes", {{"frameId", frameId}})["scopes"];
        // The first scope is taken as the one that holds the locals.
        return scopes.empty() ? std::map<std::string, json>{} : Vars(scopes[0]["variablesReference"]);
    }
    // configurationDone must come last: it releases the main thread from its wait, and a script
    // started earlier could run past a line before its breakpoint is set.
    void Attach(const json& breakpoints, const json& filters = json::array()) {
        Body("initialize", {{"adapterID", "qorhost"}});
        Body("attach");
        // Passing nullptr makes a null value and skips the request, for tests that start without
        // breakpoints.
        if (!breakpoints.is_null()) Body("setBreakpoints", breakpoints);
        Body("setExceptionBreakpoints", {{"filters", filters}});
        Body("configurationDone");
    }

private:
    json Next() {
        // Fixed once for the message, so a message arriving in many small pieces does not renew
        // the time limit with each piece.
        const auto until = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            // The buffer is searched before the socket is polled, because one read may have
            // brought several messages.
            const std::size_t end = buf_.find("\r\n\r\n");
            if (end != std::string::npos) {
                // stoul skips the space after the colon and stops at the line end. With
                // "Content-Length: 52" the header ends at 18, so the message is whole once the
                // buffer holds 18 + 4 + 52 = 74 bytes.
                const std::size_t length = std::stoul(buf_.substr(buf_.find(':') + 1, end));
                if (buf_.size() >= end + 4 + length) {
                    json m = json::parse(buf_.substr(end + 4, length));
                    // Bytes beyond this message stay, as the start of the next one.
                    buf_.erase(0, end + 4 + length);
                    return m;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The null pointer becomes a JSON null, the mark for "no message" that Request and
            // Event test for.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
            char chunk[4096];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            // Zero means the other end closed the connection, a negative value that reading
            // failed; neither can complete a message.
            if (got <= 0) return nullptr;
            buf_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    int seq_ = 1;
    std::string buf_;
    std::deque<json> events_;
    // Starts as the main state's thread id, so Top also works before any stop was seen.
    int stoppedThread_ = 1;
};

class DebugServerTest : public ::testing::Test {
protected:
    // The source lookup answers for one module and gives nothing for other names. Clients connect
    // to whatever port() reports, so no fixed number is needed.
    DebugServerTest() : server_(0, [](const std::string& module) -> std::optional<std::string> {
        if (module == "game.calc") return kCalc;
        return std::nullopt;
    }) {
        Open();
    }
    // A fresh runtime with game.calc required as the global M (a reload makes another).
    void Open() {
        // Without this the assignment below would build the new runtime while the old one still
        // exists; a reload closes the old state first.
        rt_.reset();
        rt_ = std::make_unique<qor::luart::LuaRuntime>();
        // The loader serves the same text as the server's source lookup, which keeps the lines
        // shown equal to the lines run.
        rt_->SetLoader([](const std::string& fn, std::string&) -> std::optional<std::vector<std::uint8_t>> {
            if (fn != "game.calc") return std::nullopt;
            return std::vector<std::uint8_t>(kCalc.begin(), kCalc.end());
        });
        // Refreshed on each Open: after a reload the old pointer refers to a closed state.
        L_ = rt_->state();
        ASSERT_EQ(luaL_dostring(L_, "M = require('game.calc')"), LUA_OK) << lua_tostring(L_, -1);
    }
    // Runs M.<fn>(arg) as the host calls scripts (with its error handler); its first result.
    std::string Call(const char* fn, const char* arg = nullptr, bool hostHandler = false) {
        // Lets the server handle waiting requests on this state before the script starts; after a
        // reload it is also how the server meets the new state.
        server_.Serve(L_);
        // Remembered so that the handler, the result and the text made from it can be removed
        // together at the end.
        const int top = lua_gettop(L_);
        // The handler goes below the function and its argument, at top + 1, the index that
        // lua_pcall is given.
        if (hostHandler) lua_pushcfunction(L_, &qor::luart::ErrorHandler);
        lua_getglobal(L_, "M");
        lua_getfield(L_, -1, fn);
        // Takes M out from under the function, because lua_pcall expects nothing but arguments
        // above the function.
        lua_remove(L_, -2);
        // Text that starts with a digit is passed as an integer, so "5" arrives as 5, while "hard"
        // stays a string; a null argument passes nothing.
        if (arg && std::isdigit(static_cast<unsigned char>(arg[0]))) lua_pushinteger(L_, std::atoi(arg));
        else if (arg) lua_pushstring(L_, arg);
        const int status = lua_pcall(L_, arg ? 1 : 0, 1, hostHandler ? top + 1 : 0);
        // luaL_tolstring pushes its text as an extra value, and a failed call leaves its message;
        // the lua_settop below drops either.
        std::string out = status == LUA_OK ? luaL_tolstring(L_, -1, nullptr) : "error";
        lua_settop(L_, top);
        server_.Serve(L_);
        return out;
    }
    // Blocks the main thread until the client has sent configurationDone, or gives false when the
    // time runs out.
    bool Configure() { return server_.WaitForConfiguration(L_, kWait); }

    // Members are destroyed in reverse order: the runtime with its Lua state first, then the
    // server, and the log capture last.
    qor::test::LogCapture log_;
    DebugServer server_;
    std::unique_ptr<qor::luart::LuaRuntime> rt_;
    lua_State* L_ = nullptr;
};

// Only the end of the path matters to the match: game/calc.lua stands for the module game.calc,
// wherever the project lies on disk.
json Breakpoints(std::initializer_list<json> list) {
    return {{"source", {{"path", "/home/dev/mygame/src/game/calc.lua"}}}, {"breakpoints", json(list)}};
}

TEST_F(DebugServerTest, BreaksInAModuleShowsLocalsStepsEvaluatesAndServesTheSource) {
    std::thread client([port = server_.port()] {
        Client c(port);
        ASSERT_TRUE(c.connected());
        c.Attach(Breakpoints({{{"line", 9}}}));
        json stopped = c.Event("stopped");
        EXPECT_EQ(stopped.value("reason", ""), "breakpoint");
        EXPECT_EQ(c.Body("threads")["threads"][0]["id"], 1);

        json top = c.Top();
        EXPECT_EQ(top["line"], 9);
        EXPECT_EQ(top["name"], "game.calc:6");  // called by the host: named by where it starts
        EXPECT_EQ(top["source"]["name"], "game.calc");
        json text = c.Body("source", {{"sourceReference", top["source"]["sourceReference"]}});
        EXPECT_EQ(text["content"], kCalc);

        auto locals = c.Locals(top["id"]);
        EXPECT_EQ(locals["n"]["value"], "5");
        EXPECT_EQ(locals["total"]["value"], "0");
        ASSERT_GT(locals["t"]["variablesReference"].get<int>(), 0);
        // Tables are opened one level per request: first the fields of t, then its list under the
        // reference given for that field.
        auto fields = c.Vars(locals["t"]["variablesReference"]);
        EXPECT_EQ(fields["a"]["value"], "1");
        auto list = c.Vars(fields["list"]["variablesReference"]);
        EXPECT_EQ(list["[2]"]["value"], "20");

        // With n = 5 and the first list entry 10, the result is 5 * 2 + 10 = 20.
        json sum = c.Body("evaluate", {{"expression", "n * 2 + t.list[1]"}, {"frameId", top["id"]}});
        EXPECT_EQ(sum["result"], "20");
        // An expression that does not compile is refused, and the paused stack must still be
        // usable for the steps that follow.
        EXPECT_FALSE(c.Request("evaluate", {{"expression", "nope("}, {"frameId", top["id"]}}).value("success", true));

        c.Body("stepIn", {{"threadId", 1}});
        EXPECT_EQ(c.Event("stopped").value("reason", ""), "step");
        top = c.Top();
        EXPECT_EQ(top["line"], 3);
        EXPECT_EQ(top["name"], "double");
        c.Body("stepOut", {{"threadId", 1}});
        c.Event("stopped");
        EXPECT_EQ(c.Top()["line"], 10);
        c.Body("next", {{"threadId", 1}});
        c.Event("stopped");
        top = c.Top();
        EXPECT_EQ(top["line"], 11);
        EXPECT_EQ(c.Locals(top["id"])["total"]["value"], "11");
        c.Body("continue", {{"threadId", 1}});
    });
    ASSERT_TRUE(Configure());
    EXPECT_EQ(Call("run", "5"), "11");  // the game goes on with the same result
    client.join();
}

TEST_F(DebugServerTest, ConditionsHitCountsAndLogPoints) {
    std::thread client([port = server_.port()] {
        Client c(port);
        ASSERT_TRUE(c.connected());
        // The condition is evaluated in the loop's frame, so i = 1 and i = 2 pass without a stop.
        c.Attach(Breakpoints({{{"line", 16}, {"condition", "i == 3"}},
                              {{"line", 18}, {"logMessage", "sum is {sum}"}}}));
        c.Event("stopped");
        EXPECT_EQ(c.Locals(c.Top()["id"])["i"]["value"], "3");
        c.Body("setBreakpoints", Breakpoints({{{"line", 16}, {"hitCondition", ">= 2"}}}));
        c.Body("continue", {{"threadId", 1}});
        c.Event("stopped");  // the hit count starts afresh with the new breakpoints: i = 4 is the first
        EXPECT_EQ(c.Locals(c.Top()["id"])["i"]["value"], "5");
        c.Body("setBreakpoints", Breakpoints({{{"line", 18}, {"logMessage", "sum is {sum}"}}}));
        c.Body("continue", {{"threadId", 1}});
        json output = c.Event("output");
        EXPECT_EQ(output.value("output", ""), "sum is 15\n");
    });
    ASSERT_TRUE(Configure());
    EXPECT_EQ(Call("loop"), "15");
    client.join();
}

TEST_F(DebugServerTest, BreaksOnUncaughtAndCaughtErrorsWhereTheyWereRaised) {
    std::thread client([port = server_.port()] {
        Client c(port);
        ASSERT_TRUE(c.connected());
        c.Attach(nullptr, json::array({"uncaught", "caught"}));
        // The order follows the calls on the main thread: first the error that the script's own
        // pcall catches, then the one that reaches the host.
        for (const char* what : {"soft", "hard"}) {
            json stopped = c.Event("stopped");
            EXPECT_EQ(stopped.value("reason", ""), "exception");
            EXPECT_NE(stopped.value("text", "").find(std::string("bad ") + what), std::string::npos) << stopped.dump();
            json frames = c.Body("stackTrace", {{"threadId", 1}})["stackFrames"];
            // The frame of the C function error lies above the script and has no source, so the
            // first frame with one is where the error was raised.
            json raiser;
            for (const json& f : frames)
                if (f.contains("source") && raiser.is_null()) raiser = f;
            ASSERT_FALSE(raiser.is_null()) << frames.dump();
            EXPECT_EQ(raiser["line"], 22);
            // Strings are shown with their quotes, so the expected value is "soft" with the quotes
            // included.
            EXPECT_EQ(c.Locals(raiser["id"])["what"]["value"], json(std::string("\"") + what + "\"").get<std::string>());
            c.Body("continue", {{"threadId", 1}});
        }
    });
    ASSERT_TRUE(Configure());
    EXPECT_EQ(Call("soft"), "false");  // the script's pcall still sees the error
    // The host's error handler is passed so that this call fails the way an uncaught script error
    // does in the game.
    EXPECT_EQ(Call("fail", "hard", true), "error");
    client.join();
}

TEST_F(DebugServerTest, KeepsBreakpointsAcrossAReloadAndTakesTheHookOffWhenTheClientLeaves) {
    server_.Serve(L_);
    EXPECT_EQ(lua_gethook(L_), nullptr) << "no client: no hook";
    std::thread client([port = server_.port()] {
        Client c(port);
        ASSERT_TRUE(c.connected());
        c.Attach(Breakpoints({{{"line", 3}}}));
        // One stop for each state: the first run ends before the reload, the second starts after
        // it, and the client sends its breakpoint just once.
        for (int run = 0; run < 2; ++run) {
            c.Event("stopped");
            EXPECT_EQ(c.Top()["line"], 3);
            c.Body("continue", {{"threadId", 1}});
        }
        c.Body("disconnect");
    });
    ASSERT_TRUE(Configure());
    EXPECT_EQ(Call("run", "1"), "3");
    Open();  // the scripts reload: a new state
    EXPECT_EQ(Call("run", "2"), "5");
    const auto until = std::chrono::steady_clock::now() + kWait;
    // The disconnect may still be on its way when the run returns, so the server is served in
    // short waits until the hook is gone or time runs out.
    while (lua_gethook(L_) != nullptr && std::chrono::steady_clock::now() < until) {
        server_.WaitForConfiguration(L_, std::chrono::milliseconds(50));
    }
    client.join();
    EXPECT_EQ(lua_gethook(L_), nullptr) << "the client left: the hook is off";
    EXPECT_EQ(Call("run", "2"), "5");
}

TEST_F(DebugServerTest, BreaksInsideARoutineCreatedBeforeTheBreakpointWasSet) {
    // Atomic because the client thread writes it while the main thread reads it.
    std::atomic<bool> set{false};
    std::thread client([port = server_.port(), &set] {
        Client c(port);
        ASSERT_TRUE(c.connected());
        c.Attach(nullptr);
        c.Body("setBreakpoints", Breakpoints({{{"line", 30}}}));
        set = true;  // answered: the server holds it
        EXPECT_EQ(c.Event("stopped").value("reason", ""), "breakpoint");
        const json top = c.Top();
        EXPECT_EQ(top["line"], 30);
        EXPECT_EQ(c.Locals(top["id"])["inside"]["value"], "42");
        c.Body("continue", {{"threadId", 1}});
    });
    ASSERT_TRUE(Configure());
    Call("make");  // the routine exists, attached but with no breakpoint yet
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!set && std::chrono::steady_clock::now() < until) {  // served between frames
        server_.Serve(L_);
        std::this_thread::yield();
    }
    // The routine gets k = 41 and returns 42; select(2, ...) drops the true that coroutine.resume
    // puts in front.
    EXPECT_EQ(Call("resume"), "42");
    client.join();
}

TEST_F(DebugServerTest, PauseStopsAtTheNextLine) {
    std::thread client([port = server_.port()] {
        Client c(port);
        ASSERT_TRUE(c.connected());
        c.Body("initialize", {{"adapterID", "qorhost"}});
        c.Body("attach");
        c.Body("pause", {{"threadId", 1}});  // before configurationDone: served before the game goes on
        c.Body("configurationDone");
        EXPECT_EQ(c.Event("stopped").value("reason", ""), "pause");
        EXPECT_EQ(c.Top()["source"]["name"], "game.calc");
        c.Body("continue", {{"threadId", 1}});
    });
    ASSERT_TRUE(Configure());
    // Without any breakpoint only the pause can stop this call; afterwards it ends with 1 * 2 + 1
    // = 3.
    EXPECT_EQ(Call("run", "1"), "3");
    client.join();
}

TEST_F(DebugServerTest, ShowsARoutineAsAThreadWithItsOwnStack) {
    std::thread client([port = server_.port()] {
        Client c(port);
        ASSERT_TRUE(c.connected());
        c.Attach(Breakpoints({{{"line", 30}}}));
        // A missing id reads as 0, which fails the next check just as the main thread's id, 1,
        // would.
        const int routine = c.Event("stopped").value("threadId", 0);
        EXPECT_GT(routine, 1) << "the routine is a thread of its own";
        std::map<int, std::string> threads;
        const json list = c.Body("threads")["threads"];
        for (const json& t : list) threads[t["id"]] = t["name"];
        EXPECT_EQ(threads.size(), 2u);
        EXPECT_EQ(threads[1], "main");
        EXPECT_NE(threads[routine].find("game.calc:28"), std::string::npos) << threads[routine];
        const json inside = c.Body("stackTrace", {{"threadId", routine}})["stackFrames"];
        ASSERT_FALSE(inside.empty());
        EXPECT_EQ(inside[0]["line"], 30);
        EXPECT_EQ(c.Locals(inside[0]["id"])["inside"]["value"], "42");
        // The main state waits in M.resume, its own frames and locals.
        json resumer;
        const json mainFrames = c.Body("stackTrace", {{"threadId", 1}})["stackFrames"];
        // The main state stands in the C function coroutine.resume, so the first frame with a
        // source is its caller in the script.
        for (const json& f : mainFrames)
            if (f.contains("source") && resumer.is_null()) resumer = f;
        EXPECT_EQ(resumer.value("line", 0), 34);
        // The frame id alone selects the routine's stack: k is a local there, 41, which gives 82.
        EXPECT_EQ(c.Body("evaluate", {{"expression", "k * 2"}, {"frameId", inside[0]["id"]}})["result"], "82");
        // Continuing the routine lets the main state go on too, as the result of resume shows.
        c.Body("continue", {{"threadId", routine}});
    });
    ASSERT_TRUE(Configure());
    Call("make");
    EXPECT_EQ(Call("resume"), "42");
    client.join();
}

// A state with game.calc loaded under its module name, as the host's loader names chunks.
lua_State* CalcState(const std::string& text) {
    // A bare Lua state without the host's runtime, owned by the caller, who closes it with
    // lua_close.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // The second call runs only if the text compiled. A failure in either leaves its message on
    // top; success leaves the module's table there, which becomes M.
    if (luaL_loadbufferx(L, text.data(), text.size(), "@game.calc", "t") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
        ADD_FAILURE() << lua_tostring(L, -1);
    lua_setglobal(L, "M");
    return L;
}

// Runs M.run(n) on a given state and gives its number, or -1 on an error, a value that none of the
// callers expects.
int RunCalc(DebugServer& server, lua_State* L, int n) {
    server.Serve(L);
    lua_getglobal(L, "M");
    lua_getfield(L, -1, "run");
    lua_pushinteger(L, n);
    const int result = lua_pcall(L, 1, 1, 0) == LUA_OK ? static_cast<int>(lua_tointeger(L, -1)) : -1;
    // Removes the result, or the error message, together with M below it; the call itself has
    // already taken the function and its argument.
    lua_pop(L, 2);
    return result;
}

// Two states, each with its own server and client, in one process: each hook finds its own.
TEST(DebugServerStates, TwoServersOfTwoStatesBreakEachInItsOwn) {
    qor::test::LogCapture log;
    const auto sources = [](const std::string& m) -> std::optional<std::string> {
        return m == "game.calc" ? std::optional<std::string>(kCalc) : std::nullopt;
    };
    // Both servers use the same source lookup, so only their states and breakpoints tell them
    // apart.
    DebugServer first(0, sources), second(0, sources);
    lua_State* A = CalcState(kCalc);
    lua_State* B = CalcState(kCalc);
    std::vector<int> stoppedAt;
    // Each thread writes its line to its own integer, and the main thread reads them after both
    // joins, so they need no lock.
    const auto drive = [](int port, int line, int* seen) {
        Client c(port);
        ASSERT_TRUE(c.connected());
        c.Attach(Breakpoints({{{"line", line}}}));
        c.Event("stopped");
        *seen = c.Top().value("line", 0);
        c.Body("continue", {{"threadId", 1}});
    };
    int seenA = 0, seenB = 0;
    std::thread a(drive, first.port(), 9, &seenA), b(drive, second.port(), 3, &seenB);
    ASSERT_TRUE(first.WaitForConfiguration(A, kWait));
    ASSERT_TRUE(second.WaitForConfiguration(B, kWait));
    EXPECT_EQ(RunCalc(first, A, 5), 11);
    EXPECT_EQ(RunCalc(second, B, 2), 5);
    a.join();
    b.join();
    EXPECT_EQ(seenA, 9);
    EXPECT_EQ(seenB, 3);
    lua_close(A);
    lua_close(B);
}

// Breakpoints are checked against the module's code when set and again for each new state: a
// line without code is unverified, and one whose code went away with a new text is reported so.
TEST(DebugServerStates, ChecksBreakpointsAgainstTheCodeOfEachNewState) {
    qor::test::LogCapture log;
    std::string text = kCalc;
    // The text is captured by reference, so replacing it later changes what the server reads for
    // this module.
    DebugServer server(0, [&text](const std::string& m) -> std::optional<std::string> {
        return m == "game.calc" ? std::optional<std::string>(text) : std::nullopt;
    });
    lua_State* L = CalcState(text);
    std::atomic<bool> reloaded{false};
    std::thread client([port = server.port(), &reloaded] {
        Client c(port);
        ASSERT_TRUE(c.connected());
        c.Body("initialize", {{"adapterID", "qorhost"}});
        c.Body("attach");
        // The answers come in the order of the request: four lines with code, then 1000, which
        // lies beyond the end of the text.
        const json set = c.Body("setBreakpoints", Breakpoints({{{"line", 1}}, {{"line", 9}}, {{"line", 10}},
                                                               {{"line", 25}}, {{"line", 1000}}}));
        std::vector<bool> verified;
        for (const json& b : set["breakpoints"]) verified.push_back(b.value("verified", false));
        EXPECT_EQ(verified, (std::vector<bool>{true, true, true, true, false})) << set.dump();
        const json other = c.Body("setBreakpoints", {{"source", {{"path", "/src/game/nothing.lua"}}}, {"breakpoints", {{{"line", 1}}}}});
        EXPECT_FALSE(other["breakpoints"][0].value("verified", true)) << "no such module";
        c.Body("configurationDone");
        for (int line : {9, 10}) {
            c.Event("stopped");
            EXPECT_EQ(c.Top()["line"], line);
            c.Body("continue", {{"threadId", 1}});
        }
        // Set only after the last continue, so the main thread does not replace the state while
        // the client still works with the old one.
        reloaded = true;
        const json changed = c.Event("breakpoint");
        EXPECT_EQ(changed.value("reason", ""), "changed");
        ASSERT_TRUE(changed.contains("breakpoint")) << "no breakpoint event";
        EXPECT_EQ(changed["breakpoint"].value("line", 0), 9);
        EXPECT_FALSE(changed["breakpoint"].value("verified", true)) << changed.dump();
        c.Event("stopped");  // line 10 kept its code in the new text
        EXPECT_EQ(c.Top()["line"], 10);
        c.Body("continue", {{"threadId", 1}});
    });
    ASSERT_TRUE(server.WaitForConfiguration(L, kWait));
    EXPECT_EQ(RunCalc(server, L, 5), 11);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!reloaded && std::chrono::steady_clock::now() < until) server.WaitForConfiguration(L, std::chrono::milliseconds(10));
    lua_close(L);
    // A new text of the module: line 9 becomes a comment.
    text.replace(text.find("  total = double(n)\n"), 20, "  -- double(n) later\n");
    L = CalcState(text);
    // With the call to double gone, total goes from 0 to 1.
    EXPECT_EQ(RunCalc(server, L, 5), 1);
    server.Serve(L);
    client.join();
    lua_close(L);
}

// With a client and no breakpoint the line hook is off (only calls and returns are watched); a
// routine that yielded then takes the line hook when it is resumed after a breakpoint was set.
TEST(DebugServerStates, WatchesLinesOnlyForBreakpointsAndARoutineResumedLaterStillBreaks) {
    qor::test::LogCapture log;
    const std::string kYield =
        "local M = {}\n"                          // 1
        "M.co = coroutine.create(function()\n"    // 2
        "  local n = 1\n"                         // 3
        "  coroutine.yield(n)\n"                  // 4
        "  n = n + 1\n"                           // 5
        "  return n\n"                            // 6
        "end)\n"                                  // 7
        "return M\n";                             // 8
    // No source lookup is given: the breakpoint for game/yield.lua has to be matched to the
    // running chunk by its name, @game.yield.
    DebugServer server(0, nullptr);
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::atomic<bool> set{false};
    std::thread client([port = server.port(), &set] {
        Client c(port);
        ASSERT_TRUE(c.connected());
        c.Attach(nullptr);
        c.Body("setBreakpoints", {{"source", {{"path", "game/yield.lua"}}}, {"breakpoints", {{{"line", 5}}}}});
        set = true;
        EXPECT_EQ(c.Event("stopped").value("reason", ""), "breakpoint");
        EXPECT_EQ(c.Top()["line"], 5);
        EXPECT_EQ(c.Locals(c.Top()["id"])["n"]["value"], "1");
        c.Body("continue", {{"threadId", 1}});
    });
    ASSERT_TRUE(server.WaitForConfiguration(L, kWait));
    // Checked before the chunk runs, so the routine it creates starts with this call and return
    // hook.
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKCALL | LUA_MASKRET) << "attached, no breakpoint: no line hook";
    ASSERT_EQ(luaL_loadbufferx(L, kYield.data(), kYield.size(), "@game.yield", "t"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    lua_getfield(L, -1, "co");
    lua_State* co = lua_tothread(L, -1);
    ASSERT_EQ(lua_resume(co, L, 0), LUA_YIELD);  // waits at line 4
    // Takes the yielded 1 off the routine's stack; the later resume passes no values, and
    // leftovers must not be in the way.
    lua_settop(co, 0);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!set && std::chrono::steady_clock::now() < until) server.WaitForConfiguration(L, std::chrono::milliseconds(10));
    server.Serve(L);
    // In Lua a coroutine copies its creator's hook when it is created, so this change on L does
    // not reach co by itself; the line hook has to be put on it when it resumes.
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKLINE);
    ASSERT_EQ(lua_resume(co, L, 0), LUA_OK);
    EXPECT_EQ(lua_tointeger(co, -1), 2);
    client.join();
    lua_close(L);
}

// The game may end in the frame that handled the client's last request: the answer still goes
// out before the server closes the socket.
TEST(DebugServerEnd, AnswersTheLastRequestBeforeTheGameEnds) {
    qor::test::LogCapture log;
    lua_State* L = luaL_newstate();
    auto server = std::make_unique<DebugServer>(0, nullptr);
    std::thread client([port = server->port()] {
        Client c(port);
        ASSERT_TRUE(c.connected());
        c.Attach(nullptr);
        // If the socket closed without an answer, Request would report failure, which is the case
        // this test is here to catch.
        EXPECT_TRUE(c.Request("disconnect").value("success", false)) << "no answer to disconnect";
    });
    ASSERT_TRUE(server->WaitForConfiguration(L, kWait));
    const auto until = std::chrono::steady_clock::now() + kWait;
    // The hook coming off is the sign that the disconnect was handled; WaitForConfiguration,
    // called again with a short limit, keeps serving until then.
    while (lua_gethook(L) != nullptr && std::chrono::steady_clock::now() < until)
        server->WaitForConfiguration(L, std::chrono::milliseconds(10));  // served until it is told to go
    // Comes before the join on purpose: the client may still be waiting for its answer while the
    // server is being destroyed.
    server.reset();  // the game ends in the same frame
    client.join();
    lua_close(L);
}

}  // namespace
