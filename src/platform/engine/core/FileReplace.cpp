/*
 * Writes new content to a temporary file and renames it over the target as the last step, so the
 * target is untouched until everything before has succeeded. ReplaceFileText is ReplaceFileWith
 * with a write loop as its fill. Every failure travels as an exception through one catch block,
 * which cleans up and rethrows.
 */
#include "platform/engine/core/FileReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/engine/core/Errors.h"

namespace qor::engine {

namespace {

// `fail` must throw; one that returns still ends the replacement.
[[noreturn]] void Report(const ReplaceFailure& fail, ReplaceStep step, int err, const std::string& tmp) {
    fail(step, err, tmp);
    ThrowSystemError(std::error_code(err, std::generic_category()), "cannot replace the file", tmp);
}

std::string TmpPath(const std::string& path, const ReplaceOptions& options) {
    return options.tmp.empty() ? path + ".tmp" : options.tmp;
}

}  // namespace

void ReplaceFileWith(const std::string& path, const std::function<void(int fd)>& fill, const ReplaceFailure& fail,
                     const ReplaceOptions& options) {
    const std::string tmp = TmpPath(path, options);
    int fd;
    do fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(options.mode));
    while (fd < 0 && errno == EINTR);
    // Outside the try block: no file was opened, so there is nothing to close or remove.
    if (fd < 0) Report(fail, ReplaceStep::Create, errno, tmp);
    try {
        // Closes and removes the temporary file and reports `step`, with errno as it was.
        auto abandon = [&](ReplaceStep step) {
            // Saved first, because close may overwrite errno.
            const int err = errno;
            if (fd >= 0) ::close(fd);
            fd = -1;
            Report(fail, step, err, tmp);
        };
        fill(fd);
        // EINVAL means the descriptor does not support syncing; the replacement goes on without
        // it.
        if (options.flush && ::fsync(fd) != 0 && errno != EINVAL) abandon(ReplaceStep::Flush);
        // fd is cleared before the close, so the catch block cannot close the same number again,
        // which another thread may have been given meanwhile.
        const int closing = fd;
        fd = -1;
        // On Linux the descriptor is gone even after EINTR, so that counts as closed and is not
        // retried.
        if (::close(closing) != 0 && errno != EINTR) abandon(ReplaceStep::Close);
        if (::rename(tmp.c_str(), path.c_str()) != 0) abandon(ReplaceStep::Rename);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
}

void ReplaceFileText(const std::string& path, std::string_view text, const ReplaceFailure& fail,
                     const ReplaceOptions& options) {
    ReplaceFileWith(
        path,
        [&](int fd) {
            // write may take fewer bytes than asked: of 10 bytes it may take 4, and the next turn
            // offers the other 6.
            while (!text.empty()) {
                const ssize_t n = ::write(fd, text.data(), text.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) Report(fail, ReplaceStep::Write, errno, TmpPath(path, options));
                text.remove_prefix(static_cast<std::size_t>(n));
            }
        },
        fail, options);
}

}  // namespace qor::engine
