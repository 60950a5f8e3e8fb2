// qorserve: the server. Files are streamed from an open descriptor in chunks through a content
// provider, so a request costs one chunk of memory whatever the file's size; byte ranges, the
// path checks, the headers, the request log and the command line are done here.
#include "qorserve/StaticServer.h"

#include <CLI/CLI.hpp>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace qor::qorserve {
namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr std::size_t kChunk = 256 * 1024;  // bytes read from the file per provider call

// Bytes of the response being written on this worker thread that came from its file; the
// provider adds to it, the logger reads and clears it (both run on the thread that serves the
// request, the logger after the content is written or the connection failed).
thread_local std::uint64_t tSentFromFile = 0;

// RFC 9110 date ("Sun, 06 Nov 1994 08:49:37 GMT"); the names are spelled out so the result
// does not depend on the locale.
std::string HttpDate(std::time_t t) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

// The MIME type for a file name's extension (letter case ignored); application/octet-stream
// for the rest.
const char* MimeType(std::string_view name) {
    static constexpr std::pair<std::string_view, const char*> kTypes[] = {
        {"html", "text/html"},        {"htm", "text/html"},         {"css", "text/css"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"},   {"txt", "text/plain"},
        {"csv", "text/csv"},          {"json", "application/json"}, {"xml", "application/xml"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"webp", "image/webp"},       {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},      {"mp3", "audio/mp3"},         {"wav", "audio/wave"},
        {"mp4", "video/mp4"},         {"ttf", "font/ttf"},          {"otf", "font/otf"},
        {"wasm", "application/wasm"}, {"zip", "application/zip"},   {"gz", "application/gzip"},
        {"pdf", "application/pdf"},
    };
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : kTypes) {
        if (ext == known) return type;
    }
    return "application/octet-stream";
}

// The file path a decoded request path names under `root`, or "" when it is refused: not
// starting with '/', holding a NUL byte, or with a ".." segment (it could leave the folder).
// Symbolic links inside the folder are followed wherever they lead.
std::string Locate(const std::string& root, std::string_view urlPath) {
    if (urlPath.empty() || urlPath.front() != '/' ||
        urlPath.find('\0') != std::string_view::npos) {
        return {};
    }
    std::string file = root;
    std::size_t start = 1;
    while (start <= urlPath.size()) {
        std::size_t end = urlPath.find('/', start);
        if (end == std::string_view::npos) end = urlPath.size();
        const std::string_view segment = urlPath.substr(start, end - start);
        if (segment == "..") return {};
        if (!segment.empty() && segment != ".") {
            file += '/';
            file += segment;
        }
        start = end + 1;
    }
    return file;
}

// A regular file opened for one response; shared by the response's content provider, so the
// descriptor is closed when httplib drops the response.
struct ServedFile {
    int fd = -1;               // -1: not open
    std::uint64_t size = 0;    // bytes, at opening
    std::time_t modified = 0;  // modification time, seconds since the epoch
    std::string name;          // path opened (after a folder's "index.html" was added)
    std::vector<char> buffer;  // one chunk; allocated by the first read

    ServedFile() = default;
    ServedFile(const ServedFile&) = delete;
    ServedFile& operator=(const ServedFile&) = delete;
    ~ServedFile() {
        if (fd >= 0) close(fd);
    }

    // Writes up to one chunk from `offset` (at most `length` bytes) to `sink`; false when the
    // file cannot be read there (it shrank) or the connection failed.
    bool Send(std::uint64_t offset, std::size_t length, httplib::DataSink& sink) {
        if (buffer.empty()) {
            buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size)));
        }
        const std::size_t want = std::min(length, buffer.size());
        ssize_t got;
        do {
            got = pread(fd, buffer.data(), want, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        if (got <= 0 || !sink.write(buffer.data(), static_cast<std::size_t>(got))) return false;
        tSentFromFile += static_cast<std::uint64_t>(got);
        return true;
    }
};

// Opens `path` (a folder: its "index.html") as a regular file into `file`; 0, or the status to
// answer (403 when access is denied, 404 otherwise). O_NONBLOCK keeps a FIFO from blocking the
// open; it is refused by the regular-file check anyway.
int Open(std::string path, ServedFile& file) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (file.fd < 0) return errno == EACCES || errno == EPERM ? 403 : 404;
        struct stat st {};
        if (fstat(file.fd, &st) != 0) return 404;
        if (S_ISREG(st.st_mode)) {
            file.size = static_cast<std::uint64_t>(st.st_size);
            file.modified = st.st_mtim.tv_sec;
            file.name = std::move(path);
            return 0;
        }
        close(file.fd);
        file.fd = -1;
        if (!S_ISDIR(st.st_mode)) return 404;
        path += "/index.html";
    }
    return 404;  // "index.html" is itself a folder
}

// The part of a file of `size` bytes that a request's parsed Range asks for.
struct Part {
    enum Kind { Whole, Range, Unsatisfiable } kind = Whole;
    std::uint64_t first = 0;   // offset of the first byte (Range only)
    std::uint64_t length = 0;  // bytes (Range only)
};

// httplib has parsed the header already (-1: a position left out) and answered 416 to one it
// cannot parse. Several ranges are answered with the whole file, which HTTP allows.
Part ChoosePart(const httplib::Ranges& ranges, std::uint64_t size) {
    if (ranges.size() != 1) return {};
    const auto [first, last] = ranges.front();
    if (first < 0 && last < 0) return {};  // "bytes=-": no range at all
    if (first < 0) {                       // the last `last` bytes
        const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(last), size);
        if (n == 0) return {Part::Unsatisfiable};
        return {Part::Range, size - n, n};
    }
    const auto from = static_cast<std::uint64_t>(first);
    if (from >= size) return {Part::Unsatisfiable};
    const std::uint64_t to =
        last < 0 ? size - 1 : std::min<std::uint64_t>(static_cast<std::uint64_t>(last), size - 1);
    return {Part::Range, from, to - from + 1};
}

