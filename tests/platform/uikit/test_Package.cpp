// Packages made by the builder and read back: the positioned reader, the package file, the
// registry and its URLs, and the descriptions walked with the reads the resource collector makes.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/uikit/ByteBuffer.h"
#include "platform/uikit/Package.h"
#include "platform/uikit/PackageBuilder.h"

namespace qor::test {
namespace {

using namespace qor::uikit;
using Bytes = std::vector<std::uint8_t>;

// Only DescriptionError is caught; another kind of exception escapes and fails the test by itself.
// When nothing is thrown the fixed text comes back, which matches none of the expected fragments
// and shows up readably in the failure output.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DescriptionError& e) {
        return e.what();
    }
    return "(no error)";
}

// ---- the reader ----

TEST(ByteBuffer, ReadsPrimitivesAndSeeksBlocksOfARecord) {
    // Both writers share one table, since a record stores strings as indices into it. The reader
    // gets the same table below; with another one the indices would name other strings.
    StringTable strings;
    DescriptionWriter b0(strings), b2(strings);
    b0.Byte(0xFE).Bool(true).Short(-2).Int(-70000).S("hello").S(std::nullopt);
    b2.Short(0x1234);
    // Blocks 0 and 2 are given and 1 is left out, so the block table has three places with a gap
    // in the middle. The record does not know where it will be placed: its offsets count from its
    // own start, which is why it still reads correctly behind two foreign bytes.
    const Bytes record = MakeRecord({{0, b0.Take()}, {2, b2.Take()}});
    Bytes data = {0xAA, 0xBB};  // the record starts at 2
    data.insert(data.end(), record.begin(), record.end());

    ByteBuffer in(data, &strings.strings(), "package \"P\" item \"i\"");
    ASSERT_TRUE(in.Seek(2, 0));
    EXPECT_EQ(in.ReadByte(), 0xFE);
    EXPECT_TRUE(in.ReadBool());
    EXPECT_EQ(in.ReadShort(), -2);
    EXPECT_EQ(in.ReadInt(), -70000);
    EXPECT_EQ(in.ReadS(), "hello");
    EXPECT_EQ(in.ReadS(), std::nullopt);
    const int afterBlock0 = in.position();
    EXPECT_FALSE(in.Seek(2, 1));  // absent in the table
    EXPECT_FALSE(in.Seek(2, 3));  // beyond the table
    // A Seek that finds no block must leave the position alone, because callers go on reading from
    // where they were when an optional block is absent.
    EXPECT_EQ(in.position(), afterBlock0);
    ASSERT_TRUE(in.Seek(2, 2));
    EXPECT_EQ(in.ReadShort(), 0x1234);
    EXPECT_EQ(in.position(), in.size());
    in.SetPosition(0);
    in.Skip(2);
    EXPECT_EQ(in.ReadByte(), 3);  // the block count
    // An entry is a 16-bit length, low byte first, followed by that many bytes. ReadLength returns
    // 2 here and stops right behind the length, at the entry's first byte. No string table is
    // needed as long as no string is read.
    const Bytes entry = {2, 0, 7, 7};
    ByteBuffer e(entry, nullptr, "x");
    EXPECT_EQ(e.ReadLength(), 2);
    EXPECT_EQ(e.position(), 2);
}

