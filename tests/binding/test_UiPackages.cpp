// UI packages from the game's assets, script classes for package items (keyed before "ctor"),
// and menu navigation from the scripts: onLuaInputEvent → the input module → the stage object
// → the root's focus and a button's onClick.
#include <gtest/gtest.h>

#include "BindingFixture.h"
#include "assets/AssetFileManager.h"
#include "pack/QorFilePacker.h"
#include "platform/uikit/Component.h"
#include "platform/uikit/PackageBuilder.h"
#include "platform/uikit/Toolkit.h"

namespace qor::binding::test {
namespace {

using uikit::ChildDesc;
using uikit::ComponentDesc;
namespace ObjectKind = uikit::ObjectKind;
using qor::test::WriteFile;

// Writes a small game directory before the asset manager starts: one good package, one damaged
// package, the version file and the pack index. A test that needs other packages rewrites the
// index and restarts the manager. The cleanup matters because the hook, the manager and the open
// packs are static and would carry over into the next test.
class UiPackagesTest : public BindingTest {
protected:
    UiPackagesTest() {
        uikit::PackageBuilder b("m41n", "Main");
        ComponentDesc win{.width = 400, .height = 300};
        win.children.push_back({.kind = ObjectKind::Text, .name = "title", .rect = {10, 10, 380, 30}});
        // The first entry spells out std::pair so that the element type of the list can be
        // deduced; the bare braces after it are then converted to that type. The rows are 50 apart
        // and the buttons 40 high.
        for (const auto& [name, y] : {std::pair{"btnFight", 60}, {"btnOptions", 110}, {"btnQuit", 160}}) {
            ChildDesc button{.kind = ObjectKind::Button, .name = name, .rect = {100, y, 200, 40}};
            // The title repeats the name, which lets the Lua side check that a button's own data
            // was read.
            button.button = uikit::ButtonDesc{.title = name};
            win.children.push_back(button);
        }
        b.AddComponent("w1", "MainWindow", win);
        const auto bytes = b.Build();
        // The folder "ui" is the pack's name and is not part of the path a script uses: this file
        // is loaded as "UI/Main.uipkg".
        WriteFile(app("ui/UI/Main.uipkg"), std::string(bytes.begin(), bytes.end()));
        // This one is listed in the index like the good package, so loading it gets as far as
        // reading the contents and fails there. "UI/None.uipkg" in the test below covers a file
        // that is not listed at all.
        WriteFile(app("ui/UI/Bad.uipkg"), std::string(bytes.begin(), bytes.begin() + 40));  // cut short
        WriteFile(app("Version.json"), R"({"bigVersion":1,"assetVersion":1,"assetGit":"a","appVersion":1,)"
                                       R"("appGit":"g1","branch":"main","buildType":"debug"})");
        WriteFile(app("AssetPackInfo.json"), R"({"inAppPacks": ["ui"], "packs": [{"name": "ui", "type": 1,
                    "details": [{"name": "UI/Main.uipkg", "md5": ""}, {"name": "UI/Bad.uipkg", "md5": ""}]}]})");
        // Has to come after the files above, since the manager works from the index it finds when
        // it starts.
        AssetFileManager::Init();
    }
    // This body runs before the base fixture's destructor, so the hook is cleared while the rest
    // of the binding set-up still exists.
    ~UiPackagesTest() override {
        uikit::Component::overrideHook = nullptr;
        AssetFileManager::Destroy();
        QorFilePacker::ReleaseAll();
    }
};

