// The hot update as whole versions: a patch set is planned against what the data folder holds,
// staged beside the live patch folder, checked file by file, and switched in with two renames, so
// that a start always sees one version whole. Resumes across restarts, retries what is transient,
// refuses what is permanent, checks the manifest's signature, and rolls a version back when it
// fails to boot twice.
//
// Data folder (LOCAL_DIR) layout:
//   Patch/         the live version; the catalogue reads it ("PatchAssetInfo.json" and the files)
//   Patch.next/    the version being staged: every file at its asset name, its "PatchAssetInfo.json"
//                  (and ".sig") once all are verified, and the staging journal ".journal"
//   Patch.prev/    the version before the last switch, kept until the new one has booted
//   Patch.state    the switch and boot record (below); replaced whole by a rename, never edited
//   Patch.rejected/  a version being set aside by a rollback or a restore; removed right after
//
// The manifest is "PatchAssetInfo.json" (assets/AssetRecords.h) with the update's own members:
// "downgrade", "madeAt" and "baseCodePackMd5" (described there), and
//   "expiresAt"  seconds since the epoch: from then on the manifest is refused (a server kept on an
//                old manifest cannot freeze an install on it); without it a manifest never expires
//   "rollout"    {"percent": P (default 100), "startAt": T, "rampHours": H}: the share of installs
//                offered the version, P, or with a ramp from 0 at T to P at T + H hours; an install
//                takes it when its bucket (rolloutBucket) is below the share * 100; 0 halts it
//   "revoked"    asset versions to leave: an install on one rolls back at its next start, and none
//                is taken again
//   "url"        of a detail: where the file is published, relative to the server's base
//                (files/<md5>/<name> in the content layout: an address whose bytes never change);
//                without it the file is fetched by its name. The file is staged at its name.
//   "deltas"     of a detail: [{"from": MD5, "md5": MD5, "size": N, "url": U}], binary deltas
//                (util/BinaryDelta.h) that make the file from the version whose digest is "from";
//                "md5" and "size" are the delta's own, "url" its place below the server's base
//                (files/<delta md5>/<name>.delta). The updater takes the first whose source it
//                holds (the live file, by the live manifest's digest, else the application
//                package's asset, by its catalogue's digest: appDir) and that is smaller than the
//                file, checks the delta's digest and the result's, and fetches the whole file
//                instead, logging one line why, when any of that fails. An updater without the
//                member fetches the whole file. A delta is staged as "<name>.delta.tmp".
// CheckManifest refuses one with a name the patch folder cannot hold as written, a url (a file's
// or a delta's) that does not stay below the server's base as written, a delta without digests
// or with a size out of bounds, a size or a total
// past kMaxPatchBytes, a base code pack other than this build's, a making time before the newest
// one this install has accepted (Patch.state's "made", the live manifest's, and the preferences',
// which outlive a reinstall), an expiry passed, or a rollout out of bounds.
//
// Staging journal (Patch.next/.journal): text, one record a line, appended and flushed; a torn last
// line is ignored. First line "qorstage 1". Then
//   manifest <md5 of the manifest text> <assetVersion>
//   file <size> <md5> <identity> <name>   a transfer of <name> began; <identity> is the server's
//                                         ETag, else its Last-Modified, percent-encoded ("-": none)
//   delta <size> <md5> <identity> <delta size> <delta md5> <source md5> <name>
//                                         a transfer of a delta that makes <name> began (staged at
//                                         <name>.delta.tmp; <identity> is the delta's); a later
//                                         "file" line for <name> means the whole file is fetched
//   done <md5> <name>                     <name> is complete, its digest checked, flushed to disk
// The last record for a name wins. A manifest line of another digest starts a new journal in which
// only the done files whose digest the new manifest keeps survive. Once the manifest is written,
// every folder of Patch.next/ and Patch.next/ itself are flushed: a new entry lasts a power cut
// only once its folder has been.
//
// Patch.state: "key=value" lines: state (switching | probation | rollback | good), version (the
// asset version switched in; after a rollback or a restore, the one that is live, the shipped
// application's included), prev (1 when Patch.prev/ holds the version before it), starts (starts
// of a version on probation), silent (1 while no start of the version on probation has reported
// a failure, MarkBootFailed), retry (an asset version rolled back once after silent starts: offered
// once more), rejected (an asset version rolled back; not fetched again unless the server offers a
// newer one), wrongbase (an asset version set aside at start-up because its code pack was built
// against another base; not fetched again unless the server offers another one), made (the newest
// "madeAt" of a manifest switched in; an older manifest is never accepted), revoked (asset versions
// a signed manifest revoked, comma-separated). A missing or unreadable file is "good" with nothing
// rejected.
//
// Recovery (Recover, at every start before the catalogue reads Patch/):
//   switching  Patch.next/ exists: Patch/ -> Patch.prev/ if not done yet, then Patch.next/ -> Patch/;
//              then probation with starts 0, and the new Patch/ is cleaned (unlisted files go)
//   probation  a Patch/ that lacks a listed file (lost, not rejected) or is gone (the catalogue set
//              it aside: rejected) gives way to Patch.prev/ when that is whole, else to the shipped
//              version; otherwise starts counts this start, and when two starts have already gone
//              by without MarkBootGood the version is rolled back instead
//   revoked    (any state, once the above is done) a live version the record names revoked is set
//              aside: Patch.prev/ comes back when whole and not revoked itself, else the shipped one
//   rollback   Patch/ is set aside and Patch.prev/ (when prev=1 and it is there) becomes Patch/;
//              with nothing to restore the shipped version starts (a Patch/ that already holds
//              another version, restored by a rollback cut short, stays). State good; the version
//              is rejected, unless every start ended without a word and it was not retried yet
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assets/AssetRecords.h"