TEST(ByteBuffer, DamageIsAnErrorNamingTheContextNeverAReadPastTheEnd) {
    // With a single string, index 0 is the only valid one, so the reference 1 in the cases below
    // is the first that lies outside.
    const std::vector<std::string> strings = {"a"};
    struct Case {
        const char* what;
        Bytes data;
        std::function<void(ByteBuffer&)> read;
        const char* fragment;
    };
    // The inputs are as short as the damage allows. In "block table cut" two blocks are claimed,
    // which takes 1 + 2 * 4 = 9 bytes, but three are there. In "block offset into table" the table
    // fills bytes 0 to 4, so offset 2 would read the table itself as content. In "entry past the
    // end" a length of 3 is followed by two bytes.
    const Case cases[] = {
        {"byte at the end", {}, [](ByteBuffer& b) { b.ReadByte(); }, "a byte of 1 bytes at 0 runs past the end"},
        {"short cut", {1}, [](ByteBuffer& b) { b.ReadShort(); }, "runs past the end (1 bytes)"},
        {"int cut", {1, 2, 3}, [](ByteBuffer& b) { b.ReadInt(); }, "a 32-bit integer"},
        {"string cut", {0}, [](ByteBuffer& b) { b.ReadS(); }, "runs past the end"},
        {"string index", {1, 0}, [](ByteBuffer& b) { b.ReadS(); }, "string reference 1 at 0 outside the string table (1 strings)"},
        {"skip past", {0, 0}, [](ByteBuffer& b) { b.Skip(3); }, "a skip of 3 bytes"},
        {"negative skip", {0}, [](ByteBuffer& b) { b.Skip(-1); }, "negative length -1"},
        {"position", {0}, [](ByteBuffer& b) { b.SetPosition(2); }, "position 2 outside the data (1 bytes)"},
        {"negative position", {0}, [](ByteBuffer& b) { b.SetPosition(-1); }, "position -1"},
        {"block table cut", {2, 5, 0}, [](ByteBuffer& b) { b.Seek(0, 1); }, "runs past the end"},
        {"block offset past end", {1, 9, 0, 0, 0}, [](ByteBuffer& b) { b.Seek(0, 0); }, "block 0 of the record at 0 has offset 9"},
        {"block offset into table", {1, 2, 0, 0, 0, 7}, [](ByteBuffer& b) { b.Seek(0, 0); }, "has offset 2"},
        {"negative block offset", {1, 0xFF, 0xFF, 0xFF, 0xFF}, [](ByteBuffer& b) { b.Seek(0, 0); }, "has offset -1"},
        {"record outside", {0}, [](ByteBuffer& b) { b.Seek(5, 0); }, "position 5"},
        {"negative entry length", {0xFE, 0xFF}, [](ByteBuffer& b) { b.ReadLength(); }, "negative entry length -2 at 0"},
        {"entry past the end", {3, 0, 1, 2}, [](ByteBuffer& b) { b.ReadLength(); }, "an entry of 3 bytes at 2 runs past the end"},
    };
    for (const Case& c : cases) {
        ByteBuffer in(c.data, &strings, "package \"Main\" item \"btnPlay\"");
        const std::string error = ErrorOf([&] { c.read(in); });
        // The context given to the constructor must open the message, so that a failure deep in a
        // description can be traced to its package and item.
        EXPECT_TRUE(error.starts_with("package \"Main\" item \"btnPlay\": ")) << c.what << ": " << error;
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.what << ": " << error;
    }
}

// A glyph length of -2 sends the font walk back to the same length for as many glyphs as the
// 32-bit count says: the reader's work budget ends it as damage.
TEST(ByteBuffer, AWalkThatLoopsOnANegativeLengthIsDamageNotAHang) {
    StringTable strings;
    DescriptionWriter head(strings), glyphs(strings);
    head.Bool(false);
    glyphs.Int(0x7FFFFFFF).Short(-2).Short('A').S(std::nullopt);
    const Bytes data = MakeRecord({{0, head.Take()}, {1, glyphs.Take()}});
    ByteBuffer b(data, &strings.strings(), "package \"Main\" item \"digits\"");
    const std::string error = ErrorOf([&] {
        // A failed ASSERT leaves only this lambda, not the test; ErrorOf then reports no error and
        // the comparison below fails as well.
        ASSERT_TRUE(b.Seek(0, 1));
        const int count = b.ReadInt();
        for (int i = 0; i < count; ++i) {  // the resource collector's reads of a font's glyphs
            // ReadShort takes the -2 as a plain number. If the length stands at x, then p is x + 2
            // and the jump to p + len lands on x again, so each round reads the same glyph without
            // ever leaving the data. Bounds checks alone would therefore not stop it.
            const int len = b.ReadShort();
            const int p = b.position();
            b.Skip(2);
            b.ReadS();
            b.SetPosition(p + len);
        }
    });
    EXPECT_EQ(error, "package \"Main\" item \"digits\": reading goes on past 32 times the data's size (" +
                         std::to_string(data.size()) + " bytes): the description loops");
    // A fresh reader starts with an unused budget. Read through ReadLength, the same -2 is refused
    // at once, before any loop can form.
    ByteBuffer again(data, &strings.strings(), "x");
    ASSERT_TRUE(again.Seek(0, 1));
    again.ReadInt();
    EXPECT_NE(ErrorOf([&] { again.ReadLength(); }).find("negative entry length -2"), std::string::npos);
}

// ---- the package file ----

PackageBuilder SampleBuilder() {
    // A sample with items of many types, shared by several cases. The round-trip test lists the
    // items in exactly this order, and the registry test relies on the ids and file names, so an
    // addition here has to be carried over there.
    PackageBuilder b("main0001", "Main");
    b.AddAtlas("at0", "atlas0", "Main_atlas0.png")
        .AddImage("img0", "icon", "at0", {1, 2, 30, 40})
        .AddSound("snd0", "click", "Main_click.wav")
        .AddMisc("bin0", "data", "Main_data.bytes")
        .AddItem(ItemType::Swf, "swf0", "anim")
        .AddItem(ItemType::Unknown, "unk0", "odd")
        .AddImage("img1", "icon", std::nullopt);  // a second item of the same name, no sprite
    // Only the first frame names a sprite and its atlas. Its sprite id, "mc0_0", belongs to no
    // item, so it can be found through the sprite table alone.
    MovieClipDesc clip;
    clip.frames.resize(2);  // the second frame is empty
    clip.frames[0].sprite = "mc0_0";
    clip.frames[0].atlas = "at0";
    b.AddMovieClip("mc0", "spin", clip);
    // The font names an atlas but no sprite id; its sprite is filed under the item's own id,
    // "fnt0", as an image's is.
    FontDesc font;
    font.fromSprite = true;
    font.atlas = "at0";
    font.glyphs.resize(1);
    b.AddFont("fnt0", "digits", font);
    ComponentDesc button;
    button.kind = ObjectKind::Button;
    b.AddComponent("cmp0", "btnPlay", button);
    return b;
}

