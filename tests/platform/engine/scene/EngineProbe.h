// Fixture for the engine core's tests: a component that writes each lifecycle call it gets into
// a shared list as "<tag> <call>", with optional actions to run inside chosen calls.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/scene/Component.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "support/TestSupport.h"

namespace qor::test {

using Calls = std::vector<std::string>;

struct Probe : engine::Component {
    Probe(Calls& calls, std::string tag) : calls(calls), tag(std::move(tag)) {}

    void OnCreated() override { Note("create"); }
    void OnEnabled() override { Note("enable"); }
    void OnStarted() override { Note("start", onStart); }
    void OnFrame() override { Note("frame", onFrame); }
    void OnLateFrame() override { Note("late"); }
    void OnDisabled() override { Note("disable"); }
    void OnPauseChanged(bool paused) override { Note(paused ? "pause" : "resume"); }
    void OnFocusChanged(bool focused) override { Note(focused ? "focus" : "blur"); }
    void OnDestroying() override { Note("destroy", onDestroy); }

    void Note(const std::string& call, const std::function<void()>& action = {}) {
        calls.push_back(tag + " " + call);
        if (action) action();
    }

    Calls& calls;
    std::string tag;
    std::function<void()> onStart, onFrame, onDestroy;  // run after the call is noted
};

class EngineCoreTest : public EngineTest {
protected:
    engine::Engine& e() { return *engine_; }
    // Marks the frame boundary in the list, then runs one frame.
    void Frame() {
        calls.push_back("#");
        engine_->Tick();
    }
    Probe& AddProbe(engine::SceneObject& o, std::string tag) { return o.Add<Probe>(calls, std::move(tag)); }
    Calls Take() { return std::exchange(calls, {}); }

    Calls calls;
};

}  // namespace qor::test
