// The nginx harness: serves a folder with byte ranges, logs the bytes it sent, moves off a taken
// port, and stops for good.
#include "support/Nginx.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support/TestSupport.h"

namespace qor::test {
namespace {

// status stays 0 when no response arrived.
struct Answer {
    long status = 0;
    std::string body;
    std::string contentRange;  // the Content-Range header's value, or empty
};

// One GET through libcurl; `range` as in "10-19", empty for the whole file.
Answer Get(const std::string& url, const std::string& range = {}) {
    Answer a;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. libcurl passes 1 as the element size, so n is the byte count;
    // returning any other number would abort the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* out) {
        static_cast<std::string*>(out)->append(p, n);
        return n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* p, size_t, size_t n, void* out) {
        // The header data has no terminating null, so it is copied before strncasecmp reads it.
        const std::string line(p, n);
        constexpr std::string_view kName = "content-range: ";
        // For "Content-Range: bytes 10-19/200000\r\n" the prefix is 15 characters and the last one
        // before the line end is at 32, so 32 + 1 - 15 = 18 characters are kept.
        if (line.size() > kName.size() && strncasecmp(line.c_str(), kName.data(), kName.size()) == 0)
            *static_cast<std::string*>(out) = line.substr(kName.size(), line.find_last_not_of("\r\n") + 1 - kName.size());
        return n;
    });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a.contentRange);
    // A 404 or 416 is still CURLE_OK here, since only a failed transfer counts as an error. EXPECT
    // rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK) << url;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
    curl_easy_cleanup(curl);
    return a;
}

// Letters step by 7 and shift by one more after each 251 bytes: index 0 is 'a', 1 is 'h', 251 is
// 'q'. Within such a block an offset wrong by 1 to 25 changes the letter, so a misplaced range
// shows.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

TEST(NginxServer, ServesWholeFilesAndRangesAndLogsTheBytesSent) {
    TempDir root;
    const std::string content = Pattern(200'000);
    WriteFile(root / "sub/file.bin", content);
    NginxServer nginx(root.path());
    if (!nginx.available()) GTEST_SKIP() << nginx.reason();

    struct Case {
        std::string path, range;
        long status;
        std::string body, contentRange;
    };
    // The last byte is at 199999, so "199990-" yields ten bytes and "200000-" starts just past the
    // end. The second path's leading slash checks that url() drops it.
    const Case cases[] = {
        {"sub/file.bin", "", 200, content, ""},
        {"/sub/file.bin", "10-19", 206, content.substr(10, 10), "bytes 10-19/200000"},
        {"sub/file.bin", "199990-", 206, content.substr(199990), "bytes 199990-199999/200000"},
        {"sub/file.bin", "200000-", 416, "", "bytes */200000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.range);
        const Answer a = Get(nginx.url(c.path), c.range);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.contentRange, c.contentRange);
        if (c.status != 416) {  // a 416's body is nginx's error page
            EXPECT_EQ(a.body, c.body);
        }
    }
    EXPECT_EQ(Get(nginx.url("missing.bin")).status, 404);

    // nginx logs a request once it has sent the answer, which can be just after the client has
    // read it: wait (bounded) for the fifth line.
    auto logged = nginx.requests();
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         logged.size() < 5 && std::chrono::steady_clock::now() < deadline; logged = nginx.requests())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // ASSERT, because the checks below index up to logged[4]. The requests ran one after another,
    // so the log follows the order of the cases, with the 404 last.
    ASSERT_EQ(logged.size(), 5u);
    EXPECT_EQ(logged[0].status, 200);
    EXPECT_EQ(logged[0].bodyBytes, 200'000);
    EXPECT_EQ(logged[0].method, "GET");
    EXPECT_EQ(logged[0].uri, "/sub/file.bin");
    EXPECT_EQ(logged[1].status, 206);
    // Only body bytes count, not headers: 10 to 19 inclusive is 10.
    EXPECT_EQ(logged[1].bodyBytes, 10);
    EXPECT_EQ(logged[4].status, 404);
}

TEST(NginxServer, StopEndsTheProcessAndItsFolderGoesWithIt) {
    TempDir root;
    WriteFile(root / "a.txt", "hello");
    std::string folder;
    pid_t pid = -1;
    {
        NginxServer nginx(root.path());
        if (!nginx.available()) GTEST_SKIP() << nginx.reason();
        folder = nginx.folder();
        // Taken before Stop, which resets pid() to -1; as an argument to kill, -1 would mean a
        // broadcast.
        pid = nginx.pid();
        const std::string url = nginx.url("a.txt");
        EXPECT_EQ(Get(url).body, "hello");
        nginx.Stop();
        EXPECT_FALSE(nginx.available());
        // Signal 0 only asks whether the process exists, and an unreaped one still would. errno is
        // saved before the checks can change it.
        const int rc = ::kill(pid, 0), err = errno;
        EXPECT_EQ(rc, -1);  // reaped: no such process any more
        EXPECT_EQ(err, ESRCH);
        nginx.Stop();  // a second stop does nothing
    }
    // The destructor removes the folder at the end of the block; Stop leaves it in place.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(NginxServer, MovesToAnotherPortWhenItsPortIsTaken) {
    TempDir root;
    WriteFile(root / "a.txt", "hello");
    // A socket of ours listens on the port nginx is told to try first.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The port stays 0, so bind picks a free one and getsockname reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int taken = ntohs(addr.sin_port);

    // fd stays open until the constructor returns, so the first attempt ends as PortTaken and the
    // next takes a free port. A connect to the taken port would succeed through our own socket,
    // which is why StartOn also wants nginx's pid file.
    NginxServer nginx(root.path(), {.firstPort = taken});
    ::close(fd);
    // Skips only when the program is missing; an installed nginx that fails to start must fail the
    // test.
    if (!nginx.available() && !std::filesystem::exists("/usr/sbin/nginx")) GTEST_SKIP() << nginx.reason();
    ASSERT_TRUE(nginx.available()) << nginx.reason();
    EXPECT_NE(nginx.port(), taken);
    EXPECT_EQ(Get(nginx.url("a.txt")).body, "hello");
}

TEST(NginxServer, IsUnavailableWithAReasonWhenTheProgramIsMissing) {
    TempDir root;
    NginxServer nginx(root.path(), {.binary = root / "no-nginx"});
    EXPECT_FALSE(nginx.available());
    EXPECT_NE(nginx.reason().find(root / "no-nginx"), std::string::npos) << nginx.reason();
    // The program is checked before the temporary folder is made, so there is none.
    EXPECT_EQ(nginx.folder(), "");
}

}  // namespace
}  // namespace qor::test
