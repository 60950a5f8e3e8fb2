// The code pack pair: the patch's recorded base digest against the base pack file, and the
// single live pair.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "CodePackFixture.h"

namespace qor::test {
namespace {

using engine::LogLevel;

// One way the patch can record its base's digest, with the expected outcome. `usable` drives the
// expectations below: true means the patch is mounted over the base, false means the scripts run
// from the base alone.
struct RecordedBaseCase {
    const char* name;
    enum { None, LowerCase, Other, TrailingBlank } recorded;  // the patch's extra data
    bool usable;
};
// Lets gtest print the case's name in a failure instead of the struct's raw bytes.
void PrintTo(const RecordedBaseCase& c, std::ostream* os) { *os << c.name; }

class RecordedBase : public CodePackTest, public ::testing::WithParamInterface<RecordedBaseCase> {};

TEST_P(RecordedBase, ThePairNeedsThePatchBuiltAgainstThisBase) {
    const RecordedBaseCase& c = GetParam();
    MakeCodePack(basePath(), {{"a.bytes", "base-a"}, {"b.bytes", "base-b"}});
    // Taken once the base pack is written and before the patch, because the patch carries this
    // value as its extra data.
    const std::string baseMd5 = FileMd5(basePath());
    std::optional<std::string> ext;
    // `None` leaves `ext` unset, so the patch is built with no extra data at all, and a different
    // error is expected than for a wrong digest.
    switch (c.recorded) {
        case RecordedBaseCase::None: break;
        case RecordedBaseCase::LowerCase:
            ext = baseMd5;
            // The cast to unsigned char is needed because `std::tolower` is undefined for negative
            // char values.
            for (char& ch : *ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            break;
        // 32 characters is the length of an MD5 in hex, so this case is refused for its content
        // and not its length.
        case RecordedBaseCase::Other: ext = std::string(32, '0'); break;
        case RecordedBaseCase::TrailingBlank: ext = baseMd5 + " "; break;
    }
    MakeCodePack(patchPath(), {{"a.bytes", "patch-a"}}, ext);
    // The digest is of the finished patch file, so the patch has to be written first.
    BuildCatalogue(FileMd5(patchPath()));
    ScriptsLoader::Init();

    // A patch that cannot be trusted is set aside whole: the scripts come from the base alone
    // and the patch folder is gone for the next start.
    ASSERT_TRUE(ScriptsLoader::pack);
    EXPECT_EQ(CodePackParser::instance, ScriptsLoader::pack);
    EXPECT_EQ(bool(ScriptsLoader::pack->patchPack), c.usable);
    // "a" is in both packs and so tells which one answered; "b" is in the base alone and must load
    // in either case.
    EXPECT_EQ(Str(Load("a")), c.usable ? "patch-a" : "base-a");
    EXPECT_EQ(Str(Load("b")), "base-b");
    EXPECT_EQ(std::filesystem::exists(data("Patch")), c.usable);
    EXPECT_EQ(bool(AssetFileManager::GetAssetFile(std::string(ScriptsLoader::PATCH_PACK))), c.usable);
    // The whole list is compared, so a usable patch must log no error and a refused one exactly
    // one. The blank in `TrailingBlank` shows up in the expected text through `ext`.
    std::vector<std::string> errors;
    if (!ext)
        errors.push_back("取不到基础包MD5");
    else if (!c.usable)
        errors.push_back("基础包MD5与补丁包MD5不匹配 patchBaseMd5: " + *ext + " baseMD5: " + baseMd5);
    EXPECT_EQ(log_.texts(LogLevel::Error), errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordedBase,
                         ::testing::Values(RecordedBaseCase{"NoExtraData", RecordedBaseCase::None, false},
                                           RecordedBaseCase{"LowerCase", RecordedBaseCase::LowerCase, true},
                                           RecordedBaseCase{"OtherBase", RecordedBaseCase::Other, false},
                                           RecordedBaseCase{"TrailingBlank", RecordedBaseCase::TrailingBlank, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class CodePackParserTest : public CodePackTest {};

TEST_F(CodePackParserTest, ABaseOutsideTheApplicationPackageIsDigestedFromItsFile) {
    const std::string base = data("Patch/Lua/lua_base.pack");  // a patched base
    MakeCodePack(base, {{"a.bytes", "base-a"}, {"b.bytes", "base-b"}});
    MakeCodePack(patchPath(), {{"a.bytes", "patch-a"}}, FileMd5(base));

    const auto pair = CodePackParser::Create(base, patchPath());
    ASSERT_TRUE(pair);
    // The pack holds "a.bytes", so this also checks that lookup ignores letter case.
    EXPECT_EQ(Str(pair->GetFile("A.BYTES")), "patch-a");
    EXPECT_EQ(Str(pair->GetFile("b.bytes")), "base-b");
}

TEST_F(CodePackParserTest, CreateWhileAPairIsLiveReturnsItWhateverThePaths) {
    MakeCodePack(basePath(), {{"a.bytes", "base-a"}});
    // An empty patch path gives a pair with the base alone. Holding `first` keeps that pair live
    // for the second call.
    const auto first = CodePackParser::Create(basePath(), "");
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->patchPack);

    MakePatch({{"a.bytes", "patch-a"}});
    // No "other.pack" is written here, so the call can succeed only by returning the live pair.
    EXPECT_EQ(CodePackParser::Create(app("other.pack"), patchPath()), first);
    EXPECT_FALSE(first->patchPack);
    EXPECT_EQ(Str(first->GetFile("a.bytes")), "base-a");
    EXPECT_TRUE(log_.texts(LogLevel::Error).empty());  // nothing was opened
}

TEST_F(CodePackParserTest, ARefusedPatchIsReadAfreshWhenCorrected) {
    MakeCodePack(basePath(), {{"a.bytes", "base-a"}});
    MakeCodePack(patchPath(), {{"a.bytes", "patch-a"}});  // no recorded base digest: refused
    EXPECT_FALSE(CodePackParser::Create(basePath(), patchPath()));

    // Overwrites the same path with different content: a stale copy of the refused pack would give
    // "patch-a" instead of "patch-a2".
    MakeCodePack(patchPath(), {{"a.bytes", "patch-a2"}}, FileMd5(basePath()));  // the fixed download
    const auto pair = CodePackParser::Create(basePath(), patchPath());
    ASSERT_TRUE(pair);
    EXPECT_EQ(Str(pair->GetFile("a.bytes")), "patch-a2");
}

}  // namespace
}  // namespace qor::test
