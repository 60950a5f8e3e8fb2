/*
 * Stores string preferences in memory and in a text file with one escaped key, a tab and an
 * escaped value per line. The constructor loads the file, reads are served from memory, and each
 * change rewrites the whole file before memory takes it over.
 */
#include "platform/engine/Prefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/engine/Errors.h"
#include "platform/engine/Log.h"

namespace qor::engine {
namespace {

// Afterwards a raw tab or newline can only be a separator. A key holding a, tab, b is stored as
// a\tb with a literal backslash and t.
std::string Escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[++i]) {
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: out += s[i];
        }
    }
    return out;
}

[[noreturn]] void ThrowErrno(const std::string& what, const std::string& path) {
    ThrowSystemError(std::error_code(errno, std::generic_category()), what, path);
}

}  // namespace

Prefs::Prefs(std::string folder) : path_(std::move(folder) + "/" + kFileName) {
    std::ifstream in(path_, std::ios::binary);
    // A file that can't be opened, as on a first run, gives empty preferences.
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto tab = line.find('\t');
        if (tab == std::string::npos) {
            Log::Warning("preferences: line without a value skipped in {}", path_);
            continue;
        }
        // The first raw tab ends the key, since Escape() leaves none inside it. If a key occurs
        // twice, the later line wins.
        values_[Unescape(std::string_view(line).substr(0, tab))] = Unescape(std::string_view(line).substr(tab + 1));
    }
}

std::string Prefs::GetString(std::string_view key, std::string_view fallback) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string(fallback) : it->second;
}

bool Prefs::HasKey(std::string_view key) const { return values_.find(key) != values_.end(); }

void Prefs::SetString(std::string_view key, std::string_view value) {
    // Changes a copy and saves that first: if Save() throws, `values_` still holds the old state.
    auto next = values_;
    next[std::string(key)] = std::string(value);
    Save(next);
    values_ = std::move(next);
}

void Prefs::DeleteKey(std::string_view key) {
    auto it = values_.find(key);
    // An absent key causes no file write.
    if (it == values_.end()) return;
    auto next = values_;
    next.erase(std::string(key));
    Save(next);
    values_ = std::move(next);
}

void Prefs::Save(const std::map<std::string, std::string, std::less<>>& values) const {
    std::string text;
    for (const auto& [k, v] : values) text += Escape(k) + "\t" + Escape(v) + "\n";

    const std::string tmp = path_ + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) ThrowErrno("cannot write preferences", tmp);
    size_t done = 0;
    // write() may store only part of the text, so `done` carries the position on.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            // close() and unlink() may overwrite errno, which ThrowErrno() reads.
            errno = err;
            ThrowErrno("cannot write preferences", tmp);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmp.c_str());
        ThrowErrno("cannot flush preferences", tmp);
    }
    // Reached only once the new contents are flushed and closed; rename() then replaces the old
    // file in one step.
    if (::rename(tmp.c_str(), path_.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        ThrowErrno("cannot replace preferences", path_);
    }
}

}  // namespace qor::engine
