// The finisher's threads: each file's digest compared, its flush, the journal's records and their flush.
#include "update/PatchFinish_private.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "platform/engine/Trace.h"

namespace qor::update_private {

void Finisher::FlushJournal(std::uint64_t least) {
    std::unique_lock lock(journalLock_);
    while (appended_ - flushed_ >= least && !flushing_) {
        flushing_ = true;
        const std::uint64_t covered = appended_;
        lock.unlock();
        try {
            journal_.Sync();
        } catch (const std::exception&) {  // the next flush tries again; the failure goes to the caller
            lock.lock();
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
        Item item = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        const bool failedBefore = !error_.empty();
        lock.unlock();
        std::string failure;
        bool wrong = false;
        if (!failedBefore) {
            engine::trace::Span span("update", "Check digests");
            if (item.got != item.want) {
                wrong = true;
                if (::ftruncate(item.fd, 0) != 0)
                    failure = fmt::format("{}: {}", item.name, std::generic_category().message(errno));
            } else if (::fsync(item.fd) != 0 && errno != EINVAL) {
                failure = fmt::format("{}: {}", item.name, std::generic_category().message(errno));
            } else {
                try {
                    if (onStep_) onStep_("done");
                    {
                        std::lock_guard journal(journalLock_);
                        journal_.Append(StageJournal::DoneLine(item.name, item.want), false);
                        ++appended_;
                    }
                    FlushJournal(kJournalGroup);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
            }
        }
        ::close(item.fd);
        lock.lock();
        --busy_;
        if (!failure.empty() && error_.empty()) error_ = failure;
        if (wrong) wrong_.push_back({item.name, item.got});
        idle_.notify_all();
    }
}

}  // namespace qor::update_private