// httplib's server with a way to close the listening socket whether or not it is listening:
// its own stop() does nothing before listen_after_bind() has started, so a server that was
// bound but never run kept its port, and a stop that came before the run was lost.
class Listener : public httplib::Server {
public:
    // Makes a running (or later) listen_after_bind() return and releases the port. The accept
    // loop ends once it sees the invalid socket; shutdown wakes it from its wait.
    void CloseSocket() {
        const auto sock = svr_sock_.exchange(INVALID_SOCKET);
        if (sock == INVALID_SOCKET) return;
        shutdown(sock, SHUT_RDWR);
        close(sock);
    }
};

// The listening socket's options. httplib's default adds SO_REUSEPORT, which lets any number of
// sockets listen on one port, with the kernel spreading connections among them; SO_REUSEADDR
// alone still allows a quick restart over connections left in TIME_WAIT but refuses a port that
// something listens on.
void ListenerOptions(socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Why 127.0.0.1:`port` cannot be bound, found by binding a socket of the listener's options
// there (httplib's bind reports only that it failed).
std::string BindFailure(int port) {
    const std::string where = std::string(kHost) + ":" + std::to_string(port);
    int error = 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
    } else {
        ListenerOptions(fd);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, kHost, &addr.sin_addr);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) error = errno;
        close(fd);
    }
    switch (error) {
        case EADDRINUSE:
            return "port " + std::to_string(port) + " is in use: another program listens on " + where +
                   "; stop it or choose another port with --port N (--port 0 takes any free port)";
        case EACCES:
            return "cannot listen on " + where + ": ports below 1024 need privileges; choose another port "
                   "with --port N (--port 0 takes any free port)";
        case 0:
            return "cannot listen on " + where + " (it was busy a moment ago); try again or choose another "
                   "port with --port N";
        default:
            return "cannot listen on " + where + ": " + std::strerror(error);
    }
}

}  // namespace

struct StaticServer::Impl {
    std::string root;      // folder served, as given
    std::ostream& log;     // request lines
    std::mutex logMutex;   // the worker threads share `log`
    Listener server;
    int port = -1;         // -1: not bound yet

    Impl(std::string r, std::ostream& l) : root(std::move(r)), log(l) {}

    // Answers a GET or HEAD (httplib sends no body for HEAD).
    void Serve(const httplib::Request& req, httplib::Response& res) const {
        // httplib would apply the parsed ranges to the content provider without checking them
        // against its length (a range past the end would be announced as asked and read beyond
        // the file), so the range is answered here and httplib is shown none. `req` is
        // httplib's own non-const object, handed to handlers as const.
        httplib::Ranges ranges;
        ranges.swap(const_cast<httplib::Request&>(req).ranges);

        const std::string path = Locate(root, req.path);
        if (path.empty()) {
            res.status = 400;
            return;
        }
        auto file = std::make_shared<ServedFile>();
        if (const int status = Open(path, *file); status != 0) {
            res.status = status;
            return;
        }
        res.set_header("Accept-Ranges", "bytes");
        res.set_header("Last-Modified", HttpDate(file->modified));
        const char* type = MimeType(file->name);
        const Part part = ChoosePart(ranges, file->size);
        if (part.kind == Part::Unsatisfiable) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(file->size));
            return;
        }
        std::uint64_t first = 0;
        std::uint64_t length = file->size;
        res.status = 200;
        if (part.kind == Part::Range) {
            first = part.first;
            length = part.length;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(first + length - 1) + "/" +
                                                std::to_string(file->size));
        }
        if (length == 0) {  // an empty file: httplib takes no provider of length 0
            res.set_header("Content-Type", type);
            return;
        }
        res.set_content_provider(
            static_cast<std::size_t>(length), type,
            [file, first](std::size_t offset, std::size_t size, httplib::DataSink& sink) {
                return file->Send(first + offset, size, sink);
            });
    }
};

StaticServer::StaticServer(std::string root, std::ostream& log)
    : impl_(std::make_unique<Impl>(std::move(root), log)) {
    Impl& self = *impl_;
    std::error_code ec;
    if (!std::filesystem::is_directory(self.root, ec)) {
        throw std::runtime_error("not a folder: " + self.root + "; give an existing folder to serve");
    }
    self.server.set_socket_options(ListenerOptions);
    self.server.Get(".*", [&self](const httplib::Request& req, httplib::Response& res) {
        self.Serve(req, res);
    });
    // Runs once per response, on the thread that wrote it, after the content was written.
    self.server.set_logger([&self](const httplib::Request& req, const httplib::Response& res) {
        const std::uint64_t sent = tSentFromFile + (req.method == "HEAD" ? 0 : res.body.size());
        tSentFromFile = 0;
        const std::lock_guard lock(self.logMutex);
        self.log << req.remote_addr << ' ' << req.method << ' ' << req.target << ' '
                 << res.status;
        if (req.has_header("Range")) self.log << " range " << req.get_header_value("Range");
        self.log << ' ' << sent << " bytes\n" << std::flush;
    });
}

StaticServer::~StaticServer() { Stop(); }

int StaticServer::Bind(int port) {
    const int bound = port == 0 ? impl_->server.bind_to_any_port(kHost)
                                : (impl_->server.bind_to_port(kHost, port) ? port : -1);
    if (bound < 0) throw std::runtime_error(BindFailure(port));
    impl_->port = bound;
    return bound;
}

void StaticServer::Run() { impl_->server.listen_after_bind(); }

void StaticServer::Stop() { impl_->server.CloseSocket(); }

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
