// The source folder's watcher (see FileWatcher.h).
#include "dev/FileWatcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace qor::dev {

namespace fs = std::filesystem;

namespace {

// IN_CREATE is the only flag that marks a file as new to the batch; the others add the path as one
// that was there before. IN_MODIFY keeps a long write from settling halfway, since each event
// renews the quiet period.
constexpr std::uint32_t kMask =
    IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

bool Ignored(const std::string& name) { return name.empty() || name.front() == '.' || name.back() == '~'; }

std::string Join(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

}  // namespace

FileWatcher::FileWatcher(const std::string& root) : root_(root) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error(std::string("cannot watch the source folder for changes (inotify: ") +
                                 std::strerror(errno) + "); raise fs.inotify.max_user_instances");
    watchTree("", false);
}

FileWatcher::~FileWatcher() {
    if (fd_ >= 0) ::close(fd_);
}

// Watches `dir` (relative) and the folders under it; with reportFiles, the files found there
// count as changed (a folder moved or made with files in it).
void FileWatcher::watchTree(const std::string& dir, bool reportFiles) {
    const fs::path full = dir.empty() ? fs::path(root_) : fs::path(root_) / dir;
    // The watch is set before the folder is listed, so a file made in between shows up in the
    // listing, the event queue or both; note() folds duplicates. A folder moved inside the tree
    // gets its old descriptor back, and the assignment to dirs_ then replaces its stale path.
    const int wd = ::inotify_add_watch(fd_, full.c_str(), kMask);
    if (wd < 0) {
        if (errno == ENOSPC)
            throw std::runtime_error("too many folders to watch under " + root_ +
                                     ": raise fs.inotify.max_user_watches (sysctl)");
        return;  // gone again, or unreadable: nothing to watch there
    }
    dirs_[wd] = dir;
    std::error_code ec;
    for (fs::directory_iterator it(full, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (Ignored(name)) continue;
        // symlink_status does not follow links, so a link to a folder is not descended into and
        // cannot make the recursion loop.
        if (it->symlink_status().type() == fs::file_type::directory)
            watchTree(Join(dir, name), reportFiles);
        else if (reportFiles)
            note(Join(dir, name), true);
    }
}

void FileWatcher::note(const std::string& rel, bool created) {
    // The first sighting decides existedBefore: create, modify and close of one new file give
    // three calls, and it stays false.
    auto [it, fresh] = batch_.try_emplace(rel);
    if (fresh) it->second.existedBefore = !created;
    last_ = std::chrono::steady_clock::now();
}

bool FileWatcher::poll() {
    bool any = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) break;  // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // The length covers the padding after the name, so this step lands on the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_IGNORED) {
                dirs_.erase(e->wd);
                continue;
            }
            auto dir = dirs_.find(e->wd);
            if (dir == dirs_.end() || e->len == 0) continue;
            const std::string name = e->name;
            if (Ignored(name)) continue;
            const std::string rel = Join(dir->second, name);
            if (e->mask & IN_ISDIR) {
                // Files may have been written into the folder before its watch existed, so those
                // found there are reported.
                if (e->mask & (IN_CREATE | IN_MOVED_TO)) watchTree(rel, true);
                any = true;
                continue;
            }
            note(rel, (e->mask & IN_CREATE) != 0);
            any = true;
        }
    }
    return any;
}

std::vector<std::string> FileWatcher::takeSettled(std::chrono::milliseconds quiet) {
    // Queued events must move last_ before the quiet time is measured.
    poll();
    std::vector<std::string> changed;
    if (batch_.empty() || std::chrono::steady_clock::now() - last_ < quiet) return changed;
    for (const auto& [rel, seen] : batch_) {
        std::error_code ec;
        const bool exists = fs::exists(fs::path(root_) / rel, ec);
        // Saving a.json through a.tmp leaves both in the batch: a.tmp was created and is gone, so
        // it is dropped, while a.json is reported. A deleted file that existed before is reported
        // too.
        if (!exists && !seen.existedBefore) continue;  // a temporary file, come and gone
        changed.push_back(rel);
    }
    batch_.clear();
    return changed;
}

}  // namespace qor::dev
