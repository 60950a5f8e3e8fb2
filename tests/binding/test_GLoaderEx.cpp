// GLoaderEx from Lua through the real registration: the shared functions set from Lua, the url's
// round trips and the calls each change makes, a load function that reports at once, an
// external texture, a failing function that leaves the loader working, and Dispose.
#include <gtest/gtest.h>

#include "BindingFixture.h"
#include "platform/uikit/PackageBuilder.h"
#include "platform/uikit/Toolkit.h"
#include "ui/GLoaderEx.h"

namespace qor::binding::test {
namespace {

class GLoaderExLuaTest : public BindingTest {
protected:
    GLoaderExLuaTest() {
        uikit::PackageBuilder b("ma1n", "Main");
        b.AddAtlas("a0", "atlas0", "Main_atlas0.png");
        b.AddImage("icon", "icon", std::string("a0"));
        uikit::Toolkit::Get().packages().Add(b.Build(), "Main.pkg");
    }
    // Both functions are static and may hold Lua functions. This body runs before the base fixture
    // is torn down, so they are let go first and do not carry over into another test.
    ~GLoaderExLuaTest() override {
        GLoaderEx::_loadContentFunc = nullptr;
        GLoaderEx::_clearContentFunc = nullptr;
    }
};

TEST_F(GLoaderExLuaTest, ScriptsLoadAndReleaseTheContent) {
    // Setting the same url again makes no second call. Changing it clears the old url before
    // loading the new one, while setting it to empty text clears without loading. Empty text still
    // counts as a url that was set, so the next change reports a clear with nothing after it; a
    // loader whose url is nil reports none.
    EXPECT_LUA(R"(
        local calls = {}
        GLoaderEx.LoadContentFunc = function(loader, url)
            calls[#calls + 1] = "load " .. url
            if url:sub(1, 5) == "ui://" then loader:OnLoadFromPackageFinish(url) end
        end
        GLoaderEx.ClearContentFunc = function(loader, url) calls[#calls + 1] = "clear " .. url end
        local function took(expected)
            local got = table.concat(calls, ", ")
            calls = {}
            assert(got == expected, got)
        end

        local l = GLoaderEx()
        assert(l.url == nil)
        l:Dispose()
        took("")  -- never set: nothing to clear

        l = GLoaderEx()
        l.url = "ui://ma1nicon"
        assert(l.url == "ui://ma1nicon" and l.textureName == "Main_atlas0.png")  -- shown at once
        l.url = "ui://ma1nicon"
        took("load ui://ma1nicon")
        l.url = ""
        took("clear ui://ma1nicon")
        assert(l.url == "" and l.textureName == "")
        l.url = "http://example.invalid/a.png"
        took("clear , load http://example.invalid/a.png")
        local tex = engine.Texture(4, 3)
        assert(tex.width == 4 and tex.height == 3)
        l:OnLoadExternalTextureFinish(tex)
        assert(not l.empty)
        l:Dispose()
        took("clear http://example.invalid/a.png")
        assert(l.disposed)

        -- A failing function is logged; the loader carries on.
        function error_modify_msg(m) return m end
        GLoaderEx.LoadContentFunc = function() error("no such file") end
        local f = GLoaderEx()
        f.url = "ui://ma1nicon"
        assert(f.url == "ui://ma1nicon" and f.textureName == "")
        f:OnLoadFromPackageFinish("ui://ma1nicon")
        assert(f.textureName == "Main_atlas0.png")

        -- nil takes a function away.
        GLoaderEx.LoadContentFunc = nil
        GLoaderEx.ClearContentFunc = nil
        f.url = "ui://other"
        took("")
        assert(not pcall(function() l:OnLoadExternalTextureFinish("not a texture") end))
    )");
    // The load function's error went to the log instead of coming out of the url assignment, which
    // let the script carry on.
    EXPECT_TRUE(log_.contains("no such file"));
}

// A marked table ({"+=", f} or {"-=", f}) assigned to either function leaves it as it was; and
// the clear function that Dispose runs sees the loader before its disposal.
TEST_F(GLoaderExLuaTest, AMarkedTableLeavesAFunctionUnchangedAndDisposeClearsBeforeTheEnd) {
    EXPECT_LUA(R"lua(
        local calls = {}
        GLoaderEx.LoadContentFunc = function(loader, url) calls[#calls + 1] = "load " .. url end
        GLoaderEx.ClearContentFunc = function(loader, url)
            calls[#calls + 1] = "clear " .. url .. (loader.disposed and " (disposed)" or "")
        end
        local other = function() calls[#calls + 1] = "other" end
        for _, mark in ipairs({"+=", "-="}) do
            GLoaderEx.LoadContentFunc = {mark, other}
            GLoaderEx.ClearContentFunc = {mark, other}
        end
        local l = GLoaderEx()
        l.url = "a"
        l.url = "b"
        l:Dispose()
        assert(l.disposed)
        local got = table.concat(calls, ", ")
        assert(got == "load a, clear a, load b, clear b", got)
    )lua");
}

}  // namespace
}  // namespace qor::binding::test
