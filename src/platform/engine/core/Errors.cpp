/*
 * Turns failures into PlatformError, the one exception type thrown here. A system error code is
 * first sorted into a kind by KindOf, and the message is built from the operation, the path and
 * the system's own text.
 */
#include "platform/engine/core/Errors.h"

#include "platform/engine/core/PathText.h"

namespace qor::engine {

const char* ErrorKindName(ErrorKind kind) noexcept {
    switch (kind) {
        case ErrorKind::NotFound: return "not found";
        case ErrorKind::InvalidArgument: return "invalid argument";
        case ErrorKind::AlreadyExists: return "already exists";
        case ErrorKind::IO: return "I/O error";
    }
    // Reached only by a value outside the enumeration.
    return "error";
}

PlatformError::PlatformError(ErrorKind kind, const std::string& message)
    : std::runtime_error(WithNulShown(message)), kind_(kind) {}

ErrorKind KindOf(const std::error_code& ec) noexcept {
    // Opening "a.txt/b" where a.txt is a plain file gives not_a_directory: nothing exists at that
    // path either.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return ErrorKind::NotFound;
    if (ec == std::errc::file_exists) return ErrorKind::AlreadyExists;
    if (ec == std::errc::invalid_argument) return ErrorKind::InvalidArgument;
    return ErrorKind::IO;
}

void ThrowError(ErrorKind kind, const std::string& message) { throw PlatformError(kind, message); }

void ThrowSystemError(const std::error_code& ec, const std::string& what, const std::string& path) {
    throw PlatformError(KindOf(ec), what + ": " + path + ": " + ec.message());
}

}  // namespace qor::engine
