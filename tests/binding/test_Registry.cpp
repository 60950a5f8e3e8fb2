// The registry as the scripts meet it: the lists and their order, the calling convention
// (results without the leading true, failures as Lua errors logged once), overload choice,
// classes without constructor, the hot-patch facility, and the API page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BindingFixture.h"
#include "binding/ApiPrinter.h"
#include "binding/CoCoroutineNative.h"
#include "binding/Registry_private.h"
#include "binding/WrapperSupport.h"
#include "platform/engine/scene/SceneObject.h"
#include "util/IOEx.h"

namespace qor::binding::test {
namespace {

using Lines = std::vector<std::string>;

TEST(BindingRegistry, ListsAreSortedByOrderNumberAndConcatenated) {
    std::vector<std::string> names;
    std::vector<int> orders;
    for (const BindListInfo& l : BindLists()) {
        names.emplace_back(l.name);
        orders.push_back(l.order);
    }
    // BindDll and BindEngineAds share the order number 2, so their relative place is fixed here as
    // well.
    EXPECT_EQ(names, (std::vector<std::string>{"BindEngine", "BindEngineUI", "BindDll", "BindEngineAds", "BindCustom"}));
    EXPECT_EQ(orders, (std::vector<int>{0, 1, 2, 2, 3}));
    std::vector<std::string> ui;
    // The class pointer is read without a check because this list holds classes alone; an entry
    // for an enumeration carries its description in en instead, as the next test allows for.
    for (const RegEntry& e : RegistryEntries())
        if (e.list == "BindEngineUI") ui.emplace_back(e.cls->path);
    EXPECT_EQ(ui, (std::vector<std::string>{"uikit.Element", "uikit.Component", "uikit.Controller", "uikit.Window",
                                            "uikit.Root", "uikit.Label", "uikit.Button", "uikit.TextField",
                                            "uikit.Package"}));
    EXPECT_EQ(BindEngineUI::GetBindList().size(), ui.size());
    EXPECT_TRUE(BindDll::GetBindList().empty());
    EXPECT_TRUE(BindEngineAds::GetBindList().empty());

    // The described entries are exactly the collected functions, engine first.
    std::vector<RegFn> described;
    // Comparing the function pointers in sequence shows that the descriptions and the functions
    // run at start-up cannot drift apart, either in content or in order.
    for (const RegEntry& e : RegistryEntries()) described.push_back(e.reg);
    EXPECT_EQ(described, CollectRegistry());
    EXPECT_EQ(RegistryEntries().front().list, "BindEngine");
}

TEST(BindingRegistry, OwnClassesKeepTheirRelativePositions) {
    std::vector<std::string> custom;
    for (const RegEntry& e : RegistryEntries())
        if (e.list == "BindCustom") custom.emplace_back(e.cls ? e.cls->path : e.en->path);
    // The list is put together in pieces but compared as one exact sequence, so a class added to
    // BindCustom, removed from it or moved within it needs the same change here. The two nested
    // enumerations of AssetFileManager have their places among the classes.
    std::vector<std::string> expected{"AssetDataBaseWrap", "QorDownloadHttp", "QorFilePacker", "ComplexToLuaTypeTest",
                                      "AssetFileManager", "AttackBox", "BaseBehaviour", "CoCoroutineNative",
                                      "CsUtil", "DontDestroyOnLoadManager", "Effect", "GoUtil", "HitBox", "Reloader",
                                      "UINodeFixScreenSize", "IOEx"};
    expected.push_back("SDKShell");
    expected.push_back("UIResCollector");
    for (const char* p : {"WebRequestHelper", "SystemExt.MD5Helper"}) expected.push_back(p);
    for (const char* p : {"voice.VoiceContext", "voice.PttService", "TencentSdkHelper"}) expected.push_back(p);
    for (const char* p : {"QorStandaloneInputModule", "EditorSupport.BarrierCharacterGeneratorGizmos", "EditorSupport.BarrierGateGizmos",
                          "EditorSupport.BarrierGateGround", "EditorSupport.BarrierTriggerGizmos", "GLoaderEx",
                          "AssetFileManager.FileType", "AssetFileManager.Location", "AssetFileManager.AssetFile",
                          "PatchUpdater", "WinCSLoading", "json"})
        expected.push_back(p);
    EXPECT_EQ(custom, expected);
}

// A list's order is kept by Lua path apart from the binding files' groups: a path placed but not
// registered, or registered but not placed, is a mistake named at the first collection.
TEST(BindingRegistry, ListOrderPlacesEachEntryOfItsListExactlyOnce) {
    static const ClassDesc a{.path = "A", .wrapper = "Lua_A", .type = &typeid(int)};
    static const ClassDesc b{.path = "B", .wrapper = "Lua_B", .type = &typeid(long)};
    static const EnumDesc e{.path = "E", .wrapper = "Lua_E", .members = {}};
    // B is registered in two lists. The first case expects it once, which shows that entries of
    // other lists are left out before the order is applied.
    const std::vector<RegEntry> entries{
        {"L", nullptr, &a, nullptr}, {"Other", nullptr, &b, nullptr}, {"L", nullptr, &b, nullptr}, {"L", nullptr, nullptr, &e}};
    struct Case {
        std::vector<std::string_view> order;
        std::string placed;  // the paths in the result, or the error's text
    };
    // The first case reverses the registered sequence A, B, E to show that the given order
    // decides. The second forgets E, which is registered; the third places C, which is not. Both
    // mistakes must name the path and the list.
    const Case cases[] = {
        {{"E", "B", "A"}, "E B A"},
        {{"B", "A"}, "\"E\" is registered in L but has no place in its order: add it to the order in Registry.cpp"},
        {{"E", "B", "A", "C"}, "L places \"C\" but no binding file registers it in that list: add its entry to the "
                               "group of the file that binds it, or drop it from the order in Registry.cpp"},
    };
    // One string serves both outcomes: the paths joined by spaces, or the exception's text, which
    // overwrites whatever was joined before the throw.
    for (const Case& c : cases) {
        std::string placed;
        try {
            for (const RegEntry& r : InListOrder(entries, "L", c.order))
                placed += (placed.empty() ? "" : " ") + std::string(PathOf(r));
        } catch (const std::logic_error& err) {
            placed = err.what();
        }
        EXPECT_EQ(placed, c.placed);
    }
}

class RegistryTest : public BindingTest {};

TEST_F(RegistryTest, ResultsComeWithoutTheLeadingTrue) {
    // select('#', ...) counts the values returned, so an operation without a result must give none
    // at all, not a nil. DATA is an existing directory, hence false from ExistFile and true from
    // ExistDir. Three coordinates come back as three values, not as a table.
    EXPECT_LUA(R"(
        assert(select('#', IOEx.ExistFile(DATA)) == 1 and IOEx.ExistFile(DATA) == false)
        assert(select('#', IOEx.ExistDir(DATA)) == 1 and IOEx.ExistDir(DATA) == true)
        assert(select('#', IOEx.CreateDir(DATA .. "/d")) == 0)
        local t = engine.SceneObject("t").transform
        t:SetLocalPosition(1, 2, 3)
        local n = select('#', t:GetLocalPosition())
        assert(n == 3, n)
    )");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(RegistryTest, FailuresAreLuaErrorsWithTheFullTextLoggedOnce) {
    std::string native;
    // The expected text is taken from the native call itself, so the Lua error has to carry that
    // text unchanged, whatever its wording.
    try {
        IOEx::ReadAllText(data("missing.txt"));
    } catch (const std::exception& e) {
        native = e.what();
    }
    ASSERT_FALSE(native.empty());

    struct Case {
        const char* call;      // a Lua expression that fails
        std::string expected;  // the error's text, raised and logged
    };
    // An explicit nil and an absent argument give different texts. Arguments of a member called
    // with a colon are counted without the object, so 'yes' is #1, and an object of the wrong
    // class is reported as #1 too. A property assignment counts the object, which makes the value
    // #2.
    const Case cases[] = {
        {"IOEx.ReadAllText(DATA .. '/missing.txt')", native},
        {"IOEx.ReadAllText(nil)", "bad argument #1 to 'ReadAllText' (string expected, got nil)"},
        {"IOEx.ReadAllText()", "bad argument #1 to 'ReadAllText' (value expected)"},
        {"IOEx.ExistFile('a', 'b')", "bad argument #2 to 'ExistFile' (no value expected)"},
        {"engine.SceneObject('x'):SetActive('yes')", "bad argument #1 to 'SetActive' (boolean expected, got string)"},
        {"local go = engine.SceneObject('x'); go.SetActive(IOEx(), true)",
         "bad argument #1 to 'SetActive' (engine.SceneObject expected, got IOEx)"},
        {"AssetFileManager.AssetFile().type = 7",
         "bad argument #2 to 'AssetFileManager.AssetFile.type' (AssetFileManager.FileType value expected, got 7)"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the comparison with a single line proves that the failure was
        // logged exactly once.
        log_.clear();
        EXPECT_EQ(ErrorOf(c.call), c.expected) << c.call;
        EXPECT_EQ(Errors(), Lines{c.expected}) << c.call;
    }
}

TEST_F(RegistryTest, OverloadsChooseByCountThenByTypeInDeclarationOrder) {
    // The string and the table {97, 98, 99} hold the same bytes and must give the same hash, and
    // "\0\255" shows that a zero byte does not end the string. Each entry of the bad list is a
    // whole argument list, unpacked into the call: a boolean, a table with 256, which is no byte,
    // a table holding a string, two arguments, and none.
    EXPECT_LUA(R"(
        local H = SystemExt.MD5Helper
        local text = H.ComputeHash("abc")
        assert(text == "900150983CD24FB0D6963F7D28E17F72", text)
        assert(H.ComputeHash({97, 98, 99}) == text)      -- byte table: the byte form
        assert(H.ComputeHash({}) == H.ComputeHash(""))  -- the empty array
        assert(H.ComputeHash("\0\255") == H.ComputeHash({0, 255}))
        for _, bad in ipairs({ {true}, {{1, 256}}, {{"a"}}, {"a", "b"}, {} }) do
            local ok, e = pcall(H.ComputeHash, table.unpack(bad))
            assert(not ok and e == "No matched override function ComputeHash to call", tostring(e))
        end
    )");
    EXPECT_TRUE(Errors().empty()) << "a missing overload is not logged";
}

TEST_F(RegistryTest, DontDestroyOnLoadFormsChooseByCountAndType) {
    // Two arguments are told apart by the type of the second: a number is a priority, a function a
    // callback. The string "5" is not converted to a number and so matches no form. In the member
    // form the object counts as the first value, so d passes three, and a call with 1, 2, 3 passes
    // four.
    EXPECT_LUA(R"(
        local M = DontDestroyOnLoadManager
        CALLS = {}
        local a, b, c, d = engine.SceneObject("a"), engine.SceneObject("b"), engine.SceneObject("c"),
                           engine.SceneObject("d")
        M.DontDestroyOnLoad(a)                                             -- priority 0
        M.DontDestroyOnLoad(b, 5)                                          -- priority form
        M.DontDestroyOnLoad(c, function() CALLS[#CALLS + 1] = "c" end)     -- callback form
        d:DontDestroyOnLoad(3, function() CALLS[#CALLS + 1] = "d" end)     -- member form, three values
        assert(a.persistent and b.persistent and c.persistent and d.persistent)
        local ok, e = pcall(M.DontDestroyOnLoad, a, "5")
        assert(e == "No matched override function DontDestroyOnLoad to call", e)
        ok, e = pcall(M.DontDestroyOnLoad)
        assert(e == "No matched override function DontDestroyOnLoad to call", e)
        ok, e = pcall(a.DontDestroyOnLoad, a, 1, 2, 3)
        assert(e == "No matched override function DontDestroyOnLoad to call", e)
        ROUTINE = M.DestroyAll()
    )");
    // Holders are kept by rising priority, and equal ones in the order they were added. The
    // callback form has priority 0, so c, added third, comes right after a and before d (3) and b
    // (5).
    std::vector<std::pair<std::string, int>> holders;
    for (const auto& h : DontDestroyOnLoadManager::Holders()) holders.emplace_back(h.name, h.priority);
    EXPECT_EQ(holders, (std::vector<std::pair<std::string, int>>{{"a", 0}, {"c", 0}, {"d", 3}, {"b", 5}}));

    // The clean-up runs as a routine the script starts; callbacks run in destruction order.
    auto& host = engine_->CreateObject("host").Add<CoCoroutineNative>();
    // Pushed through a reference to its base class, the component must still offer StartRoutine to
    // the script, so the binding goes by the object's real type.
    luart::Push(L, static_cast<engine::Component&>(host));
    lua_setglobal(L, "HOST");
    EXPECT_LUA(R"(
        assert(ROUTINE.done == false)
        HANDLE = HOST:StartRoutine(ROUTINE)
        assert(ROUTINE.done == true and HANDLE.running)  -- the body now belongs to the routine
    )");
    // The clean-up is spread over frames; eight are enough for these four objects.
    RunFrames(8);
    // Of the four objects just c and d have callbacks, and c (0) goes before d (3). A routine can
    // be started once: its body moved out at the first start, so a second start is an error.
    EXPECT_LUA(R"(
        assert(not HANDLE.running)
        assert(#CALLS == 2 and CALLS[1] == "c" and CALLS[2] == "d", table.concat(CALLS, ","))
        local ok, e = pcall(HOST.StartRoutine, HOST, ROUTINE)
        assert(not ok and e:find("the routine has already run", 1, true), e)
    )");
    EXPECT_TRUE(DontDestroyOnLoadManager::Holders().empty());
}

TEST_F(RegistryTest, ClassesWithoutConstructorRaiseWhenCalled) {
    // Every class is paired with the path its error must name. The search is a plain one, because
    // the dot in engine.Component would otherwise match any character. A name that is nil in this
    // state is skipped.
    EXPECT_LUA(R"(
        for _, c in ipairs({ {"SDKShell", SDKShell}, {"QorFilePacker", QorFilePacker},
                             {"AssetFileManager", AssetFileManager}, {"engine.Component", engine.Component} }) do
            if c[2] then
                local ok, e = pcall(c[2])
                assert(not ok and e:find(c[1] .. " has no constructor", 1, true), tostring(e))
            end
        end
        assert(getmetatable(IOEx()) ~= nil)  -- IOEx has one
    )");
}

TEST_F(RegistryTest, DerivedClassesSeeTheirAncestorsMembers) {
    auto& c = engine_->CreateObject("holder").Add<CoCoroutineNative>();
    luart::Push(L, c);
    lua_setglobal(L, "C");
    // The members come from three levels of the class chain, reached through one object.
    // GetComponent takes a class or its path as a string, and asking for a base class finds the
    // derived component. A class that is no component gives nil instead of an error.
    EXPECT_LUA(R"(
        assert(C.object.name == "holder")           -- engine.Component
        assert(math.type(C.id) == "integer")        -- engine.EngineObject
        assert(type(C.ExecuteWhen) == "function")   -- its own
        C.enabled = false
        assert(C.enabled == false)
        assert(C.object:GetComponent(CoCoroutineNative) == C)
        assert(C.object:GetComponent("engine.Component") == C)
        assert(C.object:GetComponent(IOEx) == nil)
    )");
}

TEST_F(RegistryTest, EnumerationsAreIntegerTables) {
    EXPECT_LUA(R"(
        assert(AssetFileManager.FileType.Pack == 0 and AssetFileManager.FileType.Single == 1)
        assert(AssetFileManager.Location.None == 0 and AssetFileManager.Location.App == 1)
        assert(AssetFileManager.Location.Local == 2)
    )");
}

TEST_F(RegistryTest, HotPatchesReplaceAndRestoreNativeOperations) {
    // A patch is named by Lua path and member, with get_ and set_ for accessors and __call for a
    // constructor. It takes the call before any overload or argument check: ComputeHash(true, nil)
    // fits no native form, yet the patch gets both values, the trailing nil included. The patched
    // SetActive does not call the native one, so the object stays active. Remove gives true when
    // there was a patch to take away, then false.
    EXPECT_LUA(R"(
        HotPatch.Install("IOEx.ExistFile", function(p) return "patched:" .. p end)
        assert(IOEx.ExistFile("x") == "patched:x" and HotPatch.Installed("IOEx.ExistFile"))
        assert(HotPatch.Remove("IOEx.ExistFile") == true and HotPatch.Remove("IOEx.ExistFile") == false)
        assert(IOEx.ExistFile("x") == false)

        -- Instance members get the object first; every form of an overloaded name is replaced.
        local go = engine.SceneObject("go")
        local seen
        HotPatch.Install("engine.SceneObject.SetActive", function(self, v) seen = {self, v} end)
        go:SetActive(false)
        assert(seen[1] == go and seen[2] == false and go.activeSelf == true)
        HotPatch.Install("SystemExt.MD5Helper.ComputeHash", function(...) return 1, 2, select('#', ...) end)
        local a, b, n = SystemExt.MD5Helper.ComputeHash(true, nil)
        assert(a == 1 and b == 2 and n == 2)

        -- Accessors and constructors.
        HotPatch.Install("engine.SceneObject.get_name", function(self) return "P" end)
        HotPatch.Install("engine.SceneObject.set_name", function(self, v) seen = v end)
        go.name = "Q"
        assert(go.name == "P" and seen == "Q")
        HotPatch.Install("AssetFileManager.AssetFile.__call", function() return "fake" end)
        assert(AssetFileManager.AssetFile() == "fake")

        local ok, e = pcall(HotPatch.Install, "IOEx.Nope", print)
        assert(not ok and e:find("'IOEx.Nope'", 1, true), e)
        ok, e = pcall(HotPatch.Install, "IOEx.ExistFile", 5)
        assert(not ok and e:find("function expected", 1, true), e)
    )");
    // The refused Install calls above raise errors of their own, so the log is emptied before the
    // one failure that is counted.
    log_.clear();
    EXPECT_LUA(R"(
        HotPatch.Install("IOEx.GetFileName", function() error("boom", 0) end)
        local ok, e = pcall(IOEx.GetFileName, "a/b")
        assert(not ok and e == "boom", e)
    )");
    // An error raised by a patch is logged in the same way as one from native code.
    EXPECT_EQ(Errors(), Lines{"boom"});

    // A new state (a reload) starts without patches.
    rt_->Dispose();
    rt_ = std::make_unique<luart::LuaRuntime>();
    L = rt_->state();
    // The lists have to be added before Initialise, as for the first runtime; otherwise IOEx and
    // engine would not exist in the new state.
    AddBindLists(*rt_);
    rt_->Initialise(nullptr, nullptr, 0);
    // This query takes no Lua state, so a record left over from the disposed one would show up
    // here.
    EXPECT_FALSE(HotPatch::Installed("IOEx.GetFileName"));
    EXPECT_LUA(R"(assert(IOEx.GetFileName("a/b") == "b" and engine.SceneObject("n").name == "n"))");
}

TEST_F(RegistryTest, APatchCallingItsOwnNameRunsTheNativeOperation) {
    // While a patch runs, its own name leads to the native operation; otherwise each of these
    // would call itself without end. For "a/b" the native call gives b and the patch returns [b].
    // SetActive(true) reaches the native setter as false.
    EXPECT_LUA(R"(
        HotPatch.Install("IOEx.GetFileName", function(p) return "[" .. IOEx.GetFileName(p) .. "]" end)
        assert(IOEx.GetFileName("a/b") == "[b]", IOEx.GetFileName("a/b"))
        -- an instance member and an accessor extend theirs the same way
        local go = engine.SceneObject("go")
        HotPatch.Install("engine.SceneObject.get_name", function(self) return self.name .. "!" end)
        assert(go.name == "go!")
        HotPatch.Install("engine.SceneObject.SetActive", function(self, v) self:SetActive(not v) end)
        go:SetActive(true)
        assert(go.activeSelf == false)
    )");
    EXPECT_TRUE(Errors().empty()) << Errors().front();
}

TEST_F(RegistryTest, AFailureInsidePatchesIsLoggedOnce) {
    struct Case {
        const char* patches;   // Lua: installs the patches
        const char* call;      // Lua: the failing call
        std::string expected;  // the error, raised and logged once
    };
    // The error passes through two bound calls on its way out, the inner one and the patched outer
    // one, and must be logged by one of them. The cases are a native failure inside a patch, a
    // patch failing inside another patch, and a patch that fails by itself after its inner native
    // call succeeded.
    const Case cases[] = {
        {"HotPatch.Install('IOEx.GetFileName', function(p) return IOEx.ReadAllText(nil) end)",
         "IOEx.GetFileName('a/b')", "bad argument #1 to 'ReadAllText' (string expected, got nil)"},
        {"HotPatch.Install('IOEx.ExistFile', function() error('boom', 0) end)\n"
         "HotPatch.Install('IOEx.GetFileName', function(p) return IOEx.ExistFile(p) end)",
         "IOEx.GetFileName('a/b')", "boom"},
        {"HotPatch.Install('IOEx.GetFileName', function(p) return IOEx.GetFileName(p) .. {} end)",
         "IOEx.GetFileName('a/b')", "test:1: attempt to concatenate a table value"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run(c.patches), "") << c.patches;
        log_.clear();
        // The second round shows that a failed patch is no longer marked as running. If the mark
        // stayed, the third case would reach the native operation the second time and return b
        // instead of failing.
        for (int round = 0; round < 2; ++round)  // the patch still runs after its failure
            EXPECT_EQ(ErrorOf(c.call), c.expected) << c.call << ", round " << round;
        // Two lines for two rounds, so one for each failing call.
        EXPECT_EQ(Errors(), (Lines{c.expected, c.expected})) << c.call;
        // Patches last as long as the state, so without this the ExistFile patch of the second
        // case would still be installed in the third.
        HotPatch::RemoveAll();
    }
}

// Holds the documentation page to the registry text for text, so a change to a bound class or its
// description fails here until the page is regenerated. Comparing inside EXPECT_TRUE keeps a
// failure down to the short message instead of printing both pages.
TEST(BindingApiPage, MatchesTheRegistry) {
    const std::string page = qor::test::ReadFile(QOR_LUA_API_DOC);
    EXPECT_TRUE(page == ApiMarkdown()) << "docs/lua-api.md differs from the registry: regenerate it with "
                                          "`qorhost api > docs/lua-api.md`";
}

}  // namespace
}  // namespace qor::binding::test
