// Scripts are the binding's untrusted edge: this walks the whole registry and calls every
// member (constructors, functions, field reads and writes) with bad arguments: wrong types,
// too few and too many, nil, destroyed objects, huge and binary strings, objects of the wrong
// class. Nothing may crash (the sanitizers watch), every failure must be a Lua error with a
// text, the Lua stack must be as it was, and the host must keep running afterwards.
//
// Operations that touch the file system get only relative junk paths, resolved inside a
// temporary folder that is the working directory during the walk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "BindingFixture.h"
#include "assets/AssetFileManager.h"
#include "binding/CoCoroutineNative.h"
#include "binding/WrapperSupport.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/scene/Engine.h"
#include "platform/luart/LuaValue.h"
#include "platform/voice/VoiceTestControl.h"
#include "sdk/SDKShell.h"
#include "sdk/TencentSdkHelper.h"

namespace qor::binding::test {
namespace {

// Makes `dir` the working directory for its lifetime.
class WorkingDirectory {
public:
    // The old directory is saved in the initialiser, before the body switches. If either call in
    // the body throws, the destructor does not run, and none is needed because the switch has not
    // happened. A folder that already exists is accepted.
    explicit WorkingDirectory(const std::string& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    // Uses the error_code form because an exception leaving a destructor would end the whole test
    // program; a failed return to the old directory is therefore silent.
    ~WorkingDirectory() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }

private:
    std::filesystem::path previous_;
};

// Samples of every class with instance members, the bad values, and the walk of one member.
constexpr std::string_view kSetup = R"lua(
    local dead = engine.SceneObject("dead")
    dead:Destroy()
    DEAD = dead
    SAMPLES = {
        ["engine.EngineObject"] = engine.SceneObject("sample object"),
        ["engine.SceneObject"] = engine.SceneObject("sample scene object"),
        ["engine.Transform"] = engine.SceneObject("sample transform").transform,
        ["engine.Component"] = HOST,
        ["CoCoroutineNative"] = HOST,
        ["engine.Routine"] = DontDestroyOnLoadManager.DestroyAll(),
        ["engine.RoutineHandle"] = HOST:StartRoutine(function() coroutine.yield() end),
        ["engine.NextFrame"] = engine.NextFrame(),
        ["engine.FrameEnd"] = engine.FrameEnd(),
        ["engine.WaitGameTime"] = engine.WaitGameTime(1),
        ["engine.WaitRealTime"] = engine.WaitRealTime(1),
        ["QorDownloadHttp"] = QorDownloadHttp(),
        ["PatchUpdater"] = PatchUpdater("http://127.0.0.1:9"),
        ["QorFilePacker"] = QorFilePacker.FromFile(PACK),
        ["ComplexToLuaTypeTest"] = ComplexToLuaTypeTest(),
        ["AssetFileManager.AssetFile"] = AssetFileManager.AssetFile(),
        ["Version"] = AssetFileManager.GetVersion(),
        ["IOEx"] = IOEx(),
        ["SDKShell"] = SDKShell and SDKShell.getInstance(),
        ["uikit.Element"] = uikit.Component(),
        ["uikit.Component"] = uikit.Component(),
        ["uikit.Window"] = uikit.Window(),
        ["uikit.Controller"] = uikit.Component():AddController("sample", {"a", "b"}),
        ["uikit.Label"] = uikit.Component():AddChild(11, "label"),
        ["uikit.Button"] = uikit.Component():AddChild(12, "button"),
        ["uikit.TextField"] = uikit.Component():AddChild(6, "text"),
        ["engine.Texture"] = engine.Texture(2, 2),
        ["GLoaderEx"] = GLoaderEx(),
    }
    do
        local fighter = engine.SceneObject("sample fighter")
        SAMPLES["engine.Collider"] = fighter:AddComponent(engine.BoxCollider)
        SAMPLES["engine.BoxCollider"] = SAMPLES["engine.Collider"]
        SAMPLES["engine.CapsuleCollider"] = fighter:AddComponent(engine.CapsuleCollider)
        SAMPLES["engine.RigidBody"] = fighter:AddComponent(engine.RigidBody)
        SAMPLES["AttackBox"] = engine.SceneObject("sample attack"):AddComponent(AttackBox)
        SAMPLES["HitBox"] = engine.SceneObject("sample hurt"):AddComponent(HitBox)
        SAMPLES["Effect"] = engine.SceneObject("sample effect"):AddComponent(Effect)
        SAMPLES["BaseBehaviour"] = engine.SceneObject("sample behaviour"):AddComponent(BaseBehaviour)
        SAMPLES["UINodeFixScreenSize"] = engine.SceneObject("sample node"):AddComponent(UINodeFixScreenSize)
        SAMPLES["GoUtil"] = GoUtil()
        SAMPLES["EditorSupport.BarrierTriggerGizmos"] =
            engine.SceneObject("sample gizmo"):AddComponent(EditorSupport.BarrierTriggerGizmos)
        local scene = engine.SceneObject("sample scene parts")
        SAMPLES["engine.ParticleSystem"] = scene:AddComponent(engine.ParticleSystem)
        SAMPLES["engine.Animator"] = scene:AddComponent(engine.Animator)
        SAMPLES["engine.Camera"] = scene:AddComponent(engine.Camera)
        SAMPLES["engine.CanvasScaler"] = scene:AddComponent(engine.CanvasScaler)
        SAMPLES["engine.RectNode"] = engine.SceneObject("sample node", scene):AddComponent(engine.RectNode)
        SAMPLES["engine.Material"] = engine.Material("sample material")
        if voice then
            SAMPLES["voice.VoiceContext"] = voice.VoiceContext.GetInstance()
            SAMPLES["voice.VoiceContext"]:Init()
            SAMPLES["voice.PttService"] = SAMPLES["voice.VoiceContext"]:GetPttService()
        end
        local ui = engine.SceneObject("sample event system")
        SAMPLES["engine.EventSystem"] = ui:AddComponent(engine.EventSystem)
        SAMPLES["QorStandaloneInputModule"] = ui:AddComponent(QorStandaloneInputModule)
    end
    assert(SAMPLES.QorFilePacker, "the sample pack")
    HUGE = string.rep("\255x", 1 << 19)
    BAD = table.pack(nil, true, false, 0, -1, 1.5, 2^31, 2^63, 1e300, 0/0, math.mininteger,
                     "", "junk/rel path", "\0\255bin\0ary", {}, {1, 2, 300}, {x = 1}, {"+=", print},
                     function() end, coroutine.create(function() end), io.stdout, DEAD)
    for _, s in pairs(SAMPLES) do BAD.n = BAD.n + 1; BAD[BAD.n] = s end

