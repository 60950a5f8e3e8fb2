// The engine's JSON record reader on arbitrary text, into a record that uses every kind of field
// it maps (booleans, integers of each width and sign, enumerations, floating point, text,
// arrays, nested records and arrays of them). Text that is not JSON of the record's shape must
// be a JsonError and nothing else; a record that reads must read back the same after being
// written out again (an independent writer, nlohmann::json).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "platform/engine/core/JsonRecord.h"

namespace {

using qor::engine::json::Member;

// The fixed underlying type lets this hold numbers that have no enumerator, such as 5, so ToJson
// and SameRecord work on the number and not on a name.
enum class Small : std::int8_t { A = 0, B = 1 };
enum class Wide : std::uint32_t { A = 0 };

// JsonFields pairs each key with the member it fills. The keys must match those ToJson(const
// Leaf&) writes, so a renamed or added field has to change in both places.
struct Leaf {
    std::string name;
    std::int64_t size = 0;
    std::vector<std::string> tags;
    static constexpr auto JsonFields() {
        return std::tuple{Member("name", &Leaf::name), Member("size", &Leaf::size), Member("tags", &Leaf::tags)};
    }
    // Compares memberwise, so a new field is covered without further work. The vector comparisons
    // in Node and SameRecord depend on it.
    bool operator==(const Leaf&) const = default;
};

struct Node {
    std::int32_t id = -7;
    std::vector<Leaf> leaves;
    std::vector<std::vector<std::int16_t>> grid;
    static constexpr auto JsonFields() {
        return std::tuple{Member("id", &Node::id), Member("leaves", &Node::leaves), Member("grid", &Node::grid)};
    }
    bool operator==(const Node&) const = default;
};

// Has no defaulted comparison because f needs its own rule. A field added here must also go into
// JsonFields, ToJson and SameRecord by hand; left out of SameRecord, a changed value would pass
// unnoticed.
struct Everything {
    bool flag = false;
    std::int8_t i8 = 0;
    std::uint8_t u8 = 0;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    Small small = Small::A;
    Wide wide = Wide::A;
    float f = 0;
    double d = 0;
    std::string text = "default";
    std::vector<std::int64_t> numbers;
    Node node;
    std::vector<Node> nodes;
    static constexpr auto JsonFields() {
        return std::tuple{Member("flag", &Everything::flag), Member("i8", &Everything::i8),
                          Member("u8", &Everything::u8),     Member("i16", &Everything::i16),
                          Member("u16", &Everything::u16),   Member("i32", &Everything::i32),
                          Member("u32", &Everything::u32),   Member("i64", &Everything::i64),
                          Member("u64", &Everything::u64),   Member("small", &Everything::small),
                          Member("wide", &Everything::wide), Member("f", &Everything::f),
                          Member("d", &Everything::d),       Member("text", &Everything::text),
                          Member("numbers", &Everything::numbers),
                          Member("node", &Everything::node), Member("nodes", &Everything::nodes)};
    }
};

// Since each inner list is a pair that starts with a string, nlohmann::json builds an object here
// and not an array of arrays.
nlohmann::json ToJson(const Leaf& l) { return {{"name", l.name}, {"size", l.size}, {"tags", l.tags}}; }

nlohmann::json ToJson(const Node& n) {
    // Starts as an explicit array so that a node without leaves is written as [] and not as null,
    // which is what a default-constructed json holds.
    nlohmann::json leaves = nlohmann::json::array();
    for (const Leaf& l : n.leaves) leaves.push_back(ToJson(l));
    return {{"id", n.id}, {"leaves", leaves}, {"grid", n.grid}};
}

nlohmann::json ToJson(const Everything& e) {
    nlohmann::json nodes = nlohmann::json::array();
    for (const Node& n : e.nodes) nodes.push_back(ToJson(n));
    nlohmann::json j = {{"flag", e.flag},
                        {"i8", e.i8},
                        {"u8", e.u8},
                        {"i16", e.i16},
                        {"u16", e.u16},
                        {"i32", e.i32},
                        {"u32", e.u32},
                        {"i64", e.i64},
                        {"u64", e.u64},
                        {"small", static_cast<std::int8_t>(e.small)},
                        {"wide", static_cast<std::uint32_t>(e.wide)},
                        {"d", e.d},
                        {"text", e.text},
                        {"numbers", e.numbers},
                        {"node", ToJson(e.node)},
                        {"nodes", nodes}};
    // JSON has no infinity, and the library would write null for it. With 1e39, above float's
    // largest value of about 3.4e38, the key is left out instead.
    if (std::isfinite(e.f)) j["f"] = e.f;  // a double beyond float's range reads as infinity
    return j;
}

// The order of arguments matters: a is the first reading, b the second. If a.f is not finite,
// ToJson wrote no "f", so b.f may hold anything; a finite a.f must come back exactly equal.
bool SameRecord(const Everything& a, const Everything& b) {
    const bool sameFloat = !std::isfinite(a.f) || a.f == b.f || (std::isnan(a.f) && std::isnan(b.f));
    return a.flag == b.flag && a.i8 == b.i8 && a.u8 == b.u8 && a.i16 == b.i16 && a.u16 == b.u16 &&
           a.i32 == b.i32 && a.u32 == b.u32 && a.i64 == b.i64 && a.u64 == b.u64 && a.small == b.small &&
           a.wide == b.wide && sameFloat && a.d == b.d && a.text == b.text && a.numbers == b.numbers &&
           a.node == b.node && a.nodes == b.nodes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qor::fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<Everything> rec;
    try {
        // Only JsonError is caught below. Another exception type leaves the target and ends the
        // run as a finding.
        rec = qor::engine::json::FromJson<Everything>(text);
    } catch (const qor::engine::json::JsonError& e) {
        QOR_FUZZ_CHECK(*e.what() != '\0', "an empty JsonError");
        return 0;
    }
    // An empty result is accepted only for text made up entirely of JSON's four whitespace
    // characters, or of nothing.
    if (!rec) {
        QOR_FUZZ_CHECK(text.find_first_not_of(" \t\r\n") == std::string_view::npos, "no record from non-blank text");
        return 0;
    }
    // Records are compared, not texts, because the input may differ in spacing or key order.
    // dump() throws on strings that are not valid UTF-8, and nothing here catches that.
    const std::string again = ToJson(*rec).dump();
    std::optional<Everything> back;
    try {
        back = qor::engine::json::FromJson<Everything>(again);
    } catch (const qor::engine::json::JsonError& e) {
        // The condition is constant, so this stops the run and control never reaches the
        // comparison with an unread record.
        QOR_FUZZ_CHECK(false, "the record written out does not read back: %s\n  %s", e.what(), again.c_str());
    }
    QOR_FUZZ_CHECK(back && SameRecord(*rec, *back), "the record changed on the way back: %s", again.c_str());
    return 0;
}
