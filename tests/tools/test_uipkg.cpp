// uipkg: packages built from JSON descriptions, read back by the package reader, and dumped.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/uikit/Package.h"
#include "platform/uikit/PackageBuilder.h"
#include "support/TestSupport.h"
#include "uipkg/Commands.h"

namespace qor::test {
namespace {

struct Ran {
    int code;
    std::string out;
    std::string err;
};

// Runs the tool's entry point inside the test process with string streams in place of the standard
// ones, so exit code, output and errors can be checked separately.
Ran Uipkg(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = uipkg::Run(args, out, err);
    return {code, out.str(), err.str()};
}

std::vector<std::uint8_t> Bytes(const std::string& path) {
    const std::string s = ReadFile(path);
    return {s.begin(), s.end()};
}

constexpr const char* kDescription = R"({
  "id": "main0001", "name": "Main",
  "items": [
    {"type": "atlas", "id": "at0", "name": "atlas0", "file": "Main_atlas0.png"},
    {"type": "image", "id": "img0", "name": "icon", "atlas": "at0", "rect": [0, 0, 32, 32]},
    {"type": "sound", "id": "snd0", "name": "click", "file": "Main_click.wav"},
    {"type": "movieclip", "id": "mc0", "name": "spin", "interval": 50,
     "frames": [{"sprite": "mc0_0", "atlas": "at0", "rect": [1, 2, 3, 4]}, {}]},
    {"type": "font", "id": "fnt0", "name": "digits", "size": 20, "glyphs": [{"char": "1", "image": "img0", "advance": 9}]},
    {"type": "component", "id": "btn0", "name": "btnPlay", "kind": "button", "size": [100, 40],
     "controllers": [{"name": "button", "pages": [{"id": "0", "name": "up"}, {"id": "1", "name": "down"}]}],
     "extension": "ui://main0001snd0",
     "children": [
       {"kind": "image", "name": "icon", "src": "img0", "rect": [0, 0, 32, 32],
        "gears": [{"type": 7, "controller": 0, "pages": [{"id": "0", "value": "ui://main0001img0"}], "default": null}]},
       {"kind": "text", "name": "title", "font": "ui://Main/digits"},
       {"kind": "list", "name": "rows", "list": {"default": "ui://main0001btn0", "items": [{"icon": "ui://main0001img0"}]}},
       {"kind": 12, "name": "other", "src": "b", "pkg": "ot000002",
        "button": {"title": "Go", "colour": 4278190335, "sound": "ui://main0001snd0"}}
     ]}
  ],
  "sprites": [{"id": "extra", "atlas": "at0", "rect": [5, 6, 7, 8]}]
})";

// The exact text expected for kDescription. Kind names come out as numbers (image 0, text 6, list
// 10, button 12), the glyph "1" as its character code 49, and absent or null text as "-". Three
// sprites result from one explicit entry, the image's rect and the one filled frame, and they are
// listed by id and not in the order of the description. The data sizes count encoded bytes, so a
// change to the package encoding alters them, and a change to the dump's wording alters the rest.
constexpr const char* kDump = R"(package "Main" id "main0001": 6 items, 3 sprites
item 0 atlas id "at0" name "atlas0" file "Main_atlas0.png" data 0 bytes
item 1 image id "img0" name "icon" file - data 0 bytes
item 2 sound id "snd0" name "click" file "Main_click.wav" data 0 bytes
item 3 movieclip id "mc0" name "spin" file - data 68 bytes
  interval 50 swing no repeatDelay 0
    frame 0 rect [1,2,3,4] delay 0 sprite "mc0_0"
    frame 1 rect [0,0,0,0] delay 0 sprite -
item 4 font id "fnt0" name "digits" file - data 48 bytes
  fromSprite no size 20 lineHeight 0
    glyph 0 char 49 image "img0" rect [0,0,0,0] advance 9
