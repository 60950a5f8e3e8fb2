/*
 * Holds the preferences in a sorted map that is read from the file once, at construction; lookups
 * then use memory alone. A change is made on a copy of the map, the copy is written out whole, and
 * only then does it take the place of the current map. Nothing here locks, so callers on several
 * threads must take turns.
 */
#include "platform/engine/core/Prefs.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/engine/core/Errors.h"
#include "platform/engine/core/FileReplace.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/core/PathText.h"

namespace qor::engine {
namespace {

// Leaves no raw TAB, LF or CR in the result, so the file's own TAB and LF stay unambiguous as
// separators. The backslash is escaped too, or a value holding a backslash and an n would load as
// a line feed.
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
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[++i]) {
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            // Covers the escaped backslash; an unknown escape such as \q yields just q.
            default: out += s[i];
        }
    }
    return out;
}

// A save that fails is an I/O error whatever the cause (even a vanished folder): the caller
// could not persist, and no key is "not found".
[[noreturn]] void ThrowSaveError(int err, const std::string& what, const std::string& path) {
    ThrowError(ErrorKind::IO, what + ": " + path + ": " + std::generic_category().message(err));
}

// A key is a name: one holding a NUL byte is refused, so no other key is ever read or changed in
// its place (values are kept whole, NUL included).
void RefuseKey(std::string_view key) { RefuseNul("preferences", key, "key"); }

}  // namespace

Prefs::Prefs(std::string folder) : path_(std::move(folder) + "/" + kFileName) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // Split before unescaping: the first raw TAB is the separator, since those inside a key
        // are still escaped. If a key appears twice, the later line wins.
        auto tab = line.find('\t');
        if (tab == std::string::npos) {
            Log::Warning("preferences: line without a value skipped in {}", path_);
            continue;
        }
        values_[Unescape(std::string_view(line).substr(0, tab))] = Unescape(std::string_view(line).substr(tab + 1));
    }
}

std::string Prefs::GetString(std::string_view key, std::string_view fallback) const {
    RefuseKey(key);
    auto it = values_.find(key);
    return it == values_.end() ? std::string(fallback) : it->second;
}

bool Prefs::HasKey(std::string_view key) const {
    RefuseKey(key);
    return values_.find(key) != values_.end();
}

void Prefs::SetString(std::string_view key, std::string_view value) {
    RefuseKey(key);
    // Save may throw, so the change goes into a copy and values_ is replaced only once the file
    // holds it.
    auto next = values_;
    next[std::string(key)] = std::string(value);
    Save(next);
    values_ = std::move(next);
}

void Prefs::DeleteKey(std::string_view key) {
    RefuseKey(key);
    auto it = values_.find(key);
    // Deleting an absent key leaves the file untouched and so cannot fail on I/O.
    if (it == values_.end()) return;
    auto next = values_;
    next.erase(std::string(key));
    Save(next);
    values_ = std::move(next);
}

void Prefs::Save(const std::map<std::string, std::string, std::less<>>& values) const {
    std::string text;
    for (const auto& [k, v] : values) text += Escape(k) + "\t" + Escape(v) + "\n";

    // Each case throws, so none falls through to the next; the rename error names the real file,
    // the others the temporary one.
    ReplaceFileText(path_, text, [&](ReplaceStep step, int err, const std::string& tmp) {
        switch (step) {
            case ReplaceStep::Create:
            case ReplaceStep::Write: ThrowSaveError(err, "cannot write preferences", tmp);
            case ReplaceStep::Flush:
            case ReplaceStep::Close: ThrowSaveError(err, "cannot flush preferences", tmp);
            case ReplaceStep::Rename: ThrowSaveError(err, "cannot replace preferences", path_);
        }
    });
}

}  // namespace qor::engine
