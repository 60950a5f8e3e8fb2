/*
 * Releases memory on request and asks an external tool for the name of the checked-out branch. For
 * the branch, the tool is spawned with its output and error streams on two pipes, each drained by
 * its own thread while the calling thread waits for the exit. The threads share the result strings
 * under a mutex, signal their end through promises and obey one stop flag. Both are joined before
 * the results are read, so no thread outlives the locals it refers to.
 */
#include "util/CsUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <lua.hpp>

#include "platform/engine/core/Log.h"
#include "platform/luart/LuaRuntime.h"

extern char** environ;

namespace qor {

using engine::Log;

void CsUtil::DoCSGC() {
    // The collection comes first because finalizers may drop the last references to native
    // objects, which the releasers and then malloc_trim can give back.
    if (luart::LuaRuntime* rt = luart::LuaRuntime::Current(); rt && rt->state()) lua_gc(rt->state(), LUA_GCCOLLECT, 0);
    for (const auto& release : releasers_) release();
    malloc_trim(0);
}

namespace {

// Reads `fd` line by line until its end (or until `stop`), calling onLine for each line (without
// the break), then closes it and fulfils `done`.
void ReadLines(int fd, const std::function<void(std::string)>& onLine, std::promise<void> done,
               const std::atomic<bool>& stop) {
    std::string pending;
    char buffer[4096];
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms limit bounds how long a raised `stop` goes unnoticed while the stream is
        // silent but still open.
        const int ready = poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        // One read may hold several lines or only part of one; an unfinished tail stays in
        // `pending` for the next read. "main\r\n" gives "main" and leaves nothing.
        for (std::size_t at; (at = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            onLine(std::move(line));
            pending.erase(0, at + 1);
        }
    }
    // Text after the last line break still counts as a line.
    if (!pending.empty()) onLine(std::move(pending));
    close(fd);
    done.set_value();
}

// Waits up to `wait` for `pid` to exit; true when it did (and was reaped).
bool WaitExit(pid_t pid, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // A waitpid error other than EINTR also counts as exited, since further waiting could not
        // reap anything.
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::string CsUtil::GetBranch() { return GetBranch("git", kWait); }

std::string CsUtil::GetBranch(const std::string& tool, std::chrono::milliseconds wait) {
    std::string branch;
    std::string errors;
    std::mutex mutex;  // the readers write branch and errors from their threads
    // -1 marks an end that was never opened, so the failure path closes only real descriptors.
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        Log::Error("CsUtil.GetBranch: no pipe: {}", std::strerror(errno));
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0) close(fd);
        return branch;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates lose close-on-exec, so the tool keeps just its standard streams and not the
    // original pipe ends.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string a0 = tool, a1 = "rev-parse", a2 = "--abbrev-ref", a3 = "HEAD";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the readers would never see the end of the streams.
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        Log::Error("CsUtil.GetBranch: cannot start {}: {}", tool, std::strerror(spawned));
        return branch;
    }

    std::atomic<bool> stop = false;
    std::promise<void> outDone, errDone;
    std::future<void> outEnd = outDone.get_future(), errEnd = errDone.get_future();
    std::thread outReader(ReadLines, out[0], [&](std::string line) {
        std::lock_guard lock(mutex);
        branch = std::move(line);
    }, std::move(outDone), std::cref(stop));
    std::thread errReader(ReadLines, err[0], [&](std::string line) {
        std::lock_guard lock(mutex);
        errors += line + "\n";
    }, std::move(errDone), std::cref(stop));

    const bool exited = WaitExit(pid, wait);
    // Each wait has its own limit: with 300000 ms, exit, output and errors may together take
    // 900000 ms.
    const bool ended = exited && outEnd.wait_for(wait) == std::future_status::ready &&
                       errEnd.wait_for(wait) == std::future_status::ready;
    if (!ended) {
        Log::Error("CsUtil.GetBranch: {} did not end within {} ms", tool, wait.count());
        if (!exited) {
            kill(pid, SIGKILL);  // bounded: the tool goes, and is reaped
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        stop = true;  // the readers give up streams still held open (by the tool's children)
    }
    outReader.join();
    errReader.join();
    // After the joins no lock is needed. Error text takes precedence over a branch name, even
    // after a timeout.
    if (!errors.empty()) {
        Log::Error("{}", errors);
        return kNoBranch;
    }
    return ended ? branch : std::string();
}

}  // namespace qor
