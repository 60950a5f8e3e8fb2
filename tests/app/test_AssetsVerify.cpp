// `qorhost assets --verify`: every file of the catalogue on this device checked against the
// manifests' digests, on a copy of the built demo package that the cases damage, and on a small
// package of its own for the kinds of trouble a build cannot make.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/HostCommands.h"
#include "pack/QorFilePacker.h"
#include "support/TestSupport.h"
#include "util/MD5Helper.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using SystemExt::MD5Helper;

struct CommandResult {
    int rc;
    std::string out, err;
};

CommandResult Verify(const TempDir& root) {
    std::ostringstream out, err;
    const int rc = app::VerifyAssets({root / "app", root / "data"}, out, err, std::chrono::milliseconds(0));
    return {rc, out.str(), err.str()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t CountOf(const std::string& text, const std::string& fragment) {
    std::size_t n = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// The built demo package, then: one byte of a packed prefab flipped, a single file of the
// package removed, and a patch folder with one good file and one that differs from its digest.
// Each is listed with where it lives and both digests; the summary counts the rest as intact.
TEST(QorhostAssetsVerify, ListsFlippedMissingAndMisdeliveredFilesOfABuiltPackage) {
    TempDir root;
    LogCapture quiet;
    fs::copy(QOR_DEMO_APP, root / "app", fs::copy_options::recursive);
    // The first run also records the build, so the download folders made next stay.
    const CommandResult clean = Verify(root);
    ASSERT_EQ(clean.rc, 0) << clean.out << clean.err;
    ASSERT_EQ(Lines(clean.out).size(), 1u) << clean.out;
    EXPECT_NE(clean.out.find(", 0 damaged, 0 missing, 0 unreadable;"), std::string::npos) << clean.out;
    fs::create_directories(root / "data/Pack");
    fs::copy_file(QOR_DEMO_REMOTE "/level1.pack", root / "data/Pack/level1.pack");  // a downloaded pack

    const std::string pack = root / "app/combat.pack";
    std::int64_t offset = -1;
    std::string fighterWas, fighterIs;
    {
        const auto reader = QorFilePacker::FromFile(pack);
        ASSERT_TRUE(reader);
        const auto bytes = reader->GetFile("Role/Fighter.json");
        ASSERT_TRUE(bytes && bytes->size() > 10);
        offset = reader->getFileOffset("Role/Fighter.json");
        auto flipped = *bytes;
        flipped[5] ^= 0x20;
        fighterWas = MD5Helper::ComputeHash(*bytes);
        fighterIs = MD5Helper::ComputeHash(flipped);
        QorFilePacker::ReleaseAll();
    }
    {
        std::fstream f(pack, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(offset + 5);
        const char c = static_cast<char>(f.get() ^ 0x20);
        f.seekp(offset + 5);
        f.put(c);
        ASSERT_TRUE(f.good());
    }
    const std::string items = root / "app/config/Config/Items.json";
    const std::string itemsDigest = MD5Helper::ComputeFileHash(items);
    fs::remove(items);

    const std::string meant = MD5Helper::ComputeHash("{\"color\": \"red\"}");
    WriteFile(root / "data/Patch/Config/Game.json", "{\"patched\": true}");
    WriteFile(root / "data/Patch/UI/Theme/Colors.json", "{\"color\": \"re");  // cut short
    WriteFile(root / "data/Patch/PatchAssetInfo.json",
              fmt::format(R"({{"assetVersion": 9, "details": [{{"name": "Config/Game.json", "md5": "{}"}},
                  {{"name": "UI/Theme/Colors.json", "md5": "{}"}}]}})",
                          MD5Helper::ComputeHash("{\"patched\": true}"), meant));

    // What the catalogue holds: every entry, and those not on the device (a pack not downloaded).
    std::ostringstream listing, listingErr;
    ASSERT_EQ(app::RunAssets({root / "app", root / "data"}, listing, listingErr), 0) << listingErr.str();
    const std::size_t total = Lines(listing.str()).size() - 1;  // less the version line
    const std::size_t absent = CountOf(listing.str(), " location:None ");
    ASSERT_GT(total, absent + 3);
    ASSERT_NE(listing.str().find("packName:level1 type:Pack"), std::string::npos) << listing.str();
    ASSERT_NE(listing.str().find("name:UI/Theme/Colors.json path:" + root / "data/Patch/"), std::string::npos);

    const CommandResult r = Verify(root);
    EXPECT_EQ(r.rc, 1);
    const std::vector<std::string> out = Lines(r.out);
    const std::vector<std::string> expected = {
        fmt::format("missing Config/Items.json in {} (pack config): no such file; expected {}", items, itemsDigest),
        fmt::format("damaged Role/Fighter.json in pack combat ({} at offset {}): expected {}, found {}", pack, offset,
                    fighterWas, fighterIs),
        fmt::format("damaged UI/Theme/Colors.json in the patch folder ({}): expected {}, found {}",
                    root / "data/Patch/UI/Theme/Colors.json", meant, MD5Helper::ComputeHash("{\"color\": \"re")),
    };
    ASSERT_EQ(out.size(), expected.size() + 1) << r.out;
    EXPECT_EQ(std::vector(out.begin(), out.end() - 1), expected);
    const std::string summary = out.back();
    EXPECT_EQ(summary.rfind(fmt::format("verified {} of {} assets (", total - absent, total), 0), 0u) << summary;
    EXPECT_NE(summary.find(fmt::format("): {} intact, 2 damaged, 1 missing, 0 unreadable; {} not on this device, "
                                       "0 without a digest",
                                       total - absent - 3, absent)),
              std::string::npos)
        << summary;

    // A progress line per asset but the last (the interval is 0 here), then how to mend each place.
    EXPECT_EQ(CountOf(r.err, "qorhost: verified "), total - 1) << r.err;
    EXPECT_NE(r.err.find(fmt::format("qorhost: verified 1 of {} assets, ", total)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the application package " + root / "app" + " is damaged: build or install it again"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("files in the data folder " + root / "data" + " are damaged: delete the ones listed"),
              std::string::npos)
        << r.err;
}

// What only a hand-made package shows: an entry its pack does not hold, a record whose length
// runs past the pack's data, a file the manifest gives no digest for, a folder where a file
// should be, a digest in lower case (the same bytes), and an entry not on this device.
TEST(QorhostAssetsVerify, TellsEachKindOfTroubleApart) {
    TempDir root;
    LogCapture quiet;
    WriteFile(root / "app/Version.json", R"({"appGit":"g"})");
    TempDir folder;
    WriteFile(folder / "a.txt", "A");
    WriteFile(folder / "b.txt", "B");
    WriteFile(folder / "c.txt", "C");
    QorFilePacker::Pack(folder.path(), root / "app/p.pack");
    const std::string packPath = root / "app/p.pack";
    std::int64_t cOffset = -1;
    {
        const auto reader = QorFilePacker::FromFile(packPath);
        ASSERT_TRUE(reader);
        cOffset = reader->getFileOffset("c.txt");
        QorFilePacker::ReleaseAll();
        std::fstream f(packPath, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(cOffset - 4);
        f.put('\x7f');  // c.txt's length field: 127 bytes, past the data area
        ASSERT_TRUE(f.good());
    }
    fs::create_directories(root / "app/s/folder.txt");
    std::string lowerA = MD5Helper::ComputeHash("A");
    std::transform(lowerA.begin(), lowerA.end(), lowerA.begin(), [](unsigned char ch) { return std::tolower(ch); });
    WriteFile(root / "app/AssetPackInfo.json",
              fmt::format(R"({{"inAppPacks": ["p", "s"], "packs": [
        {{"name": "p", "type": 0, "details": [{{"name": "a.txt", "md5": "{}"}}, {{"name": "b.txt", "md5": ""}},
            {{"name": "c.txt", "md5": "{}"}}, {{"name": "gone.txt", "md5": "G"}}]}},
        {{"name": "s", "type": 1, "details": [{{"name": "folder.txt", "md5": "F"}}]}},
        {{"name": "later", "type": 1, "details": [{{"name": "later.txt", "md5": "L"}}]}}]}})",
                          lowerA, MD5Helper::ComputeHash("C")));

    const CommandResult r = Verify(root);
    EXPECT_EQ(r.rc, 1);
    const std::vector<std::string> expected = {
        fmt::format("unreadable c.txt in pack p ({} at offset {}): the pack has no readable record for it; "
                    "expected {}",
                    packPath, cOffset, MD5Helper::ComputeHash("C")),
        fmt::format("unreadable folder.txt in {} (pack s): not a file; expected F", root / "app/s/folder.txt"),
        fmt::format("missing gone.txt in pack p ({}): the pack does not hold it; expected G", packPath),
        "verified 5 of 6 assets (2 bytes): 1 intact, 0 damaged, 1 missing, 2 unreadable; 1 not on this device, "
        "1 without a digest",
    };
    EXPECT_EQ(Lines(r.out), expected) << r.out;
}

}  // namespace
}  // namespace qor::test