TEST_F(UiPackagesTest, PackagesLoadFromTheAssetsAndScriptClassesAreKeyedBeforeCtor) {
    // A failed Load raises an error naming the file and leaves the list of loaded packages as it
    // was. The class function must fill in the override table for its window before returning it,
    // because ctor is looked up by that object. When ctor runs the children are there: the title
    // and three buttons make 4. The url it gets is in the form with names, even if the object was
    // created by ids.
    EXPECT_LUA(R"lua(
        assert(uikit.Package.Load("UI/Main.uipkg") == "Main")
        local ok, e = pcall(uikit.Package.Load, "UI/Bad.uipkg")
        assert(not ok and e:find("Bad.uipkg", 1, true), e)
        ok, e = pcall(uikit.Package.Load, "UI/None.uipkg")
        assert(not ok and e:find("None.uipkg", 1, true), e)
        assert(#uikit.Package.loaded == 1 and uikit.Package.loaded[1] == "Main")
        assert(uikit.Package.CreateObject("ui://Main/Nothing") == nil)
        assert(not pcall(uikit.Package.SetItemClass, "ui://Main/Nothing", function() end))

        inherit_override_fun_map, inherit_map = {}, {}
        local seen
        uikit.Package.SetItemClass("ui://Main/MainWindow", function(url)
            local w = uikit.Window()
            local obj = {native = w}
            inherit_map[w] = obj
            inherit_override_fun_map[w] = {ctor = function(self)
                seen = {url = url, title = self.native:GetChild("title") ~= nil, n = self.native.numChildren}
            end}
            return w
        end)
        local w = uikit.Package.CreateObject("ui://m41nw1")  -- by ids: the same class
        assert(getmetatable(w) == getmetatable(uikit.Window()) and inherit_map[w].native == w)
        assert(seen and seen.url == "ui://Main/MainWindow" and seen.title and seen.n == 4)
        local b = w:GetChild("btnQuit")
        assert(b.title == "btnQuit" and b.x == 100 and b.y == 160 and b.width == 200 and b.height == 40)
        assert(w:GetChild("title").text == "")
        -- A class that fails or gives no component: the error is reported, a plain one is built.
        for _, make in ipairs({function() error("no window today") end, function() return {} end}) do
            uikit.Package.SetItemClass("ui://Main/MainWindow", make)
            local plain = uikit.Package.CreateObject("ui://Main/MainWindow")
            assert(plain and plain.numChildren == 4 and inherit_map[plain] == nil)
        end
        uikit.Package.SetItemClass("ui://Main/MainWindow", nil)
        assert(inherit_map[uikit.Package.CreateObject("ui://Main/MainWindow")] == nil, "plain again")
        assert(uikit.Package.Remove("Main") and #uikit.Package.loaded == 0)
    )lua");
    // Both bad class functions, the one that throws and the one that returns a plain table, must
    // end in a report with these words. Each matching text adds 1 to the sum, so exactly two are
    // expected.
    std::size_t plain = 0;
    for (const std::string& t : log_.texts(engine::LogLevel::Error)) plain += t.find("made nothing") != std::string::npos;
    EXPECT_EQ(plain, 2u) << ::testing::PrintToString(log_.texts(engine::LogLevel::Error));
}

// A component item of kind "window" builds a window (so its Show is there) unless the scripts
// registered a class of their own for it; any other component item builds a plain component.
TEST_F(UiPackagesTest, AWindowItemGivesAWindow) {
    // A separate package with one item of kind Window and one of the default kind, so the two
    // results can be compared side by side.
    uikit::PackageBuilder b("w1nd", "Win");
    ComponentDesc dialog{.kind = ObjectKind::Window, .width = 300, .height = 200};
    ChildDesc ok{.kind = ObjectKind::Button, .name = "btnOk", .rect = {100, 150, 100, 30}};
    ok.button = uikit::ButtonDesc{.title = "OK"};
    dialog.children.push_back(ok);
    b.AddComponent("d0", "Dialog", dialog);
    b.AddComponent("p0", "Panel", ComponentDesc{.width = 50, .height = 50});
    const auto bytes = b.Build();
    WriteFile(app("ui/UI/Win.uipkg"), std::string(bytes.begin(), bytes.end()));
    // The fixture has already started the manager with an index that lists other packages. It is
    // stopped, given the new index and started again, or Win.uipkg would not be found.
    AssetFileManager::Destroy();
    WriteFile(app("AssetPackInfo.json"), R"({"inAppPacks": ["ui"], "packs": [{"name": "ui", "type": 1,
                "details": [{"name": "UI/Win.uipkg", "md5": ""}]}]})");
    AssetFileManager::Init();
    // A member that a type does not have reads as nil, which is how the plain component is told
    // from a window. In the last part the object returned must be the very one the script function
    // made, so a registered class goes before the item's kind.
    EXPECT_LUA(R"lua(
        assert(uikit.Package.Load("UI/Win.uipkg") == "Win")
        local w = uikit.Package.CreateObject("ui://Win/Dialog")
        assert(w.Show and w.isShowing == false and w.modal == false, "a window")
        assert(w.width == 300 and w:GetChild("btnOk").title == "OK")
        w:Show()
        assert(w.isShowing)
        w:HideImmediately()
        local p = uikit.Package.CreateObject("ui://w1ndp0")
        assert(p.Show == nil and p.isShowing == nil and p.width == 50, "a plain component")

        -- A script class registered for the item wins.
        inherit_override_fun_map, inherit_map = {}, {}
        local made
        uikit.Package.SetItemClass("ui://Win/Dialog", function() made = uikit.Window(); return made end)
        assert(uikit.Package.CreateObject("ui://Win/Dialog") == made)
    )lua");
}