// Writes the sample, reads it back and compares item by item, so both the order and the optional
// file names must survive. An item without a file must come back with none, not with an empty
// name.
TEST(Package, RoundTripsItemsInOrderWithFilesKindsAndSprites) {
    const auto pkg = Package::FromBytes(SampleBuilder().Build(), "main.uip");
    EXPECT_EQ(pkg->id(), "main0001");
    EXPECT_EQ(pkg->name(), "Main");
    struct Want {
        ItemType type;
        const char* id;
        const char* name;
        OptString file;
    };
    const Want want[] = {
        {ItemType::Atlas, "at0", "atlas0", "Main_atlas0.png"}, {ItemType::Image, "img0", "icon", {}},
        {ItemType::Sound, "snd0", "click", "Main_click.wav"},  {ItemType::Misc, "bin0", "data", "Main_data.bytes"},
        {ItemType::Swf, "swf0", "anim", {}},                   {ItemType::Unknown, "unk0", "odd", {}},
        {ItemType::Image, "img1", "icon", {}},                 {ItemType::MovieClip, "mc0", "spin", {}},
        {ItemType::Font, "fnt0", "digits", {}},                {ItemType::Component, "cmp0", "btnPlay", {}},
    };
    ASSERT_EQ(pkg->items().size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const PackageItem& item = pkg->items()[i];
        EXPECT_EQ(item.type, want[i].type) << i;
        EXPECT_EQ(item.id, want[i].id) << i;
        EXPECT_EQ(item.name, want[i].name) << i;
        EXPECT_EQ(item.file, want[i].file) << i;
        EXPECT_EQ(item.owner, pkg.get());
        // The lookup must give the very object in the list, not a copy, as the addresses are
        // compared.
        EXPECT_EQ(pkg->ItemById(item.id), &item);
    }
    EXPECT_EQ(pkg->ItemById("cmp0")->objectKind, ObjectKind::Button);
    EXPECT_EQ(pkg->ItemByName("icon")->id, "img0");  // the first of the name
    EXPECT_EQ(pkg->ItemById("nope"), nullptr);

    const PackageItem* atlas = pkg->ItemById("at0");
    // Three ways lead to the same atlas: the id of an image, the sprite id of a clip's frame and
    // the id of a font. "img1" was added without a sprite and so has no atlas.
    EXPECT_EQ(pkg->AtlasOfSprite("img0"), atlas);
    EXPECT_EQ(pkg->AtlasOfSprite("mc0_0"), atlas);
    EXPECT_EQ(pkg->AtlasOfSprite("fnt0"), atlas);
    EXPECT_EQ(pkg->AtlasOfSprite("img1"), nullptr);
    const Sprite* s = pkg->SpriteById("img0");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ((std::vector<int>{s->x, s->y, s->width, s->height}), (std::vector<int>{1, 2, 30, 40}));

    // A sprite naming an item that is not an atlas has no atlas.
    PackageBuilder b("p2", "P2");
    // The builder takes the reference to "snd" although that id is added later and is a sound; it
    // is the lookup that answers with null.
    b.AddImage("i", "i", "snd").AddSound("snd", "s", "s.wav");
    EXPECT_EQ(Package::FromBytes(b.Build(), "p2")->AtlasOfSprite("i"), nullptr);
}

// Cuts the file at every length from 0 to one byte short of the whole. No cut may pass as a
// smaller package, and each must end in a DescriptionError, since another exception would escape
// ErrorOf.
TEST(Package, EveryCutOfAFileIsADescriptionErrorNamingTheSource) {
    const Bytes whole = SampleBuilder().Build();
    for (std::size_t n = 0; n < whole.size(); ++n) {
        const std::string error =
            ErrorOf([&] { Package::FromBytes(Bytes(whole.begin(), whole.begin() + n), "main.uip"); });
        // Until the package's name has been read only the source can be named; later messages may
        // name the package instead, so either opening is accepted.
        const bool named = error.starts_with("package file \"main.uip\": ") || error.starts_with("package \"Main\"");
        ASSERT_TRUE(named) << n << ": " << error;
    }
    // The opposite of a cut: one surplus byte is refused too, because the file has to end with its
    // sprite table.
    Bytes longer = whole;
    longer.push_back(0);
    EXPECT_NE(ErrorOf([&] { Package::FromBytes(longer, "x"); }).find("1 bytes after the sprite table"), std::string::npos);
}

