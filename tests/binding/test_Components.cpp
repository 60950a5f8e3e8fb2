// Components from Lua: adding one by class (with the native lifecycle), finding them in an
// object's subtree in search order, destroying them, reparenting through transforms, and the
// refusals of bad classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BindingFixture.h"
#include "binding/CoCoroutineNative.h"
#include "binding/WrapperSupport.h"
#include "platform/engine/scene/Engine.h"
#include "platform/luart/LuaValue.h"

namespace qor::binding::test {
namespace {

// Records its lifecycle calls as "<object name> <call>".
class Probe : public engine::Component {
public:
    // Function-local static, so the list exists before the first probe records into it and
    // outlives each Lua state. Whatever one test leaves in it would still be there in the next,
    // which is why the fixture constructor empties it.
    static std::vector<std::string>& Events() {
        static std::vector<std::string> events;
        return events;
    }

    // The hooks only record, so the order of entries in Events() is exactly the order in which the
    // engine made the calls.
    void OnCreated() override { Note("created"); }
    void OnEnabled() override { Note("enabled"); }
    void OnStarted() override { Note("started"); }
    void OnFrame() override { Note("frame"); }
    void OnDestroying() override { Note("destroying"); }

private:
    // Reads the owner's name at the moment of the call, so the object must still be reachable in
    // every hook, OnDestroying included. A probe on object "a" records "a created".
    void Note(const char* call) { Events().push_back(object().name() + " " + call); }
};

// A component that needs an argument to be made.
class Needy : public engine::Component {
public:
    // Declaring this constructor removes the implicit default one, so the class can be registered
    // but AddComponent has no way to make an instance. The refusal test depends on that.
    explicit Needy(int n) : n_(n) {}
    int n() const noexcept { return n_; }

private:
    int n_;
};

// The base is given by its Lua path here and again as a template argument in the fixture's
// RegisterClass call; the two must name the same class.
const ClassDesc kProbeDesc = {.path = "test.Probe", .wrapper = "Lua_test_Probe", .type = &typeid(Probe),
                              .base = "engine.Component", .summary = "a component that records its lifecycle"};
const ClassDesc kNeedyDesc = {.path = "test.Needy", .wrapper = "Lua_test_Needy", .type = &typeid(Needy),
                              .base = "engine.Component", .summary = "a component that needs an argument"};

class ComponentsTest : public BindingTest {
protected:
    // Registration has to come before any script runs, since the scripts look the classes up by
    // path. Clearing the events drops entries left by an earlier test in the same process.
    ComponentsTest() {
        RegisterClass<Probe, engine::Component>(L, kProbeDesc);
        RegisterClass<Needy, engine::Component>(L, kNeedyDesc);
        Probe::Events().clear();
    }
};

// Follows one probe from AddComponent to release, comparing the whole event list each time so that
// an extra, missing or reordered call fails too.
TEST_F(ComponentsTest, AddedComponentHasTheNativeLifecycle) {
    EXPECT_LUA(R"lua(
        local go = engine.SceneObject("a")
        P = go:AddComponent(test.Probe)
        assert(P.object == go and go.componentCount == 1 and go:GetComponent(test.Probe) == P)
        local co = go:AddComponent("CoCoroutineNative")  -- by name too
        assert(go:GetComponentAt(1) == co and go:GetComponent(engine.Component) == P)
    )lua");
    // No frame has run yet: created and enabled happen inside AddComponent itself, while started
    // waits for the first frame.
    EXPECT_EQ(Probe::Events(), (std::vector<std::string>{"a created", "a enabled"}));
    // Two frames give one "a started", ahead of the first "a frame", and then one "a frame" for
    // each of them.
    RunFrames(2);
    EXPECT_EQ(Probe::Events(), (std::vector<std::string>{"a created", "a enabled", "a started", "a frame", "a frame"}));
    Probe::Events().clear();
    // Destroy from Lua only requests the removal. The component still gets its OnFrame in the
    // coming frame and is destroyed after it, hence "a frame" before "a destroying".
    EXPECT_LUA("P:Destroy()");
    RunFrames(1);
    EXPECT_EQ(Probe::Events(), (std::vector<std::string>{"a frame", "a destroying"}));
    // The global P still holds the Lua value after the native component is gone. IsAlive may be
    // asked about such a value, but reading a field raises an error.
    EXPECT_LUA(R"lua(
        assert(not engine.EngineObject.IsAlive(P))
        local ok, e = pcall(function() return P.enabled end)
        assert(not ok and e:find("after it has been released", 1, true), e)
    )lua");
}

// root [Co, Probe]
//   c1 (inactive) [Probe]
//     c1a [Probe]
//   c2 [Probe]
//     c2a [Probe, Probe]
//   c3 [Probe]
TEST_F(ComponentsTest, SearchesTheSubtreeDepthFirstSkippingInactiveObjects) {
    // Each row holds the start object, the class, the inactive flag and the expected owner names
    // in search order. A nil flag leaves the argument out, which must act like false. Inactive c1
    // hides c1a as well, though c1a was never switched off, and a search starting at c1 finds
    // nothing without the flag. The single search must return the first list entry, or nil when
    // the list is empty.
    EXPECT_LUA(R"lua(
        local root = engine.SceneObject("root")
        CO = root:AddComponent(CoCoroutineNative)
        root:AddComponent(test.Probe)
        local function make(name, parent, probes)
            local go = engine.SceneObject(name, parent)
            for _ = 1, probes do go:AddComponent(test.Probe) end
            return go
        end
        local c1 = make("c1", root, 1)
        make("c1a", c1, 1)
        local c2 = make("c2", root, 1)
        make("c2a", c2, 2)
        make("c3", root, 1)
        c1:SetActive(false)
        ROOT, C1 = root, c1

        local function names(list)
            local out = {}
            for i, c in ipairs(list) do out[i] = c.object.name end
            return table.concat(out, " ")
        end
        for _, case in ipairs({
            {root, test.Probe, nil, "root c2 c2a c2a c3"},
            {root, test.Probe, false, "root c2 c2a c2a c3"},
            {root, test.Probe, true, "root c1 c1a c2 c2a c2a c3"},
            {root, engine.Component, false, "root root c2 c2a c2a c3"},
            {c1, test.Probe, false, ""},
            {c1, test.Probe, true, "c1 c1a"},
            {c2, CoCoroutineNative, true, ""},
        }) do
            local obj, cls, inactive, want = case[1], case[2], case[3], case[4]
            local all, first
            if inactive == nil then
                all, first = obj:GetComponentsInChildren(cls), obj:GetComponentInChildren(cls)
            else
                all, first = obj:GetComponentsInChildren(cls, inactive), obj:GetComponentInChildren(cls, inactive)
            end
            assert(names(all) == want, names(all) .. " / " .. want)
            assert(first == all[1], want)
        end
        assert(root:GetComponentInChildren(engine.Component) == CO)
    )lua");
    // The native template search agrees.
    lua_getglobal(L, "ROOT");
    // The reference is to the native object, not to the stack slot, so it is still used after the
    // pop; the global ROOT keeps the Lua value reachable.
    engine::SceneObject& root = luart::Check<engine::SceneObject>(L, -1);
    lua_pop(L, 1);
    // Five probes are on active objects: one on root, one on c2, two on c2a and one on c3.
    // Including inactive objects adds those of c1 and c1a, making seven.
    EXPECT_EQ(root.GetAllInChildren<Probe>().size(), 5u);
    EXPECT_EQ(root.GetAllInChildren<Probe>(true).size(), 7u);
    // The start object itself is searched before its children, so root's own component is the
    // answer.
    EXPECT_EQ(root.GetInChildren<CoCoroutineNative>(), root.Get<CoCoroutineNative>());
    // Child 0 is c1, which is inactive, so even the probe on c1 itself is passed over.
    EXPECT_EQ(root.child(0).GetInChildren<Probe>(), nullptr);
}

TEST_F(ComponentsTest, TransformSetParentMovesTheObject) {
    // By default SetParent keeps the world position: b stays at world x 1 under a at 10, so its
    // local x becomes 1 - 10 = -9. Passing false keeps the local position instead, and local 1
    // becomes world 10 + 1 = 11. The comparisons see only x, because Lua cuts a multiple result to
    // its first value there. The last call passes a scene object where a transform is needed, so
    // no overload matches.
    EXPECT_LUA(R"lua(
        local a, b = engine.SceneObject("a"), engine.SceneObject("b")
        a.transform:SetLocalPosition(10, 0, 0)
        b.transform:SetLocalPosition(1, 0, 0)
        assert(b.transform.parent == nil)
        b.transform:SetParent(a.transform)
        assert(b.parent == a and b.transform.parent.object == a)
        assert(b.transform:GetWorldPosition() == 1 and b.transform:GetLocalPosition() == -9)
        b.transform:SetParent(nil)
        assert(b.parent == nil and b.transform:GetWorldPosition() == 1)
        b.transform:SetParent(a.transform, false)
        assert(b.parent == a and b.transform:GetLocalPosition() == 1 and b.transform:GetWorldPosition() == 11)
        local ok, e = pcall(b.transform.SetParent, b.transform, a)
        assert(not ok and e:find("No matched override function SetParent", 1, true), e)
    )lua");
}

// Runs every refused call against one live and one released object, then checks that none of them
// left a component behind.
TEST_F(ComponentsTest, BadClassesAreRefusedAndChangeNothing) {
    EXPECT_LUA(R"lua(
        GO = engine.SceneObject("go")
        DEAD = engine.SceneObject("dead")
        DEAD:Destroy()
    )lua");
    // Destroy takes effect when the frame ends, so DEAD is a released object only after this
    // frame.
    RunFrames(1);
    log_.clear();
    // Positions in the texts count from the first argument after the object, as Lua's do.
    const struct {
        // The argument kinds fail at different stages: a number is rejected as an argument, while
        // a table or a class name gets through to the check for a component class and is refused
        // there.
        const char* call;
        // Matched as a substring, so text that Lua puts around the message, such as a chunk
        // position, does not matter.
        const char* error;
    } cases[] = {
        {"GO:AddComponent(engine.SceneObject)", "AddComponent: engine.SceneObject is not a component class"},
        {"GO:AddComponent(IOEx)", "AddComponent: IOEx is not a component class"},
        {"GO:AddComponent('engine.Transform')", "AddComponent: engine.Transform is not a component class"},
        {"GO:AddComponent({})", "AddComponent: a table is not a component class"},
        {"GO:AddComponent(5)", "bad argument #1 to 'AddComponent' (class expected, got number)"},
        {"GO:AddComponent()", "bad argument #1 to 'AddComponent' (value expected)"},
        {"GO:AddComponent(engine.Component)", "AddComponent: engine.Component cannot be made without constructor arguments"},
        {"GO:AddComponent(test.Needy)", "AddComponent: test.Needy cannot be made without constructor arguments"},
        {"DEAD:AddComponent(test.Probe)", "Cannot use engine.SceneObject after it has been released"},
        {"GO:GetComponentInChildren(engine.Engine)", "GetComponentInChildren: engine.Engine is not a component class"},
        {"GO:GetComponentsInChildren(engine.SceneObject, true)",
         "GetComponentsInChildren: engine.SceneObject is not a component class"},
        {"GO:GetComponentInChildren(test.Probe, 1)", "bad argument #2 to 'GetComponentInChildren' (boolean expected, got number)"},
        {"GO:GetComponentsInChildren(test.Probe, true, 1)", "bad argument #3 to 'GetComponentsInChildren' (no value expected)"},
        {"DEAD:GetComponentsInChildren(test.Probe)", "Cannot use engine.SceneObject after it has been released"},
    };
    for (const auto& c : cases) {
        const std::string error = ErrorOf(c.call);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.call << " → " << error;
    }
    // A refused add must not leave a half-attached component on the object.
    EXPECT_LUA("assert(GO.componentCount == 0)");
    // No probe reached even OnCreated, which also covers the attempt to add one to the released
    // object.
    EXPECT_TRUE(Probe::Events().empty());
}

}  // namespace
}  // namespace qor::binding::test
