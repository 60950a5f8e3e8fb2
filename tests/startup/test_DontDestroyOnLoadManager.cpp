#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "support/TestSupport.h"

namespace qor::test {
namespace {

using engine::SceneObject;
using DDOL = DontDestroyOnLoadManager;

// Writes "destroyed <name>" into the shared journal when its object goes.
struct Journal : engine::Component {
    explicit Journal(std::vector<std::string>& j) : journal(j) {}
    void OnDestroying() override { journal.push_back("destroyed " + object().name()); }
    std::vector<std::string>& journal;
};

class RegistryTest : public EngineTest {
protected:
    RegistryTest() {
        engine_.reset();  // a fixed-step engine over the same folders
        engine_ = std::make_unique<engine::Engine>(engine::EngineConfig{app(), data(), 1.0 / 30});
    }
    ~RegistryTest() override { DDOL::Clear(); }

    SceneObject& Make(const std::string& name) {
        SceneObject& go = engine_->CreateObject(name);
        go.Add<Journal>(journal);
        return go;
    }
    DDOL::Callback Note(const std::string& text) {
        return [this, text] { journal.push_back(text); };
    }
    // Steps the clean-up by hand, one frame of the engine per yield; gives the frames it took.
    int RunToEnd(engine::Routine routine) {
        int frames = 0;
        while (routine.MoveNext()) {
            engine_->Tick();
            ++frames;
        }
        return frames;
    }

    std::vector<std::string> journal;
};

TEST_F(RegistryTest, DestroysInPriorityOrderThenRunsCallbacksAndEmpties) {
    DDOL::DontDestroyOnLoad(Make("two"), 2, Note("callback two"));
    DDOL::DontDestroyOnLoad(Make("zero"), Note("callback zero"));
    DDOL::DontDestroyOnLoad(Make("one"), 1);
    engine_->Tick();

    // One frame per active object, one at the end.
    EXPECT_EQ(RunToEnd(DDOL::DestroyAll()), 4);
    EXPECT_EQ(journal, (std::vector<std::string>{"destroyed zero", "destroyed one", "destroyed two", "callback zero",
                                                 "callback two"}));
    EXPECT_TRUE(DDOL::Holders().empty());

    // Empty now: the routine waits one frame and ends, running nothing again.
    journal.clear();
    EXPECT_EQ(RunToEnd(DDOL::DestroyAll()), 1);
    EXPECT_TRUE(journal.empty());
}

TEST_F(RegistryTest, PersistentObjectsSurviveSceneLoadsUntilTheCleanUp) {
    engine_->RegisterScene(0, [](engine::Engine& e) { e.CreateObject("scene object"); });
    engine_->LoadScene(0);
    engine_->Tick();
    DDOL::DontDestroyOnLoad(Make("kept"));
    engine_->LoadScene(0);
    engine_->Tick();
    EXPECT_TRUE(engine_->FindActiveObject("kept"));
    EXPECT_TRUE(journal.empty());
}

TEST_F(RegistryTest, InactiveOrAlreadyGoneObjectsCostNoFrame) {
    SceneObject& hidden = Make("hidden");
    hidden.SetActive(false);
    DDOL::DontDestroyOnLoad(hidden, Note("callback hidden"));
    SceneObject& early = Make("early");
    DDOL::DontDestroyOnLoad(early, Note("callback early"));
    early.Destroy();  // by other code, before the clean-up
    engine_->Tick();
    journal.clear();

    // Only the final frame: an inactive object is not waited for, so the callbacks run in the
    // same step and its destruction happens at the end of that frame.
    EXPECT_EQ(RunToEnd(DDOL::DestroyAll()), 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"callback hidden", "callback early", "destroyed hidden"}));
}

TEST_F(RegistryTest, ObjectRegisteredTwiceIsDestroyedOnceAndItsLastCallbackRunsTwice) {
    SceneObject& go = Make("twice");
    DDOL::DontDestroyOnLoad(go, Note("first"));
    DDOL::DontDestroyOnLoad(go, 3, Note("second"));
    RunToEnd(DDOL::DestroyAll());
    EXPECT_EQ(journal, (std::vector<std::string>{"destroyed twice", "second", "second"}));
}

TEST_F(RegistryTest, ThrowingCallbackEndsTheCleanUpAndKeepsTheRegistry) {
    DDOL::DontDestroyOnLoad(Make("a"), [] { throw std::runtime_error("boom"); });
    DDOL::DontDestroyOnLoad(Make("b"), 1, Note("callback b"));
    engine::Routine r = DDOL::DestroyAll();
    EXPECT_THROW(RunToEnd(std::move(r)), std::runtime_error);
    EXPECT_EQ(journal, (std::vector<std::string>{"destroyed a", "destroyed b"}));
    EXPECT_EQ(DDOL::Holders().size(), 2u);
}

TEST_F(RegistryTest, RegistrationDuringTheCleanUpWaitsForTheNextOne) {
    DDOL::DontDestroyOnLoad(Make("old"), [this] {
        DDOL::DontDestroyOnLoad(Make("new"), Note("callback new"));  // a callback that registers
    });
    RunToEnd(DDOL::DestroyAll());
    ASSERT_EQ(DDOL::Holders().size(), 1u);
    EXPECT_EQ(DDOL::Holders()[0].name, "new");
    EXPECT_TRUE(engine_->FindActiveObject("new"));
    RunToEnd(DDOL::DestroyAll());
    EXPECT_EQ(journal.back(), "callback new");
}

}  // namespace
}  // namespace qor::test