TEST(Package, DamagedHeadersAndTablesAreRefusedWithWhatIsWrong) {
    // Overwrites bytes of a small valid package in place, so everything behind the patch keeps its
    // offset. The caller must keep the patch within the file, as the copy does not check it.
    auto patched = [](std::size_t at, std::vector<std::uint8_t> bytes) {
        Bytes b = PackageBuilder("p1", "P").AddSound("s", "snd", "s.wav").Build();
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // Strings: 0 "p1", 1 "P", 2 "s", 3 "snd", 4 "s.wav"; the table ends at 8 + 4 + 5*4 + 12 = 44, then
    // package id 44, name 46, item count 48, item 0: type 52, id 53, name 55, file 57, kind 59, length 60.
    struct Case {
        const char* what;
        Bytes bytes;
        const char* fragment;
    };
    // Numbers are stored low byte first: {0, 0, 0, 1} at 48 reads as 16777216 items. The two
    // string counts take different paths: 2147483647 is over the limit of 65535, while 65535
    // itself is within it and fails because the file is too short for that many strings.
    const Case cases[] = {
        {"magic", patched(0, {'X'}), "package file \"f\": not a package file"},
        {"version", patched(4, {2}), "unsupported format version 2"},
        {"string count", patched(8, {0xFF, 0xFF, 0xFF, 0x7F}), "string count 2147483647 exceeds 65535"},
        {"huge string count", patched(8, {0xFF, 0xFF, 0, 0}), "string count 65535 runs past the end"},
        {"string length", patched(12, {0xFF, 0xFF, 0xFF, 0xFF}), "negative string length -1"},
        {"package id missing", patched(44, {0xFF, 0xFF}), "package id at 44 is missing"},
        {"item type", patched(52, {9}), "package \"P\": item 0 at 52 has unknown type 9"},
        {"item data", patched(60, {0xFF, 0, 0, 0}), "package \"P\" item \"snd\": description data of 255 bytes"},
        {"item count", patched(48, {0, 0, 0, 1}), "item count 16777216 runs past the end"},
        {"file ref", patched(57, {9, 0}), "string reference 9 at 57 outside the string table"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf([&] { Package::FromBytes(c.bytes, "f"); });
        EXPECT_NE(error.find(c.fragment), std::string::npos) << c.what << ": " << error;
    }
    // Ids and names the registry could not address.
    EXPECT_NE(ErrorOf([] { Package::FromBytes(PackageBuilder("a/b", "P").Build(), "f"); }).find("is not 1 to 64 letters or digits"),
              std::string::npos);
    // Ids and names follow different rules: an id is limited to letters and digits, while a name
    // is refused for certain characters.
    EXPECT_NE(ErrorOf([] { Package::FromBytes(PackageBuilder("ab", "P/Q").Build(), "f"); }).find("holds '/'"),
              std::string::npos);
    EXPECT_NE(ErrorOf([] { Package::FromBytes(PackageBuilder("ab", "P").AddSound("x/y", "s", "f").Build(), "f"); })
                  .find("item id \"x/y\""),
              std::string::npos);
    // Item ids are unique across types, so a sound and a misc item cannot share "s". This is
    // refused while adding, with no Build needed.
    EXPECT_THROW(PackageBuilder("ab", "P").AddSound("s", "a", "f").AddMisc("s", "b", "g"), std::invalid_argument);
    // A child has one settings block, whose leading byte says what kind it holds, so button and
    // label settings cannot both be written.
    ComponentDesc twoSettings;
    twoSettings.children.resize(1);
    twoSettings.children[0].button.emplace();
    twoSettings.children[0].label.emplace();
    EXPECT_THROW(PackageBuilder("ab", "P").AddComponent("c", "c", twoSettings), std::invalid_argument);
    ComponentDesc longList;
    longList.children.resize(1);
    longList.children[0].list.emplace();
    // Counts are read back as signed 16-bit numbers, whose maximum is 32767. With one item more
    // the count would come back as -32768.
    longList.children[0].list->items.resize(32768);
    EXPECT_THROW(PackageBuilder("ab", "P").AddComponent("c", "c", longList), std::invalid_argument);
}

// ---- the registry ----

// A package name becomes a file name and a URL's first part: a NUL byte or a path separator in
// it is refused when the package is read.
TEST(Package, ANameHoldingANulOrAPathSeparatorIsRefused) {
    // The length 3 is needed for the first name: built from the literal alone, the string would
    // end at the NUL and be just "A".
    for (const std::string& name : {std::string("A\0b", 3), std::string("A\\b"), std::string("A/b")}) {
        const std::string error = ErrorOf([&] { Package::FromBytes(PackageBuilder("ab", name).Build(), "f"); });
        EXPECT_NE(error.find("is empty or holds '/', '\\' or a NUL byte"), std::string::npos) << error;
    }
}

TEST(PackageRegistry, FindsPackagesByNameAndIdAndItemsByEitherFormOfURL) {
    PackageRegistry reg;
    reg.Add(SampleBuilder().Build(), "main.uip");
    // The ids are chosen to collide. A URL joins package id and item id without a separator, so
    // "main" + "0001snd0" spells the same as "main0001" + "snd0" from the sample.
    reg.Add(PackageBuilder("main", "Short").AddSound("0001snd0", "s", "short.wav").AddMisc("0001x", "x", "x.bin").Build(), "short.uip");
    reg.Add(PackageBuilder("ot000002", "Other").AddSound("snd0", "click", "other.wav").Build(), "other.uip");
    EXPECT_EQ(reg.ByName("Other")->id(), "ot000002");
    EXPECT_EQ(reg.ById("main0001")->name(), "Main");
    EXPECT_EQ(reg.ByName("nope"), nullptr);
    EXPECT_EQ(reg.Item("ot000002", "snd0")->file, "other.wav");

    struct Case {
        const char* url;
        const char* file;  // of the item found; null: none
    };
    const Case cases[] = {
        {"ui://main0001snd0", "Main_click.wav"},
        {"ui://ot000002snd0", "other.wav"},
        {"ui://Main/click", "Main_click.wav"},
        {"ui://Other/click", "other.wav"},
        {"ui://main0001at0", "Main_atlas0.png"},
        {"ui://mainsnd0", nullptr},          // package "main" has no item "snd0"
        {"ui://main0001snd0x", nullptr},
        {"ui://main0001", nullptr},           // a package, no item
        {"ui://Main/", nullptr},
        {"ui://Nope/click", nullptr},
        {"ui://", nullptr},
        {"", nullptr},
        {"Main/click", nullptr},
        {"UI://main0001snd0", nullptr},
    };
    for (const Case& c : cases) {
        const PackageItem* item = reg.ItemByURL(c.url);
        if (!c.file) {
            EXPECT_EQ(item, nullptr) << c.url;
            continue;
        }
        ASSERT_NE(item, nullptr) << c.url;
        EXPECT_EQ(item->file, c.file) << c.url;
    }
    // Both "main" (item "0001snd0") and "main0001" (item "snd0") read "main0001snd0": the longer id holds.
    EXPECT_EQ(reg.ItemByURL("ui://main0001snd0")->owner->name(), "Main");
    // The longer id "main0001" fits first but has no item "x", so the search has to go on to
    // "main" with item "0001x". Stopping at the first package that fits would lose this item.
    EXPECT_EQ(reg.ItemByURL("ui://main0001x")->owner->name(), "Short");  // Main has no "x"
    EXPECT_EQ(reg.ItemByURL("ui://main0001snd"), nullptr);
}

TEST(PackageRegistry, LoadsThroughTheLoaderAndALaterLoadReplacesThePackage) {
    std::map<std::string, Bytes, std::less<>> files;
    files["ui/main.uip"] = PackageBuilder("m1", "Main").AddSound("s", "click", "old.wav").Build();
    // The loader refers to the map instead of copying it, so the second Load sees the changed
    // bytes. The map's transparent comparison lets it be searched with a string_view directly.
    const engine::AssetReader loader = [&](std::string_view name) -> std::optional<Bytes> {
        const auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    PackageRegistry reg;
    reg.Load(loader, "ui/main.uip");
    EXPECT_EQ(reg.ItemByURL("ui://m1s")->file, "old.wav");
    EXPECT_EQ(reg.ByName("Main")->source(), "ui/main.uip");

    files["ui/main.uip"] = PackageBuilder("m1", "Main").AddSound("s", "click", "new.wav").Build();
    reg.Load(loader, "ui/main.uip");  // the hot-updated file
    // The new package has the id and name of the old one and takes its place; the count stays 1,
    // and the name lookup gives the new file.
    EXPECT_EQ(reg.packages().size(), 1u);
    EXPECT_EQ(reg.ItemByURL("ui://Main/click")->file, "new.wav");

    // A file the loader does not have and a file that cannot be read as a package are different
    // errors. Neither may disturb what is already registered, which the count after them checks.
    EXPECT_THROW(reg.Load(loader, "ui/none.uip"), engine::PlatformError);
    files["ui/bad.uip"] = Bytes{1, 2, 3};
    EXPECT_THROW(reg.Load(loader, "ui/bad.uip"), DescriptionError);
    EXPECT_EQ(reg.packages().size(), 1u);
    EXPECT_TRUE(reg.RemoveByName("Main"));
    EXPECT_FALSE(reg.RemoveByName("Main"));
    EXPECT_EQ(reg.ItemByURL("ui://m1s"), nullptr);
}

// ---- descriptions, walked with the reads the resource collector makes ----

// Every string a component's description hands the collector, in reading order, each prefixed
// with what it is.
std::vector<std::string> WalkComponent(const PackageItem& item) {
    // The walk makes two passes over the children: the first takes sources, URLs, fonts and list
    // items, the second gears and the settings of buttons, labels and combo boxes. The component's
    // own settings come last. The result keeps this order, so all of the first pass stands before
    // any of the second.
    std::vector<std::string> seen;
    // Leaves out a missing string but records an empty one, so the two can be told apart in the
    // result.
    auto note = [&](const char* what, std::optional<std::string_view> s) {
        if (s) seen.push_back(std::string(what) + "=" + std::string(*s));
    };
    ByteBuffer b = item.Reader();
    EXPECT_TRUE(b.Seek(0, 2));
    const int n = b.ReadShort();
    std::vector<int> kinds;
    for (int i = 0; i < n; ++i) {
        // Each child is a length followed by a record with a block table of its own. Seeks within
        // the child therefore start from p, not from the component's start at 0.
        const int len = b.ReadShort();
        const int p = b.position();
        EXPECT_TRUE(b.Seek(p, 0));
        int kind = b.ReadByte();
        note("src", b.ReadS());
        note("pkg", b.ReadS());
        // The kind is tested before the Seek because a successful Seek moves the position, and
        // block 5 is wanted for these two kinds only.
        if (kind == ObjectKind::Loader && b.Seek(p, 5)) note("url", b.ReadS());
        if (kind == ObjectKind::Text && b.Seek(p, 5)) note("font", b.ReadS());
        if ((kind == ObjectKind::List || kind == ObjectKind::Tree) && b.Seek(p, 8)) {
            const auto def = b.ReadS();
            note("default", def);
            const int c = b.ReadShort();
            for (int j = 0; j < c; ++j) {
                const int l = b.ReadShort();
                const int q = b.position();
                const auto u = b.ReadS();
                note("item", u);
                // An item's icons are read only if it has a URL or the list has a default item
                // that is not empty; otherwise there is nothing to create from it. The jump to q +
                // l below moves on properly in both cases.
                if (u || (def && !def->empty())) {
                    b.Skip(4);
                    note("icon", b.ReadS());
                    note("selectedIcon", b.ReadS());
                }
                b.SetPosition(q + l);
            }
        }
        kinds.push_back(kind);
        // Whatever was read inside the child, the next one starts at p + len. Without this jump a
        // Seek into a later block would leave the reader in the wrong place.
        b.SetPosition(p + len);
    }
    // Back to the start of the same block for the second pass. The two bytes skipped are the child
    // count, already known from the list of kinds.
    EXPECT_TRUE(b.Seek(0, 2));
    b.Skip(2);
    for (const int kind : kinds) {
        const int len = b.ReadShort();
        const int p = b.position();
        if (b.Seek(p, 2)) {
            const int g = b.ReadShort();
            for (int i = 0; i < g; ++i) {
                const int l = b.ReadShort();
                const int q = b.position();
                // Only gears of type 7 are read for URLs; the values of other types are passed
                // over by their length.
                if (b.ReadByte() == 7) {
                    b.Skip(2);
                    const int m = b.ReadShort();
                    // A page without an id has no value behind it, so one string is read for it
                    // and two for the others. Reading two each time would shift the flag that
                    // follows the pages. Of the three pages in the test below, the first gives a
                    // URL, the second an id with an empty place, the third nothing.
                    for (int j = 0; j < m; ++j)
                        if (b.ReadS()) note("gear", b.ReadS());
                    if (b.ReadBool()) note("gearDefault", b.ReadS());
                }
                b.SetPosition(q + l);
            }
        }
        // The conditions run left to right, and the last one consumes the settings' kind byte, so
        // the skips inside count from the byte after it. If the byte is not 13, the settings
        // belong to another kind of object and are left unread.
        if (kind == ObjectKind::ComboBox && b.Seek(p, 6) && b.ReadByte() == 13) {
            const int c = b.ReadShort();
            for (int j = 0; j < c; ++j) {
                const int l = b.ReadShort();
                const int q = b.position();
                b.Skip(4);
                note("comboIcon", b.ReadS());
                b.SetPosition(q + l);
            }
            b.Skip(2);
            note("comboTitleIcon", b.ReadS());
        }
        if (kind == ObjectKind::Button && b.Seek(p, 6) && b.ReadByte() == 12) {
            b.Skip(4);
            note("icon", b.ReadS());
            note("selectedIcon", b.ReadS());
            // The four bytes of the colour exist only when the flag before them is set. Skipping
            // them regardless would make the sound come from the wrong place.
            if (b.ReadBool()) b.Skip(4);
            b.Skip(8);
            note("sound", b.ReadS());
        }
        if (kind == ObjectKind::Label && b.Seek(p, 6) && b.ReadByte() == 11) {
            b.Skip(2);
            note("labelIcon", b.ReadS());
        }
        b.SetPosition(p + len);
    }
    // The component's own settings lie in block 6 of the outer record, hence the Seek from 0. A
    // combo box starts there with its drop-down; a button has one byte before its sound.
    if (item.objectKind == ObjectKind::ComboBox && b.Seek(0, 6)) note("dropdown", b.ReadS());
    if (item.objectKind == ObjectKind::Button && b.Seek(0, 6)) {
        b.Skip(1);
        note("ownSound", b.ReadS());
    }
    return seen;
}

ChildDesc Child(std::uint8_t kind, std::string name) {
    ChildDesc c;
    c.kind = kind;
    c.name = std::move(name);
    return c;
}

// The default is marked as present even when the value passed is missing, so the reader finds the
// flag set and reads one more string.
GearDesc Gear(std::uint8_t type, std::vector<GearPage> pages, OptString defaultValue) {
    GearDesc g;
    g.type = type;
    g.pages = std::move(pages);
    g.hasDefault = true;
    g.defaultValue = std::move(defaultValue);
    return g;
}

// The fixed title is a string that must never turn up in the walk's result; if it does, the skip
// before the icon is wrong.
ListItemDesc ListItem(OptString url, OptString icon, OptString selectedIcon) {
    ListItemDesc i;
    i.url = std::move(url);
    i.title = "t";
    i.icon = std::move(icon);
    i.selectedIcon = std::move(selectedIcon);
    return i;
}

TEST(PackageDescription, AComponentGivesTheCollectorEveryReferenceWhereItReadsIt) {
    PackageBuilder b("p0000001", "Main");
    ComponentDesc c;
    c.kind = ObjectKind::Button;
    c.controllers = {{"c1", {{"0", "up"}, {"1", "down"}}}};
    c.buttonMode = 1;
    c.extension = "ui://p0000001own";

    ChildDesc button = Child(ObjectKind::Button, "b");
    button.src = "btn";
    button.srcPackage = "q0000002";
    // The first gear is of type 1, so neither "not-a-url" nor "xy" may be seen; the second is of
    // type 7 and gives its page URL and its default.
    button.gears = {Gear(1, {{"0", "not-a-url"}}, "xy"),
                    Gear(7, {{"0", "ui://p0000001g0"}, {"1", std::nullopt}, {std::nullopt, std::nullopt}}, "ui://p0000001gd")};
    button.button.emplace();
    button.button->title = "Play";
    button.button->icon = "ui://p0000001ic";
    button.button->colour = 0xFF0000FF;
    button.button->controller = 2;
    button.button->sound = "ui://p0000001snd";
    ChildDesc loader = Child(ObjectKind::Loader, "l");
    loader.url = "ui://p0000001pic";
    ChildDesc text = Child(ObjectKind::Text, "t");
    text.font = "Arial";
    ChildDesc list = Child(ObjectKind::List, "ls");
    list.list.emplace();
    list.list->defaultItem = "ui://p0000001row";
    // The first item has no URL, yet its icon counts because the list has a default item. The
    // second brings its own URL, which is reported before its selected icon.
    list.list->items = {ListItem(std::nullopt, "ui://p0000001i1", std::nullopt),
                        ListItem("ui://p0000001r2", std::nullopt, "ui://p0000001s2")};
    ChildDesc bare = Child(ObjectKind::List, "bare");  // no default item: items without a URL are passed over
    bare.list.emplace();
    bare.list->items = {ListItem(std::nullopt, "ui://p0000001unseen", std::nullopt)};
    ChildDesc label = Child(ObjectKind::Label, "lb");
    label.label = LabelDesc{"x", "ui://p0000001li"};
    ChildDesc combo = Child(ObjectKind::ComboBox, "cb");
    combo.comboBox.emplace();
    combo.comboBox->items = {{"a", std::nullopt, "ui://p0000001ci"}, {}};
    combo.comboBox->icon = "ui://p0000001ct";
    ChildDesc mismatch = Child(ObjectKind::Label, "mismatch");  // button settings on a label: kind byte 12
    mismatch.button.emplace();
    mismatch.button->icon = "ui://p0000001no";
    // The order here decides the order of the expected strings within each pass. The last child
    // adds nothing: a label is looked up with kind byte 11, and its block starts with 12.
    c.children = {button, loader, text, list, bare, label, combo, mismatch};
    b.AddComponent("cmp", "screen", c);
    ComponentDesc dropDown;
    dropDown.kind = ObjectKind::ComboBox;
    dropDown.extension = "ui://p0000001popup";
    b.AddComponent("dd", "drop", dropDown);
    const auto pkg = Package::FromBytes(b.Build(), "main.uip");

    // The first eight entries come from the first pass, the next seven from the second, and
    // "ownSound" from the component itself. The list is compared as a whole, so a surplus string
    // fails the test just as a missing one does.
    const std::vector<std::string> want = {
        "src=btn", "pkg=q0000002", "url=ui://p0000001pic", "font=Arial", "default=ui://p0000001row",
        "icon=ui://p0000001i1", "item=ui://p0000001r2", "selectedIcon=ui://p0000001s2",
        // after placement
        "gear=ui://p0000001g0", "gearDefault=ui://p0000001gd", "icon=ui://p0000001ic", "sound=ui://p0000001snd",
        "labelIcon=ui://p0000001li", "comboIcon=ui://p0000001ci", "comboTitleIcon=ui://p0000001ct",
        "ownSound=ui://p0000001own"};
    EXPECT_EQ(WalkComponent(*pkg->ItemById("cmp")), want);
    EXPECT_EQ(WalkComponent(*pkg->ItemById("dd")), std::vector<std::string>{"dropdown=ui://p0000001popup"});
}

TEST(PackageDescription, MovieClipFramesAndFontGlyphsNameTheirSpritesAndImages) {
    PackageBuilder b("p1", "P");
    b.AddAtlas("a", "a", "a.png");
    MovieClipDesc clip;
    clip.frames.resize(3);  // the second frame is empty; the third's sprite is in no atlas
    clip.frames[0].rect = {1, 2, 3, 4};
    clip.frames[0].addDelay = 5;
    clip.frames[0].sprite = "s0";
    clip.frames[0].atlas = "a";
    clip.frames[2].sprite = "s2";
    b.AddMovieClip("mc", "mc", clip);
    FontDesc font;
    font.size = 12;
    font.glyphs.resize(2);
    font.glyphs[0].character = 'A';
    font.glyphs[0].image = "imgA";
    font.glyphs[1].character = 0xFFFF;
    b.AddFont("f", "f", font);
    const auto pkg = Package::FromBytes(b.Build(), "p");

    ByteBuffer mc = pkg->ItemById("mc")->Reader();
    ASSERT_TRUE(mc.Seek(0, 1));
    // A clip stores its frame count in 16 bits, while the font further down stores its glyph count
    // in 32; reading either with the other's width would shift all entries behind it.
    ASSERT_EQ(mc.ReadShort(), 3);
    std::vector<OptString> sprites;
    for (int i = 0; i < 3; ++i) {
        const int len = mc.ReadShort();
        const int p = mc.position();
        // Five 32-bit numbers stand before the sprite: the four of the rectangle and the added
        // delay.
        mc.Skip(5 * 4);
        const auto s = mc.ReadS();
        sprites.push_back(s ? OptString(std::string(*s)) : std::nullopt);
        mc.SetPosition(p + len);
    }
    EXPECT_EQ(sprites, (std::vector<OptString>{"s0", std::nullopt, "s2"}));
    // Stepping by the stored lengths has to end exactly at the end of the data, which shows that
    // the lengths of all three frames are right, the empty one included.
    EXPECT_EQ(mc.position(), mc.size());
    EXPECT_EQ(pkg->AtlasOfSprite("s0")->id, "a");
    EXPECT_EQ(pkg->AtlasOfSprite("s2"), nullptr);

    ByteBuffer f = pkg->ItemById("f")->Reader();
    ASSERT_TRUE(f.Seek(0, 0));
    EXPECT_FALSE(f.ReadBool());
    ASSERT_TRUE(f.Seek(0, 1));
    ASSERT_EQ(f.ReadInt(), 2);
    std::vector<OptString> images;
    std::vector<int> chars;
    for (int i = 0; i < 2; ++i) {
        const int len = f.ReadShort();
        const int p = f.position();
        // ReadShort is signed and would give -1 for the character 0xFFFF; the cast brings back
        // 65535.
        chars.push_back(static_cast<std::uint16_t>(f.ReadShort()));
        const auto s = f.ReadS();
        images.push_back(s ? OptString(std::string(*s)) : std::nullopt);
        f.SetPosition(p + len);
    }
    EXPECT_EQ(images, (std::vector<OptString>{"imgA", std::nullopt}));
    EXPECT_EQ(chars, (std::vector<int>{'A', 0xFFFF}));
}

}  // namespace
}  // namespace qor::test
