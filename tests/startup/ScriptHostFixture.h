// Fixture of the script host tests: a base code pack holding the test's Lua scripts in the
// catalogue, the stand-in activity as the player's "currentActivity" (recording every call),
// the objects of scene 1 (error overlay, entry, receiver) and helpers that read Lua values.
// Every case ends with an orderly quit, so no Lua state outlives its engine.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "app/HostScenes.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/java/DefaultActivity.h"
#include "platform/java/JavaClass.h"
#include "platform/luart/LuaRuntime.h"
#include "platform/uikit/Panel.h"
#include "platform/uikit/Widgets.h"
#include "sdk/SDKCbRecvier.h"
#include "sdk/SDKShell.h"
#include "startup/CodePackFixture.h"
#include "startup/DontDestroyOnLoadManager.h"
#include "startup/ErrorOut.h"
#include "startup/LuaEntry.h"

namespace qor::test {

class ScriptHostTest : public CodePackTest {
protected:
    ScriptHostTest() { InstallActivity(java::SdkAnswer::Ok); }

    ~ScriptHostTest() override {
        if (!engine_->hasQuit()) {
            engine_->RequestQuit();
            engine_->Tick();
        }
        DontDestroyOnLoadManager::Clear();
        LuaEntry::onluaVMReloaded = nullptr;
        SDKShell::ReleaseInstance();
        java::Player::SetCurrentActivity(nullptr);
    }

    // The stand-in activity answering readiness with `answer`; its calls are recorded in
    // `calls` ("SetSDKObjectOk true", "MyStopApp"; MyStopApp also notes what was left of the
    // script host when it came: "runtime" while a Lua runtime exists, "packs" while the code
    // packs are open).
    void InstallActivity(java::SdkAnswer answer) {
        SDKShell::ReleaseInstance();
        auto activity = std::make_shared<java::DefaultActivity>(java::DefaultActivityConfig{answer});
        java::MethodObject& methods = *activity;
        for (const auto& [name, signature] : java::SdkActivityMethods()) {
            if (name != "SetSDKObjectOk" && name != "MyStopApp") continue;
            methods.AddMethod(name, signature, [this, activity = activity.get(), name = name](auto args) {
                std::string call = name;
                if (name == "SetSDKObjectOk") call += std::get<bool>(args[0]) ? " true" : " false";
                if (name == "MyStopApp") {
                    if (luart::LuaRuntime::Current()) call += " runtime";
                    if (ScriptsLoader::pack) call += " packs";
                }
                calls.push_back(call);
                const java::DefaultActivityConfig& config = activity->config();
                if (name == "SetSDKObjectOk" && std::get<bool>(args[0]) && config.answer != java::SdkAnswer::Silent)
                    java::SendMessageToObject(config.receiverObject, config.receiverOperation,
                                              config.answer == java::SdkAnswer::Ok ? "ok" : "false");
                return java::JavaValue();
            });
        }
        java::Player::SetCurrentActivity(activity);
    }

    // A base code pack whose entry script (entry/lua_entry.bytes) is `entry`, plus `modules`
    // (entry name, source), and the catalogue that lists it.
    void Package(const std::string& entry, Files modules = {}) {
        TempDir src;
        WriteFile(src / "entry/lua_entry.bytes", entry);
        for (const auto& [name, contents] : modules) WriteFile(src / name, contents);
        std::filesystem::create_directories(std::filesystem::path(basePath()).parent_path());
        QorFilePacker::Pack(src.path(), basePath());
        BuildCatalogue();
    }

    // Scene 1 as the host builds it: the overlay, "LuaEntry" composed with the registry and the
    // SDK shell and, when asked, "SDKCbRecvier" pointing at the entry. Components get their
    // creation calls at once; the first frame starts them.
    LuaEntry& MakeEntry(bool withReceiver = true) {
        ErrorOut::CreateOverlayObjects(*engine_);
        LuaEntry& entry = engine_->CreateObject("LuaEntry").Add<LuaEntry>();
        app::ComposeEntry(entry);
        if (withReceiver) {
            receiver = &engine_->CreateObject("SDKCbRecvier").Add<SDKCbRecvier>();
            receiver->luaEntry = &entry;
        }
        return entry;
    }

    // Runs `code` in the current runtime's state and gives tostring of its first result, or
    // "error: message".
    static std::string Eval(std::string_view code) {
        luart::LuaRuntime* rt = luart::LuaRuntime::Current();
        if (!rt) return "no runtime";
        lua_State* L = rt->state();
        const int top = lua_gettop(L);
        const std::string chunk = "return tostring(" + std::string(code) + ")";
        std::string out;
        if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
            out = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        else
            out = lua_tostring(L, -1);
        lua_settop(L, top);
        return out;
    }

    // The whole log, a line each, for failure messages.
    std::string LogText() const {
        std::string out;
        for (const LogLine& l : log_.lines()) out += std::string(engine::LogLevelName(l.level)) + ": " + l.text + "\n";
        return out;
    }

    // The overlay's panel and text field.
    engine::SceneObject* OverlayPanel() const {
        engine::SceneObject* canvas = engine_->FindActiveObject(ErrorOut::kCanvas);
        return canvas ? canvas->FindChild(ErrorOut::kRoot) : nullptr;
    }
    bool OverlayShown() const { return OverlayPanel() && OverlayPanel()->activeSelf(); }
    std::string OverlayText() const {
        engine::SceneObject* panel = OverlayPanel();
        engine::SceneObject* text = panel ? panel->FindChild(ErrorOut::kText) : nullptr;
        const auto* ui = text ? text->Get<uikit::Panel>() : nullptr;
        const auto* field = ui && ui->content() ? ui->content()->FindAs<uikit::TextField>("txt_error") : nullptr;
        return field ? field->text() : "<no field>";
    }

    std::vector<std::string> calls;  // the activity's recorded calls, in order
    engine::Ref<SDKCbRecvier> receiver;
};

}  // namespace qor::test
