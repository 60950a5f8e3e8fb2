// The platform's kinds of error: what file, argument and I/O failures are raised as.
// Callers catch PlatformError and read kind(); the binding layer turns it into a script error.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace qor::engine {

enum class ErrorKind {
    NotFound,         // a file or folder that must exist does not
    InvalidArgument,  // an argument the operation refuses
    AlreadyExists,    // a target that must not exist does
    IO,               // any other failure of the file system or a stream
};

const char* ErrorKindName(ErrorKind kind) noexcept;

// what() is the whole message; a NUL byte in it reads as "\0".
class PlatformError : public std::runtime_error {
public:
    PlatformError(ErrorKind kind, const std::string& message);
    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

// Maps an operating-system error code onto the platform's kinds.
ErrorKind KindOf(const std::error_code& ec) noexcept;

[[noreturn]] void ThrowError(ErrorKind kind, const std::string& message);
// Throws for a failed system call: "<what>: <path>: <system message>".
[[noreturn]] void ThrowSystemError(const std::error_code& ec, const std::string& what, const std::string& path);

}  // namespace qor::engine
