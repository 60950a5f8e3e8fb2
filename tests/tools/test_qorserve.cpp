// qorserve: the static server started in-process on a free port, fetched with httplib::Client.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qorserve/StaticServer.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using qorserve::StaticServer;

// A server on a free port over `<tmp>/www`, with `<tmp>/secret.txt` just outside it.
class QorserveTest : public ::testing::Test {
protected:
    // The files exist before the server is built, and Bind runs on the test's thread so that port_
    // is set before a test reads it. Bind(0) asks for a free port and returns the one chosen. The
    // port accepts connections as soon as Bind returns, so a request sent before the new thread
    // reaches Run waits instead of being refused.
    void SetUp() override {
        WriteFile(tmp_ / "www/data.bin", kData);
        WriteFile(tmp_ / "www/sub/index.html", "<p>sub</p>");
        WriteFile(tmp_ / "secret.txt", "do not serve");
        server_ = std::make_unique<StaticServer>(tmp_ / "www", log_);
        port_ = server_->Bind(0);
        thread_ = std::thread([this] { server_->Run(); });
    }
    void TearDown() override { StopServer(); }
    // Run blocks its thread until Stop, so Stop has to come before the join. LogsOneLinePerRequest
    // calls this itself and TearDown calls it again; the joinable check lets the second call pass,
    // since joining a finished std::thread twice throws.
    void StopServer() {
        server_->Stop();
        if (thread_.joinable()) thread_.join();
    }

    // Twenty bytes in which each character gives its own offset: '0' to '9' sit at 0 to 9 and 'a'
    // to 'j' at 10 to 19. The expected lengths and ranges below depend on this, for example 'f' at
    // offset 15.
    static constexpr const char* kData = "0123456789abcdefghij";
    // Members are destroyed in reverse order, so server_ goes before the log it writes to and the
    // folder it serves. Keep tmp_ and log_ above server_.
    TempDir tmp_;
    std::ostringstream log_;  // read only after StopServer
    std::unique_ptr<StaticServer> server_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(QorserveTest, ServesWholeFilesAndByteRangesWithLengthAndModificationTime) {
    httplib::Client client("127.0.0.1", port_);
    EXPECT_EQ(server_->Url(), "http://127.0.0.1:" + std::to_string(port_) + "/");

    auto whole = client.Get("/data.bin");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, kData);
    EXPECT_EQ(whole->get_header_value("Content-Length"), "20");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    // Kept to compare with the range and HEAD answers, which must report the same time for the
    // same file.
    const std::string modified = whole->get_header_value("Last-Modified");
    // Only the shape is checked, because the file is new in each run. An HTTP date has a fixed
    // width: weekday, day, month, year, time and " GMT" with their separators come to 29
    // characters.
    EXPECT_TRUE(modified.ends_with(" GMT") && modified.size() == 29) << modified;
    EXPECT_EQ(whole->get_header_value("Content-Type"), "application/octet-stream");

    struct Case {
        const char* range;
        const char* body;
        const char* contentRange;
    };
    // Both ends of a range are inclusive, so 0-1 is two bytes. An open end stops at the last byte,
    // 19, and "-3" counts from the end: 20 - 3 = 17, giving 17-19.
    const Case cases[] = {
        {"bytes=0-1", "01", "bytes 0-1/20"},       // the downloader's probe
        {"bytes=15-", "fghij", "bytes 15-19/20"},  // a resumed download
        {"bytes=-3", "hij", "bytes 17-19/20"},
    };
    for (const Case& c : cases) {
        auto res = client.Get("/data.bin", {{"Range", c.range}});
        ASSERT_TRUE(res) << c.range;
        EXPECT_EQ(res->status, 206) << c.range;
        EXPECT_EQ(res->body, c.body) << c.range;
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange) << c.range;
        // A partial answer gives the length of the part, here 2, 5 and 3, while the full 20
        // appears after the slash in Content-Range.
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
        EXPECT_EQ(res->get_header_value("Last-Modified"), modified) << c.range;
    }

    auto head = client.Head("/data.bin");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "20");
    EXPECT_EQ(head->get_header_value("Last-Modified"), modified);

    // A path ending in a slash is answered with the index.html of that folder.
    auto index = client.Get("/sub/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->body, "<p>sub</p>");
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html");
    EXPECT_FALSE(index->get_header_value("Last-Modified").empty());
}

