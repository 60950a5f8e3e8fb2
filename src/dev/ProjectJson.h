// JSON documents the package builds read (app.json, Version.json, AssetPackInfo.json): parsed
// whole, with typed member getters whose failures name the file and the member.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "dev/PackageFiles.h"

namespace qor::dev {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A parsed document; `where` is the path of the object inside it ("packs[0].", "" at the top).
struct Doc {
    fs::path path;
    Json root;  // always an object

    [[noreturn]] void fail(const std::string& what) const { throw Failure(what, Shown(path)); }

    const Json& member(const Json& obj, const std::string& where, const char* key) const {
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) fail(where + key + " is missing");
        return *it;
    }
    std::string text(const Json& obj, const std::string& where, const char* key) const {
        const Json& v = member(obj, where, key);
        if (!v.is_string()) fail(where + key + " must be a text");
        return v.get<std::string>();
    }
    std::int64_t integer(const Json& obj, const std::string& where, const char* key) const {
        const Json& v = member(obj, where, key);
        if (!v.is_number_integer()) fail(where + key + " must be an integer");
        return v.get<std::int64_t>();
    }
    bool boolean(const Json& obj, const std::string& where, const char* key) const {
        const Json& v = member(obj, where, key);
        if (!v.is_boolean()) fail(where + key + " must be true or false");
        return v.get<bool>();
    }
    void onlyMembers(const Json& obj, const std::string& where, std::initializer_list<std::string_view> known) const {
        for (const auto& [key, value] : obj.items())
            if (std::find(known.begin(), known.end(), key) == known.end()) fail(where + key + " is not a known member");
    }
};

// Failure when the file is missing or unreadable, is not JSON, or does not hold an object.
inline Doc ReadJson(const fs::path& path) {
    if (!fs::is_regular_file(path)) throw Failure("no such file", Shown(path));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw Failure("cannot read", Shown(path));
    Doc doc{path, {}};
    try {
        doc.root = Json::parse(text.str());
    } catch (const Json::parse_error& e) {
        std::string why = e.what();
        if (auto at = why.find("] "); at != std::string::npos) why = why.substr(at + 2);  // drop the library's tag
        throw Failure("not valid JSON (" + why + ")", Shown(path));
    }
    if (!doc.root.is_object()) doc.fail("the document must be an object");
    return doc;
}

}  // namespace qor::dev
