// Watches a source folder and the folders under it for saved, created, renamed and deleted
// files through the kernel's inotify, without blocking: the owner polls it between frames.
// Files and folders whose name begins with "." (the build cache, editors' swap files) and
// backups ending in "~" are not watched. A save through a temporary file and a rename counts
// once, as the file it became; a file that appears and goes again before a batch settles is
// left out.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace qor::dev {

class FileWatcher {
public:
    // Watches `root` and every folder under it (and folders made there later).
    // std::runtime_error when inotify cannot be set up.
    explicit FileWatcher(const std::string& root);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Takes what the kernel has queued; never waits. True when anything new arrived.
    bool poll();

    // The files changed since the last batch, once nothing new arrived for `quiet`: paths
    // relative to the root with "/", sorted; empty while the batch is still settling or none.
    std::vector<std::string> takeSettled(std::chrono::milliseconds quiet);

    bool pending() const { return !batch_.empty(); }

private:
    void watchTree(const std::string& dir, bool reportFiles);
    void note(const std::string& rel, bool created);

    std::string root_;
    int fd_ = -1;
    std::map<int, std::string> dirs_;  // watch descriptor -> its folder, relative to the root ("" the root)
    struct Seen {
        bool existedBefore = true;  // false: the batch saw the file created
    };
    std::map<std::string, Seen> batch_;  // relative path -> what the batch saw of it
    std::chrono::steady_clock::time_point last_{};  // when the batch last grew
};

}  // namespace qor::dev