// Large files go out in many reads; a range is checked against the file's length.
TEST_F(QorserveTest, StreamsLargeFilesAndAnswersRangesAgainstTheirLength) {
    // 3 MiB plus 17 is 3145745 bytes. The extra 17 keep the size off any power-of-two block, so
    // the last read is a short one.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The bytes vary with their position, so a block sent twice, skipped or taken from a wrong
    // offset shows up in the body comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    // SetUp has already started the server, so these files also show that it finds files added
    // while it runs.
    WriteFile(tmp_ / "www/big.bin", big);
    WriteFile(tmp_ / "www/empty.bin", "");
    const std::size_t n = big.size();
    const std::string len = std::to_string(n);
    httplib::Client client("127.0.0.1", port_);

    struct Case {
        std::string path, range;
        int status;
        std::size_t first, length;  // the bytes of big.bin expected
        std::string contentRange;
    };
    const Case cases[] = {
        {"/big.bin", "", 200, 0, n, ""},
        {"/big.bin", "bytes=1000001-2600000", 206, 1000001, 1600000,
         "bytes 1000001-2600000/" + len},
        {"/big.bin", "bytes=" + std::to_string(n - 5) + "-99999999", 206, n - 5, 5,
         "bytes " + std::to_string(n - 5) + "-" + std::to_string(n - 1) + "/" + len},
        {"/big.bin", "bytes=-99999999", 206, 0, n, "bytes 0-" + std::to_string(n - 1) + "/" + len},
        {"/big.bin", "bytes=0-1,5-6", 200, 0, n, ""},  // several ranges: the whole file
        {"/big.bin", "bytes=" + len + "-", 416, 0, 0, "bytes */" + len},
        {"/big.bin", "bytes=-0", 416, 0, 0, "bytes */" + len},
        {"/empty.bin", "", 200, 0, 0, ""},
        {"/empty.bin", "bytes=0-", 416, 0, 0, "bytes */0"},
    };
    for (const Case& c : cases) {
        const std::string what = c.path + " " + c.range;
        httplib::Headers headers;
        // An empty range in the table means that no Range header is sent at all.
        if (!c.range.empty()) headers.emplace("Range", c.range);
        auto res = client.Get(c.path, headers);
        ASSERT_TRUE(res) << what;
        EXPECT_EQ(res->status, c.status) << what;
        // EXPECT_EQ would print both bodies on a mismatch, which here can be megabytes. For the
        // 416 cases length is 0, so the body must be empty.
        EXPECT_TRUE(res->body == std::string_view(big).substr(c.first, c.length)) << what;
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.length)) << what;
        // get_header_value returns an empty string for an absent header, so the "" entries check
        // that a 200 answer carries no Content-Range.
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange) << what;

        // HEAD must repeat the status and headers of the GET, including 206 and 416, with
        // Content-Length still counting the bytes that GET would send.
        auto head = client.Head(c.path, headers);
        ASSERT_TRUE(head) << what;
        EXPECT_EQ(head->status, c.status) << what;
        EXPECT_EQ(head->body, "") << what;
        EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(c.length)) << what;
        EXPECT_EQ(head->get_header_value("Content-Range"), c.contentRange) << what;
    }
}

TEST_F(QorserveTest, RefusesMissingFilesAndPathsOutsideTheFolder) {
    httplib::Client client("127.0.0.1", port_);
    auto missing = client.Get("/nothing.bin");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    // secret.txt does exist one level above www, so a 404 here means the path was refused and not
    // that the file is absent. The encoded forms matter because %2e is a dot and %2f a slash once
    // decoded: a check made on the raw text alone would miss them.
    for (const char* path : {"/../secret.txt", "/sub/../../secret.txt", "/%2e%2e/secret.txt",
                             "/sub/%2E%2E/%2e%2e/secret.txt", "/..%2fsecret.txt"}) {
        auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_TRUE(res->status == 400 || res->status == 404) << path << ": " << res->status;
        EXPECT_EQ(res->body.find("do not serve"), std::string::npos) << path;
    }
}