// Loading a package reports, naming the package, the item and the file, each resource file it
// needs that is not beside it in the game's assets, and an image whose sprite names no atlas item
// of the package; the package loads all the same.
TEST_F(UiPackagesTest, LoadingReportsMissingResourceFilesAndAtlases) {
    // Three items are in order or broken in different ways: an atlas that is shipped, one whose
    // file is on disk but not listed, and an image naming an atlas id that does not exist. The
    // image "lost" names a real atlas item, so it adds no error of its own; the missing file is
    // reported once, for the atlas.
    uikit::PackageBuilder b("sk1n", "Skin");
    b.AddAtlas("a0", "atlas0", "Skin_atlas0.png");  // shipped
    b.AddAtlas("a1", "atlas1", "Skin_atlas1.png");  // not in the pack
    b.AddImage("ok", "ok", std::string("a0"));
    b.AddImage("lost", "lost", std::string("a1"));
    b.AddImage("bad", "bad", std::string("a9"));  // no such atlas item
    // The index below lists this file and it is written before the manager restarts, so the sound
    // must not be reported.
    b.AddSound("s0", "click", "Skin_click.wav");  // its own file, outside any pack
    const auto bytes = b.Build();
    WriteFile(app("ui/UI/Skin.uipkg"), std::string(bytes.begin(), bytes.end()));
    WriteFile(app("ui/UI/Skin_atlas0.png"), "png");
    WriteFile(app("ui/UI/Skin_atlas1.png"), "png");  // in the folder, but the pack does not list it
    WriteFile(app("AssetPackInfo.json"), R"({"inAppPacks": ["ui"], "packs": [{"name": "ui", "type": 1,
                "details": [{"name": "UI/Skin.uipkg", "md5": ""}, {"name": "UI/Skin_atlas0.png", "md5": ""},
                            {"name": "UI/Skin_click.wav", "md5": ""}]}]})");
    WriteFile(app("ui/UI/Skin_click.wav"), "wav");
    AssetFileManager::Destroy();
    AssetFileManager::Init();
    // Drops what was logged so far, since the comparison below is with the complete list of
    // errors.
    log_.clear();
    EXPECT_LUA(R"lua(assert(uikit.Package.Load("UI/Skin.uipkg") == "Skin"))lua");
    // The whole list is compared, so an additional error, a missing one or a different order
    // fails. The missing file comes before the image without an atlas.
    EXPECT_EQ(log_.texts(engine::LogLevel::Error),
              (std::vector<std::string>{
                  "uikit.Package.Load: package \"Skin\" item \"atlas1\" needs the resource file "
                  "\"UI/Skin_atlas1.png\", which is not in the game's assets: add it beside \"UI/Skin.uipkg\" "
                  "or mend the item's file name",
                  "uikit.Package.Load: package \"Skin\" item \"bad\" shows a sprite of atlas \"a9\", which is no "
                  "atlas item of the package: it shows nothing until the package is rebuilt with its atlas"}));
}

TEST_F(UiPackagesTest, TheScriptsNavigateTheMenuThroughTheInputModule) {
    // CLICKS, es and m are globals because the later chunks use them. The stage object is made the
    // selected object so that the module's events reach the user interface. The first two
    // arguments of onLuaInputEvent are the direction, with -1 as down, and a true third argument
    // presses the focused button.
    EXPECT_LUA(R"lua(
        uikit.Package.Load("UI/Main.uipkg")
        local w = uikit.Window()
        w.contentPane = uikit.Package.CreateObject("ui://Main/MainWindow")
        w:Show()
        CLICKS = {}
        for _, name in ipairs({"btnFight", "btnOptions", "btnQuit"}) do
            w.contentPane:GetChild(name).onClick = function(b) CLICKS[#CLICKS + 1] = b.name end
        end
        local o = engine.SceneObject("EventSystem")
        es = o:AddComponent(engine.EventSystem)
        m = o:AddComponent(QorStandaloneInputModule)
        m.forceModuleActive = true
        es.currentSelectedGameObject = uikit.Root.stageObject
        m:onLuaInputEvent(0, -1, false, false)  -- down: the first button
    )lua");
    RunFrames(2);  // the module activates, then processes
    // Nothing had the focus before, so the first move down lands on the first button rather than
    // the second. The zero direction is then sent to end that move.
    EXPECT_LUA(R"lua(
        assert(uikit.Root.focus and uikit.Root.focus.name == "btnFight", tostring(uikit.Root.focus))
        m:onLuaInputEvent(0, 0, false, false)
    )lua");
    RunFrames(1);  // the stick back at rest ends the run of moves
    // A second move down, counted as new because the stick was at rest for a frame in between,
    // goes on to the next button.
    EXPECT_LUA(R"lua(m:onLuaInputEvent(0, -1, false, false))lua");
    RunFrames(1);
    // The direction is zero here, so the press acts on btnOptions without moving the focus first.
    EXPECT_LUA(R"lua(
        assert(uikit.Root.focus.name == "btnOptions", uikit.Root.focus.name)
        m:onLuaInputEvent(0, 0, true, false)
    )lua");
    RunFrames(2);
    // Two frames have passed since the press, yet the click must be counted once, and for the
    // focused button alone.
    EXPECT_LUA(R"lua(
        assert(#CLICKS == 1 and CLICKS[1] == "btnOptions", table.concat(CLICKS, ","))
        local ok = pcall(function() uikit.Root.focus = uikit.Button and uikit.Window() end)
        assert(not ok, "only a button of the top window")
    )lua");
}

}  // namespace
}  // namespace qor::binding::test
