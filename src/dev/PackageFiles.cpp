// Building blocks of package builds (see PackageFiles.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/engine/core/Errors.h"
#include "platform/engine/core/PathText.h"
#include "dev/PackageFiles.h"
#include "util/MD5Helper.h"

namespace qor::dev {

// ---------------------------------------------------------------------------------------------
// Failures

// what() is a C string: a NUL in the subject (an entry name) is shown, not taken for the end.
Failure::Failure(std::string_view what, std::string_view subject, int code)
    : std::runtime_error(engine::WithNulShown(std::string(what) + ": " + std::string(subject))), code_(code) {}

// ---------------------------------------------------------------------------------------------
// Names and paths

std::string ToLowerAscii(std::string_view s) {
    std::string r(s);
    // Only A to Z change, whatever the locale is; the bytes of a multi-byte UTF-8 character are
    // 0x80 or above and pass through as they are.
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
// less than 0x80. An empty text counts as ASCII.
bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Count(size_t n, std::string_view noun) {
    return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// Returns the reason a name is refused, worded to fit into a message, or an empty string when the
// name is acceptable. The whole-name checks come first, then each segment between slashes is
// looked at, so "a/../b" is refused for its middle segment.
std::string UnsafeRelativePath(std::string_view name) {
    if (name.empty()) return "an empty name";
    if (name.front() == '/') return "an absolute path";
    if (name.find('\\') != std::string_view::npos) return "a backslash";
    if (name.find('\0') != std::string_view::npos) return "a NUL byte";
    size_t start = 0;
    while (true) {
        // Both "a//b" and "a/" end in an empty segment. For "a/" the second round starts at 2, the
        // length of the name, where substr still gives an empty view.
        size_t end = name.find('/', start);
        std::string_view seg = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (seg.empty()) return "an empty segment";
        if (seg == ".") return "a '.' segment";
        if (seg == "..") return "a '..' segment";
        if (end == std::string_view::npos) return {};
        start = end + 1;
    }
}

fs::path Clean(const fs::path& p) {
    fs::path c = fs::absolute(p).lexically_normal();
    // Normalizing "out/" keeps the slash, which leaves the filename empty; the parent path is then
    // "out" itself. The root "/" has no relative part and stays as it is. TempPath needs this, as
    // it builds its name from the filename.
    if (!c.has_filename() && c.has_relative_path()) c = c.parent_path();
    return c;
}

// Compares whole path components, so "/a/bc" is not within "/a/b", while a folder counts as within
// itself. weakly_canonical resolves the links of the part that exists, so an output folder that is
// not there yet can be checked too.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
    fs::path a = Clean(fs::weakly_canonical(Clean(inner)));
    fs::path b = Clean(fs::weakly_canonical(Clean(outer)));
    auto [ib, ia] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return ib == b.end();
}

std::vector<FoundFile> ListFiles(const fs::path& folder) {
    std::vector<FoundFile> found;
    // A std::function, because the lambda has to call itself by name for the subfolders.
    std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& dir, const std::string& prefix) {
        std::vector<std::string> files, dirs;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string n = e.path().filename().string();
            if (n.starts_with('.')) continue;
            // The type is asked without following links, so a link to a folder is neither walked
            // nor listed and cannot lead the walk in circles. A link to a regular file is listed,
            // since is_regular_file follows it.
            if (e.symlink_status().type() == fs::file_type::directory)
                dirs.push_back(std::move(n));
            else if (e.is_regular_file())
                files.push_back(std::move(n));
        }
        // The order in which a directory is read is unspecified; sorting gives the same list for
        // the same tree. Files come before subfolders: "b.txt" stands ahead of "a/x.txt".
        std::sort(files.begin(), files.end());
        std::sort(dirs.begin(), dirs.end());
        for (const auto& f : files) found.push_back({dir / f, prefix + f});
        for (const auto& d : dirs) walk(dir / d, prefix + d + "/");
    };
    walk(folder, "");
    return found;
}

std::uint64_t FileSize(const fs::path& p) { return fs::file_size(p); }

// ---------------------------------------------------------------------------------------------
// The opened pack