item 5 component id "btn0" name "btnPlay" file - kind 12 data 320 bytes
  size 100x40
  controller "button" pages "0"="up" "1"="down"
    child 0 kind 0 name "icon" src "img0" pkg - rect [0,0,32,32]
      gear 7 controller 0 pages "0"="ui://main0001img0" default -
    child 1 kind 6 name "title" src - pkg - rect [0,0,0,0]
      content "ui://Main/digits"
    child 2 kind 10 name "rows" src - pkg - rect [0,0,0,0]
      list default "ui://main0001btn0"
        item 0 url - title - selected - icon "ui://main0001img0" selectedIcon -
    child 3 kind 12 name "other" src "b" pkg "ot000002" rect [0,0,0,0]
      button title "Go" selected - icon - selectedIcon - colour 4278190335 fontSize 0 controller -1 page - sound "ui://main0001snd0"
  button mode 0 sound "ui://main0001snd0"
sprite "extra" atlas "at0" rect [5,6,7,8]
sprite "img0" atlas "at0" rect [0,0,32,32]
sprite "mc0_0" atlas "at0" rect [1,2,3,4]
)";

TEST(Uipkg, BuildsAPackageFromJsonThatReadsBackAndDumpsAsText) {
    TempDir tmp;
    WriteFile(tmp / "main.json", kDescription);
    const Ran built = Uipkg({"build", tmp / "main.json", "--out", tmp / "out"});
    ASSERT_EQ(built.code, 0) << built.err;
    // The output is named after the package's "name", Main, and not after the input main.json.
    EXPECT_EQ(built.out, "wrote " + (tmp / "out/Main.uipkg") + "\n");
    // No partial file may stay beside the finished package after a successful build.
    EXPECT_FALSE(std::filesystem::exists(tmp / "out/Main.uipkg.partial"));

    const auto pkg = uikit::Package::FromBytes(Bytes(tmp / "out/Main.uipkg"), "Main.uipkg");
    uikit::PackageRegistry reg;
    // ItemByURL looks packages up in the registry, so the package has to be added before the
    // address below can resolve.
    reg.Add(pkg);
    EXPECT_EQ(pkg->items().size(), 6u);
    EXPECT_EQ(reg.ItemByURL("ui://Main/click")->file, "Main_click.wav");
    // The three lookups cover the three ways a sprite gets into a package: an image with an atlas,
    // a movie clip frame, and the separate "sprites" list.
    EXPECT_EQ(pkg->AtlasOfSprite("img0")->id, "at0");
    EXPECT_EQ(pkg->AtlasOfSprite("mc0_0")->id, "at0");
    EXPECT_EQ(pkg->AtlasOfSprite("extra")->id, "at0");
    EXPECT_EQ(pkg->ItemById("btn0")->objectKind, uikit::ObjectKind::Button);

    const Ran dumped = Uipkg({"dump", tmp / "out/Main.uipkg"});
    ASSERT_EQ(dumped.code, 0) << dumped.err;
    // Compares the whole text, so an extra, missing or reordered line fails as well as a wrong
    // value.
    EXPECT_EQ(dumped.out, kDump);
}

// "window" is a component item's kind like the others: the item builds a window.
TEST(Uipkg, AComponentOfKindWindowIsAWindowItem) {
    TempDir tmp;
    WriteFile(tmp / "win.json", R"({"id": "w1nd", "name": "Win", "items": [
        {"type": "component", "id": "d0", "name": "Dialog", "kind": "window", "size": [300, 200]},
        {"type": "component", "id": "p0", "name": "Panel", "size": [50, 50]}]})");
    const Ran built = Uipkg({"build", tmp / "win.json", "--out", tmp / "out"});
    ASSERT_EQ(built.code, 0) << built.err;
    const auto pkg = uikit::Package::FromBytes(Bytes(tmp / "out/Win.uipkg"), "Win.uipkg");
    EXPECT_EQ(pkg->ItemById("d0")->objectKind, uikit::ObjectKind::Window);
    // Panel gives no "kind", so this checks the default, a plain component.
    EXPECT_EQ(pkg->ItemById("p0")->objectKind, uikit::ObjectKind::Component);
}

