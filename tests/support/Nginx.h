// nginx on 127.0.0.1 as a child process serving a folder as static files (byte ranges, ETag,
// keep-alive, sendfile): a real web server for the update's tests and benchmarks. Its
// configuration, logs, pid file and temporary folders live in a temporary folder of its own, so
// it needs no root and leaves nothing behind. Header-only: benchmarks use it without the test
// support library.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "support/Ports.h"

extern char** environ;

namespace qor::test {

struct NginxOptions {
    std::string binary = "/usr/sbin/nginx";
    int firstPort = 0;  // a port to try first (0: a free one); a taken one is given up for a free one
    std::chrono::milliseconds startLimit{15000};  // one start until nginx accepts a connection
    std::chrono::milliseconds stopLimit{10000};   // from SIGTERM until SIGKILL
};

class NginxServer {
public:
    // One line of the access log.
    struct Request {
        int status = 0;
        std::int64_t bodyBytes = 0;  // bytes of the body sent, a transfer cut short included
        std::string method;
        std::string uri;  // as requested, query included
    };

    // Starts nginx serving `root` and waits until it accepts connections; available() tells
    // whether it did, reason() why not.
    explicit NginxServer(std::string root, NginxOptions options = {})
        : root_(std::move(root)), options_(std::move(options)), owner_(::getpid()) {
        if (::access(options_.binary.c_str(), X_OK) != 0) {
            reason_ = options_.binary + " is missing (scripts/setup installs nginx-light)";
            return;
        }
        std::string tmpl = (std::filesystem::temp_directory_path() / "qornginx-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            reason_ = "cannot make a temporary folder: " + std::error_code(errno, std::generic_category()).message();
            return;
        }
        dir_ = tmpl;
        // A port another program takes between our probe and nginx's bind makes nginx end with
        // "Address already in use": try again on another.
        constexpr int kAttempts = 5;
        int port = options_.firstPort;
        for (int attempt = 0; attempt < kAttempts && pid_ <= 0; ++attempt) {
            if (port == 0) port = FreeLoopbackPort();
            if (port == 0) {
                reason_ = "no free port on 127.0.0.1";
                return;
            }
            if (StartOn(port) == Outcome::Failed) return;
            port = 0;
        }
        if (pid_ <= 0 && reason_.empty()) reason_ = "every port tried was taken";
    }