OpenPack::OpenPack(const std::string& path) : path_(path) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) throw Failure("no such file", path);
    if (!fs::is_regular_file(st)) throw Failure("not a file", path);
    pack_ = QorFilePacker::FromFile(path);
    if (!pack_) throw Failure("not a pack, or damaged", path);
}

OpenPack::~OpenPack() {
    if (pack_) pack_->Release();
}

// A name without an extent gives an Entry with its initial values, not an error. The name is
// passed on as it is, without the lowering that read() does.
OpenPack::Entry OpenPack::locate(const std::string& name) const {
    Entry e;
    if (auto extent = pack_->entryExtent(name)) {
        e.offset = extent->first;
        e.size = extent->second;
    }
    return e;
}

Bytes OpenPack::read(const std::string& name) const {
    const std::string lower = ToLowerAscii(name);
    const auto& names = pack_->names();
    // The names are searched first so that an entry that is missing and one that cannot be read
    // get different messages.
    if (std::find(names.begin(), names.end(), lower) == names.end())
        throw Failure("no such entry in " + path_, name);
    auto bytes = pack_->GetFile(lower);
    if (!bytes) throw Failure("damaged entry in " + path_, name);
    return std::move(*bytes);
}

// ---------------------------------------------------------------------------------------------
// Whole outputs

namespace {

// Mode bits a freshly created file or folder would get under the current umask
// (mkstemp and mkdtemp make them private).
fs::perms DefaultPerms(bool folder) {
    // The umask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process, so nothing may come between the two calls.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022, a file gets 0644 and a folder 0755.
    mode_t mode = (folder ? 0777 : 0666) & ~mask;
    return static_cast<fs::perms>(mode);
}

}  // namespace

// Creates the temporary item next to its target, so that the later rename stays within one file
// system. For "out/game.pack" and the tag "tmp" the name is "out/.game.pack.tmp-" and six
// characters chosen by the system; the leading dot makes ListFiles pass over it.
TempPath::TempPath(const fs::path& target, std::string_view tag, Kind kind) {
    fs::path t = Clean(target);
    // Appended piece by piece: GCC 12's -Wrestrict misreads the chain of operator+ here.
    std::string name = ".";
    name += t.filename().string();
    name += '.';
    name += tag;
    name += "-XXXXXX";
    std::string tmpl = (t.parent_path() / name).string();
    if (kind != Kind::Folder) {
        int fd = ::mkstemp(tmpl.data());
        if (fd < 0) throw fs::filesystem_error("cannot create a temporary file", tmpl, std::error_code(errno, std::generic_category()));
        ::close(fd);
    } else if (!::mkdtemp(tmpl.data())) {
        throw fs::filesystem_error("cannot create a temporary folder", tmpl, std::error_code(errno, std::generic_category()));
    }
    path_ = tmpl;
    // A PrivateFile keeps the owner-only mode that mkstemp gave it.
    if (kind != Kind::PrivateFile) fs::permissions(path_, DefaultPerms(kind == Kind::Folder));
}

TempPath::~TempPath() {
    if (path_.empty()) return;
    // A destructor must not throw, so a failed removal is ignored.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TempPath::commitTo(const fs::path& target) {
    fs::rename(path_, target);
    // Cleared only after the rename worked; if it throws, the path is still set and the destructor
    // removes the temporary item.
    path_.clear();
}

