// What the scripts' debugger costs the game, as ratios of alternated medians:
//   - `--debug` with no client: the binding call loops of bench_binding, each a frame that the
//     server serves first (it installs no hook), against the same loop without a server;
//   - a client attached and no breakpoint (the line hook on): a script-heavy frame (calls,
//     table work, string building) in a state the attached server hooks, against the same
//     frame in a state of its own without a server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "BenchSupport.h"
#include "LuaBench.h"
#include "binding/Registry.h"
#include "debug/DebugServer.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/core/Log.h"
#include "platform/luart/LuaRuntime.h"

namespace {

using namespace qor;

constexpr int kCalls = 1000;

constexpr const char* kLoops = R"lua(
    local N = ...
    local go, file = engine.SceneObject("bench"), AssetFileManager.AssetFile()
    local tr = go.transform
    RUNS = {
        SetActive = function() for i = 1, N do go:SetActive(true) end end,
        SetLocalPosition = function() for i = 1, N do tr:SetLocalPosition(1.5, 2.5, 3.5) end end,
        FieldGet = function() local s = 0 for i = 1, N do s = s + file.offset end return s end,
        FieldSet = function() for i = 1, N do file.offset = i end end,
    }
)lua";

// A frame of script work: small functions, tables, strings.
constexpr const char* kFrame = R"lua(
    local N = ...
    local function step(e, dt) e.x = e.x + e.vx * dt; e.y = e.y + e.vy * dt; return e.x * e.y end
    local entities = {}
    for i = 1, 200 do entities[i] = {x = i, y = -i, vx = 1, vy = 2, name = "e" .. i} end
    RUNS = {
        Frame = function()
            local sum, names = 0, {}
            for k = 1, N // 200 do
                for i = 1, #entities do sum = sum + step(entities[i], 0.033) end
                names[#names + 1] = entities[k % #entities + 1].name
            end
            return sum, table.concat(names, ",")
        end,
    }
)lua";

// The protocol's attach sequence, sent once; the answers are left unread (they are small).
void Attach(int fd) {
    for (const char* body : {R"({"seq":1,"type":"request","command":"initialize","arguments":{}})",
                             R"({"seq":2,"type":"request","command":"attach","arguments":{}})",
                             R"({"seq":3,"type":"request","command":"configurationDone","arguments":{}})"}) {
        const std::string framed = "Content-Length: " + std::to_string(std::strlen(body)) + "\r\n\r\n" + body;
        if (::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size())) std::abort();
    }
}

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    return fd;
}

}  // namespace

int main() {
    engine::Log::SetTerminalOutput(false);
    const std::string dir = bench::MakeTempDir();
    std::vector<bench::RatioRow> rows;
    {
        engine::Engine engine(engine::EngineConfig{dir, dir + "/data", 1.0 / 30});
        auto rt = std::make_unique<luart::LuaRuntime>();
        lua_State* L = rt->state();
        binding::AddBindLists(*rt);
        rt->Initialise(nullptr, nullptr, 0);
        bench::RunLuaChunk(L, kLoops, {kCalls});
        debug::DebugServer server(0, nullptr);
        const std::pair<const char*, const char*> loops[] = {{"go:SetActive(true)", "SetActive"},
                                                              {"tr:SetLocalPosition(x,y,z)", "SetLocalPosition"},
                                                              {"field get", "FieldGet"},
                                                              {"field set", "FieldSet"}};
        for (const auto& [label, name] : loops)
            rows.push_back(bench::AlternatedMedians(label, 1.02, 1,
                                                    [&, n = name] { server.Serve(L), bench::RunLuaLoop(L, n); },
                                                    [&, n = name] { bench::RunLuaLoop(L, n); }));
        for (bench::RatioRow& r : rows) r.measured /= kCalls, r.baseline /= kCalls;
        rt->Dispose();
    }
    bench::PrintRatios("--debug, no client, per call", "ns", rows);

    // Two plain states, the same frame: one hooked by an attached client, one without a server.
    lua_State* hooked = luaL_newstate();
    lua_State* plain = luaL_newstate();
    for (lua_State* s : {hooked, plain}) {
        luaL_openlibs(s);
        bench::RunLuaChunk(s, kFrame, {20000});
    }
    {
        debug::DebugServer server(0, nullptr);
        const int fd = Connect(server.port());
        Attach(fd);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (lua_gethook(hooked) == nullptr && std::chrono::steady_clock::now() < until)
            server.WaitForConfiguration(hooked, std::chrono::milliseconds(10));
        if (lua_gethook(hooked) == nullptr) {
            std::fprintf(stderr, "bench_debug: the client did not attach\n");
            return 1;
        }
        std::vector<bench::RatioRow> frame = {bench::AlternatedMedians(
            "script-heavy frame", 1.5, 1, [&] { server.Serve(hooked), bench::RunLuaLoop(hooked, "Frame"); },
            [&] { bench::RunLuaLoop(plain, "Frame"); })};
        for (bench::RatioRow& r : frame) r.measured /= 1e3, r.baseline /= 1e3;
        bench::PrintRatios("client attached, no breakpoint", "us", frame);
        ::close(fd);
    }
    lua_close(hooked);
    lua_close(plain);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