TEST(Uipkg, AWrongDescriptionNamesWhereAndWritesNothing) {
    struct Case {
        const char* json;
        const char* fragment;
    };
    // Each description goes wrong in one way, and the fragment holds the place of the error as a
    // path with indexes from zero, such as items[0].children[0].kind. Item ids are unique across
    // types: a sound and a misc item sharing "s" are refused, and the error points to the second,
    // items[1]. Misspelt members such as "itmes" are errors and are not skipped, since otherwise
    // the package would be built without its items.
    const Case cases[] = {
        {"{", "not JSON"},
        {R"({"id": "p1"})", "name: required text is missing"},
        {R"({"id": "p1", "name": "P", "itmes": []})", "itmes: unknown member"},
        {R"({"id": "p1", "name": "P", "items": [{"type": "atlas", "id": "a", "name": "a"}]})", "items[0].file: required text is missing"},
        {R"({"id": "p1", "name": "P", "items": [{"type": "picture", "id": "a", "name": "a"}]})", "items[0].type: unknown item type \"picture\""},
        {R"({"id": "p1", "name": "P", "items": [{"type": "component", "id": "c", "name": "c", "children": [{"kind": "buton"}]}]})",
         "items[0].children[0].kind: unknown kind \"buton\""},
        {R"({"id": "p1", "name": "P", "items": [{"type": "component", "id": "c", "name": "c", "children": [{"url": "x", "font": "y"}]}]})",
         "items[0].children[0]: give \"url\" or \"font\", not both"},
        {R"({"id": "p1", "name": "P", "items": [{"type": "image", "id": "i", "name": "i", "rect": [1, 2]}]})", "items[0].rect: expected [x, y, width, height]"},
        {R"({"id": "p1", "name": "P", "items": [{"type": "sound", "id": "s", "name": "a", "file": "f"}, {"type": "misc", "id": "s", "name": "b", "file": "g"}]})",
         "items[1]: item id \"s\" is used twice"},
        {R"({"id": "p-1", "name": "P"})", "package id \"p-1\" is not 1 to 64 letters or digits"},
        {R"({"id": "p1", "name": "P", "items": [{"type": "component", "id": "c", "name": "c", "mode": 3}]})", "items[0].mode: out of range 0..2"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so output from one case cannot affect the check that "out"
        // does not exist.
        TempDir tmp;
        WriteFile(tmp / "p.json", c.json);
        const Ran r = Uipkg({"build", tmp / "p.json", "--out", tmp / "out"});
        EXPECT_EQ(r.code, uipkg::kFailed) << c.json;
        EXPECT_TRUE(r.err.starts_with("uipkg: " + (tmp / "p.json") + ": ")) << r.err;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << c.json << "\n" << r.err;
        // Not even the output folder is made, so the description must be checked in full before
        // the tool touches the disk.
        EXPECT_FALSE(std::filesystem::exists(tmp / "out")) << c.json;
    }
}

// What a description names is checked before anything is written: an image's atlas, a "ui://"
// reference into the package itself, the package name (it becomes the file name), and a number
// too large for the JSON library; each error names its field.
TEST(Uipkg, ReferencesNamesAndNumbersAreCheckedWithTheField) {
    // Three items that take indexes 0 to 2, so an item placed after them is reported as items[3]
    // in the cases below. Adding one here shifts all those paths.
    const std::string atlas = R"({"type": "atlas", "id": "at0", "name": "atlas0", "file": "P_atlas0.png"},
                                 {"type": "image", "id": "img0", "name": "icon", "atlas": "at0"},
                                 {"type": "sound", "id": "snd0", "name": "click", "file": "P_click.wav"})";
    // Builds a package whose items[3] is a component with the given children. The text in `more`
    // goes in after the component's name and must begin with a comma; an empty `child` gives an
    // empty list of children.
    const auto withChild = [&](const std::string& child, const std::string& more = "") {
        return R"({"id": "p1", "name": "P", "items": [)" + atlas +
               R"(, {"type": "component", "id": "c", "name": "c")" + more + R"(, "children": [)" + child + "]}]}";
    };
    struct Case {
        // Owns its text because many of the descriptions are joined at run time; a pointer into
        // such a temporary would dangle once the table is built.
        std::string json;
        const char* fragment;
    };
    const Case cases[] = {
        {R"({"id": "p1", "name": "P", "items": [{"type": "image", "id": "i", "name": "i", "atlas": "at9"}]})",
         "items[0].atlas: no item \"at9\" in the package"},
        {R"({"id": "p1", "name": "P", "items": [)" + atlas + R"(, {"type": "image", "id": "i", "name": "i", "atlas": "snd0"}]})",
         "items[3].atlas: item \"snd0\" is a sound, not an atlas"},
        {R"({"id": "p1", "name": "P", "items": [)" + atlas + R"(], "sprites": [{"id": "s", "atlas": "at1"}]})",
         "sprites[0].atlas: no item \"at1\""},
        {withChild(R"({"kind": "button", "name": "b", "button": {"title": "Go", "icon": "ui://p1imgO"}})"),
         "items[3].children[0].button.icon: \"ui://p1imgO\" names no item of package \"P\""},
        {withChild(R"({"kind": "loader", "name": "l", "url": "ui://P/icno"})"),
         "items[3].children[0].url: \"ui://P/icno\" names no item"},
        {withChild(R"({"kind": "list", "name": "l", "list": {"items": [{"selectedIcon": "ui://p1img"}]}})"),
         "items[3].children[0].list.items[0].selectedIcon: \"ui://p1img\""},
        {withChild(R"({"kind": "loader", "name": "l", "gears": [{"type": 7, "pages": [{"id": "0", "value": "ui://p1img0"},
                     {"id": "1", "value": "ui://p1snd1"}]}]})", R"(, "controllers": [{"name": "c", "pages": [{"id": "0"}]}])"),
         "items[3].children[0].gears[0].pages[1].value: \"ui://p1snd1\""},
        {withChild("", R"(, "kind": "button", "extension": "ui://P/clik")"), "items[3].extension: \"ui://P/clik\""},
        {withChild(R"({"kind": "label", "name": "l", "label": {"icon": "ui://p1c0"}})"), "items[3].children[0].label.icon"},
        {R"({"id": "p1", "name": "A\u0000b"})", "name: a package name holds no '/', '\\' or NUL byte"},
        {R"({"id": "p1", "name": "A\\b"})", "name: a package name holds no"},
        {R"({"id": "p1", "name": "A/b"})", "name: a package name holds no"},
        {R"({"id": "p1", "name": "P", "items": [{"type": "movieclip", "id": "m", "name": "m", "interval": 1e4000}]})",
         "items[0].interval: number out of range"},
        {R"({"id": "p1", "name": "P", "items": [{"type": "image", "id": "i", "name": "i", "rect": [0, -1e4000, 0, 0]}]})",
         "items[0].rect[1]: number out of range"},
        {"1e4000", "the description: number out of range"},
        {R"({"id": "p1", "name": "P", "items": [{"type": "image", "id": "i", "name": "i", "rect": [18446744073709551615, 0, 0, 0]}]})",
         "items[0].rect: out of range"},
        {R"({"id": "p1", "name": "P", "items": [{"type": "component", "id": "c", "name": "c", "size": [4294967297, 1]}]})",
         "items[0].size: out of range"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        WriteFile(tmp / "p.json", c.json);
        const Ran r = Uipkg({"build", tmp / "p.json", "--out", tmp / "out"});
        EXPECT_EQ(r.code, uipkg::kFailed) << c.json;
        EXPECT_TRUE(r.err.starts_with("uipkg: " + (tmp / "p.json") + ": ")) << r.err;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << c.json << "\n" << r.err;
        // A failed build must not report "wrote" for a package it did not write.
        EXPECT_EQ(r.out, "") << c.json;
        EXPECT_FALSE(std::filesystem::exists(tmp / "out")) << c.json;
    }

    // References into the package itself that name its items pass, by name or by id; one into
    // another package is a warning naming the field, and the package is written.
    TempDir tmp;
    WriteFile(tmp / "p.json", withChild(R"({"kind": "button", "name": "b", "button": {"icon": "ui://p1img0", "sound": "ui://P/click"}},
        {"kind": "loader", "name": "l", "url": "ui://Common/frame"}, {"kind": "text", "name": "t", "font": "Arial"},
        {"kind": "loader", "name": "web", "url": "https://example.invalid/a.png"})"));
    const Ran r = Uipkg({"build", tmp / "p.json", "--out", tmp / "out"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + (tmp / "out/P.uipkg") + "\n");
    // The whole error text is compared, so a second warning, for instance about the font or the
    // web address, would fail the test.
    EXPECT_EQ(r.err, "uipkg: warning: " + (tmp / "p.json") +
                         ": items[3].children[1].url: \"ui://Common/frame\" is in another package; it is not checked here\n");
}

TEST(Uipkg, ADamagedPackageDumpsWhatReadsAndFailsNamingTheItem) {
    TempDir tmp;
    uikit::PackageBuilder b("p1", "Main");
    uikit::ComponentDesc comp;
    comp.children.resize(2);
    comp.children[0].name = "first";
    // Encodes the component separately so that its bytes can be damaged before they go into a
    // package that is otherwise well formed.
    std::vector<std::uint8_t> data = b.ComponentData(comp);
    data.resize(data.size() - 3);  // the second child's record is cut
    // The sound comes first, so its line shows that items before the damaged one are still dumped.
    b.AddItem(uikit::ItemType::Sound, "s", "click", "c.wav").AddItem(uikit::ItemType::Component, "c", "btnPlay", {}, data);
    b.WriteFile(tmp / "Main.uipkg");

    const Ran r = Uipkg({"dump", tmp / "Main.uipkg"});
    EXPECT_EQ(r.code, uipkg::kFailed);
    EXPECT_NE(r.out.find("item 0 sound id \"s\""), std::string::npos) << r.out;
    // The first child lies before the cut, so it must be printed even though reading the second
    // one fails.
    EXPECT_NE(r.out.find("child 0 kind 0 name \"first\""), std::string::npos) << r.out;
    // The message goes to the error stream and names the item by its name, "btnPlay", not by its
    // id "c".
    EXPECT_TRUE(r.err.starts_with("uipkg: damaged: package \"Main\" item \"btnPlay\": ")) << r.err;

    // Four bytes that cannot be read as a package at all, so the error names the file's path
    // instead of a package and an item.
    WriteFile(tmp / "junk.uipkg", "QUIP");
    const Ran junk = Uipkg({"dump", tmp / "junk.uipkg"});
    EXPECT_EQ(junk.code, uipkg::kFailed);
    EXPECT_TRUE(junk.err.starts_with("uipkg: damaged: package file \"" + (tmp / "junk.uipkg") + "\": ")) << junk.err;
    // A file that does not exist gets its own message, "cannot read", and is not reported as
    // damaged.
    EXPECT_EQ(Uipkg({"dump", tmp / "none.uipkg"}).err, "uipkg: cannot read: " + (tmp / "none.uipkg") + "\n");
}

TEST(Uipkg, CommandLineHelpAndUsageErrors) {
    const Ran help = Uipkg({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* s : {"build", "dump", "DESCRIPTION.json", "--out", "PACKAGE", "Exit status"})
        EXPECT_NE(help.out.find(s), std::string::npos) << s;
    EXPECT_EQ(Uipkg({}).code, uipkg::kUsage);
    // The test creates no x.json, yet a usage error is expected: the arguments are checked before
    // the description is opened.
    EXPECT_EQ(Uipkg({"build", "x.json"}).code, uipkg::kUsage);  // no --out
    // A command name other than the known ones is a usage error too.
    EXPECT_EQ(Uipkg({"pack"}).code, uipkg::kUsage);
}

}  // namespace
}  // namespace qor::test
