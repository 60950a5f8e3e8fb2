/*
 * Checks how JSON text is turned into plain C++ records. Each record type lists its JSON names and
 * member pointers in JsonFields, and FromJson fills a Catalogue, its packs and their details from
 * those lists. The tests cover what is read, what keeps its default, and what is refused with a
 * JsonError that names the path of the offending member. Blank text is a case of its own and gives
 * neither a record nor an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "platform/engine/core/JsonRecord.h"

namespace qor::test {
namespace {

namespace json = engine::json;

// The 8-bit underlying type sets the range a JSON number must fit, which is why 256 is refused for
// this enum further down.
enum class Compression : std::uint8_t { None = 0, Lz4 = 1, Zstd = 2 };

// The name, size and compression defaults differ from an empty or zero value, so a member left at
// its default can be told from one read as 0.
struct Detail {
    std::string name = "unnamed";
    std::int64_t size = -1;
    std::uint32_t crc = 0;
    Compression compression = Compression::Lz4;
    // Ties each JSON name to the member it fills. The names are matched exactly, letter case
    // included.
    static constexpr auto JsonFields() {
        return std::tuple{json::Member("name", &Detail::name), json::Member("size", &Detail::size),
                          json::Member("crc", &Detail::crc), json::Member("compression", &Detail::compression)};
    }
};

struct Pack {
    std::string id;
    bool optional = true;
    double ratio = 0.5;
    Detail primary;
    std::vector<Detail> details;
    // The non-empty default shows whether an array replaces or extends what is there: reading [3,
    // -1] must give {3, -1} and not {7, 3, -1}.
    std::vector<std::int32_t> order = {7};
    static constexpr auto JsonFields() {
        return std::tuple{json::Member("id", &Pack::id), json::Member("optional", &Pack::optional),
                          json::Member("ratio", &Pack::ratio), json::Member("primary", &Pack::primary),
                          json::Member("details", &Pack::details),
                          json::Member("order", &Pack::order)};
    }
};

// Holds one integer member for each width and sign that the other records lack, so their limits
// can be tested at the top level. The defaults of 1 make a 0 that was read visible.
struct Catalogue {
    std::vector<Pack> packs;
    std::uint64_t total = 1;
    std::uint8_t u8 = 1;
    std::int8_t i8 = 1;
    std::uint16_t u16 = 1;
    std::int32_t i32 = 1;
    static constexpr auto JsonFields() {
        return std::tuple{json::Member("packs", &Catalogue::packs), json::Member("total", &Catalogue::total),
                          json::Member("u8", &Catalogue::u8),       json::Member("i8", &Catalogue::i8),
                          json::Member("u16", &Catalogue::u16),     json::Member("i32", &Catalogue::i32)};
    }
};

// The message of the JsonError `text` raises, or "<no error>".
std::string ErrorOf(const std::string& text) {
    // Only JsonError is caught; an exception of another type leaves the function and fails the
    // test. Blank text also ends in "<no error>", because FromJson then returns an empty optional
    // without throwing.
    try {
        json::FromJson<Catalogue>(text);
    } catch (const json::JsonError& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::InvalidArgument);
        return e.what();
    }
    return "<no error>";
}

TEST(JsonRecord, ReadsNestedRecordsArraysAndEnumsIgnoringUnknownMembers) {
    // The numbers are picked to expose a detour through a narrower type. The total is 2^64 - 1,
    // which neither a double nor a signed 64-bit integer can hold exactly, and the size 6000000000
    // needs more than 32 bits. The ratio 2 shows that a whole number is accepted for a double.
    const auto c = json::FromJson<Catalogue>(R"({
        "comment": {"deep": [1, {"x": null}]},
        "total": 18446744073709551615,
        "packs": [
            {"id": "base", "optional": false, "ratio": 2, "order": [3, -1], "primary": {"size": 5},
             "details": [
                {"name": "a.bin", "size": 6000000000, "crc": 4294967295, "compression": 2, "extra": "x"},
                {"Name": "ignored: letter case differs", "size": 0, "compression": 0}
             ]},
            {"id": "patch", "unknown": [true]}
        ]
    })");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->total, std::numeric_limits<std::uint64_t>::max());
    ASSERT_EQ(c->packs.size(), 2u);

    const Pack& base = c->packs[0];
    EXPECT_EQ(base.id, "base");
    EXPECT_FALSE(base.optional);
    EXPECT_EQ(base.ratio, 2.0);
    EXPECT_EQ(base.order, (std::vector<std::int32_t>{3, -1}));
    EXPECT_EQ(base.primary.size, 5);
    // "primary" gives only a size, so its other members must come from Detail's own defaults.
    EXPECT_EQ(base.primary.name, "unnamed");
    ASSERT_EQ(base.details.size(), 2u);
    EXPECT_EQ(base.details[0].name, "a.bin");
    EXPECT_EQ(base.details[0].size, 6000000000);
    EXPECT_EQ(base.details[0].crc, 4294967295u);
    EXPECT_EQ(base.details[0].compression, Compression::Zstd);
    // The text spells the key "Name", which counts as an unknown member and leaves the default in
    // place.
    EXPECT_EQ(base.details[1].name, "unnamed");
    EXPECT_EQ(base.details[1].size, 0);
    EXPECT_EQ(base.details[1].compression, Compression::None);

    EXPECT_EQ(c->packs[1].id, "patch");
    EXPECT_TRUE(c->packs[1].details.empty());
    EXPECT_EQ(c->packs[1].order, (std::vector<std::int32_t>{7}));
}

TEST(JsonRecord, MissingOrNullMembersKeepTheirDefaults) {
    // The first text leaves members out and the second sets them to null; both must give the same
    // values.
    for (const char* text : {R"({"packs": [{}, null]})",
                             R"({"packs": [{"id": null, "optional": null, "ratio": null, "details": [null],
                                            "order": null}, null], "total": null})"}) {
        SCOPED_TRACE(text);
        const auto c = json::FromJson<Catalogue>(text);
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->total, 1u);
        // A null array element still takes its place as a record of defaults. If it were skipped,
        // the later elements would move to other indexes.
        ASSERT_EQ(c->packs.size(), 2u);
        for (const Pack& p : c->packs) {
            EXPECT_EQ(p.id, "");
            EXPECT_TRUE(p.optional);
            EXPECT_EQ(p.ratio, 0.5);
            EXPECT_EQ(p.order, (std::vector<std::int32_t>{7}));
            // Only the second text has an element here: "details": [null] gives one Detail made
            // wholly of defaults. The first text leaves the list empty and the loop doesn't run.
            for (const Detail& d : p.details) {
                EXPECT_EQ(d.name, "unnamed");
                EXPECT_EQ(d.size, -1);
                EXPECT_EQ(d.compression, Compression::Lz4);
            }
        }
    }
}

// Text that is empty or only whitespace means "no record", not an error. The word null as the
// whole text is different and is rejected in the last test.
TEST(JsonRecord, BlankTextGivesNoRecord) {
    for (const char* text : {"", " ", "\n\t\r  \n"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_FALSE(json::FromJson<Catalogue>(text).has_value());
    }
}

TEST(JsonRecord, IntegersAtTheEdgesOfTheirRangeAreRead) {
    // Each value is the last one its type can hold; the refused table in the next test steps one
    // past several of these limits.
    const auto c = json::FromJson<Catalogue>(
        R"({"u8": 255, "i8": -128, "u16": 65535, "i32": -2147483648, "total": 0,
            "packs": [{"order": [2147483647], "details": [{"size": 9223372036854775807, "crc": 0},
                                                          {"size": -9223372036854775808}]}]})");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->u8, 255);
    EXPECT_EQ(c->i8, -128);
    EXPECT_EQ(c->u16, 65535);
    EXPECT_EQ(c->i32, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(c->total, 0u);
    EXPECT_EQ(c->packs[0].order[0], std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(c->packs[0].details[0].size, std::numeric_limits<std::int64_t>::max());
    // The minimum comes from numeric_limits because C++ has no negative literals:
    // 9223372036854775808 would have to fit a signed 64-bit type before the minus applied, and it
    // doesn't.
    EXPECT_EQ(c->packs[0].details[1].size, std::numeric_limits<std::int64_t>::min());
}

TEST(JsonRecord, WrongTypeOrOutOfRangeNamesTheMemberPath) {
    struct Case {
        const char* text;
        const char* path;
    };
    // Integer members refuse fractions and exponents, even 1e3, whose value is whole. Strings
    // aren't converted to numbers, nor numbers to booleans. For i32, 18446744073709551615 matters
    // because its low 32 bits are those of -1, so a check made after narrowing would let it
    // through. Array elements appear in the path by zero-based index, as in
    // packs[2].details[0].size.
    const Case cases[] = {
        {R"({"packs": [{}, {}, {"details": [{"size": "12"}]}]})", "packs[2].details[0].size"},
        {R"({"packs": [{"details": [{}, {"size": 1.5}]}]})", "packs[0].details[1].size"},
        {R"({"packs": [{"details": [{"size": 9223372036854775808}]}]})", "packs[0].details[0].size"},
        {R"({"packs": [{"details": [{"crc": 4294967296}]}]})", "packs[0].details[0].crc"},
        {R"({"packs": [{"details": [{"crc": -1}]}]})", "packs[0].details[0].crc"},
        {R"({"packs": [{"details": [{"compression": 256}]}]})", "packs[0].details[0].compression"},
        {R"({"packs": [{"details": [{"compression": "zstd"}]}]})", "packs[0].details[0].compression"},
        {R"({"packs": [{"details": [{"name": 5}]}]})", "packs[0].details[0].name"},
        {R"({"packs": [{"details": {}}]})", "packs[0].details"},
        {R"({"packs": [{"order": [1, "2"]}]})", "packs[0].order[1]"},
        {R"({"packs": [{"order": [1, 2147483648]}]})", "packs[0].order[1]"},
        {R"({"packs": [{"optional": 1}]})", "packs[0].optional"},
        {R"({"packs": [{"ratio": "0.5"}]})", "packs[0].ratio"},
        {R"({"packs": [{"primary": {"crc": "x"}}]})", "packs[0].primary.crc"},
        {R"({"packs": [{"primary": []}]})", "packs[0].primary"},
        {R"({"packs": [[]]})", "packs[0]"},
        {R"({"packs": {"id": "x"}})", "packs"},
        {R"({"total": -1})", "total"},
        {R"({"total": 1e3})", "total"},
        {R"({"u8": 256})", "u8"},
        {R"({"i8": -129})", "i8"},
        {R"({"u16": 65536})", "u16"},
        {R"({"i32": 2147483648})", "i32"},
        {R"({"i32": -2147483649})", "i32"},
        {R"({"i32": 18446744073709551615})", "i32"},
        {R"({"i32": true})", "i32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string message = ErrorOf(c.text);
        // The word before the path and the colon after it pin down both ends. Without them, a
        // message about "packs[0].order[1]" would also satisfy a search for "packs[0].order", and
        // a bare "total" could match part of a longer path.
        EXPECT_NE(message.find(std::string("member ") + c.path + ":"), std::string::npos) << message;
    }
}

TEST(JsonRecord, TextThatIsNotAJsonObjectIsRejected) {
    // The first six texts aren't valid JSON: unfinished input, a missing value, a trailing comma,
    // a second value after the first, a bare word, and a byte that can't occur in UTF-8. The last
    // four are valid JSON, but their top level isn't an object.
    for (const char* text : {"{", R"({"total": })", R"({"total": 1,})", "{} {}", "nonsense", "{\"id\": \"\xff\"}",
                             "[]", "42", R"("text")", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_NE(ErrorOf(text), "<no error>");
    }
}

}  // namespace
}  // namespace qor::test
