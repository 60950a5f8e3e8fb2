// Helpers for the qorpack tests: running a command line in-process and building packs by hand.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qorpack/Commands.h"

namespace qor::test {

struct Ran {
    int code;
    std::string out;
    std::string err;
};

inline Ran Qorpack(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = qorpack::Run(args, out, err);
    return {code, out.str(), err.str()};
}

// A pack laid out byte by byte: header, one record per entry, the table, no extra data. Names go
// into the table exactly as given, so a test can make names the writer never would.
inline std::string RawPack(const std::vector<std::pair<std::string, std::string>>& entries) {
    auto le = [](std::string& s, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string records, table;
    std::vector<std::uint64_t> offsets;
    for (const auto& [name, contents] : entries) {
        offsets.push_back(16 + records.size());
        le(records, contents.size(), 4);
        records += contents;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        le(table, entries[i].first.size(), 4);
        table += entries[i].first;
        le(table, offsets[i], 8);
    }
    std::string pack;
    le(pack, 16 + records.size(), 8);
    le(pack, ~std::uint64_t{0}, 8);  // no extra data
    return pack + records + table;
}

}  // namespace qor::test
