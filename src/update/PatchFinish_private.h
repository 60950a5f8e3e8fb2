// Checks the staged files' digests off the download path, flushes them and records them done.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "update/PatchFiles_private.h"
#include "update/PatchUpdater_private.h"

namespace qor::update_private {

// Checks completed files off the download path: each file's digest is computed from its bytes
// on disk, a good file is flushed and then recorded done in the journal (several in one flushed
// write), a wrong one is emptied and handed back. The next file downloads meanwhile. A record
// says done only for a file already checked and flushed.
class Finisher {
public:
    struct Wrong {
        std::string name, got;  // a file whose digest was not the manifest's, and its digest
    };

    Finisher(StageJournal::Writer& journal, const std::function<void(std::string_view)>& onStep)
        : journal_(journal), onStep_(onStep), thread_([this] { Run(); }) {}
    ~Finisher() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        for (const Item& i : queue_) ::close(i.fd);
    }
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;

    // Takes the descriptor of a complete file (a name of its own: never a link) and its
    // expected digest.
    void Add(int fd, std::string name, std::string md5) {
        {
            std::lock_guard lock(m_);
            queue_.push_back({fd, std::move(name), std::move(md5)});
        }
        wake_.notify_all();
    }
    // Waits until every file added is checked, and each good one flushed and recorded; gives
    // the wrong ones (emptied, to fetch again). Throws the first file-system failure.
    std::vector<Wrong> Drain() {
        std::unique_lock lock(m_);
        idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || !error_.empty(); });
        if (!error_.empty()) throw UpdateError(error_);
        return std::exchange(wrong_, {});
    }

private:
    struct Item {
        int fd;
        std::string name, md5;
    };
    // The digest of the whole file, read from its descriptor; "" when it cannot be read.
    static std::string DigestOf(int fd, const std::string& name);
    void Run();

    StageJournal::Writer& journal_;
    const std::function<void(std::string_view)>& onStep_;
    std::mutex m_;
    std::condition_variable wake_, idle_;
    std::deque<Item> queue_;
    std::vector<Wrong> wrong_;
    bool busy_ = false, stop_ = false;
    std::string error_;
    std::thread thread_;  // last: it starts once the rest is built
};

}  // namespace qor::update_private
