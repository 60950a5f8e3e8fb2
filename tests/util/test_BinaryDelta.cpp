// Binary deltas: a new version made from the old one and a delta far smaller than the new
// version, and every way a delta that does not fit stops before writing past the listed size.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "util/BinaryDelta.h"
#include "util/MD5Helper.h"

namespace qor::test {
namespace {

// Incompressible bytes: whatever a delta saves comes from the old version.
std::string Noise(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Result {
    delta::Applied applied;
    std::string out;
};

// Applies `d` to `source`, reading it in pieces of `chunk` bytes.
Result ApplyText(const std::string& source, const std::string& d, std::uint64_t size, size_t chunk = 1000) {
    Result r;
    size_t at = 0;
    r.applied = delta::Apply(
        Bytes(source), size,
        [&](std::span<std::uint8_t> into) {
            const size_t n = std::min({into.size(), chunk, d.size() - at});
            std::copy_n(d.data() + at, n, reinterpret_cast<char*>(into.data()));
            at += n;
            return n;
        },
        [&](std::string_view piece) {
            r.out.append(piece);
            return true;
        });
    return r;
}

TEST(BinaryDelta, ANewVersionIsMadeFromTheOldOneAndASmallDelta) {
    const std::string old = Noise(1 << 20, 1);
    std::string changed = old;
    changed.replace(300000, 5000, Noise(5000, 2));  // an edit in place
    changed.insert(700000, Noise(2000, 3));         // an insertion shifts what follows
    changed.erase(100, 4000);                       // and a cut near the start
    const std::string d = delta::Make(Bytes(old), Bytes(changed));
    EXPECT_LT(d.size(), 12000u);  // the new bytes and a little
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20}) {
        const Result r = ApplyText(old, d, changed.size(), chunk);
        ASSERT_EQ(r.applied.error, "") << chunk;
        EXPECT_TRUE(r.out == changed) << chunk;
        EXPECT_EQ(r.applied.md5, SystemExt::MD5Helper::ComputeHash(std::string_view(changed)));
    }
    // An empty version on either side.
    EXPECT_EQ(ApplyText("", delta::Make({}, Bytes(changed)), changed.size()).out.size(), changed.size());
    EXPECT_EQ(ApplyText(old, delta::Make(Bytes(old), {}), 0).applied.error, "");
}

TEST(BinaryDelta, ADeltaThatDoesNotFitStopsWithAReason) {
    const std::string old = Noise(200000, 4);
    std::string changed = old;
    changed.replace(1000, 3000, Noise(3000, 5));
    const std::string d = delta::Make(Bytes(old), Bytes(changed));
    std::string damaged = d;
    damaged[damaged.size() / 2] ^= 0x5a;
    // A frame of one raw block "hello" that records no size and asks for a window of 2^(10 + e)
    // bytes: with e = 17 more memory than a 5-byte file allows.
    const auto frame = [](int e) {
        return std::string("\x28\xb5\x2f\xfd\x00", 5) + static_cast<char>(e << 3) + std::string("\x29\x00\x00", 3) + "hello";
    };
    ASSERT_EQ(ApplyText("", frame(0), 5).out, "hello");
    struct Case {
        const char* what;
        std::string source, delta;
        std::uint64_t size;
        const char* error;
    } cases[] = {
        {"another source", Noise(200000, 7), d, changed.size(), "does not apply"},
        {"a damaged delta", old, damaged, changed.size(), "does not apply"},
        {"a shorter listed size", old, d, changed.size() - 1, "makes 200000 bytes, the manifest gives 199999"},
        {"a longer listed size", old, d, changed.size() + 1, "makes 200000 bytes, the manifest gives 200001"},
        {"a cut delta", old, d.substr(0, d.size() - 3), changed.size(), "ends early"},
        {"bytes after the delta", old, d + "xyz", changed.size(), "bytes follow the end of the delta"},
        {"not a delta", old, Noise(500, 8), changed.size(), "does not apply"},
        {"a window past the sizes' bound", "", frame(17), 5, "too much memory"},
    };
    for (const Case& c : cases) {
        const Result r = ApplyText(c.source, c.delta, c.size);
        EXPECT_NE(r.applied.error.find(c.error), std::string::npos) << c.what << ": " << r.applied.error;
        EXPECT_LE(r.out.size(), c.size) << c.what;
        EXPECT_EQ(r.applied.md5, "") << c.what;
    }
    EXPECT_EQ(delta::WindowLogFor(std::uint64_t{1} << 27, 5), 27);
    EXPECT_EQ(delta::WindowLogFor((std::uint64_t{1} << 27) + 1, 5), 0);  // no delta for such a file
}

}  // namespace
}  // namespace qor::test
