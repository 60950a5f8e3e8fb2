// File-system steps of the hot update that must survive a kill at any instant: whole-file
// replacement, flushing to disk, the switch record ("Patch.state") and the staging journal.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qor::update_private {

// Writes `text` to `path` whole: a temporary file beside it, flushed, renamed over it, and the
// folder flushed. Throws engine::PlatformError naming the path.
void ReplaceFile(const std::string& path, std::string_view text);
// Flushes a file's or folder's metadata and data; throws engine::PlatformError.
void SyncPath(const std::string& path);
// Told of every flush SyncPath has made, with its path: how tests that model a power cut learn
// which folder entries have reached the disk. Set it while no update runs; empty: none.
void SetFlushObserver(std::function<void(const std::string& path)> observer);
// rename(2) then a flush of the parent folder; throws engine::PlatformError naming both paths.
void RenamePath(const std::string& from, const std::string& to);
// Removes a file or a whole folder when present; throws engine::PlatformError.
void RemovePath(const std::string& path);
bool PathExists(const std::string& path);
// Size of a regular file; nothing when there is none.
std::optional<std::uint64_t> FileSize(const std::string& path);
// Percent-encodes spaces, '%' and control bytes so that a header value is one journal token.
std::string EncodeToken(std::string_view text);
std::string DecodeToken(std::string_view token);

// Patch.state, "key=value" lines.
struct SwitchRecord {
    enum class Phase { Good, Switching, Probation, Rollback };
    Phase phase = Phase::Good;
    std::int32_t version = 0;   // asset version switched in
    bool prev = false;          // Patch.prev/ holds the version before it
    std::int32_t starts = 0;    // starts of the version on probation
    std::optional<std::int32_t> rejected;  // a version rolled back
    std::optional<std::int32_t> wrongBase;  // a version set aside: built against another base code pack
    std::int64_t made = 0;  // newest "madeAt" of a manifest switched in (seconds since the epoch)
    bool silent = false;        // no start of the version on probation has reported a failure
    std::optional<std::int32_t> retry;     // a version rolled back once after silent starts
    std::set<std::int32_t> revoked;  // versions a signed manifest revoked: left at the next start, never taken
    static constexpr size_t kMaxRevoked = 256;  // the newest kept

    bool IsRevoked(std::int32_t v) const { return revoked.contains(v); }
    // Adds `versions`, keeping the kMaxRevoked newest; true when something was added.
    template <typename Range>
    bool Revoke(const Range& versions) {
        const std::set<std::int32_t> before = revoked;
        for (std::int32_t v : versions) revoked.insert(v);
        while (revoked.size() > kMaxRevoked) revoked.erase(revoked.begin());
        return revoked != before;
    }

    static SwitchRecord Read(const std::string& path);  // missing or unreadable: Good
    void Write(const std::string& path) const;          // throws engine::PlatformError
    static const char* PhaseName(Phase p);
    // A good record of `liveVersion` that keeps what outlives a version: the rejected, retried,
    // wrong-base and revoked marks and the newest making time.
    SwitchRecord Settled(std::int32_t liveVersion) const;
};

// Held around every read-modify-write of Patch.state: the worker records revoked versions while
// the main thread may record a start. Recursive: a step hook of a switch may start a recovery.
std::recursive_mutex& StateMutex();

// The staging journal, Patch.next/.journal.
struct StageJournal {
    struct Entry {
        std::uint64_t size = 0;
        std::string md5;
        std::string identity;  // ETag, else Last-Modified; "" when the server gave neither
        bool done = false;
        // A transfer of a delta that makes the file: the delta's digest ("": the whole file),
        // its size and the digest of the file it applies to.
        std::string deltaMd5;
        std::uint64_t deltaSize = 0;
        std::string deltaFrom;
    };
    std::string manifestMd5;
    std::int32_t assetVersion = 0;
    std::map<std::string, Entry> files;

    // Reads what the file holds; a missing file, another format or a torn line: what came before.
    static StageJournal Read(const std::string& path);
    // Rewrites the whole journal (a new manifest) with ReplaceFile.
    void Rewrite(const std::string& path) const;
    static std::string FileLine(const std::string& name, const Entry& e);  // a "delta" line for a delta's entry

    // The journal held open for appending while a version is staged. Appends from several
    // threads are whole lines each (one write with O_APPEND).
    class Writer {
    public:
        explicit Writer(const std::string& path);  // throws engine::PlatformError
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        void Append(std::string_view lines, bool flush);  // throws engine::PlatformError
        void Sync();                                       // flushes what was appended; the same errors

    private:
        std::string path_;
        int fd_;
    };
    static std::string DoneLine(const std::string& name, const std::string& md5);
};

}  // namespace qor::update_private