namespace qor {

struct PatchUpdaterOptions {
    std::string server;   // base address of the patch set; a trailing "/" is ignored
    std::string dataDir;  // the data folder (LOCAL_DIR)
    // The application package's folder (INSTALL_DIR): its assets are sources of deltas for
    // players still on the shipped version. Empty: only the live patch folder's files are.
    std::string appDir;
    Version app;          // the application's own version record (bigVersion, assetVersion)
    // Ed25519 public keys, 64 hexadecimal digits each, separated by commas or spaces: a manifest
    // signed by any of them is taken (several while a key is rotated). Empty: manifests unchecked.
    std::string publicKey;

    std::int64_t maxManifestBytes = 4 << 20;  // a larger manifest is refused
    std::int64_t marginBytes = 4 << 20;       // free space kept beyond the bytes still to fetch
    int maxAttempts = 6;                      // tries of one file against transient failures
    int connections = 3;                      // files fetched at once (at least 1)
    std::chrono::milliseconds backoffBase{500};  // first wait; doubles with each try, with jitter
    std::chrono::milliseconds backoffCap{30000}; // longest wait, "Retry-After" included
    std::chrono::milliseconds deadline{600000};  // the whole update
    long stallSeconds = 20;                      // under minRate for this long: a stall (transient)
    long connectSeconds = 15;
    // The longest a server may keep a start waiting without progress: the manifest and its
    // signature must both arrive within it; a "Retry-After" longer than it, no byte for that
    // long (waits and tries included), or an average under minRate once it has passed give up
    // at once. The game then starts on what it has and a later start tries again.
    std::chrono::milliseconds startBound{20000};
    std::int64_t minRate = 1024;  // bytes per second
    // The digest of this build's base code pack ("Lua/lua_base.pack"); a manifest naming
    // another one is refused before any file is fetched. Empty: not checked.
    std::string baseCodePackMd5;

    // This install's rollout bucket, 0 to kRolloutBuckets - 1. Default: drawn at random once and
    // kept in the data folder's preferences, which a reinstall keeps.
    std::optional<std::int32_t> rolloutBucket;
    // Now, in seconds since the epoch (expiry, rollout ramps); default: the system clock.
    std::function<std::int64_t()> now;

    // Free bytes of the file system holding `dir`; default: statvfs. Tests give other figures.
    std::function<std::optional<std::uint64_t>(const std::string& dir)> freeSpace;
    // Called before each file-system step with its name, and after each piece written with the
    // bytes written so far by this run: where tests stop the process.
    std::function<void(std::string_view step)> onStep;
    std::function<void(std::uint64_t written)> onWrite;
};

class PatchUpdater {
public:
    enum class State { Idle, Planning, Downloading, Ready, UpToDate, Failed, Switched, Cancelled };
    struct Progress {
        std::int64_t bytesDone = 0, bytesTotal = 0;  // bytes of the files to fetch (resumed bytes count as done)
        std::int32_t filesDone = 0, filesTotal = 0;  // files to fetch
        double rate = 0;                             // bytes per second, recent
    };

    explicit PatchUpdater(PatchUpdaterOptions options);
    // For the scripts: the engine's data and application folders, the build's public key.
    explicit PatchUpdater(const std::string& server);
    ~PatchUpdater();  // cancels and joins the worker
    PatchUpdater(const PatchUpdater&) = delete;
    PatchUpdater& operator=(const PatchUpdater&) = delete;

