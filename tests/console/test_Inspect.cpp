// The console's inspection helpers: scene() and ui() print the trees into the line's outcome.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ConsoleFixture.h"
#include "console/Inspect.h"
#include "console/Repl.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/uikit/Controls.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/Window.h"

namespace qor::console::test {
namespace {

// Feeds console lines to a Repl and compares the trees that scene() and ui() print for objects and
// windows built in C++. Run returns just the text of a line's outcome, so printed trees and error
// messages are checked in the same way. InstallInspection has to come before the lines that use
// the helpers, and the tests also call it twice and over an existing global to show what it leaves
// in place.
class ConsoleInspect : public ConsoleTest {
protected:
    std::string Run(const std::string& line) { return repl_.Feed(L, line).text; }
    Repl repl_;
};

TEST_F(ConsoleInspect, SceneAndUiPrintTheirTreesAndSayWhatIsWrongWithTheirArguments) {
    auto& hero = engine_->CreateObject("hero");
    engine_->CreateObject("blade", &hero);
    InstallInspection(L);
    lua_getglobal(L, "scene");
    // Kept as a C function pointer so that it can be compared after the second install.
    const lua_CFunction scene = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    InstallInspection(L);  // again: the same helpers, nothing else on the stack
    lua_getglobal(L, "scene");
    EXPECT_EQ(lua_tocfunction(L, -1), scene);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), 0);

    EXPECT_EQ(Run("scene('hero')"),
              "hero [active, layer Default, at (0.00, 0.00, 0.00)]\n"
              "  blade [active, layer Default, at (0.00, 0.00, 0.00)]\n");
    EXPECT_EQ(Run("scene('hero', 0)"), "hero [active, layer Default, at (0.00, 0.00, 0.00)]\n  ... (1 child)\n");
    EXPECT_EQ(Run("scene('blade')"), "blade [active, layer Default, at (0.00, 0.00, 0.00)]\n");
    EXPECT_NE(Run("scene()").find("  blade [active"), std::string::npos);
    // The message with its newline is exactly 60 characters; cutting there leaves out whatever
    // follows it.
    EXPECT_EQ(Run("scene('nobody')").substr(0, 60), "scene: no object is called \"nobody\"; scene() lists them all\n");
    EXPECT_NE(Run("scene('hero', -1)").find("scene: the depth must be a whole number of 0 or more"), std::string::npos);

    auto window = std::make_shared<uikit::Window>("main");
    // Only the window gets a size, which is why the button's line reads 0x0.
    window->width = window->height = 100;
    auto ok = std::make_shared<uikit::Button>("ok");
    ok->SetTitle("OK");
    window->Add(ok);
    window->Show();
    EXPECT_EQ(Run("ui()"),
              "Window \"main\" at (0, 0) size 100x100\n"
              "  Button \"ok\" at (0, 0) size 0x0 text \"OK\"\n");
    EXPECT_EQ(Run("ui(0)"), "Window \"main\" at (0, 0) size 100x100\n  ... (1 child)\n");
    EXPECT_NE(Run("ui('menu')").find("ui: no shown window is called \"menu\"; ui() lists them all"), std::string::npos);
}

TEST_F(ConsoleInspect, AGlobalOfThatNameIsLeftAlone) {
    ASSERT_EQ(luaL_dostring(L, "scene = 'the level'"), LUA_OK);
    // The string was set first, so installing must not replace it.
    InstallInspection(L);
    EXPECT_EQ(Run("scene"), "\"the level\"\n");
    EXPECT_NE(Run("ui()"), "");  // the other one is there
}

}  // namespace
}  // namespace qor::console::test