TEST_F(QorserveTest, LogsOneLinePerRequest) {
    httplib::Client client("127.0.0.1", port_);
    ASSERT_TRUE(client.Get("/data.bin", {{"Range", "bytes=0-1"}}));
    ASSERT_TRUE(client.Get("/nothing.bin"));
    ASSERT_TRUE(client.Head("/data.bin"));
    StopServer();  // joins the server thread, so the log is complete
    const std::string log = log_.str();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    // The byte count is that of the body sent: 2 for the range, and 0 for the HEAD below although
    // its Content-Length is 20.
    EXPECT_NE(log.find("GET /data.bin 206 range bytes=0-1 2 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("HEAD /data.bin 200 0 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /nothing.bin 404"), std::string::npos) << log;
}

// Whether something accepts connections on 127.0.0.1:`port`.
bool Listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The kernel completes the handshake for a listening socket before the program accepts it, so
    // this succeeds for a server that is bound but not running.
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return connected;
}

// The port is released by Stop or the destructor even when Run never started, and a Stop that
// comes before Run makes Run return at once.
TEST(Qorserve, ReleasesThePortWhetherOrNotItRan) {
    TempDir tmp;
    std::ostringstream log;
    int port = 0;
    {
        StaticServer unused(tmp.path(), log);
        port = unused.Bind(0);
        // Shows that Bind alone opens the port; without this the EXPECT_FALSE after the block
        // could pass for a port that was never open.
        ASSERT_TRUE(Listening(port));
    }
    EXPECT_FALSE(Listening(port));

    StaticServer server(tmp.path(), log);
    port = server.Bind(0);
    server.Stop();
    // Runs on the test's own thread, so the test would hang here if the earlier Stop were
    // forgotten.
    server.Run();
    EXPECT_FALSE(Listening(port));
}

// A port another program listens on is refused with a message naming it, and the first server
// keeps answering alone; once the port is free again a server binds it at once.
TEST(Qorserve, RefusesAPortInUse) {
    TempDir tmp;
    WriteFile(tmp / "first/name.txt", "first");
    WriteFile(tmp / "second/name.txt", "second");
    std::ostringstream log;
    auto first = std::make_unique<StaticServer>(tmp / "first", log);
    const int port = first->Bind(0);
    std::thread running([&] { first->Run(); });

    StaticServer second(tmp / "second", log);
    try {
        second.Bind(port);
        // Records the failure without leaving the test, so that the running thread is still joined
        // below. Destroying a std::thread that is still joinable ends the whole process.
        ADD_FAILURE() << "a second server bound port " << port;
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("port " + std::to_string(port) + " is in use"), std::string::npos) << what;
        EXPECT_NE(what.find("another program"), std::string::npos) << what;
        EXPECT_NE(what.find("--port"), std::string::npos) << what;
    }
    // A shared port would hand some of these connections to the second server, which never runs.
    httplib::Client client("127.0.0.1", port);
    // Two seconds, so a connection that lands on a server that never answers fails the request
    // soon.
    client.set_read_timeout(2, 0);
    for (int i = 0; i < 4; ++i) {
        auto res = client.Get("/name.txt");
        EXPECT_TRUE(res && res->body == "first") << "request " << i;
    }
    // The order matters: Stop ends Run, join waits until the thread has left the object, and only
    // then may it be destroyed.
    first->Stop();
    running.join();
    first.reset();

    // The second server is still alive here, so this also shows that its failed Bind keeps no hold
    // on the port.
    StaticServer third(tmp / "second", log);
    EXPECT_EQ(third.Bind(port), port);
}

TEST(Qorserve, ParsesTheCommandLine) {
    TempDir tmp;
    std::ostringstream out, err;
    // Starts at a value that is not expected from any call, so the first check fails if ParseArgs
    // leaves it unset.
    int code = -1;

    auto options = qorserve::ParseArgs({tmp.path(), "--port", "0"}, out, err, code);
    ASSERT_TRUE(options);
    EXPECT_EQ(code, qorserve::kOk);
    EXPECT_EQ(options->root, tmp.path());
    EXPECT_EQ(options->port, 0);
    EXPECT_EQ(qorserve::ParseArgs({tmp.path()}, out, err, code)->port, 8000);

    // No options together with kOk tells help apart from an error, which returns no options with
    // kFailed.
    EXPECT_FALSE(qorserve::ParseArgs({"--help"}, out, err, code));
    EXPECT_EQ(code, qorserve::kOk);
    EXPECT_NE(out.str().find("--port"), std::string::npos) << out.str();

    // In order: no folder, a folder that does not exist, a port above 65535, and a port that is
    // not a number.
    const std::vector<std::vector<std::string>> bad = {
        {}, {tmp / "missing"}, {tmp.path(), "--port", "70000"}, {tmp.path(), "--port", "x"}};
    for (const auto& args : bad) {
        EXPECT_FALSE(qorserve::ParseArgs(args, out, err, code));
        EXPECT_EQ(code, qorserve::kFailed);
    }
}

}  // namespace
}  // namespace qor::test
