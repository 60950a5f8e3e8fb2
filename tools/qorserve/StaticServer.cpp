// qorserve: the server (cpp-httplib's mount point does the file serving, ranges and the ".."
// refusal; this file adds Last-Modified and Accept-Ranges, the request log and the command line).
#include "qorserve/StaticServer.h"

#include <CLI/CLI.hpp>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace qor::qorserve {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "127.0.0.1";

// RFC 9110 date ("Sun, 06 Nov 1994 08:49:37 GMT"); the names are spelled out so the result
// does not depend on the locale.
std::string HttpDate(fs::file_time_type when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto sys = std::chrono::file_clock::to_sys(when);
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

}  // namespace

struct StaticServer::Impl {
    std::string root;      // folder served, as given
    std::ostream& log;     // request lines
    std::mutex logMutex;   // the worker threads share `log`
    httplib::Server server;
    int port = -1;         // -1: not bound yet

    Impl(std::string r, std::ostream& l) : root(std::move(r)), log(l) {}
};

StaticServer::StaticServer(std::string root, std::ostream& log)
    : impl_(std::make_unique<Impl>(std::move(root), log)) {
    Impl& self = *impl_;
    if (!self.server.set_mount_point("/", self.root)) {
        throw std::runtime_error("qorserve: not a folder: " + self.root);
    }
    // Runs after every request (GET and HEAD alike). The only handler is the mount point, so a
    // 200 or 206 means it served a file inside the folder; req.path is decoded.
    self.server.set_post_routing_handler([&self](const httplib::Request& req,
                                                 httplib::Response& res) {
        if (res.status != 200 && res.status != 206) return;
        fs::path file = fs::path(self.root) / fs::path(req.path).relative_path();
        std::error_code ec;
        if (fs::is_directory(file, ec)) file /= "index.html";
        const auto when = fs::last_write_time(file, ec);
        if (!ec) res.set_header("Last-Modified", HttpDate(when));
        res.set_header("Accept-Ranges", "bytes");  // the mount point honours Range already
    });
    self.server.set_logger([&self](const httplib::Request& req, const httplib::Response& res) {
        const std::lock_guard lock(self.logMutex);
        self.log << req.remote_addr << ' ' << req.method << ' ' << req.target << ' '
                 << res.status;
        if (req.has_header("Range")) self.log << " range " << req.get_header_value("Range");
        self.log << ' ' << res.body.size() << " bytes\n" << std::flush;
    });
}

StaticServer::~StaticServer() { Stop(); }

int StaticServer::Bind(int port) {
    const int bound = port == 0 ? impl_->server.bind_to_any_port(kHost)
                                : (impl_->server.bind_to_port(kHost, port) ? port : -1);
    if (bound < 0) {
        throw std::runtime_error("qorserve: cannot listen on " + std::string(kHost) + ":" +
                                 std::to_string(port));
    }
    impl_->port = bound;
    return bound;
}

void StaticServer::Run() { impl_->server.listen_after_bind(); }

void StaticServer::Stop() { impl_->server.stop(); }

std::string StaticServer::Url() const {
    return "http://" + std::string(kHost) + ":" + std::to_string(impl_->port) + "/";
}

std::optional<Options> ParseArgs(const std::vector<std::string>& args, std::ostream& out,
                                 std::ostream& err, int& exitCode) {
    Options options;
    CLI::App app{"Serves a folder over HTTP on 127.0.0.1 for local hot-update testing "
                 "(byte ranges, Last-Modified, Content-Length).",
                 "qorserve"};
    app.add_option("DIR", options.root, "folder to serve")->required()->check(CLI::ExistingDirectory);
    app.add_option("--port", options.port, "port to listen on (0: any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 pops from the back
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        exitCode = app.exit(e, out, err) == 0 ? kOk : kFailed;
        return std::nullopt;
    }
    exitCode = kOk;
    return options;
}

}  // namespace qor::qorserve
