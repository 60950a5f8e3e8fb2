// The hot update's deltas: the manifest's offers checked, a source chosen on this device, the
// delta fetched (resumed, journaled), checked, applied into the staged file and the result
// checked; on any failure the whole file is fetched instead, with one log line saying why.
#include "update/PatchDelta_private.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "pack/QorFilePacker.h"
#include "platform/engine/core/Errors.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/PathText.h"
#include "update/PatchStage_private.h"
#include "util/BinaryDelta.h"
#include "util/IOEx.h"
#include "util/MD5Helper.h"

namespace qor::update_private {

using engine::Log;
namespace fs = std::filesystem;

namespace {

// Closes its descriptor on whichever path leaves the scope: a plain return, a fallback or a thrown
// UpdateError. A value of -1, from a failed open, is left alone. Keep one guard for each
// descriptor: a copy would close the same number twice.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

// A source's bytes mapped read-only; empty when it cannot be.
class Mapped {
public:
    // mmap takes only page-aligned file offsets, so the map begins at the page boundary at or
    // below the source and the span skips the lead-in. With 4096-byte pages, offset 10000 and size
    // 500: start is 8192, length_ is 2308 and the bytes begin 1808 into the map.
    explicit Mapped(const DeltaSource& s) {
        // mmap refuses a length of 0, so an empty source is accepted here as an empty span,
        // without opening the file.
        if (s.size == 0) {
            ok_ = true;
            return;
        }
        const int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st{};
        const long page = ::sysconf(_SC_PAGESIZE);
        const std::uint64_t start = s.offset / static_cast<std::uint64_t>(page) * static_cast<std::uint64_t>(page);
        // The file must still reach the end of the range: reading a mapped page that lies wholly
        // past the end of a file raises SIGBUS, which no return value here could report.
        if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= s.offset + s.size) {
            length_ = static_cast<size_t>(s.offset - start + s.size);
            void* at = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
            if (at != MAP_FAILED) {
                // The address munmap needs is the aligned one, so it is kept apart from bytes_.
                // The mapping stays valid after the descriptor is closed below.
                base_ = at;
                bytes_ = std::span(static_cast<const std::uint8_t*>(at) + (s.offset - start), static_cast<size_t>(s.size));
                ok_ = true;
            }
        }
        ::close(fd);
    }
    ~Mapped() {
        if (base_) ::munmap(base_, length_);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    bool ok() const { return ok_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    void* base_ = nullptr;
    size_t length_ = 0;
    std::span<const std::uint8_t> bytes_;
    bool ok_ = false;
};

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 names pass through untouched.
std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// One bad offer refuses the whole manifest. Offers keep the manifest's order, which Choose uses as
// its preference, and a name listed twice has its offers joined.
std::map<std::string, std::vector<DeltaOffer>> CheckDeltas(const std::string& url, const ManifestDeltas& deltas) {
    std::map<std::string, std::vector<DeltaOffer>> out;
    for (const DetailDeltas& d : deltas.details) {
        for (const DeltaOffer& o : d.deltas) {
            const auto refuse = [&](const std::string& why) {
                return UpdateError(fmt::format("{}: a delta of '{}' {}; publish the patch set again with qorpack patch",
                                               url, engine::PrintableText(d.name), why));
            };
            if (!IsDigest(o.from)) throw refuse("names no valid source digest (\"from\")");
            if (!IsDigest(o.md5)) throw refuse("has no valid md5");
            // A size left at its default of -1 is refused here too.
            if (o.size < 0 || o.size > PatchUpdater::kMaxPatchBytes)
                throw refuse(fmt::format("lists {} bytes, outside 0 to {}", o.size, PatchUpdater::kMaxPatchBytes));
            if (const std::string why = UrlProblem(o.url); !why.empty())
                throw refuse(fmt::format("has the address '{}', not a place below the update server ({})",
                                         engine::PrintableText(o.url), why));
            DeltaOffer kept = o;
            // Digests are stored in upper case because everything after this compares them as
            // plain strings.
            kept.from = Upper(kept.from);
            kept.md5 = Upper(kept.md5);
            out[d.name].push_back(std::move(kept));
        }
    }
    return out;
}

// ---- sources on this device ----------------------------------------------------------------

DeltaSources::DeltaSources(const Folders& f, const std::optional<PatchAssetInfo>& live, std::string appDir)
    // Paths as the catalogue spells them: a reader tells the package's files by their prefix.
    : appDir_(appDir.empty() ? appDir : WithoutTrailingSlash(std::move(appDir))) {
    // Without a live version live_ stays empty, and the application package can still supply
    // sources.
    if (!live) return;
    for (const auto& d : live->details) {
        const std::string path = f.live + "/" + d.name;
        // A missing file gives no size and so never matches. Only the size is compared, which
        // avoids hashing every live file before it is known which are needed.
        if (FileSize(path) == static_cast<std::uint64_t>(d.size))
            live_[d.name] = {Upper(d.md5), DeltaSource{path, 0, static_cast<std::uint64_t>(d.size), "live"}};
    }
}

void DeltaSources::ReadPackage() {
    // Set before anything can fail, so an absent or unreadable catalogue is tried once and not
    // again for each file.
    packageRead_ = true;
    if (appDir_.empty()) return;
    std::optional<AssetPackInfo> info;
    try {
        info = engine::json::FromJson<AssetPackInfo>(IOEx::ReadAllText(appDir_ + "/AssetPackInfo.json"));
    } catch (const std::exception&) {
        return;  // no package to take sources from: the files are fetched whole
    }
    if (!info) return;
    for (const AssetPackDetail& pack : info->packs) {
        // A pack outside the application also hides earlier entries. If in-app pack A lists x and
        // a later pack B, not in the app, lists x too, x is erased, as A's copy is not the one the
        // catalogue means. A later in-app pack listing x puts it back.
        if (std::find(info->inAppPacks.begin(), info->inAppPacks.end(), pack.name) == info->inAppPacks.end()) {
            for (const AssetDetail& a : pack.details) shipped_.erase(a.name);  // later packs win, as in the catalogue
            continue;
        }
        const bool packFile = pack.type == AssetPackType::Pack || pack.type == AssetPackType::PackAndSingle;
        for (const AssetDetail& a : pack.details) shipped_[a.name] = {Upper(a.md5), pack.name, packFile};
    }
}

// The catalogue is read at the first call, so a run whose offers are all met by live files never
// parses it. `md5` must be in upper case, as the stored digests are.
std::optional<DeltaSource> DeltaSources::Shipped(const std::string& name, const std::string& md5) {
    if (!packageRead_) ReadPackage();
    const auto it = shipped_.find(name);
    if (it == shipped_.end() || it->second.md5 != md5) return std::nullopt;
    const ShippedAsset& a = it->second;
    if (!a.inPackFile) {
        const std::string path = appDir_ + "/" + a.pack + "/" + name;
        const std::optional<std::uint64_t> size = FileSize(path);
        if (!size) return std::nullopt;
        return DeltaSource{path, 0, *size, "shipped"};
    }
    const std::string path = appDir_ + "/" + a.pack + std::string(AssetFileManager::PACK_FILE_SUFFIX);
    const std::unique_ptr<QorFilePacker> pack = QorFilePacker::OpenUncached(path);
    if (!pack) return std::nullopt;
    // The record is looked up by its lower-case name. Its extent becomes the offset and size of
    // the source, so the apply later maps just that part of the pack file; the packer itself is
    // released on return.
    const auto extent = pack->entryExtent(LowerAscii(name));
    if (!extent) return std::nullopt;
    return DeltaSource{path, static_cast<std::uint64_t>(extent->first), extent->second, "shipped"};
}

std::optional<DeltaChoice> DeltaSources::Choose(const std::string& name, std::int64_t fileSize,
                                                const std::vector<DeltaOffer>& offers) {
    const auto live = live_.find(name);
    // Two passes, so a live file wins over a shipped one whatever the order of the offers: if the
    // first offer fits a shipped asset and the third a live file, the third is taken. The live
    // pass is only map lookups, while Shipped may have to open a pack file.
    for (const DeltaOffer& o : offers)
        if (o.size < fileSize && live != live_.end() && live->second.first == o.from) return DeltaChoice{o, live->second.second};
    for (const DeltaOffer& o : offers)
        if (o.size < fileSize)
            if (std::optional<DeltaSource> s = Shipped(name, o.from)) return DeltaChoice{o, std::move(*s)};
    return std::nullopt;
}

// ---- staging by delta ----------------------------------------------------------------------

void Stager::ChooseDeltas(const Planned& p, const StageJournal& journal, std::vector<Item>& fetch) {
    // Runs before the fetch and settles for each item whether it comes by delta and how many of
    // the delta's bytes are already here. Items left without a delta keep their `have` and are
    // fetched whole.
    if (p.deltas.empty()) return;
    DeltaSources sources(f_, p.live, o_.appDir);
    std::uint64_t deltaBytes = 0, wholeBytes = 0;
    size_t count = 0;
    for (Item& i : fetch) {
        const PatchAssetDetail& d = *i.detail;
        const auto offers = p.deltas.find(d.name);
        if (offers == p.deltas.end() || offers->second.empty()) continue;
        const std::string want = Upper(d.md5);
        const auto j = journal.files.find(d.name);
        // A whole transfer of this file already began (or a delta of it failed): it goes on.
        if (j != journal.files.end() && j->second.md5 == want && j->second.deltaMd5.empty()) continue;
        i.delta = sources.Choose(d.name, d.size, offers->second);
        if (!i.delta) {
            // Used for the log line only: it tells offers that were too large from offers whose
            // source this device lacks.
            const bool smaller = std::any_of(offers->second.begin(), offers->second.end(),
                                             [&](const DeltaOffer& o) { return o.size < d.size; });
            Log::Info("PatchUpdater: {}: no delta is used ({}); the whole file is fetched", d.name,
                      smaller ? fmt::format("this device has none of the {} files its deltas apply to",
                                            offers->second.size())
                              : std::string("its deltas are no smaller than the file"));
            continue;
        }
        const auto dsize = static_cast<std::uint64_t>(i.delta->offer.size);
        // Bytes on disk count only if the journal ties them to this same result and this same
        // delta. With a 5000-byte delta, 3000 bytes on disk resume at 3000. A file of 6000 is
        // counted as 5000, and FetchDelta, seeing the two differ, truncates it and starts over.
        if (j != journal.files.end() && j->second.md5 == want && j->second.deltaMd5 == i.delta->offer.md5)
            i.deltaHave = std::min<std::uint64_t>(FileSize(DeltaPath(f_.next + "/" + d.name)).value_or(0), dsize);
        // The resume point of a whole transfer has no meaning for an item that now comes by delta.
        i.have = 0;
        ++count;
        deltaBytes += dsize;
        wholeBytes += static_cast<std::uint64_t>(d.size);
    }
    if (count > 0)
        Log::Info("PatchUpdater: {} of the files come by delta: {} bytes to fetch instead of {}", count, deltaBytes,
                  wholeBytes);
}

void Stager::FetchItem(const Item& item, StageJournal& journal, Finisher& finisher, StageJournal::Writer& writer,
                       Session& session) {
    const PatchAssetDetail& d = *item.detail;
    if (!item.delta) {
        StageJournal::Entry& entry = journal.files.at(d.name);
        if (!entry.deltaMd5.empty()) {  // fetched again whole after a delta: from byte 0
            entry = StageJournal::Entry{static_cast<std::uint64_t>(d.size), Upper(d.md5), {}, false, {}, 0, {}};
            return FetchFile(d, 0, journal, finisher, writer, session);
        }
        return FetchFile(d, item.have, journal, finisher, writer, session);
    }
    // An empty answer means the file is staged; a text is the reason to fetch it whole. An
    // UpdateError passes through both and ends the item without a second try.
    const std::string why = FetchDelta(d, *item.delta, item.deltaHave, journal, finisher, writer, session);
    if (why.empty()) return;
    Log::Warning("PatchUpdater: {}: the delta from the {} file is not used ({}); the whole file is fetched", d.name,
                 item.delta->source.kind, why);
    // The new entry has no deltaMd5. Once it is journaled, a later run's ChooseDeltas takes the
    // file for a whole transfer already begun and does not try the delta again.
    journal.files.at(d.name) = StageJournal::Entry{static_cast<std::uint64_t>(d.size), Upper(d.md5), {}, false, {}, 0, {}};
    FetchFile(d, 0, journal, finisher, writer, session);
}

// Returns an empty string once the result is handed to the finisher, otherwise why the delta was
// given up. Trouble with the delta, its download or its source falls back; failure to create,
// truncate or write the staged files throws, since the whole file would be written to the same
// place.
std::string Stager::FetchDelta(const PatchAssetDetail& d, const DeltaChoice& c, std::uint64_t have,
                               StageJournal& journal, Finisher& finisher, StageJournal::Writer& writer,
                               Session& session) {
    const std::string target = f_.next + "/" + d.name;
    const std::string path = DeltaPath(target);
    const std::string url = Url(c.offer.url);
    const auto size = static_cast<std::uint64_t>(d.size);
    const auto dsize = static_cast<std::uint64_t>(c.offer.size);
    const std::string want = Upper(d.md5);
    StageJournal::Entry& entry = journal.files.at(d.name);  // made before the transfers start
    // The entry belongs to another result or another delta, so the bytes on disk cannot be
    // continued. With `have` at 0, a leftover partial file is truncated below.
    if (entry.md5 != want || entry.size != size || entry.deltaMd5 != c.offer.md5) {
        entry = StageJournal::Entry{size, want, {}, false, c.offer.md5, dsize, c.offer.from};
        have = 0;
    }
    std::uint64_t at = 0;  // the delta's bytes on disk, counted as done
    // Not used after all: the progress counts the whole file from here on.
    const auto fallback = [&](std::string why) {
        {
            std::lock_guard lock(m_);
            // For a 10000-byte file with a 1000-byte delta, 400 of it fetched: bytesTotal grows by
            // 9000 and bytesDone drops by 400, then remaining_ loses the 600 bytes not fetched and
            // gains 10000.
            progress_.bytesTotal += static_cast<std::int64_t>(size) - static_cast<std::int64_t>(dsize);
            progress_.bytesDone -= static_cast<std::int64_t>(at);
        }
        LessRemaining(dsize - std::min(at, dsize));
        remaining_ += size;
        std::error_code ec;
        fs::remove(path, ec);
        return why;
    };

    Step("create");
    fs::create_directories(fs::path(path).parent_path());
    // Opened without O_TRUNC, so a partial delta survives to be resumed, and for reading as well,
    // since the digest and the apply read it back through this descriptor. O_NOFOLLOW makes the
    // open fail on a symbolic link.
    FdGuard fd{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)};
    if (fd.fd < 0) throw UpdateError(fmt::format("{}: {}", path, std::generic_category().message(errno)));
    // The seek gives the size and also leaves the position at the end, where resumed bytes have to
    // go.
    const off_t onDisk = ::lseek(fd.fd, 0, SEEK_END);
    at = have;  // the plan counted these bytes as done
    // Drops what is on disk and takes its bytes back out of the accounts: less done, more
    // remaining. StagedSink gets it too, for an answer that cannot continue the partial file.
    const auto restart = [&] {
        Step("truncate");
        if (::ftruncate(fd.fd, 0) != 0 || ::lseek(fd.fd, 0, SEEK_SET) != 0)
            throw UpdateError(fmt::format("{}: {}", path, std::generic_category().message(errno)));
        {
            std::lock_guard lock(m_);
            progress_.bytesDone -= static_cast<std::int64_t>(at);
        }
        remaining_ += at;
        at = 0;
    };
    if (onDisk < 0 || static_cast<std::uint64_t>(onDisk) != have || have > dsize) restart();
    for (int attempt = 1;; ++attempt) {
        // Tested before the request, so an empty delta or one already complete on disk goes
        // straight to the digest check without touching the network.
        if (at == dsize) break;
        CheckGoing();
        StagedTry t{fd.fd, d.name, dsize, at, entry, "delta"};
        // A copy, because `at` moves while Get is receiving.
        const std::uint64_t from = at;
        Session::Sink sink = StagedSink(t, attempt, writer, restart);
        const Response r = session.Get(url, from, entry.identity, sink);
        const std::string& why = t.why;
        const int writeErrno = t.writeErrno;
        // Comes before the results are judged, so that a cancelled run is not taken for a failed
        // download and sent to fetch the whole file.
        CheckGoing();
        if (writeErrno == ENOSPC || writeErrno == EDQUOT || writeErrno == EFBIG) SpaceFailure(remaining_);
        if (writeErrno != 0) throw UpdateError(fmt::format("{}: {}", path, std::generic_category().message(writeErrno)));
        // Get reports a transfer its watch ended as CURLE_OPERATION_TIMEDOUT, so an abort still
        // seen here comes from the cancel or stop flag.
        if (r.code == CURLE_ABORTED_BY_CALLBACK) CheckGoing();
        if (!r.gaveUp.empty()) return fallback(fmt::format("{}: {}", url, r.gaveUp));
        if (!why.empty()) return fallback(fmt::format("{}: {}", url, why));
        if (r.code == CURLE_OK && r.status == 416) return fallback(fmt::format("{}: the range was refused", url));
        const bool answered = r.code == CURLE_OK && (r.status == 200 || r.status == 206);
        // A transfer that broke after delivering its last byte skips this and the test below; the
        // next round finds `at` equal to dsize and leaves the loop.
        if (!answered && at < dsize) {
            if (!Transient(r)) return fallback(Describe(r, url));
            try {
                Backoff(attempt, r, Describe(r, url));
            } catch (const UpdateError& e) {
                // Backoff giving up costs only the delta: the update goes on with the whole file.
                return fallback(e.what());
            }
            continue;
        }
        if (at < dsize)
            return fallback(fmt::format("{}: the server's copy ends after {} of the {} bytes the manifest gives", url,
                                        at, dsize));
    }

    Step("verify");
    std::string got;
    try {
        got = SystemExt::MD5Helper::ComputeDescriptorHash(fd.fd, path);
    } catch (const engine::PlatformError& e) {
        return fallback(e.what());
    }
    // The digest covers the entire file, so bytes kept from an earlier run are checked along with
    // those fetched now.
    if (got != c.offer.md5) return fallback(fmt::format("the delta's digest is {}, the manifest gives {}", got, c.offer.md5));

    Step("apply");
    const Mapped source(c.source);
    // The staged file has not been touched yet, so this is a plain fallback with nothing to empty.
    if (!source.ok()) return fallback(fmt::format("{} cannot be read", c.source.path));
    // A new file of its own: a staged name may be a link to a live file, never written through.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
        throw UpdateError(fmt::format("{}: {}", target, std::generic_category().message(errno)));
    FdGuard out{::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)};
    if (out.fd < 0) throw UpdateError(fmt::format("{}: {}", target, std::generic_category().message(errno)));
    // pread works from this offset of its own, as the descriptor's position was left at the end of
    // the download.
    std::uint64_t readAt = 0;
    int writeErrno = 0;
    const delta::Applied applied = delta::Apply(
        source.bytes(), size,
        [&](std::span<std::uint8_t> into) -> std::size_t {
            for (;;) {
                const ssize_t n = ::pread(fd.fd, into.data(), into.size(), static_cast<off_t>(readAt));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return 0;  // a read error ends the delta early: a fallback
                readAt += static_cast<std::uint64_t>(n);
                return static_cast<std::size_t>(n);
            }
        },
        [&](std::string_view piece) {
            // write may take only part of a piece, so the rest is offered again until nothing is
            // left.
            while (!piece.empty()) {
                const ssize_t n = ::write(out.fd, piece.data(), piece.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    writeErrno = errno;
                    return false;
                }
                piece.remove_prefix(static_cast<size_t>(n));
                const std::uint64_t total = written_ += static_cast<std::uint64_t>(n);
                if (o_.onWrite) o_.onWrite(total);
            }
            return !cancel_.load() && !stop_.load();
        });
    // A cancel makes the writer above return false, which ends the apply early. Checking it first
    // keeps that from being read as a bad delta.
    CheckGoing();
    // With the delta fetched, remaining_ no longer counts anything for this file, so the size of
    // its result is added to what is still needed: 3000 remaining and a 10000-byte result ask for
    // 13000.
    if (writeErrno == ENOSPC || writeErrno == EDQUOT || writeErrno == EFBIG) SpaceFailure(remaining_ + size);
    if (writeErrno != 0) throw UpdateError(fmt::format("{}: {}", target, std::generic_category().message(writeErrno)));
    // For failures once output may have been written: the whole fetch starts at byte 0 and must
    // not find a partial result there.
    const auto emptied = [&](std::string why) {
        if (::ftruncate(out.fd, 0) != 0)
            throw UpdateError(fmt::format("{}: {}", target, std::generic_category().message(errno)));
        return fallback(std::move(why));
    };
    if (!applied.error.empty()) return emptied(applied.error);
    if (applied.md5 != want)
        return emptied(fmt::format("its result's digest is {}, the manifest gives {}", applied.md5, want));
    Log::Info("PatchUpdater: {} by delta from the {} file: {} bytes fetched instead of {}", d.name, c.source.kind,
              dsize, size);
    // The finisher takes the digest the apply computed, flushes the file and records it done.
    ::sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    Step("verify");
    // `out` closes its descriptor when this function returns, so the finisher is given a duplicate
    // that outlives the call.
    const int kept = ::dup(out.fd);
    if (kept < 0) throw UpdateError(fmt::format("{}: {}", target, std::generic_category().message(errno)));
    finisher.Add(kept, d.name, want, applied.md5);
    entry.done = true;
    ::unlink(path.c_str());  // a kill before the done record fetches the small delta again
    std::lock_guard lock(m_);
    ++progress_.filesDone;
    return {};
}

}  // namespace qor::update_private
