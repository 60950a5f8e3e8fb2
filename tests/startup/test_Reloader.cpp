// The reload: a whole reload over the host's scenes (persistent objects destroyed in priority
// order, the proxy wait, scene 0 again, the statics reset, the subscribers told once, the next
// entry started without the SDK), the refused second request, the quick path without
// persistent objects, and the scripts' view of Reloader.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptHostFixture.h"
#include "app/HostScenes.h"
#include "platform/uikit/Toolkit.h"
#include "startup/Reloader.h"

namespace qor::test {
namespace {

using engine::LogLevel;
using engine::Ref;
using engine::SceneObject;

class ReloaderTest : public ScriptHostTest {
protected:
    ~ReloaderTest() override { Reloader::InReload = false; }

    // Runs frames until `done` holds (at most `limit`); gives the frames run.
    template <class Pred>
    int RunUntil(Pred done, int limit = 40) {
        int n = 0;
        while (!done() && n < limit) {
            RunFrames(1);
            ++n;
        }
        return n;
    }
};

TEST_F(ReloaderTest, AWholeReloadOverTheHostScenesStartsAFreshEntryWithoutTheSdk) {
    Package(R"(
        engine.Log.Info("entry start, reloading " .. tostring(Reloader.InReload))
        return { update = function() end, destroy = function() engine.Log.Info("entry destroy") end }
    )");
    app::ScriptHostWatch watch;
    app::RegisterHostScenes(*engine_, {}, &watch);
    engine_->LoadScene(0);
    RunUntil([&] { return watch.started; });
    ASSERT_TRUE(watch.started) << LogText();
    auto bar = uikit::Toolkit::Get().CreateProgressBar("bar");
    bar->AnimateTo(1, 100);  // makes the toolkit's tween driver, a service object
    std::map<std::string, Ref<SceneObject>> persistent;
    for (const auto& h : DontDestroyOnLoadManager::Holders()) persistent[h.name] = h.go;
    ASSERT_EQ(persistent.size(), 4u) << LogText();  // window, entry, receiver, tween driver
    EXPECT_EQ(DontDestroyOnLoadManager::Holders().back().priority, 2);

    int told = 0;
    Reloader::ReloadEvent().Subscribe([&] { ++told; });
    InstallActivity(java::SdkAnswer::Silent);  // the next entry must start without the SDK's "ok"

    // From the scripts: the flag round trips, bad calls fail, the reload starts, a second is refused.
    EXPECT_EQ(Eval(R"((function()
        assert(Reloader.InReload == false)
        Reloader.InReload = true; assert(Reloader.InReload == true); Reloader.InReload = false
        assert(not pcall(function() Reloader.InReload = "yes" end))
        assert(not pcall(Reloader.DoReload, 1))
        Reloader.DoReload()
        Reloader.DoReload()
        return Reloader.InReload
    end)())"),
              "true");
    EXPECT_EQ(log_.texts(LogLevel::Error).back(), "reload start!!!");
    ASSERT_TRUE(engine_->FindActiveObject("Reloader"));

    // Destruction order by frame of disappearance; the state goes with the entry.
    std::map<std::string, int> goneAt;
    const int frames = RunUntil([&] {
        for (const auto& [name, ref] : persistent)
            if (ref.gone() && !goneAt.count(name)) goneAt[name] = static_cast<int>(engine_->time().frameCount);
        return !Reloader::InReload;
    });
    EXPECT_LT(goneAt["WinCSLoading"], goneAt["LuaEntry"]);
    EXPECT_LT(goneAt["LuaEntry"], goneAt["SDKCbRecvier"]);
    EXPECT_LE(goneAt["LuaEntry"], goneAt["UiTweenDriver"]);
    EXPECT_TRUE(log_.contains("entry destroy"));
    EXPECT_FALSE(luart::LuaRuntime::Current());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(uikit::Toolkit::Get().instanceCount(), 0u);
    EXPECT_FALSE(uikit::Toolkit::Get().tweens().driverObject());  // forgotten by its reset
    EXPECT_TRUE(LuaEntry::onluaVMReloaded);
    EXPECT_GT(frames, 2);

    // Scene 0 next frame, then start-up again: the new entry starts by itself.
    watch.started = false;
    RunUntil([&] { return watch.started; });
    ASSERT_TRUE(watch.started) << LogText();
    EXPECT_FALSE(LuaEntry::onluaVMReloaded);
    EXPECT_FALSE(engine_->FindActiveObject("Reloader"));
    int starts = 0;
    for (const std::string& t : log_.texts(LogLevel::Info)) starts += t == "entry start, reloading false";
    EXPECT_EQ(starts, 2) << LogText();
    EXPECT_EQ(told, 1);
    ReloadEvent::Global().Raise();
    EXPECT_EQ(told, 1);  // dropped after its one reload
}

TEST_F(ReloaderTest, WithoutPersistentObjectsTheSceneIsRequestedWithoutAProxyWait) {
    int builds = 0;
    engine_->RegisterScene(0, [&](engine::Engine&) { ++builds; });
    Reloader::DoReload();
    EXPECT_TRUE(Reloader::InReload);
    RunFrames(1);  // the clean-up's one frame; the routine resumes in the same step
    EXPECT_FALSE(Reloader::InReload);
    EXPECT_EQ(builds, 0);
    RunFrames(1);
    EXPECT_EQ(builds, 1);
    EXPECT_FALSE(engine_->FindActiveObject("Reloader"));
}

// A runtime that no entry owns keeps its proxy object until the test destroys it; its pending
// script timer is dropped by the reload's reset.
TEST_F(ReloaderTest, WaitsForTheProxyResetsTimersAndTellsSubscribersUntilOneThrows) {
    int builds = 0;
    engine_->RegisterScene(0, [&](engine::Engine&) { ++builds; });
    luart::LuaRuntime runtime;
    ASSERT_EQ(luaL_dostring(runtime.state(), "LuaTimer.Add(100, 0, function() end)"), LUA_OK);
    ASSERT_EQ(runtime.timers().pending(), 1u);
    SceneObject& proxy = *runtime.proxyObject();
    std::vector<std::string> told;
    Reloader::ReloadEvent().Subscribe([&] { told.push_back("a"); });
    Reloader::ReloadEvent().Subscribe([&]() -> void { throw std::runtime_error("subscriber broke"); });
    Reloader::ReloadEvent().Subscribe([&] { told.push_back("c"); });

    Reloader::DoReload();
    RunFrames(6);  // polls every 0.1 s while the proxy stays
    EXPECT_TRUE(Reloader::InReload);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(runtime.timers().pending(), 1u);
    engine_->Destroy(proxy);
    RunFrames(1);  // gone at this frame's end
    EXPECT_TRUE(Reloader::InReload);
    RunFrames(1);
    EXPECT_FALSE(Reloader::InReload);
    EXPECT_EQ(runtime.timers().pending(), 0u);
    EXPECT_EQ(told, std::vector<std::string>{"a"});
    EXPECT_TRUE(log_.contains("subscriber broke"));
    EXPECT_EQ(log_.texts(LogLevel::Exception).size(), 1u);
    RunFrames(1);
    EXPECT_EQ(builds, 1);
}

}  // namespace
}  // namespace qor::test
