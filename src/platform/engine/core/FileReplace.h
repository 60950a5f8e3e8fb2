// A file replaced whole or not at all: written to a temporary sibling, then renamed over the
// target, so that a reader (or a restart after a failure) sees the old file or the new one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qor::engine {

// The step of a replacement that failed.
enum class ReplaceStep {
    Create,  // creating the temporary file
    Write,   // writing its bytes
    Flush,   // flushing it to the device
    Close,   // closing it
    Rename,  // renaming it over the target
};

// Raises the caller's error for a failed `step`, given the errno it left and the temporary
// file's path (the target is the caller's own). It must throw.
using ReplaceFailure = std::function<void(ReplaceStep step, int err, const std::string& tmp)>;

struct ReplaceOptions {
    std::string tmp;    // the temporary file; empty: the target's path + ".tmp"
    bool flush = true;  // fsync the temporary file before the rename (a file system that cannot: no wait)
    unsigned mode = 0644;  // the new file's permissions, before the umask
};

// Replaces `path` with what `fill` writes through the descriptor it is given (open for writing,
// positioned at 0, closed here). When a step fails (reported to `fail`) or `fill` throws, the
// temporary file is removed and `path` is left as it was.
void ReplaceFileWith(const std::string& path, const std::function<void(int fd)>& fill, const ReplaceFailure& fail,
                     const ReplaceOptions& options = {});

// Replaces `path` with `text`.
void ReplaceFileText(const std::string& path, std::string_view text, const ReplaceFailure& fail,
                     const ReplaceOptions& options = {});

}  // namespace qor::engine
