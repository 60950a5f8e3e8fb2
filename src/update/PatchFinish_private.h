// Flushes the staged files off the download path and records them done.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "update/PatchFiles_private.h"
#include "update/PatchUpdater_private.h"

namespace qor::update_private {

// Takes each completed file with the digest its bytes gave as they arrived: a good file is
// flushed and then recorded done in the journal, a wrong one is emptied and handed back. The
// next file downloads meanwhile. Files that wait are shared out among kFlushers threads, each
// taking its share in one go (its done lines in one append).
// The journal's done lines are flushed in groups of kJournalGroup, and the last ones when the
// files are drained: a record says done only for a file already flushed, and a record lost in a
// power cut costs its file one more reading, never a wrong file.
class Finisher {
public:
    struct Wrong {
        std::string name, got;  // a file whose digest was not the manifest's, and its digest
    };
    // Threads flushing at once. Concurrent flushes share the disk's cache flushes (200 files
    // flushed by 8 threads: tens of ms, one after another: hundreds), but measured side by side
    // with the transfers, the waits they saved cost more CPU time than they gave back in time:
    // one thread, whose batches grow while the disk is slow.
    static constexpr int kFlushers = 1;
    static constexpr std::uint64_t kJournalGroup = 16;  // done lines written before the journal is flushed

    Finisher(StageJournal::Writer& journal, const std::function<void(std::string_view)>& onStep)
        : journal_(journal), onStep_(onStep) {
        try {
            for (int i = 0; i < kFlushers; ++i) threads_.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {  // no more threads to be had: those made go on alone
            if (threads_.empty()) throw;
        }
    }
    ~Finisher() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
        for (const Item& i : queue_) ::close(i.fd);
    }
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;

    // Takes the descriptor of a complete file (a name of its own: never a link), the digest
    // the manifest gives and the one its bytes gave.
    void Add(int fd, std::string name, std::string want, std::string got) {
        {
            std::lock_guard lock(m_);
            queue_.push_back({fd, std::move(name), std::move(want), std::move(got)});
        }
        wake_.notify_one();
    }
    // Waits until every file added is checked, and each good one flushed and recorded with its
    // record flushed; gives the wrong ones (emptied, to fetch again). Throws the first
    // file-system failure (UpdateError, or engine::PlatformError from the journal's flush).
    std::vector<Wrong> Drain() {
        std::vector<Wrong> wrong;
        {
            std::unique_lock lock(m_);
            idle_.wait(lock, [this] { return (queue_.empty() && busy_ == 0) || !error_.empty(); });
            if (!error_.empty()) throw UpdateError(error_);
            wrong = std::exchange(wrong_, {});
        }
        FlushJournal(1);
        return wrong;
    }

private:
    struct Item {
        int fd;
        std::string name, want, got;
    };
    void Run();
    // Flushes the journal while `least` or more done lines are not on disk, unless another
    // thread's flush is under way: that one goes round again for the lines written meanwhile.
    // Throws engine::PlatformError.
    void FlushJournal(std::uint64_t least);

    StageJournal::Writer& journal_;
    const std::function<void(std::string_view)>& onStep_;
    std::mutex m_;
    std::condition_variable wake_, idle_;
    std::deque<Item> queue_;
    std::vector<Wrong> wrong_;
    int busy_ = 0;  // files taken and not yet finished
    bool stop_ = false;
    std::string error_;
    std::mutex journalLock_;                    // over the three below
    std::uint64_t appended_ = 0, flushed_ = 0;  // done lines written to the journal, and on disk
    bool flushing_ = false;                     // a thread flushes the journal
    std::vector<std::thread> threads_;          // last: they start once the rest is built
};

}  // namespace qor::update_private
