// The error overlay: hidden by Init, shows the Lua state's last error once, in red, and does
// nothing in scenes without a (complete) overlay.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <lua.hpp>

#include "platform/engine/scene/SceneObject.h"
#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaRuntime.h"
#include "platform/uikit/Panel.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/Widgets.h"
#include "startup/ErrorOut.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::LogLevel;

class ErrorOutTest : public EngineTest {
protected:
    ~ErrorOutTest() override {
        if (runtime_) runtime_->Dispose();
    }
    luart::LuaRuntime& Runtime() {
        if (!runtime_) runtime_ = std::make_unique<luart::LuaRuntime>();
        return *runtime_;
    }
    // Reports a script error the way every protected call into the scripts does.
    void RaiseScriptError(const char* code) {
        lua_State* L = Runtime().state();
        ASSERT_EQ(luaL_loadstring(L, code), LUA_OK);
        EXPECT_FALSE(luart::PCall(L, 0, 0));
    }

    std::unique_ptr<luart::LuaRuntime> runtime_;
};

TEST_F(ErrorOutTest, ShowsTheLastScriptErrorOnceInRed) {
    ErrorOut::CreateOverlayObjects(*engine_);
    ErrorOut out;
    out.Init();
    ASSERT_TRUE(out.root() && out.text());
    EXPECT_EQ(out.root()->name(), "ErrorOutRoot");
    EXPECT_FALSE(out.root()->activeSelf());
    EXPECT_EQ(out.text()->fontSize(), 20);

    out.Update();  // no runtime
    Runtime();
    out.Update();  // no error
    EXPECT_FALSE(out.root()->activeSelf());

    RaiseScriptError("local t = nil; return t.field");
    out.Update();
    EXPECT_TRUE(out.root()->activeSelf());
    EXPECT_EQ(out.text()->colour(), (uikit::Rgba{255, 0, 0, 255}));
    const std::string shown = out.text()->text();
    EXPECT_NE(shown.find("attempt to index"), std::string::npos) << shown;
    EXPECT_NE(shown.find("stack traceback"), std::string::npos) << shown;  // the dump comes along
    EXPECT_EQ(Runtime().lastError(), "");

    // Nothing new: nothing changes. A later error replaces the text.
    out.text()->SetColour(uikit::Rgba{});
    out.Update();
    EXPECT_EQ(out.text()->text(), shown);
    EXPECT_EQ(out.text()->colour(), uikit::Rgba{});
    RaiseScriptError("error('second')");
    out.Update();
    EXPECT_NE(out.text()->text().find("second"), std::string::npos);
    EXPECT_EQ(out.text()->text().find("attempt to index"), std::string::npos);
}

TEST_F(ErrorOutTest, ScenesWithoutACompleteOverlayShowNothing) {
    struct Case {
        const char* name;
        void (*build)(engine::Engine&);
        bool rootFound;
    };
    const Case cases[] = {
        {"no canvas", [](engine::Engine& e) { e.CreateObject("Other"); }, false},
        {"inactive canvas",
         [](engine::Engine& e) { ErrorOut::CreateOverlayObjects(e).SetActive(false); }, false},
        {"canvas without panel", [](engine::Engine& e) { e.CreateObject(ErrorOut::kCanvas); }, false},
        {"panel without text field",
         [](engine::Engine& e) { e.CreateObject(ErrorOut::kRoot, &e.CreateObject(ErrorOut::kCanvas)); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (engine::SceneObject* root : engine_->RootObjects())
            if (!root->persistent()) engine_->Destroy(*root);
        RunFrames(1);
        c.build(*engine_);
        ErrorOut out;
        out.Init();
        EXPECT_EQ(out.root() != nullptr, c.rootFound);
        EXPECT_FALSE(out.text());
        if (out.root()) {
            EXPECT_FALSE(out.root()->activeSelf());  // hidden all the same
        }

        Runtime().SetLastError("boom");
        out.Update();  // shown nowhere, but consumed
        EXPECT_EQ(Runtime().lastError(), "");
        out.ShowError("direct");
        if (out.root()) {
            EXPECT_FALSE(out.root()->activeSelf());
        }
    }
    EXPECT_EQ(log_.texts(LogLevel::Error).size(), 1u);  // the broken panel is named once
}

}  // namespace
}  // namespace qor::test