    // Plans and stages on a worker thread: Planning, Downloading, then Ready, UpToDate or Failed.
    // A second Start while one runs does nothing.
    void Start();
    // When Ready: switches the staged version in (main thread; the game reloads next). True when
    // switched; otherwise false with the error set.
    bool Switch();
    // Stops the worker at its next check; staging stays for a later resume.
    void Cancel();
    // Start, wait, and Switch when Ready; the final state.
    State Run();

    State state() const { return state_.load(); }
    std::string StateName() const { return Name(state()); }
    std::string error() const;
    Progress progress() const;
    std::int32_t fromVersion() const { return fromVersion_.load(); }
    std::int32_t toVersion() const { return toVersion_.load(); }
    bool signatureChecked() const { return signed_.load(); }

    static const char* Name(State s);

    // The progress figures one at a time, for the scripts.
    std::int64_t BytesDone() const { return progress().bytesDone; }
    std::int64_t BytesTotal() const { return progress().bytesTotal; }
    std::int32_t FilesDone() const { return progress().filesDone; }
    std::int32_t FilesTotal() const { return progress().filesTotal; }
    double Rate() const { return progress().rate; }
    // Planning or downloading on the worker.
    bool IsBusy() const { return state() == State::Planning || state() == State::Downloading; }

    enum class StartKind { Boot, Inspect };  // Inspect (listings): completes a switch, counts nothing
    // Completes or undoes what a switch or a rollback left cut short, counts a start of a version
    // on probation and rolls it back after two failed starts. Never throws; problems are logged.
    static void Recover(const std::string& dataDir, StartKind kind = StartKind::Boot);
    // The running version booted: probation ends and Patch.prev/ goes. Uses the engine's data folder.
    static void MarkBootGood();
    static void MarkBootGood(const std::string& dataDir);
    // This start of a version on probation failed (its entry script, or a script error reported
    // before MarkBootGood): if it is rolled back, it is rejected. Uses the engine's data folder.
    static void MarkBootFailed();
    static void MarkBootFailed(const std::string& dataDir);
    // The public keys this build checks manifests with (its QOR_UPDATE_PUBLIC_KEY setting, comma-
    // separated); "" for none.
    static std::string BuildPublicKey();
    // The application package's public key file (`qorpack app --update-key`): 64 hexadecimal
    // digits and a newline. Read from the package only, never from the data folder.
    static constexpr const char* kPackagedKeyFile = "UpdateKey.pub";
    // The key the scripts' updater checks manifests with: `compiled` when set (the build's key
    // wins), else the application package's key file, else "" (manifests unchecked). Throws
    // engine::PlatformError when the package's file holds no public key.
    static std::string ChoosePublicKey(const std::string& compiled);
    // Start-up set aside the live version because its code pack was built against another base:
    // that asset version is recorded as not for this build (never fetched again unless the
    // server offers another) and its probation ends. Never throws; problems are logged.
    static void SetAsideForAnotherBase(const std::string& dataDir);

    static constexpr std::int64_t kMaxPatchBytes = std::int64_t{1} << 40;  // one file's size and the total
    // Preferences of the data folder (the engine's, kept by a reinstall as "app_git_ver" is): the
    // install's rollout bucket, and the newest "madeAt" of a manifest switched in.
    static constexpr const char* kBucketPref = "qor_update_bucket";
    static constexpr const char* kMadePref = "qor_update_made";
    static constexpr std::int32_t kRolloutBuckets = 10000;  // a bucket is inside when below percent * 100
    std::int32_t rolloutBucket() const { return bucket_; }

private:
    void Work();

    PatchUpdaterOptions options_;
    std::atomic<State> state_{State::Idle};
    std::atomic<std::int32_t> fromVersion_{0}, toVersion_{0};
    std::atomic<bool> signed_{false};
    std::atomic<std::int64_t> madeAt_{0};  // "madeAt" of the staged manifest
    std::int32_t bucket_ = 0;              // this install's rollout bucket
    std::int64_t keptMade_ = 0;            // the newest "madeAt" the preferences keep
    std::atomic<bool> cancel_{false};
    mutable std::mutex m_;
    std::condition_variable wake_;  // cancels a backoff wait
    std::string error_;
    Progress progress_;
    std::string manifestText_, signatureText_;  // of the staged version
    std::thread worker_;
};

}  // namespace qor
