// `qorhost run --console` against the demo: Lua lines written into a pipe on the host's standard
// input run in the running game, their values and errors on standard output, and the game goes
// on to the line that makes it quit. `--console-port` on a port in use ends the run at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/Ports.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

// The host's command line for a run of the demo with `flags`, its outputs into files of `tmp`.
std::string RunCommand(const TempDir& tmp, const std::string& flags) {
    return std::string("'") + QORHOST + "' run --app '" + QOR_DEMO_APP + "' --data '" + (tmp / "data") +
           "' --frames 5000 " + flags + " >'" + (tmp / "out.txt") + "' 2>'" + (tmp / "err.txt") + "'";
}

TEST(RunConsole, LinesFromAPipeRunInTheGameAndItGoesOnAfterAnError) {
    unsetenv("QOR_UPDATE_SERVER");
    TempDir tmp;
    FILE* in = ::popen(RunCommand(tmp, "--console").c_str(), "w");
    ASSERT_NE(in, nullptr);
    // The last line quits the game: every line before it has run when the host ends.
    const char* lines =
        "engine.SceneObject.Find('LuaEntry')\n"
        "{1, {2, {3, {4}}}, name = 'nested'}\n"
        "count = 0\n"
        "for i = 1, 3 do\n"
        "  count = count + i\n"
        "end\n"
        "error('typed wrong')\n"
        "print('still running', count, engine.Engine.hasQuit)\n"
        "engine.Engine.RequestQuit()\n";
    ASSERT_GE(std::fputs(lines, in), 0);
    const int status = ::pclose(in);
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(tmp / "err.txt");
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(tmp / "err.txt");
    EXPECT_EQ(ReadFile(tmp / "out.txt"),
              "engine.SceneObject \"LuaEntry\"\n"
              "{1, {2, {3, {...}}}, name = \"nested\"}\n"
              "console:1: typed wrong\n"
              "stack traceback:\n"
              "\t[C]: in function 'error'\n"
              "\tconsole:1: in main chunk\n"
              "still running\t6\tfalse\n");
}

TEST(RunConsole, APortInUseEndsTheRunSayingWhatToDo) {
    const LoopbackListener other;
    ASSERT_NE(other.port, 0);
    const std::string port = std::to_string(other.port);
    TempDir tmp;
    const int status = std::system(RunCommand(tmp, "--console-port " + port).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(tmp / "err.txt"), "qorhost: the console cannot listen on 127.0.0.1:" + port +
                                             ": another program listens there; choose another "
                                             "--console-port (0 picks a free one)\n");
}

}  // namespace
}  // namespace qor::test
