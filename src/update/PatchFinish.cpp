// The finisher's threads: each file's digest compared, its flush, the journal's records and their flush.
#include "update/PatchFinish_private.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/engine/core/Trace.h"

namespace qor::update_private {

// Drain asks with `least` 1 for whatever is left, the worker with kJournalGroup so that one flush
// pays for many files. With 16 as the group, 15 unflushed lines wait and the sixteenth brings the
// flush.
void Finisher::FlushJournal(std::uint64_t least) {
    std::unique_lock lock(journalLock_);
    while (appended_ - flushed_ >= least && !flushing_) {
        flushing_ = true;
        // Noted before the lock is released: lines appended while Sync runs may miss it, so they
        // stay counted as unflushed and the loop looks at them again.
        const std::uint64_t covered = appended_;
        lock.unlock();
        try {
            journal_.Sync();
        } catch (const std::exception&) {  // the next flush tries again; the failure goes to the caller
            lock.lock();
            // Cleared before the throw, or later calls would believe a flush was still running and
            // return without one.
            flushing_ = false;
            throw;
        }
        lock.lock();
        flushing_ = false;
        flushed_ = covered;
    }
}

void Finisher::Run() {
    engine::trace::NameThread("hot update: digests");
    std::unique_lock lock(m_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopped
        // This thread's share of the files waiting; another thread takes the rest, so that their
        // flushes wait on the disk together. One file waiting is taken alone.
        const size_t take = (queue_.size() + kFlushers - 1) / kFlushers;
        // The items are moved out under the lock, so the slow disk work below runs without it and
        // Add never waits for a flush.
        std::vector<Item> batch(std::make_move_iterator(queue_.begin()),
                                std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(take)));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
        if (!queue_.empty()) wake_.notify_one();
        ++busy_;
        // After a failure the files still queued are only closed, since Drain will throw anyway.
        const bool failedBefore = !error_.empty();
        lock.unlock();
        std::string failure, lines;
        std::vector<Wrong> wrong;
        std::uint64_t done = 0;
        if (!failedBefore) {
            engine::trace::Span span("update", "Check digests");
            for (const Item& i : batch) {
                // A wrong file is emptied, so that a later run cannot resume from its bytes. A
                // right one is flushed before its done line is even composed.
                if (i.got != i.want) {
                    wrong.push_back({i.name, i.got});
                    if (::ftruncate(i.fd, 0) != 0) {
                        failure = fmt::format("{}: {}", i.name, std::generic_category().message(errno));
                        break;
                    }
                } else if (::fsync(i.fd) != 0 && errno != EINVAL) {
                    failure = fmt::format("{}: {}", i.name, std::generic_category().message(errno));
                    break;
                } else {
                    lines += StageJournal::DoneLine(i.name, i.want);
                    ++done;
                }
            }
            // Files finished before a failure in the same batch are still recorded; their flushes
            // succeeded.
            if (done > 0) {
                try {
                    if (onStep_) onStep_("done");
                    {
                        std::lock_guard journal(journalLock_);
                        journal_.Append(lines, false);
                        appended_ += done;
                    }
                    FlushJournal(kJournalGroup);
                } catch (const std::exception& e) {
                    if (failure.empty()) failure = e.what();
                }
            }
        }
        for (const Item& i : batch) ::close(i.fd);
        lock.lock();
        // Lowered only after the append and the group flush, so when Drain sees no busy thread, no
        // other flush is running and its own covers the remaining lines.
        --busy_;
        if (!failure.empty() && error_.empty()) error_ = failure;
        wrong_.insert(wrong_.end(), wrong.begin(), wrong.end());
        idle_.notify_all();
    }
}

}  // namespace qor::update_private
