// POSIX file descriptors for the helpers in src/util: an owning handle and open/read/write
// calls that raise engine::PlatformError from errno, naming the operation and the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qor::util_private {

class UniqueFd {
public:
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const noexcept { return fd_; }
    // Closes now so that a failed close (deferred write error) is reported; throws on failure.
    void Close(const char* what, const std::string& path);

private:
    int fd_;  // -1: closed
};

// open(2) with mode 0666 (less the umask) when O_CREAT is among the flags.
UniqueFd OpenOrThrow(const std::string& path, int flags, const char* what);

// Reads up to buf.size() bytes, retrying on EINTR; 0 at end of file.
std::size_t ReadSome(const UniqueFd& fd, std::span<std::uint8_t> buf, const char* what, const std::string& path);

// Writes every byte, retrying on EINTR and short writes.
void WriteAll(const UniqueFd& fd, std::span<const std::uint8_t> bytes, const char* what, const std::string& path);

[[noreturn]] void ThrowErrno(int err, const char* what, const std::string& path);

// The device's answer to a deletion, for tests that stand in for a failing disk: DirDelete and
// FileDelete ask it with their name and the path before deleting; a non-zero errno makes the
// deletion fail with it. Set it while nothing else deletes; empty: every deletion goes ahead.
using DeleteFault = std::function<int(std::string_view op, const std::string& path)>;
void SetDeleteFault(DeleteFault fault);

}  // namespace qor::util_private
