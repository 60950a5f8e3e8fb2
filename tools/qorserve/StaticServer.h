// qorserve: a static file server for local hot-update testing. It serves one folder over plain
// HTTP on 127.0.0.1 only: GET and HEAD, streamed from the file in chunks (memory per request does
// not grow with the file), a single byte range (206 with Content-Range; 416 with
// "Content-Range: bytes */LEN" when it starts past the end; several ranges get the whole file),
// Content-Length, Last-Modified (the file's modification time) and a MIME type by extension.
// Request paths with a ".." segment are refused (400); symbolic links inside the folder are
// followed wherever they lead. One log line per request goes to the given stream.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qor::qorserve {

constexpr int kOk = 0;
constexpr int kFailed = 1;  // bad arguments, or the port could not be bound

class StaticServer {
public:
    // `root` must be an existing folder; `log` must outlive the server and receives the request
    // lines from the server's worker threads (writes are serialised here).
    StaticServer(std::string root, std::ostream& log);
    ~StaticServer();
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;

    // Binds 127.0.0.1:`port` (0: any free port) and returns the bound port; throws
    // std::runtime_error saying why when the port cannot be bound. A port that another program
    // (or another server) listens on is refused: the port is never shared. Connections are
    // queued from here on.
    int Bind(int port);
    // Serves until Stop(); call after Bind, from any thread. Returns at once after a Stop.
    void Run();
    // Makes Run return (or a later Run return at once) and releases the port; safe from another
    // thread. The destructor stops; join the thread in Run before destroying.
    void Stop();
    // "http://127.0.0.1:<port>/" once bound.
    std::string Url() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Parsed command line.
struct Options {
    std::string root;  // folder served
    int port = 8000;   // 0: any free port
};

// Parses "DIR [--port N]"; on --help or an error writes the text and returns no options and
// sets `exitCode` (kOk for --help).
std::optional<Options> ParseArgs(const std::vector<std::string>& args, std::ostream& out,
                                 std::ostream& err, int& exitCode);

}  // namespace qor::qorserve
