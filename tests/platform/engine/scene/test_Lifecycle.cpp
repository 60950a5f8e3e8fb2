/*
 * Pins down the order in which the engine makes its lifecycle calls. Probe components append
 * entries such as "p start" to a shared call list, Frame() adds "#" ahead of each frame, and
 * Take() hands the list over and empties it. A table of short scripts checks one probe on a child
 * object, and separate tests then cover additions during a frame, exceptions, destruction,
 * references, type lookup, area steps and quitting. Creating a probe also writes to the list, so
 * tests interested in a later frame call Take() first to drop the setup entries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineProbe.h"
#include "platform/engine/scene/Engine_private.h"
#include "platform/engine/scene/Ref.h"

namespace qor::test {
namespace {

using engine::Ref;
using engine::SceneObject;

// ---------------------------------------------------------------------------------------------
// Order of lifecycle calls: one probe "p" on object "o", a child of "parent".

struct Scene {
    engine::Engine& e;
    SceneObject& parent;
    SceneObject& o;
    // Kept as a callable so that a script decides when the probe appears, for instance after its
    // object was switched off.
    std::function<Probe&()> add;  // adds the probe
    std::function<void()> frame;  // "#", then one frame
};

// One row of the table: the script acts on a fresh scene, and expected is the complete list of
// calls, so an extra call fails the test as surely as a missing one.
struct OrderCase {
    const char* name;
    std::function<void(Scene&)> script;
    Calls expected;
};

const OrderCase kOrderCases[] = {
    {"LivesThroughFramesAndIsDestroyedAtTheEnd",
     [](Scene& s) {
         s.add();
         s.frame();
         s.frame();
         // Only requests destruction. The frame that follows still gives the probe its frame and
         // late calls, and disable and destroy come after them.
         s.o.Destroy();
         s.frame();
     },
     {"p create", "p enable", "#", "p start", "p frame", "p late", "#", "p frame", "p late", "#", "p frame", "p late",
      "p disable", "p destroy"}},
    {"DestroyedBeforeItsFirstFrameStillRunsThatFrame",
     [](Scene& s) {
         s.add();
         s.o.Destroy();
         s.frame();
     },
     {"p create", "p enable", "#", "p start", "p frame", "p late", "p disable", "p destroy"}},
    {"DisabledComponentGetsNoCallsAndStartsOnceEnabled",
     [](Scene& s) {
         Probe& p = s.add();
         // The probe was enabled when added, so this gives a disable call at once. The first frame
         // then passes in silence, and the start call waits for the second, once the probe is
         // enabled again.
         p.SetEnabled(false);
         s.frame();
         p.SetEnabled(true);
         s.frame();
         p.SetEnabled(false);
         s.frame();
         // The second enabling brings another enable call but no second start: a component starts
         // once in its life.
         p.SetEnabled(true);
         s.frame();
     },
     {"p create", "p enable", "p disable", "#", "p enable", "#", "p start", "p frame", "p late", "p disable", "#",
      "p enable", "#", "p frame", "p late"}},
    {"AddedToAnInactiveObjectIsCreatedAndWaits",
     [](Scene& s) {
         // With the object inactive, adding the probe gives only "p create"; the enable call comes
         // from SetActive(true) later, and start from the frame after that.
         s.o.SetActive(false);
         s.add();
         s.frame();
         s.o.SetActive(true);
         s.frame();
     },
     {"p create", "#", "p enable", "#", "p start", "p frame", "p late"}},
    {"ParentDeactivationReachesTheChildOnlyWhileTheChildIsActive",
     [](Scene& s) {
         s.add();
         s.frame();
         s.parent.SetActive(false);
         s.frame();
         s.o.SetActive(false);       // no change in the hierarchy: no call
         s.parent.SetActive(true);   // the child is still off
         s.frame();
         s.o.SetActive(true);
         s.frame();
     },
     {"p create", "p enable", "#", "p start", "p frame", "p late", "p disable", "#", "#", "p enable", "#", "p frame",
      "p late"}},
    {"DestroyedWhileInactiveGetsNoDisable",
     [](Scene& s) {
         s.add();
         s.frame();
         // This already delivers the disable call, so the destruction at the end of the next frame
         // has only "p destroy" left to report.
         s.o.SetActive(false);
         s.o.Destroy();
         s.frame();
     },
     {"p create", "p enable", "#", "p start", "p frame", "p late", "p disable", "#", "p destroy"}},
    {"PauseAndFocusReachEnabledActiveComponentsStartedOrNot",
     [](Scene& s) {
         // No frame runs in this script, so the probe never starts, yet pause and focus changes
         // still reach it.
         Probe& p = s.add();
         s.e.SetPaused(true);
         s.e.SetFocused(false);
         p.SetEnabled(false);
         // The probe is disabled at this moment, so the change back from pause goes by without a
         // call and is not made up for when it is enabled again.
         s.e.SetPaused(false);
         p.SetEnabled(true);
         s.o.SetActive(false);
         // Missed in the same way, this time because the object is inactive. The single "p focus"
         // in the expected list comes from the repeated call at the end.
         s.e.SetFocused(true);
         s.o.SetActive(true);
         s.e.SetFocused(true);  // repeated values are passed on too
     },
     {"p create", "p enable", "p pause", "p blur", "p disable", "p enable", "p disable", "p enable", "p focus"}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure; a struct
// without a printer would be shown as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class LifecycleOrder : public EngineCoreTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(LifecycleOrder, CallsComeInTheDocumentedOrder) {
    SceneObject& parent = e().CreateObject("parent");
    SceneObject& o = e().CreateObject("o", &parent);
    // The scene holds references to the two local objects and its lambdas capture locals, so it
    // must not outlive this test body.
    Scene s{e(), parent, o, [&]() -> Probe& { return AddProbe(o, "p"); }, [this] { Frame(); }};
    GetParam().script(s);
    EXPECT_EQ(Take(), GetParam().expected);
}

// The case name becomes part of the test name, so names in the table must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Engine, LifecycleOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(EngineCoreTest, ComponentsAddedDuringAFrameStartInTheNextOneBeforeTheirFirstFrameCall) {
    SceneObject& a = e().CreateObject("a");
    Probe& pa = AddProbe(a, "A");
    pa.onFrame = [&] {
        // Limits the creation of B to the first frame; otherwise each later frame would add
        // another one.
        if (e().time().frameCount != 1) return;
        Probe& pb = AddProbe(e().CreateObject("b"), "B");
        // A component added by a start call starts in the same start step.
        pb.onStart = [&] { AddProbe(e().CreateObject("c"), "C"); };
    };
    // Drops "A create" and "A enable", so the expected list begins at the first frame.
    Take();
    Frame();
    Frame();
    EXPECT_EQ(Take(), (Calls{"#", "A start", "A frame", "B create", "B enable", "A late",  // B waits
                             "#", "B start", "C create", "C enable", "C start",            // then starts
                             "A frame", "B frame", "C frame", "A late", "B late", "C late"}));
}

TEST_F(EngineCoreTest, AThrowingCallIsLoggedAndTheOthersStillRun) {
    Probe& bad = AddProbe(e().CreateObject("bad"), "bad");
    bad.onFrame = [] { throw std::runtime_error("boom in frame"); };
    AddProbe(e().CreateObject("good"), "good");
    Frame();
    EXPECT_EQ(Take(), (Calls{"bad create", "bad enable", "good create", "good enable", "#", "bad start", "good start",
                             "bad frame", "good frame", "bad late", "good late"}));
    // Exactly one exception is logged for the one throwing call. The text must carry both the
    // exception's message and the quoted object name, so that the faulty object can be found from
    // the log.
    const auto logged = log_.texts(engine::LogLevel::Exception);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("boom in frame"), std::string::npos);
    EXPECT_NE(logged[0].find("\"bad\""), std::string::npos);
}

TEST_F(EngineCoreTest, DestructionTakesTheSubtreeAtTheEndOfTheFrameChildrenFirst) {
    SceneObject& root = e().CreateObject("root");
    SceneObject& left = e().CreateObject("left", &root);
    SceneObject& leaf = e().CreateObject("leaf", &left);
    SceneObject& right = e().CreateObject("right", &root);
    SceneObject& bystander = e().CreateObject("bystander");
    Probe& pRoot = AddProbe(root, "root");
    AddProbe(left, "left");
    AddProbe(leaf, "leaf");
    AddProbe(right, "right");
    // References taken before the destruction, to see afterwards that they notice it although
    // nobody clears them.
    Ref<SceneObject> rootRef = root, leafRef = leaf;
    Ref<Probe> probeRef = pRoot;
    // Starts the four probes of the tree now, so their start calls stay out of the list checked
    // below.
    Frame();

    pRoot.onFrame = [&] {
        root.Destroy();
        root.Destroy();  // again: no-op
        // Without the check for a request already covered by the parent, leaf would get its
        // disable and destroy calls twice.
        leaf.Destroy();  // inside the destroyed subtree: destroyed once, with it
        // Still there until the end of the frame.
        EXPECT_EQ(e().FindActiveObject("leaf"), &leaf);
        EXPECT_TRUE(rootRef);
        EXPECT_TRUE(root.destroyRequested());
    };
    // A destruction call's own request is carried out in the same frame.
    leaf.Get<Probe>()->onDestroy = [&] { bystander.Destroy(); };
    // Added after the first frame, which is why "bystander start" opens the frame under test.
    AddProbe(bystander, "bystander");
    Take();
    Frame();

    // Destruction goes children first and in sibling order: leaf, left, right, root, with disable
    // directly before destroy for each. The bystander comes last, because its request is made only
    // while leaf is being destroyed.
    EXPECT_EQ(Take(), (Calls{"#", "bystander start", "root frame", "left frame", "leaf frame", "right frame",
                             "bystander frame", "root late", "left late", "leaf late", "right late",
                             "bystander late", "leaf disable", "leaf destroy", "left disable", "left destroy",
                             "right disable", "right destroy", "root disable", "root destroy", "bystander disable",
                             "bystander destroy"}));
    EXPECT_TRUE(rootRef.gone());
    EXPECT_EQ(leafRef, nullptr);
    EXPECT_EQ(probeRef, nullptr);
    EXPECT_FALSE(probeRef);
    // Going through a reference to a destroyed object throws ObjectGone instead of touching freed
    // memory.
    EXPECT_THROW(rootRef->name(), engine::ObjectGone);
    EXPECT_TRUE(e().RootObjects().empty());
    EXPECT_EQ(e().FindActiveObject("leaf"), nullptr);
}

TEST_F(EngineCoreTest, DestroyingAComponentLeavesItsObject) {
    struct Other : engine::Component {};
    SceneObject& o = e().CreateObject("o");
    Probe& p = AddProbe(o, "p");
    Other& other = o.Add<Other>();
    Ref<Probe> pRef = p;
    Frame();
    p.Destroy();
    // The second request changes nothing: the list below has a single disable and destroy.
    p.Destroy();
    Take();
    Frame();
    EXPECT_EQ(Take(), (Calls{"#", "p frame", "p late", "p disable", "p destroy"}));
    EXPECT_TRUE(pRef.gone());
    EXPECT_EQ(o.Get<Probe>(), nullptr);
    // With the probe gone, the lookup by base type moves on to the next component in the order of
    // adding.
    EXPECT_EQ(o.Get<engine::Component>(), &other);
    EXPECT_EQ(o.componentCount(), 1u);
    Frame();
    EXPECT_EQ(Take(), (Calls{"#"}));
}

TEST_F(EngineCoreTest, FindsComponentsByTheirTypeOrABaseType) {
    struct Base : engine::Component {};
    struct Derived : Base {};
    struct Unrelated : engine::Component {};
    SceneObject& o = e().CreateObject("o");
    Probe& probe = AddProbe(o, "p");
    // Two components of one type on the same object are allowed. Get returns the one added first,
    // and GetAll returns them in the order of adding.
    Derived& d1 = o.Add<Derived>();
    Derived& d2 = o.Add<Derived>();
    EXPECT_EQ(o.Get<engine::Component>(), &probe);
    EXPECT_EQ(o.Get<Base>(), &d1);
    EXPECT_EQ(o.Get<Derived>(), &d1);
    EXPECT_EQ(o.Get<Unrelated>(), nullptr);
    EXPECT_EQ(o.GetAll<Base>(), (std::vector<Base*>{&d1, &d2}));
    EXPECT_EQ(&d2.object(), &o);
    // A Ref converts to a base and back by checked cast.
    Ref<engine::Component> asBase = d2;
    EXPECT_EQ(asBase.As<Derived>().get(), &d2);
    // A cast to a type the component does not have gives a null reference and does not throw.
    EXPECT_EQ(asBase.As<Unrelated>(), nullptr);
}

TEST_F(EngineCoreTest, DestroyingTheEngineReleasesObjectsWithoutLifecycleCalls) {
    Ref<Probe> probe = AddProbe(e().CreateObject("o"), "p");
    Frame();
    Take();
    // Tearing the engine down directly skips disable and destroy, unlike quitting, which makes
    // those calls. The reference outlives the engine and must still be able to answer that its
    // target is gone.
    engine_.reset();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(probe.gone());
}

// ---------------------------------------------------------------------------------------------
// The areas' steps (web, input, physics live above the scene; this program links none of them)

Calls* g_stepCalls = nullptr;  // where the installed steps below note themselves

// Runs up to co_yield as soon as it is started, which puts "p routine" right behind "p start". It
// resumes in the next frame, after the frame calls and before the physics step. It keeps a
// reference to the list, so the list must outlive the routine.
engine::Routine NoteTwice(Calls& calls) {
    calls.push_back("p routine");
    co_yield engine::NextFrame{};
    calls.push_back("p routine again");
}

class AreaStepTest : public EngineCoreTest {
protected:
    AreaStepTest() {
        // The steps installed below capture nothing and reach the list only through this pointer.
        g_stepCalls = &calls;
        engine::InstallAreaStep(engine::AreaStep::Web, [](engine::Engine&) { g_stepCalls->push_back("web"); });
        engine::InstallAreaStep(engine::AreaStep::Input, [](engine::Engine&) { g_stepCalls->push_back("input"); });
        engine::InstallAreaStep(engine::AreaStep::Physics, [](engine::Engine&) { g_stepCalls->push_back("physics"); });
        // Writes down the number of root objects to prove that they still exist when the end step
        // runs.
        engine::InstallAreaStep(engine::AreaStep::End, [](engine::Engine& e) {
            g_stepCalls->push_back("end with " + std::to_string(e.RootObjects().size()) + " object(s)");
        });
    }
    ~AreaStepTest() override {
        engine_.reset();  // its end step runs while the steps are installed
        for (auto place : {engine::AreaStep::Web, engine::AreaStep::Input, engine::AreaStep::Physics, engine::AreaStep::End})
            engine::InstallAreaStep(place, nullptr);
        // Cleared last: the engine's end step and the installed steps write through it until they
        // are gone.
        g_stepCalls = nullptr;
    }
};

TEST_F(AreaStepTest, EachRunsAtItsPlaceInTheFrameAndTheEndBeforeTheObjectsGo) {
    Probe& p = AddProbe(e().CreateObject("o"), "p");
    p.onStart = [&] { p.StartRoutine(NoteTwice(calls)); };
    Take();
    Frame();
    Frame();
    EXPECT_EQ(Take(), (Calls{"#", "web", "p start", "p routine", "input", "p frame", "physics", "p late",
                             "#", "web", "input", "p frame", "p routine again", "physics", "p late"}));
    // The end step runs here, inside the test, with the object still alive. The reset in the
    // destructor then finds no engine and adds nothing.
    engine_.reset();
    EXPECT_EQ(Take(), (Calls{"end with 1 object(s)"}));
}

// ---------------------------------------------------------------------------------------------
// Quit

TEST_F(EngineCoreTest, QuitGoesAheadOnlyWhenEveryHandlerAgrees) {
    SceneObject& kept = e().CreateObject("kept");
    e().KeepAcrossLoads(kept);
    AddProbe(kept, "kept");
    AddProbe(e().CreateObject("plain"), "plain");
    int asked = 0;
    bool allow = false;
    // The comma operator counts the question and then answers true, so asked shows how many
    // handlers were consulted.
    e().AddQuitHandler([&] { return ++asked, true; });
    // Reads allow by reference, and it stays false, so this handler refuses for as long as it is
    // registered. The returned value is what RemoveQuitHandler needs.
    const auto refuser = e().AddQuitHandler([&] { return ++asked, allow; });
    Frame();

    // Only notes the wish; the handlers are asked during the next Tick().
    e().RequestQuit();
    Take();
    // Tick() is used in place of Frame(), so no "#" appears in the lists of this test.
    EXPECT_TRUE(e().Tick());  // refused: both were asked, nothing ends
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(e().hasQuit());
    EXPECT_EQ(Take(), (Calls{"kept frame", "plain frame", "kept late", "plain late"}));

    // With the refuser gone one handler is left, so asked goes from 2 to 3 on the next request.
    e().RemoveQuitHandler(refuser);
    e().RequestQuit();
    // The frame is completed before the engine ends, and false tells the caller that there is
    // nothing more to run.
    EXPECT_FALSE(e().Tick());
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(e().hasQuit());
    // Everything goes, persistent objects included, with the destruction calls.
    EXPECT_EQ(Take(), (Calls{"kept frame", "plain frame", "kept late", "plain late", "plain disable", "plain destroy",
                             "kept disable", "kept destroy"}));
    EXPECT_TRUE(e().RootObjects().empty());
    // Once the engine has quit, further ticks do nothing and Run returns 0 frames, without any
    // calls to components.
    EXPECT_FALSE(e().Tick());
    EXPECT_EQ(e().Run(10), 0);
    EXPECT_TRUE(Take().empty());
}

TEST_F(EngineCoreTest, RunStopsAtTheFrameLimitOrWhenTheEngineQuits) {
    EXPECT_EQ(e().Run(3), 3);
    EXPECT_EQ(e().time().frameCount, 3);
    Probe& p = AddProbe(e().CreateObject("o"), "p");
    p.onFrame = [&] {
        // The frame count carries on from the first Run, so this is the second frame of the next
        // one.
        if (e().time().frameCount == 5) e().RequestQuit();
    };
    // Called without a limit, so only the quit request ends it; the frame that made the request is
    // counted.
    EXPECT_EQ(e().Run(), 2);  // frames 4 and 5
    EXPECT_TRUE(e().hasQuit());
}

}  // namespace
}  // namespace qor::test
