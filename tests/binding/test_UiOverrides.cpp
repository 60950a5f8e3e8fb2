// Script overrides of UI components, driven from Lua through the real registration: the two
// global tables the scripts keep, the four call points of windows, the guard and failures.
#include <gtest/gtest.h>

#include "BindingFixture.h"
#include "binding/UiOverrides.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/Window.h"
#include "support/LuaFaults.h"

namespace qor::binding::test {
namespace {

// The scripts' side: extend(c, overrides) keys a component in both tables (map only: without
// inherit_map), CALLS lists the overrides run with the object they got.
constexpr std::string_view kScripts = R"lua(
    inherit_override_fun_map = {}
    inherit_map = {}
    CALLS = {}
    function extend(c, overrides, mapOnly)
        local obj = {native = c}
        for name, f in pairs(overrides) do
            overrides[name] = type(f) ~= "function" and f or function(self, ...)
                assert(self == obj, "the override gets the Lua object")
                CALLS[#CALLS + 1] = name
                return f(self, ...)
            end
        end
        inherit_override_fun_map[c] = overrides
        if not mapOnly then inherit_map[c] = obj end
        return obj
    end
    function stack()
        local out = {}
        for i = 0, uikit.Root.numChildren - 1 do out[#out + 1] = uikit.Root.GetChildAt(i).name end
        return table.concat(out, " ")
    end
)lua";

// The hook is a static member and outlives a test. This destructor runs before the base class's,
// so components lose the hook before the rest of the fixture is torn down, and the next test does
// not inherit it.
class UiOverridesTest : public BindingTest {
protected:
    // Loaded before each test body. extend() replaces functions while it walks the table with
    // pairs(), which Lua allows because it assigns to existing keys. Values that are no functions
    // stay as they are, so that a test can plant a wrong one.
    UiOverridesTest() { EXPECT_LUA(kScripts); }
    ~UiOverridesTest() override { uikit::Component::overrideHook = nullptr; }
};

TEST_F(UiOverridesTest, ComponentsFindTheirOverridesInBothTables) {
    // CallLuaOverride() answers whether an override was called and then its first result. Both
    // tables must know the component: with the map entry alone the answer is false and CALLS stays
    // empty. A value that is no function raises an error instead of counting as absent. The call
    // to "ctor" after that error shows the component can still be used, and removing inherit_map
    // altogether is again a plain false.
    EXPECT_LUA(R"lua(
        local c = uikit.Component()
        assert(c:CallLuaOverride("ctor") == false, "no entry at all")
        extend(c, {ctor = function() return 1 end}, true)
        assert(c:CallLuaOverride("ctor") == false and #CALLS == 0, "a map entry without inherit_map")
        extend(c, {ctor = function(self) return "made", 2 end, odd = 7})
        assert(c:CallLuaOverride("missing") == false, "no such override")
        local called, ret = c:CallLuaOverride("ctor", nil)
        assert(called == true and ret == "made", tostring(ret))
        assert(c:CallLuaOverride("ctor") == true and #CALLS == 2)
        local ok, e = pcall(c.CallLuaOverride, c, "odd")
        assert(not ok and e:find('the override "odd" is a number, not a function', 1, true), e)
        assert(c:CallLuaOverride("ctor") == true, "the failed one left no guard behind")
        inherit_map = nil
        assert(c:CallLuaOverride("ctor") == false, "the table itself gone")
    )lua");
}

TEST_F(UiOverridesTest, WindowsAskForTheirIndexAndAnimations) {
    // The index override decides the place in the stack: 0 puts w below top, and nil becomes -1,
    // which puts it above. A string is an error that reaches the calling script and leaves the
    // window unshown. An animation override takes charge by returning true; Hide() then leaves the
    // window up, so HideImmediately() is needed before the next Show() starts afresh.
    EXPECT_LUA(R"lua(
        local top, w = uikit.Window(), uikit.Window()
        top.name, w.name = "top", "w"
        top:Show()
        local index
        extend(w, {OnGetGlobalIndex = function() return index end, DoShowAnimation = function() end,
                   DoHideAnimation = function() return true end})
        index = 0
        w:Show()
        assert(stack() == "w top" and w._global_index == 0, stack())
        assert(w.shown, "an animation override that returns nothing: shown at once")
        w:Hide()
        assert(w.isShowing, "the hide override took charge")
        w:HideImmediately()
        index = nil
        w:Show()
        assert(stack() == "top w" and w._global_index == -1, stack())
        w:HideImmediately()
        index = "below"
        local ok, e = pcall(w.Show, w)
        assert(not ok and e:find("no number", 1, true) and not w.isShowing, e)
        uikit.Root.ShowWindow(w, 0)  -- no override asked: placed as told
        assert(stack() == "w top", stack())
    )lua");
}

TEST_F(UiOverridesTest, OnlyTheSameOverrideIsRefusedWhileItRuns) {
    // The guard goes by the override's name, not by the component alone. While DoShowAnimation
    // runs, a second call to it answers false, yet the nested Show() may still run
    // OnGetGlobalIndex. The wrapper notes a name before it runs the body, so the three entries in
    // CALLS prove that the refused call never started. The window counts as shown after OnShown(),
    // since the override returned true.
    EXPECT_LUA(R"lua(
        local w = uikit.Window()
        local inner
        extend(w, {
            OnGetGlobalIndex = function() end,
            DoShowAnimation = function(self)
                inner = self.native:CallLuaOverride("DoShowAnimation")
                self.native:Show()  -- shown already: asks for its index again, nested
                return true
            end,
        })
        w:Show()
        assert(inner == false and not w.shown, "refused inside itself; the outer one took charge")
        assert(table.concat(CALLS, " ") == "OnGetGlobalIndex DoShowAnimation OnGetGlobalIndex", table.concat(CALLS, " "))
        w:OnShown()
        assert(w.shown)
    )lua");
}

TEST_F(UiOverridesTest, AnOverrideThatRaisesIsReportedAndTheDefaultsRun) {
    // The index starts at 3 so that -1 must come from the failed call. An override that raises has
    // still been called, hence the true from CallLuaOverride(), but it gives no result: the index
    // falls back to -1 and the window is shown without an animation. error_modify_msg returns its
    // message unchanged, so the log can be searched for the original text.
    EXPECT_LUA(R"lua(
        function error_modify_msg(m) return m end
        local w = uikit.Window()
        w._global_index = 3
        extend(w, {OnGetGlobalIndex = function() error("index boom") end,
                   DoShowAnimation = function() error("show boom") end})
        w:Show()
        assert(w._global_index == -1 and w.shown, "called, without a result")
        assert(w:CallLuaOverride("DoShowAnimation") == true)
    )lua");
    EXPECT_TRUE(log_.contains("index boom"));
    EXPECT_TRUE(log_.contains("show boom"));
}

TEST_F(UiOverridesTest, WithoutALuaStateTheDefaultsRun) {
    // The window is made and shown by native code here, with Lua merely holding a reference to it
    // through W.
    auto w = std::make_shared<uikit::Window>("w");
    luart::Push(L, w);
    lua_setglobal(L, "W");
    EXPECT_LUA(R"lua(extend(W, {DoShowAnimation = function() return true end, OnGetGlobalIndex = function() return 0 end}))lua");
    // Native calls start outside any Lua function, so whatever they left on the stack would pile
    // up from one call to the next.
    const int top = lua_gettop(L);
    w->_global_index = 4;
    w->Show();
    EXPECT_FALSE(w->shown());  // the override took charge
    EXPECT_EQ(lua_gettop(L), top);
    // The window must be down again, or the Show() below would meet one that is already showing.
    w->HideImmediately();

    // From here on L must not be used, so the checks are native. The index is set to 4 again
    // because the override had made it 0; with no state to ask, Show() keeps the 4 and the default
    // animation path marks the window shown.
    rt_->Dispose();
    w->_global_index = 4;
    w->Show();
    EXPECT_TRUE(w->shown());
    EXPECT_EQ(w->_global_index, 4);
    EXPECT_FALSE(CallLuaOverride(*w, "DoShowAnimation", nullptr));
}

TEST_F(UiOverridesTest, MemoryRunningOutAtAnyPointOfANativeShowFailsThatShowOnly) {
    // Native code shows the window outside any protected call: a refused allocation in the
    // look-up or the call must neither reach Lua's panic nor leave the guard or the stack behind.
    auto w = std::make_shared<uikit::Window>("w");
    luart::Push(L, w);
    lua_setglobal(L, "W");
    // Both overrides ask for memory themselves, a table in one and a 64-character string in the
    // other, so refusals can fall inside the scripts as well as in the code around them. The index
    // works out as 3 - 3 = 0.
    EXPECT_LUA(R"lua(
        function error_modify_msg(m) return m end
        extend(W, {OnGetGlobalIndex = function() return #{1, 2, 3} - 3 end,
                   DoShowAnimation = function(self) self.note = string.rep("x", 64); return false end})
        W = nil
    )lua");
    // Made after the set-up, so that the chunk above is not disturbed.
    qor::test::RefusingAllocator refuse(L);
    const int top = lua_gettop(L);
    bool undisturbed = false;
    long k = 1;
    // Pass k refuses the k-th allocation of one Show(). The sweep ends with the first pass that
    // needs fewer than k, and the limit of 500 keeps it finite if that never happens.
    for (; k < 500 && !undisturbed; ++k) {
        // Hiding comes before Arm(), so its own allocations are not counted and each Show() starts
        // from a hidden window.
        w->HideImmediately();
        refuse.Arm(k);
        bool threw = false;
        try {
            w->Show();
        } catch (const std::runtime_error& e) {
            // A refusal may surface as this exception or be absorbed as a failed override. Both
            // are accepted, but an exception must carry the allocator's message.
            threw = true;
            EXPECT_NE(std::string(e.what()).find(qor::test::RefusingAllocator::kMessage), std::string::npos) << e.what();
        }
        // Disarm() tells whether a refusal took place. It is called before the checks, which then
        // run with memory available again.
        undisturbed = !refuse.Disarm();
        EXPECT_EQ(lua_gettop(L), top) << k;
        // A name left in the guard would block that override in later shows.
        EXPECT_TRUE(w->calling.empty()) << k;
        EXPECT_TRUE(threw || w->shown()) << k;  // a failed override still lets the defaults run
    }
    EXPECT_TRUE(undisturbed);
    // The loop also increments after its last pass: if pass 3 is the first undisturbed one, k ends
    // as 4, with refusals met at 1 and 2.
    EXPECT_GT(k, 3);  // the call allocates at several points: the sweep met them
    // The last pass ran undisturbed, so the index is the override's own 0.
    EXPECT_EQ(w->_global_index, 0);
}

}  // namespace
}  // namespace qor::binding::test