    ~NginxServer() {
        if (::getpid() != owner_) return;  // a forked child's copy owns neither nginx nor the folder
        Stop();
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool available() const { return pid_ > 0; }
    const std::string& reason() const { return reason_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "http://127.0.0.1:PORT/" followed by `path` (a leading "/" of it dropped).
    std::string url(std::string_view path = {}) const {
        if (path.starts_with('/')) path.remove_prefix(1);
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
    }
    // The server's own folder: nginx.conf, access.log, error.log, nginx.pid, temporary folders.
    const std::string& folder() const { return dir_; }
    std::string accessLogPath() const { return dir_ + "/access.log"; }

    // The requests logged so far, in order of completion (a request is logged when it ends,
    // also when its client went away).
    std::vector<Request> requests() const {
        std::vector<Request> out;
        std::ifstream in(accessLogPath());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Request r;
            if (!(fields >> r.status >> r.bodyBytes >> r.method >> r.uri)) continue;  // a line being written
            out.push_back(std::move(r));
        }
        return out;
    }

    // Ends nginx: SIGTERM, a bounded wait for it to exit, then SIGKILL. Idempotent.
    void Stop() {
        if (pid_ <= 0 || ::getpid() != owner_) return;
        ::kill(pid_, SIGTERM);
        if (!WaitExit(options_.stopLimit)) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

private:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { Started, PortTaken, Failed };

    // A path or root as a quoted nginx configuration value.
    static std::string Quoted(std::string_view text) {
        std::string q = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\') q += '\\';
            q += c;
        }
        return q + '"';
    }

    static std::string ReadFrom(const std::string& path, std::uintmax_t offset) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::uintmax_t SizeOf(const std::string& path) {
        std::error_code ec;
        const std::uintmax_t n = std::filesystem::file_size(path, ec);
        return ec ? 0 : n;
    }

    // One process, in the foreground: no worker runs under another user (a root parent's files
    // stay readable) and SIGTERM or SIGKILL of this one pid ends all of nginx.
    std::string Config(int port) const {
        const auto at = [this](std::string_view name) { return Quoted(dir_ + "/" + std::string(name)); };
        std::ostringstream c;
        c << "daemon off;\n"
          << "master_process off;\n"
          << "pid " << at("nginx.pid") << ";\n"
          << "error_log " << at("error.log") << " notice;\n"
          << "events { worker_connections 256; }\n"
          << "http {\n"
          << "  default_type application/octet-stream;\n"
          << "  sendfile on;\n"
          << "  tcp_nopush on;\n"
          << "  keepalive_timeout 65s;\n"
          << "  keepalive_requests 100000;\n"
          << "  client_body_temp_path " << at("client_body_temp") << ";\n"
          << "  proxy_temp_path " << at("proxy_temp") << ";\n"
          << "  fastcgi_temp_path " << at("fastcgi_temp") << ";\n"
          << "  uwsgi_temp_path " << at("uwsgi_temp") << ";\n"
          << "  scgi_temp_path " << at("scgi_temp") << ";\n"
          << "  log_format qor '$status $body_bytes_sent $request_method $request_uri';\n"
          << "  access_log " << at("access.log") << " qor;\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << port << ";\n"
          << "    server_name localhost;\n"
          << "    root " << Quoted(root_) << ";\n"
          << "    location / { }\n"
          << "  }\n"
          << "}\n";
        return c.str();
    }

    pid_t Spawn() const {
        const std::string conf = dir_ + "/nginx.conf", err = dir_ + "/error.log", prefix = dir_ + "/",
                          stderrLog = dir_ + "/stderr.log";
        std::vector<std::string> args{options_.binary, "-p", prefix, "-c", conf, "-e", err};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, stderrLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // no pipe of ours (ctest's) held open
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    // True once nginx has exited and been reaped within `limit`.
    bool WaitExit(std::chrono::milliseconds limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) return true;
            if (Clock::now() >= deadline) return false;
            ::poll(nullptr, 0, 5);
        }
    }

    // nginx has written its pid file, which it does once its listening socket is bound.
    bool PidFileWritten(pid_t pid) const {
        std::ifstream in(dir_ + "/nginx.pid");
        long written = 0;
        return static_cast<bool>(in >> written) && written == pid;
    }

    Outcome StartOn(int port) {
        const std::string conf = dir_ + "/nginx.conf", err = dir_ + "/error.log";
        {
            std::ofstream out(conf, std::ios::trunc);
            out << Config(port);
            if (!out.flush()) {
                reason_ = "cannot write " + conf;
                return Outcome::Failed;
            }
        }
        std::error_code ec;
        std::filesystem::remove(dir_ + "/nginx.pid", ec);
        const std::uintmax_t errFrom = SizeOf(err), stderrFrom = SizeOf(dir_ + "/stderr.log");
        const pid_t pid = Spawn();
        if (pid <= 0) {
            reason_ = "cannot start " + options_.binary;
            return Outcome::Failed;
        }
        const Clock::time_point deadline = Clock::now() + options_.startLimit;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                const std::string said = ReadFrom(err, errFrom) + ReadFrom(dir_ + "/stderr.log", stderrFrom);
                if (said.find("Address already in use") != std::string::npos) return Outcome::PortTaken;
                reason_ = "nginx ended at its start (status " + std::to_string(status) + "): " + said;
                return Outcome::Failed;
            }
            // The pid file proves the bind was nginx's own; the connect, that it listens.
            if (PidFileWritten(pid) && AcceptsOnLoopback(port)) {
                pid_ = pid;
                port_ = port;
                return Outcome::Started;
            }
            if (Clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                reason_ = "nginx did not accept connections on port " + std::to_string(port) + " in time: " +
                          ReadFrom(err, errFrom);
                return Outcome::Failed;
            }
            ::poll(nullptr, 0, 5);
        }
    }

    std::string root_;
    NginxOptions options_;
    pid_t owner_;        // the process that started nginx; only it stops nginx and removes the folder
    std::string dir_;    // the server's temporary folder; empty: none made
    pid_t pid_ = -1;     // nginx's pid; -1: not running
    int port_ = 0;       // the port it listens on; 0: none
    std::string reason_; // why it is not available
};

}  // namespace qor::test