    ERRORS = 0
    local function try(f, ...)
        local ok, e = pcall(f, ...)
        if not ok then
            ERRORS = ERRORS + 1
            if type(e) ~= "string" or e == "" then error("an error without text: " .. tostring(e)) end
        end
    end

    -- Calls f with `lead` (the object; nil for static members and constructors, whose callers
    -- drop it) followed by every list of bad arguments.
    local function walkCalls(f, lead)
        try(f, lead)
        for i = 1, BAD.n do
            local v = BAD[i]
            try(f, lead, v)
            try(f, lead, v, v)
        end
        try(f, lead, HUGE)
        try(f, lead, "junk/rel path", HUGE)
        try(f, lead, 1, "junk/rel path", true, {}, DEAD, 2)
    end

    -- One member of the class at `path` (globals PATH, NAME, KIND, STATIC, SETTER, CTOR).
    function WALK()
        local sample = SAMPLES[PATH]
        if CTOR then
            local class = load("return " .. PATH)()
            walkCalls(function(...) return class(select(2, ...)) end, nil)
        elseif KIND == "function" and STATIC then
            local f = load("return " .. PATH)()[NAME]
            assert(type(f) == "function", "no static function")
            walkCalls(function(...) return f(select(2, ...)) end, nil)
        elseif KIND == "function" then
            assert(sample, "no sample object")
            local f = sample[NAME]
            assert(type(f) == "function", "no instance function")
            walkCalls(f, sample)
            for i = 1, BAD.n do   -- the wrong object, a destroyed one, no object at all
                try(f, BAD[i])
                try(f, BAD[i], BAD[(i % BAD.n) + 1])
            end
        else
            local owner = STATIC and load("return " .. PATH)() or sample
            assert(owner, "no sample object")
            try(function() return owner[NAME] end)
            for i = 1, BAD.n do try(function() owner[NAME] = BAD[i] end) end
            try(function() owner[NAME] = HUGE end)
        end
    end
)lua";

// Feeds the registry's descriptions to the Lua function WALK, one member at a time. kSetup must
// have run in the same state first, since it defines WALK and the samples and bad values that WALK
// uses.
class BadInputTest : public BindingTest {
protected:
    // The walk calls the real functions, so it changes process-wide state that outlives this
    // fixture and would reach later tests. This body runs before the base class destructor, so the
    // Lua runtime has not been disposed of yet when these are reset.
    ~BadInputTest() override {
        SDKShell::ReleaseInstance();
        TencentSdkHelper::Clear();
        voice::VoiceTestControl::Reset();
        QorFilePacker::ReleaseAll();
        // The walk also assigns bad values to static fields, and a number among them can stick
        // here, so the field is put back to 0.
        AssetFileManager::_assetVersion = 0;
    }

