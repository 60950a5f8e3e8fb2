// The switch to a staged version, the recovery at a start and the boot guard: completion, roll
// back, the whole-folder restore, revoked versions and a patch set for another base.
#include "update/PatchUpdater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "assets/AssetFileManager.h"
#include "assets/InstalledBuild.h"
#include "platform/engine/core/Errors.h"
#include "platform/engine/core/JsonRecord.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/PathText.h"
#include "platform/engine/core/Prefs.h"
#include "platform/engine/core/Trace.h"
#include "platform/engine/scene/Engine.h"
#include "update/PatchFiles_private.h"
#include "util/IOEx.h"
#include "util/MD5Helper.h"
#include "update/PatchUpdater_private.h"

namespace qor {

using engine::Log;
using namespace update_private;
namespace fs = std::filesystem;

namespace {

// Removes what the listed version does not hold: unlisted files (old files, "_tmp" markers, the
// staging journal) and folders left empty. A manifest that does not read keeps everything.
void CleanLive(const Folders& f, const std::optional<PatchAssetInfo>& manifest) {
    if (!manifest) return;  // nothing to go by: the catalogue sets such a folder aside itself
    std::set<std::string> keep{kManifest, kSignature};
    for (const auto& d : manifest->details) keep.insert(d.name);
    std::error_code ec;
    std::vector<fs::path> files, dirs;
    for (auto it = fs::recursive_directory_iterator(f.live, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // The iterator's paths begin with f.live as written: no need to resolve either.
        const std::string rel = it->path().lexically_relative(f.live).generic_string();
        if (it->is_directory(ec) && !it->is_symlink(ec))
            dirs.push_back(it->path());
        else if (!keep.contains(rel))
            files.push_back(it->path());
    }
    for (const auto& p : files) fs::remove(p, ec);
    std::sort(dirs.begin(), dirs.end(), std::greater<>());  // deepest first
    for (const auto& p : dirs)
        if (fs::is_empty(p, ec)) fs::remove(p, ec);
}

// The asset version of the application package, when an engine shows where it is; 0 otherwise.
std::int32_t ShippedVersion() {
    if (!engine::Engine::Current()) return 0;
    try {
        return ReadPackageRecord<Version>("Version.json").assetVersion;
    } catch (const std::exception&) {
        return 0;
    }
}

// The asset version a start plays: Patch/'s, or the application's when Patch/ holds none.
std::int32_t LiveVersion(const Folders& f) {
    const std::optional<PatchAssetInfo> live = ReadLiveManifest(f);
    return live ? live->assetVersion : ShippedVersion();
}

// The first file the manifest in `dir` lists that is not there at its size; "" when every one
// is, or when the manifest does not read (the catalogue sets such a folder aside itself).
std::string MissingFile(const std::string& dir) {
    std::optional<PatchAssetInfo> m;
    try {
        m = engine::json::FromJson<PatchAssetInfo>(IOEx::ReadAllText(dir + "/" + kManifest));
    } catch (const std::exception&) {
        return {};
    }
    if (!m) return {};
    for (const auto& d : m->details)
        if (FileSize(dir + "/" + d.name) != static_cast<std::uint64_t>(d.size)) return d.name;
    return {};
}

// A version folder whose manifest reads and whose listed files are all there.
bool Whole(const std::string& dir) {
    try {
        if (!engine::json::FromJson<PatchAssetInfo>(IOEx::ReadAllText(dir + "/" + kManifest))) return false;
    } catch (const std::exception&) {
        return false;
    }
    return MissingFile(dir).empty();
}

// Moves Patch/ out of the catalogue's way; RemovePath(f.rejected) then deletes it.
void SetAside(const Folders& f) {
    if (!PathExists(f.live)) return;
    RemovePath(f.rejected);
    RenamePath(f.live, f.rejected);
}

void CompleteSwitch(const Folders& f, SwitchRecord& rec) {
    if (PathExists(f.next)) {
        if (PathExists(f.live)) {
            if (PathExists(f.prev)) RemovePath(f.prev);
            RenamePath(f.live, f.prev);
            rec.prev = true;
        }
        RenamePath(f.next, f.live);
    }
    rec.phase = SwitchRecord::Phase::Probation;
    rec.starts = 0;
    rec.Write(f.state);
    CleanLive(f, ReadLiveManifest(f));
}

// Patch/ lacks a file its manifest lists (lost in a power cut, say) or is gone (the catalogue
// set it aside at an earlier start): the version before it comes back when Patch.prev/ holds it
// whole, else the shipped one. A version the catalogue refused is `rejected`; one that lost a
// file may be sound and is fetched again.
void RestoreWhole(const Folders& f, SwitchRecord& rec, const std::string& why, bool reject) {
    const std::int32_t broken = rec.version;
    const bool restore = rec.prev && Whole(f.prev);
    SetAside(f);
    if (restore) RenamePath(f.prev, f.live);
    RemovePath(f.rejected);
    RemovePath(f.prev);
    SwitchRecord good = rec.Settled(LiveVersion(f));
    if (reject) good.rejected = broken;
    rec = good;
    rec.Write(f.state);
    Log::Error("PatchUpdater: asset version {} is not whole on disk ({}); {} version {} is restored", broken, why,
               restore ? "the previous" : "the shipped", rec.version);
}

void RollBack(const Folders& f, SwitchRecord& rec) {
    if (rec.phase != SwitchRecord::Phase::Rollback) {
        rec.phase = SwitchRecord::Phase::Rollback;
        rec.Write(f.state);
    }
    const std::int32_t bad = rec.version;
    bool prevGone = false;
    if (rec.prev && PathExists(f.prev)) {
        SetAside(f);
        RenamePath(f.prev, f.live);
    } else if (PathExists(f.live)) {
        // Nothing to restore (a first patch, or Patch.prev/ went): the failing version is set
        // aside and the shipped one starts; unless Patch/ already holds the version a rollback
        // cut short after its last rename restored.
        const std::optional<PatchAssetInfo> live = ReadLiveManifest(f);
        if (!live || live->assetVersion == bad) {
            prevGone = rec.prev;
            SetAside(f);
        }
    }
    RemovePath(f.rejected);
    // Starts that all ended without a word (killed while loading, say) earn the version one
    // more offer; a start that reported its entry failing rejects it.
    const bool again = rec.silent && rec.retry != bad;
    SwitchRecord good = rec.Settled(LiveVersion(f));
    if (again) {
        good.retry = bad;
    } else {
        good.rejected = bad;
        good.retry.reset();
    }
    rec = good;
    rec.Write(f.state);
    if (prevGone)
        Log::Error("PatchUpdater: asset version {} failed to start twice and the version before it is gone; the "
                   "shipped version {} is restored",
                   bad, rec.version);
    else
        Log::Error("PatchUpdater: asset version {} failed to start twice; the version before it is restored", bad);
    if (again)
        Log::Info("PatchUpdater: no start of asset version {} reported an error; it is offered once more", bad);
}

// The live version is one a signed manifest revoked: it is set aside, and Patch.prev/ comes back
// when it is whole and not revoked itself, else the shipped version starts. False when the live
// version is not revoked.
bool LeaveRevoked(const Folders& f, SwitchRecord& rec) {
    if (rec.revoked.empty()) return false;
    const std::optional<PatchAssetInfo> live = ReadLiveManifest(f);
    if (!live || !rec.IsRevoked(live->assetVersion)) return false;
    const std::int32_t bad = live->assetVersion;
    std::optional<PatchAssetInfo> prev;
    if (rec.prev && Whole(f.prev)) prev = engine::json::FromJson<PatchAssetInfo>(IOEx::ReadAllText(f.prev + "/" + kManifest));
    const bool restore = prev && !rec.IsRevoked(prev->assetVersion);
    SetAside(f);
    if (restore) RenamePath(f.prev, f.live);
    RemovePath(f.rejected);
    RemovePath(f.prev);
    rec = rec.Settled(LiveVersion(f));
    rec.Write(f.state);
    Log::Error("PatchUpdater: asset version {} was revoked by the update server; {} version {} is restored", bad,
               restore ? "the previous" : "the shipped", rec.version);
    return true;
}

}  // namespace

bool PatchUpdater::Switch() {
    engine::trace::Span span("update", "Switch");
    auto fail = [this](const std::string& why) {
        Log::Error("PatchUpdater: the switch failed: {}", why);
        std::lock_guard lock(m_);
        error_ = why;
        return false;
    };
    if (state() != State::Ready) return fail(fmt::format("nothing is staged (state {})", StateName()));
    const Folders f(options_.dataDir);
    auto step = [this](std::string_view name) {
        if (options_.onStep) options_.onStep(name);
    };
    AssetFileManager::FilesReplaced();  // what was read from the live folder is stale from here on
    try {
        std::lock_guard lock(StateMutex());
        step("remove-prev");
        RemovePath(f.prev);
        SwitchRecord rec = SwitchRecord::Read(f.state);
        rec.phase = SwitchRecord::Phase::Switching;
        rec.version = toVersion();
        rec.prev = PathExists(f.live);
        rec.starts = 0;
        rec.made = std::max(rec.made, madeAt_.load());  // no manifest made before this one is taken again
        rec.silent = true;
        step("state-switching");
        rec.Write(f.state);
        if (rec.prev) {
            step("rename-live");
            RenamePath(f.live, f.prev);
        }
        step("rename-next");
        RenamePath(f.next, f.live);
        step("state-probation");
        rec.phase = SwitchRecord::Phase::Probation;
        rec.Write(f.state);
        step("clean");
        CleanLive(f, ReadLiveManifest(f));
    } catch (const std::exception& e) {
        // Whatever was done is finished or undone by the next start's recovery.
        return fail(e.what());
    }
    // The making time is also kept where a reinstall keeps it: a reinstall clears Patch.state
    // with the download folders, and an older manifest replayed then must still be refused.
    if (madeAt_ > keptMade_) {
        try {
            WithPrefs(options_.dataDir, [&](engine::Prefs& prefs) { prefs.SetString(kMadePref, std::to_string(madeAt_.load())); });
            keptMade_ = madeAt_;
        } catch (const std::exception& e) {
            Log::Warning("PatchUpdater: the preferences do not keep the manifest's making time ({}); Patch.state does",
                         e.what());
        }
    }
    Log::Info("PatchUpdater: switched to asset version {} (was {})", toVersion(), fromVersion());
    state_ = State::Switched;
    return true;
}

void PatchUpdater::Recover(const std::string& dataDir, StartKind kind) {
    const Folders f(dataDir);
    try {
        std::lock_guard lock(StateMutex());
        RemovePath(f.state + ".tmp");
        SwitchRecord rec = SwitchRecord::Read(f.state);
        switch (rec.phase) {
            case SwitchRecord::Phase::Good:
                if (kind == StartKind::Boot) LeaveRevoked(f, rec);
                return;
            case SwitchRecord::Phase::Switching:
                Log::Info("PatchUpdater: completing the switch to asset version {} cut short", rec.version);
                CompleteSwitch(f, rec);
                break;
            case SwitchRecord::Phase::Rollback:
                RollBack(f, rec);
                return;
            case SwitchRecord::Phase::Probation:
                // The switch's clean-up may have been cut short: unlisted files go again.
                CleanLive(f, ReadLiveManifest(f));
                break;
        }
        if (!PathExists(f.live)) {
            // Set aside by the catalogue, or by a restore cut short (which leaves Patch.rejected/).
            RestoreWhole(f, rec, "Patch/ is gone", !PathExists(f.rejected));
            return;
        }
        if (const std::string missing = MissingFile(f.live); !missing.empty()) {
            RestoreWhole(f, rec, missing + " is missing", false);
            return;
        }
        if (const std::optional<PatchAssetInfo> live = ReadLiveManifest(f); live && live->assetVersion != rec.version) {
            // A restore cut short after its rename: Patch/ holds the version before, whole.
            const std::int32_t broken = rec.version;
            RemovePath(f.rejected);
            rec = rec.Settled(live->assetVersion);
            rec.Write(f.state);
            Log::Info("PatchUpdater: asset version {} was set aside; version {} is live", broken, rec.version);
            return;
        }
        if (kind != StartKind::Boot) return;
        if (LeaveRevoked(f, rec)) return;
        if (rec.starts >= 2) {
            RollBack(f, rec);
            return;
        }
        ++rec.starts;
        rec.Write(f.state);
        Log::Info("PatchUpdater: asset version {} is on probation (start {} of 2)", rec.version, rec.starts);
    } catch (const std::exception& e) {
        Log::Error("PatchUpdater: recovery at start-up failed: {}", e.what());
    }
}

void PatchUpdater::SetAsideForAnotherBase(const std::string& dataDir) {
    const Folders f(dataDir);
    try {
        std::lock_guard lock(StateMutex());
        SwitchRecord rec = SwitchRecord::Read(f.state);
        const std::optional<PatchAssetInfo> live = ReadLiveManifest(f);
        const std::int32_t version = live ? live->assetVersion : rec.version;
        rec.wrongBase = version;
        if (rec.phase != SwitchRecord::Phase::Good && rec.version == version) {
            // Nothing of it runs: its probation ends, and the version before it, which nothing
            // restores now, goes.
            rec.phase = SwitchRecord::Phase::Good;
            rec.starts = 0;
            rec.prev = false;
            RemovePath(f.prev);
        }
        rec.Write(f.state);
        Log::Info("PatchUpdater: asset version {} is for another build of the game; it is not fetched again", version);
    } catch (const std::exception& e) {
        Log::Error("PatchUpdater: recording the patch set aside failed: {}", e.what());
    }
}

void PatchUpdater::MarkBootGood() { MarkBootGood(AssetFileManager::LOCAL_DIR()); }

void PatchUpdater::MarkBootGood(const std::string& dataDir) {
    const Folders f(dataDir);
    try {
        std::lock_guard lock(StateMutex());
        SwitchRecord rec = SwitchRecord::Read(f.state);
        if (rec.phase != SwitchRecord::Phase::Probation) return;
        rec.phase = SwitchRecord::Phase::Good;
        rec.starts = 0;
        rec.prev = false;
        rec.silent = false;
        if (rec.retry == rec.version) rec.retry.reset();
        rec.Write(f.state);
        RemovePath(f.prev);
        Log::Info("PatchUpdater: asset version {} started well", rec.version);
    } catch (const std::exception& e) {
        Log::Error("PatchUpdater: recording a good start failed: {}", e.what());
    }
}

void PatchUpdater::MarkBootFailed() { MarkBootFailed(AssetFileManager::LOCAL_DIR()); }

void PatchUpdater::MarkBootFailed(const std::string& dataDir) {
    const Folders f(dataDir);
    try {
        std::lock_guard lock(StateMutex());
        SwitchRecord rec = SwitchRecord::Read(f.state);
        if (rec.phase != SwitchRecord::Phase::Probation || !rec.silent) return;
        rec.silent = false;
        rec.Write(f.state);
        Log::Info("PatchUpdater: a start of asset version {} on probation failed; rolled back, it is not offered again",
                  rec.version);
    } catch (const std::exception& e) {
        Log::Error("PatchUpdater: recording a failed start failed: {}", e.what());
    }
}

}  // namespace qor
