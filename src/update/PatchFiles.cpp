/*
 * Makes the updater's disk changes in steps that a kill or power cut can interrupt, and keeps the
 * two text records a later start reads to carry on. A whole-file write goes through ReplaceFile, a
 * rename through RenamePath, and both end by flushing the parent folder, because a renamed entry
 * is not certain to last until its folder is on disk. SwitchRecord and StageJournal::Rewrite are
 * built on ReplaceFile, while StageJournal::Writer appends lines to the journal that Rewrite made.
 * Both readers turn missing or damaged text into defaults or skipped lines instead of errors;
 * failed writes throw.
 */
#include "update/PatchFiles_private.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/engine/core/Errors.h"
#include "platform/engine/core/FileReplace.h"

namespace qor::update_private {

namespace fs = std::filesystem;

namespace {

// Callers pass errno at once as an argument, since a later library call may overwrite it.
[[noreturn]] void Fail(int err, const std::string& what, const std::string& path) {
    engine::ThrowSystemError(std::error_code(err, std::generic_category()), what, path);
}

// Owns one descriptor for a scope, so that a throw from Sync still closes it. It is not copyable:
// two owners would close the same number twice.
class Fd {
public:
    Fd(const std::string& path, int flags, const char* what) : path_(path) {
        // A signal may interrupt open before it yields a descriptor, so EINTR means another try.
        // The mode 0644 counts only when the flags create the file.
        do fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) Fail(errno, what, path);
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Sync() {
        // EINVAL means the descriptor's file system has no fsync for it, which is taken as nothing
        // to flush. Other errors throw, since the caller is about to rely on the data being on
        // disk.
        if (::fsync(fd_) != 0 && errno != EINVAL) Fail(errno, "fsync", path_);
    }

private:
    std::string path_;
    int fd_ = -1;
};

// A bare name such as "a.txt" has an empty parent path, which open would refuse; "." names the
// same folder.
std::string ParentOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// The file's bytes (at most `cap`); nothing when it cannot be opened.
std::optional<std::string> ReadWhole(const std::string& path, size_t cap) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[65536];
    ssize_t n;
    // End of file and a read error other than EINTR both end the loop, so the caller gets the
    // bytes read before it. An interrupted read appends nothing and goes round again.
    while (text.size() < cap && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// True only when the whole text is one number in range for T: "12" passes, while "", " 12" and
// "12x" fail. For "12x" `out` has already become 12, so callers must not use it after false.
template <typename T>
bool ParseNumber(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// A static inside the function exists from its first use, whatever order other files' globals are
// built in.
std::function<void(const std::string&)>& FlushObserver() {
    static std::function<void(const std::string&)> observer;
    return observer;
}

}  // namespace

void SetFlushObserver(std::function<void(const std::string& path)> observer) { FlushObserver() = std::move(observer); }

void SyncPath(const std::string& path) {
    // Opening read-only is enough for fsync, and it is the one way to open a folder. The observer
    // runs after the flush succeeded, so it never hears of one that threw.
    Fd fd(path, O_RDONLY, "open for flushing");
    fd.Sync();
    if (const auto& observer = FlushObserver()) observer(path);
}

void ReplaceFile(const std::string& path, std::string_view text) {
    engine::ReplaceFileText(path, text, [&](engine::ReplaceStep step, int err, const std::string& tmp) {
        // Each case throws, so none falls into the next. Rename names both paths, because the
        // temporary file alone would not tell which file kept its old text.
        switch (step) {
            case engine::ReplaceStep::Create: Fail(err, "create", tmp);
            case engine::ReplaceStep::Write: Fail(err, "write", tmp);
            case engine::ReplaceStep::Flush: Fail(err, "fsync", tmp);
            case engine::ReplaceStep::Close: Fail(err, "close", tmp);
            case engine::ReplaceStep::Rename: Fail(err, "rename to " + path, tmp);
        }
    });
    // The text is complete under its final name here, but the folder entry may still be in memory;
    // without this flush a power cut could bring the old file back.
    SyncPath(ParentOf(path));
}

void RenamePath(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) Fail(errno, "rename to " + to, from);
    SyncPath(ParentOf(to));
}

void RemovePath(const std::string& path) {
    std::error_code ec;
    // A path that does not exist is no error for remove_all. The removal is not one step: a kill
    // halfway leaves part of the folder.
    fs::remove_all(path, ec);
    if (ec) engine::ThrowError(engine::ErrorKind::IO, fmt::format("remove: {}: {}", path, ec.message()));
}

bool PathExists(const std::string& path) {
    struct stat st{};
    // lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
    // present.
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::string EncodeToken(std::string_view text) {
    // An empty text needs a visible token, or the journal line would lose a field. "-" stands for
    // it, and a real lone "-" is therefore written "%2D". For example "a b" becomes "a%20b", and
    // "a-b" stays as it is.
    if (text.empty()) return "-";
    std::string out;
    for (const unsigned char c : text) {
        if (c <= ' ' || c == '%' || c >= 0x7f || (c == '-' && text.size() == 1))
            out += fmt::format("%{:02X}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string DecodeToken(std::string_view token) {
    if (token == "-") return {};
    std::string out;
    for (size_t i = 0; i < token.size(); ++i) {
        unsigned v = 0;
        // Two characters must follow the '%': in "%41" i is 0 and 2 < 3 holds, giving "A". A '%'
        // without two hex digits is copied as it stands, so "50%" decodes to itself.
        if (token[i] == '%' && i + 2 < token.size()) {
            const auto [end, ec] = std::from_chars(token.data() + i + 1, token.data() + i + 3, v, 16);
            if (ec == std::errc() && end == token.data() + i + 3) {
                out += static_cast<char>(v);
                i += 2;
                continue;
            }
        }
        out += token[i];
    }
    return out;
}

// ---- Patch.state ---------------------------------------------------------------------------

std::recursive_mutex& StateMutex() {
    static std::recursive_mutex m;
    return m;
}

// These words are the file format: Write stores them and Read compares against them. Changing one
// makes records already on disk read as Good.
const char* SwitchRecord::PhaseName(Phase p) {
    switch (p) {
        case Phase::Good: return "good";
        case Phase::Switching: return "switching";
        case Phase::Probation: return "probation";
        case Phase::Rollback: return "rollback";
    }
    return "good";
}

// Phase, prev, starts and silent fall back to their defaults, as they describe a switch that is
// over. A new field meant to outlast a version has to be copied here, or the next settling drops
// it.
SwitchRecord SwitchRecord::Settled(std::int32_t liveVersion) const {
    SwitchRecord good;
    good.version = liveVersion;
    good.rejected = rejected;
    good.retry = retry;
    good.wrongBase = wrongBase;
    good.made = made;
    good.revoked = revoked;
    return good;
}

SwitchRecord SwitchRecord::Read(const std::string& path) {
    SwitchRecord r;
    // The cap leaves ample room: 256 revoked versions of at most 11 characters, with their commas,
    // take 3071 bytes.
    const std::optional<std::string> text = ReadWhole(path, 16384);
    if (!text) return r;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // Lines without '=', unknown keys and numbers that do not parse are passed over, so one
        // damaged line costs its own field and the rest still count.
        if (eq == std::string::npos) continue;
        const std::string_view key(line.data(), eq), value(line.data() + eq + 1, line.size() - eq - 1);
        std::int32_t n = 0;
        if (key == "state") {
            for (Phase p : {Phase::Good, Phase::Switching, Phase::Probation, Phase::Rollback})
                if (value == PhaseName(p)) r.phase = p;
        } else if (key == "version" && ParseNumber(value, n)) {
            r.version = n;
        } else if (key == "prev") {
            r.prev = value == "1";
        } else if (key == "starts" && ParseNumber(value, n)) {
            r.starts = n;
        } else if (key == "rejected" && ParseNumber(value, n)) {
            r.rejected = n;
        } else if (key == "wrongbase" && ParseNumber(value, n)) {
            r.wrongBase = n;
        } else if (key == "made") {
            std::int64_t t = 0;
            if (ParseNumber(value, t)) r.made = t;
        } else if (key == "silent") {
            r.silent = value == "1";
        } else if (key == "retry" && ParseNumber(value, n)) {
            r.retry = n;
        } else if (key == "revoked") {
            // With "3,7" the first turn reads 3 up to the comma at 1; the second starts at 2,
            // finds no comma, takes the size 3 as the end and reads 7. An empty or malformed item
            // is skipped.
            for (size_t at = 0; at < value.size();) {
                const size_t comma = std::min(value.find(',', at), value.size());
                if (ParseNumber(value.substr(at, comma - at), n)) r.revoked.insert(n);
                at = comma + 1;
            }
        }
    }
    return r;
}

void SwitchRecord::Write(const std::string& path) const {
    std::string text = fmt::format("state={}\nversion={}\nprev={}\nstarts={}\n", PhaseName(phase), version,
                                   prev ? 1 : 0, starts);
    // Marks that are unset are left out, and Read then keeps their defaults.
    if (rejected) text += fmt::format("rejected={}\n", *rejected);
    if (wrongBase) text += fmt::format("wrongbase={}\n", *wrongBase);
    if (made != 0) text += fmt::format("made={}\n", made);
    if (silent) text += "silent=1\n";
    if (retry) text += fmt::format("retry={}\n", *retry);
    if (!revoked.empty()) text += fmt::format("revoked={}\n", fmt::join(revoked, ","));
    ReplaceFile(path, text);
}

// ---- the staging journal ---------------------------------------------------------------------

StageJournal StageJournal::Read(const std::string& path) {
    StageJournal j;
    // Read without a bound, because the journal grows with the number of files and with each
    // transfer's lines.
    const std::optional<std::string> whole = ReadWhole(path, SIZE_MAX);
    if (!whole) return j;
    const std::string& text = *whole;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;  // a torn last line
        const std::string_view line(text.data() + pos, nl - pos);
        pos = nl + 1;
        if (first) {
            // Another first line means another format: nothing is taken from it, and staging
            // starts with an empty journal.
            if (line != "qorstage 1") return {};
            first = false;
            continue;
        }
        // Fields separated by single spaces; the name is the rest of the line.
        auto take = [](std::string_view& rest) {
            const size_t sp = rest.find(' ');
            std::string_view tok = rest.substr(0, sp);
            rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
            return tok;
        };
        std::string_view rest = line;
        const std::string_view kind = take(rest);
        if (kind == "manifest") {
            const std::string_view md5 = take(rest);
            std::int32_t v = 0;
            if (!ParseNumber(rest, v)) continue;
            j.manifestMd5 = std::string(md5);
            j.assetVersion = v;
            // A manifest line starts a new list, so entries read before it no longer count.
            j.files.clear();
        } else if (kind == "file") {
            Entry e;
            if (!ParseNumber(take(rest), e.size)) continue;
            e.md5 = std::string(take(rest));
            e.identity = DecodeToken(take(rest));
            if (rest.empty()) continue;
            // A later line for the same name replaces the earlier entry, its done mark included: a
            // transfer begun again is unfinished until a new done line follows.
            j.files[std::string(rest)] = std::move(e);
        } else if (kind == "delta") {
            Entry e;
            if (!ParseNumber(take(rest), e.size)) continue;
            e.md5 = std::string(take(rest));
            e.identity = DecodeToken(take(rest));
            if (!ParseNumber(take(rest), e.deltaSize)) continue;
            e.deltaMd5 = std::string(take(rest));
            e.deltaFrom = std::string(take(rest));
            if (rest.empty() || e.deltaMd5.empty() || e.deltaFrom.empty()) continue;
            j.files[std::string(rest)] = std::move(e);
        } else if (kind == "done") {
            const std::string md5(take(rest));
            if (rest.empty()) continue;
            auto it = j.files.find(std::string(rest));
            // The digest must match the entry's current one, so a done line left from other
            // content of the same name marks nothing.
            if (it != j.files.end() && it->second.md5 == md5) it->second.done = true;
        }
    }
    return j;
}

std::string StageJournal::FileLine(const std::string& name, const Entry& e) {
    if (!e.deltaMd5.empty())
        return fmt::format("delta {} {} {} {} {} {} {}\n", e.size, e.md5, EncodeToken(e.identity), e.deltaSize,
                           e.deltaMd5, e.deltaFrom, name);
    return fmt::format("file {} {} {} {}\n", e.size, e.md5, EncodeToken(e.identity), name);
}

std::string StageJournal::DoneLine(const std::string& name, const std::string& md5) {
    return fmt::format("done {} {}\n", md5, name);
}

void StageJournal::Rewrite(const std::string& path) const {
    std::string text = fmt::format("qorstage 1\nmanifest {} {}\n", manifestMd5, assetVersion);
    for (const auto& [name, e] : files) {
        text += FileLine(name, e);
        // The done line has to follow its file line, as Read ignores one for a name it has not
        // met.
        if (e.done) text += DoneLine(name, e.md5);
    }
    ReplaceFile(path, text);
}

StageJournal::Writer::Writer(const std::string& path) : path_(path) {
    // Without O_CREAT the journal must exist already; Rewrite makes it. A writer opened before a
    // Rewrite would go on appending to the replaced file, which no path names any more.
    do fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) Fail(errno, "open the journal", path);
}

StageJournal::Writer::~Writer() { ::close(fd_); }

void StageJournal::Writer::Append(std::string_view lines, bool flush) {
    // The lines go out in one write so that O_APPEND keeps lines from several threads apart.
    const ssize_t n = ::write(fd_, lines.data(), lines.size());
    if (n < 0) Fail(errno, "append to the journal", path_);
    // A short write leaves a torn last line, which the reader ignores; the rest goes after it.
    if (static_cast<size_t>(n) < lines.size()) Append(lines.substr(static_cast<size_t>(n)), false);
    if (flush) Sync();
}

void StageJournal::Writer::Sync() {
    if (::fsync(fd_) != 0 && errno != EINVAL) Fail(errno, "flush the journal", path_);
}

}  // namespace qor::update_private