void WriteWhole(const fs::path& target, std::span<const std::uint8_t> bytes) {
    fs::create_directories(Clean(target).parent_path());
    TempPath tmp(target, "tmp", TempPath::Kind::File);
    {
        std::ofstream f(tmp.path(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so a full disk may show only here; the state is
        // therefore checked after it and before the rename.
        f.close();
        if (!f) throw Failure("cannot write", Shown(target));
    }
    tmp.commitTo(target);
}

void CopyWhole(const fs::path& from, const fs::path& target) {
    fs::create_directories(Clean(target).parent_path());
    TempPath tmp(target, "tmp", TempPath::Kind::File);
    // Overwriting has to be allowed because TempPath has already created the file, empty, to hold
    // its name.
    fs::copy_file(from, tmp.path(), fs::copy_options::overwrite_existing);
    tmp.commitTo(target);
}

void PackInto(const fs::path& folder, const std::vector<FoundFile>& files, const fs::path& target,
              std::optional<std::span<const std::uint8_t>> ext) {
    const fs::path base = Clean(folder);
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& f : files) paths.push_back(base.generic_string() + "/" + f.rel);

    fs::create_directories(Clean(target).parent_path());
    TempPath tmp(target, "tmp", TempPath::Kind::File);
    // An empty extension is treated as none at all.
    if (ext && ext->empty()) ext.reset();
    QorFilePacker::Pack(base.generic_string(), paths, tmp.path().string(), ext);
    // The writer logs and writes nothing for an empty list; a pack always has its 16-byte header.
    std::error_code ec;
    // On an error file_size returns the largest value, which is not below 16, so the error code
    // needs its own check.
    if (fs::file_size(tmp.path(), ec) < 16 || ec) throw Failure("the pack writer produced nothing for", Shown(target));
    tmp.commitTo(target);
}

// ---------------------------------------------------------------------------------------------
// Output folders

void CheckReplaceable(const fs::path& dir) {
    if (!fs::exists(dir)) return;
    if (!fs::is_directory(dir)) throw Failure("not a folder", Shown(dir));
    // The marker is what WriteMarker leaves in a finished output, so a folder from an earlier
    // build may be replaced, while a folder with other content is refused.
    if (fs::is_empty(dir) || fs::exists(dir / kMarker)) return;
    throw Failure("refusing to replace a folder without a .qorpack marker", Shown(dir));
}

void CheckApart(const fs::path& a, const fs::path& b, const char* what) {
    // Asked both ways, since either folder may contain the other; two equal paths overlap as well.
    if (IsWithin(a, b) || IsWithin(b, a)) throw Failure(std::string(what) + " overlap", Shown(a) + " and " + Shown(b));
}

// Writes in place, without a temporary file, and creates no folders: the parent must exist.
void WriteText(const fs::path& file, std::string_view text) {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    if (!f) throw Failure("cannot write", Shown(file));
}

void WriteMarker(const fs::path& dir) {
    WriteText(dir / kMarker, "Written by qorpack; this folder is replaced as a whole on every build.\n");
}

void SwapIn(TempPath& stage, const fs::path& target) {
    if (!fs::exists(target)) {
        stage.commitTo(target);
        return;
    }
    // Reserves an unused name beside the target for the previous result. When the swap succeeds,
    // the destructor deletes that previous result at the end of the function.
    TempPath old(target, "old", TempPath::Kind::Folder);
    fs::rename(target, old.path());  // onto the empty placeholder
    try {
        stage.commitTo(target);
    } catch (...) {
        std::error_code ec;
        // Puts the previous folder back under its name. If that works, nothing is left at the old
        // path for the destructor to remove.
        fs::rename(old.path(), target, ec);
        if (ec) old.release();  // keep the previous result somewhere rather than lose it
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Code packs

size_t StageScripts(const fs::path& lua, const fs::path& staged) {
    std::map<std::string, std::string> entries;  // entry name -> the source that gives it
    for (const auto& f : ListFiles(lua)) {
        if (!f.rel.ends_with(".lua")) continue;
        std::string entry = EntryName(f.rel.substr(0, f.rel.size() - 4)) + ".bytes";
        if (!IsAscii(entry)) throw Failure("Lua source name must be ASCII", Shown(f.path));
        // emplace keeps the first source when the entry name is already taken, so the message can
        // name both files. The check has to come before the copy, which would otherwise fail on
        // the existing file with a less telling error.
        auto [it, fresh] = entries.emplace(entry, f.rel);
        if (!fresh) throw Failure(it->second + " and " + f.rel + " both become " + entry + " in", Shown(lua));
        fs::create_directories((staged / entry).parent_path());
        fs::copy_file(f.path, staged / entry);
    }
    return entries.size();
}

Bytes BaseDigest(const std::string& basePack) {
    { OpenPack base(basePack); }  // a patch is made against a pack, not against any file
    // The digest is taken over the whole pack file, and its text is returned character by
    // character as bytes.
    const std::string digest = SystemExt::MD5Helper::ComputeFileHash(basePack);
    return Bytes(digest.begin(), digest.end());
}

}  // namespace qor::dev
