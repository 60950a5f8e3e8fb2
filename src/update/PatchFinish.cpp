// The finisher's thread: each file's digest from its bytes on disk, the flush, the journal's record.
#include "update/PatchFinish_private.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "platform/engine/core/Errors.h"
#include "platform/engine/core/Trace.h"
#include "util/MD5Helper.h"

namespace qor::update_private {

std::string Finisher::DigestOf(int fd, const std::string& name) {
    try {
        return SystemExt::MD5Helper::ComputeDescriptorHash(fd, name);
    } catch (const engine::PlatformError&) {
        return {};
    }
}

void Finisher::Run() {
    engine::trace::NameThread("hot update: digests");
    std::unique_lock lock(m_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) {
            if (stop_) return;
            continue;
        }
        std::vector<Item> batch(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
        busy_ = true;
        lock.unlock();
        std::string failure, lines;
        std::vector<Wrong> wrong;
        engine::trace::Span span("update", "Check digests");
        for (const Item& i : batch) {
            if (failure.empty()) {
                const std::string got = DigestOf(i.fd, i.name);
                if (got != i.md5) {
                    if (::ftruncate(i.fd, 0) != 0)
                        failure = fmt::format("{}: {}", i.name, std::generic_category().message(errno));
                    wrong.push_back({i.name, got});
                } else if (::fsync(i.fd) != 0 && errno != EINVAL) {
                    failure = fmt::format("{}: {}", i.name, std::generic_category().message(errno));
                } else {
                    lines += StageJournal::DoneLine(i.name, i.md5);
                }
            }
            ::close(i.fd);
        }
        if (failure.empty() && !lines.empty()) {
            try {
                if (onStep_) onStep_("done");
                journal_.Append(lines, true);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        lock.lock();
        busy_ = false;
        if (!failure.empty() && error_.empty()) error_ = failure;
        wrong_.insert(wrong_.end(), wrong.begin(), wrong.end());
        idle_.notify_all();
    }
}

}  // namespace qor::update_private