    // Walks one member (or the constructor, with name "__call"); false when the walk itself failed.
    void Walk(const ClassDesc& c, const char* name, const char* kind, bool isStatic, bool setter, bool ctor) {
        // WALK takes no arguments and reads its case from globals, so they must all be set again
        // for each member. PATH serves twice: "engine.Transform" is the key into SAMPLES and,
        // loaded as "return engine.Transform", the expression that yields the class table.
        SetGlobal("PATH", c.path);
        SetGlobal("NAME", name);
        SetGlobal("KIND", kind);
        // For a static member WALK drops the leading object and takes the function or field from
        // the class table; otherwise it uses the sample object and fails if there is none.
        lua_pushboolean(L, isStatic);
        lua_setglobal(L, "STATIC");
        lua_pushboolean(L, setter);
        lua_setglobal(L, "SETTER");
        // WALK tests CTOR before KIND and STATIC, so when it is true the class table itself is
        // called and the other two do not matter.
        lua_pushboolean(L, ctor);
        lua_setglobal(L, "CTOR");
        const int top = lua_gettop(L);
        // Errors raised by the bad calls are caught and counted inside WALK, so they do not show
        // here. A message means that the walk itself broke: no sample for an instance member, a
        // registered function that is not there, or an error whose value is not a non-empty
        // string.
        EXPECT_EQ(Run("WALK()"), "") << c.path << "." << name;
        EXPECT_EQ(lua_gettop(L), top) << c.path << "." << name;
        log_.clear();  // keeps the captured log small: many lines carry the huge text
        ++walked_;
    }

    // Covers the class's own members only, without following its base. An inherited member is
    // exercised through the class that declares it, with that class's sample.
    void WalkClass(const ClassDesc& c) {
        // The name "__call" only labels failure messages here, because the constructor branch of
        // WALK does not look at NAME.
        if (c.constructor) Walk(c, "__call", "function", true, false, true);
        for (const MemberDesc& m : c.members) {
            // Raw functions are called just like the deduced ones. Every other kind is walked as a
            // field: one read, then a write of each bad value and of the huge string, even where
            // the member has no setter, so a write refused with an error must carry a text too.
            const bool fn = m.kind == MemberKind::Function || m.kind == MemberKind::RawFunction;
            Walk(c, m.name, fn ? "function" : "field", m.isStatic, m.setter != nullptr, false);
        }
    }

    // Counts walked members and constructors, so that the test can tell a full walk from one that
    // found next to nothing.
    int walked_ = 0;
};

TEST_F(BadInputTest, EveryMemberSurvivesBadArguments) {
    // The engine keeps running through the walk: quit requests are refused.
    engine_->AddQuitHandler([] { return false; });
    // HOST must exist before kSetup runs: it is the sample for two classes and starts the routine
    // behind the engine.RoutineHandle sample.
    auto& host = engine_->CreateObject("host").Add<CoCoroutineNative>();
    luart::Push(L, static_cast<engine::Component&>(host));
    lua_setglobal(L, "HOST");
    // A real pack with one small file, because kSetup opens PACK for its QorFilePacker sample and
    // asserts that it got one.
    qor::test::WriteFile(data("src/a.txt"), "a");
    QorFilePacker::Pack(data("src"), data("sample.pack"));
    SetGlobal("PACK", data("sample.pack"));

    // Declared in the test body, so the old directory is back before the fixture is torn down,
    // also when the ASSERT below returns early.
    WorkingDirectory cwd(data("walk"));
    // Stops the test on failure, since without the samples and WALK every later member would fail
    // for the same reason.
    ASSERT_EQ(Run(kSetup), "");
    RunFrames(1);  // DEAD is gone now
    const int top = lua_gettop(L);
    for (const RegEntry& e : RegistryEntries()) {
        if (!e.cls) continue;  // enumerations are plain tables
        WalkClass(*e.cls);
        // An entry may link a second class, which is walked under its own path and so needs a
        // sample of its own if it has instance members.
        if (e.cls->alsoRegisters) WalkClass(*e.cls->alsoRegisters);
    }
    // Guards against an empty or shrunken registry, with which the loop above would pass without
    // testing anything.
    EXPECT_GT(walked_, 100);
    EXPECT_EQ(lua_gettop(L), top);

    lua_getglobal(L, "ERRORS");
    // Shows that the bad values really are refused. One function gets 2 * BAD.n + 4 calls from
    // walkCalls, so the 22 values written out in BAD give 48 before the samples are added, and a
    // hundred members reach many thousands of calls. A low count would mean that the calls no
    // longer arrive or that wrong arguments pass unnoticed.
    EXPECT_GT(lua_tointeger(L, -1), 10000);
    lua_pop(L, 1);

    // The host runs on: frames pass, and the state still works.
    lua_gc(L, LUA_GCCOLLECT, 0);
    // Comes after the full collection, so the finalizers of objects the walk dropped have already
    // run when the engine next steps through its frames.
    RunFrames(3);
    // One static function, one constructor and one property read, each with good arguments, show
    // that the walk has not damaged the class tables they go through.
    EXPECT_EQ(Run(R"lua(
        assert(IOEx.GetFileName("a/b") == "b")
        assert(engine.SceneObject("after").name == "after")
    )lua"),
              "");
    EXPECT_EQ(lua_gettop(L), top);
}

}  // namespace
}  // namespace qor::binding::test
