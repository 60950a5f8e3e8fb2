// Physics and combat from Lua: layers by name and number, colliders and bodies set up from a
// script, ray casts, and a hit recorded by an attack box and polled with GetLastHitted.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "BindingFixture.h"
#include "assets/AssetFileManager.h"
#include "pack/QorFilePacker.h"
#include "platform/engine/physics/Physics.h"
#include "support/TestSupport.h"

namespace qor::binding::test {
namespace {

// Runs Lua chunks against the bound engine and, where a result depends on the simulation, steps
// frames from C++ between one chunk and the next. A local ends with its chunk, so an object needed
// after the frames goes into a global such as MOVER or ATK. The prefab tests first write a small
// catalogue and its assets to disk, then call AssetFileManager::Init, and end with Destroy because
// the manager's state is static. Layer collisions are reset after each test for the same reason.
class PhysicsAndCombatTest : public BindingTest {
protected:
    // The layer test switches off AtkBox against HitBox, and the reset keeps that from reaching
    // the attack box test, which needs those two layers to meet.
    ~PhysicsAndCombatTest() override { engine::ResetLayerCollisions(); }
};

TEST_F(PhysicsAndCombatTest, LayersByNameAndNumberAndTheirCollisionMatrix) {
    // A layer can be assigned by name or number but reads back as a number. An assignment that
    // fails must leave the old value, hence the check for 10 after each bad one; 32 is one past
    // the last layer and 1.5 is no integer. NameToLayer answers -1 for an unknown name where the
    // assignment raises. The pair is switched off as (AtkBox, 9) and read as (9, AtkBox), so the
    // matrix has to be symmetric.
    EXPECT_LUA(R"(
        local o = engine.SceneObject("o")
        assert(o.layer == 0)
        o.layer = "HitBox"; assert(o.layer == 9 and engine.Physics.LayerToName(o.layer) == "HitBox")
        o.layer = 10; assert(engine.Physics.LayerToName(o.layer) == "2DDungeonGrid")
        assert(engine.Physics.NameToLayer("AtkBox") == 8 and engine.Physics.NameToLayer("nope") == -1)
        for _, bad in ipairs({"nope", 32, -1, 1.5}) do
            local ok, e = pcall(function() o.layer = bad end)
            assert(not ok and o.layer == 10, tostring(bad))
        end
        local ok, e = pcall(function() o.layer = "nope" end)
        assert(e:find('no layer named "nope"'), e)
        assert(engine.Physics.GetLayerCollision("AtkBox", "HitBox"))
        engine.Physics.SetLayerCollision("AtkBox", 9, false)
        assert(not engine.Physics.GetLayerCollision(9, "AtkBox"))
    )");
}

TEST_F(PhysicsAndCombatTest, CollidersBodiesAndRayCastsFromAScript) {
    // The box is 1 high and centred at y = -0.5, so its top face lies at y = 0 and a ray going
    // down from y = 5 hits it at distance 5. The ground is on layer 10, so the mask 1 << 9 passes
    // it by, and a ray going up meets nothing; both misses give nil. Numbers outside the accepted
    // constraints and modes raise an error instead of being stored.
    EXPECT_LUA(R"(
        local ground = engine.SceneObject("ground")
        ground.layer = "2DDungeonGrid"
        local box = ground:AddComponent(engine.BoxCollider)
        box:SetSize(10, 1, 10); box:SetCenter(0, -0.5, 0)
        local x, y, z = box:GetSize(); assert(x == 10 and y == 1 and z == 10)
        local c, px, py, pz, d = engine.Physics.Raycast(0, 5, 0, 0, -1, 0)
        assert(c == box and py == 0 and d == 5, tostring(d))
        assert(engine.Physics.Raycast(0, 5, 0, 0, -1, 0, 100, 1 << 9) == nil)  -- other layers only
        assert(engine.Physics.Raycast(0, 5, 0, 0, 1, 0) == nil)

        local mover = engine.SceneObject("mover")
        local body = mover:AddComponent(engine.RigidBody)
        body.useGravity = false
        body.constraints = engine.RigidBodyConstraints.FreezeRotation
        body.collisionDetectionMode = engine.CollisionDetectionMode.Continuous
        assert(body.constraints == 112 and body.collisionDetectionMode == 1)
        assert(not pcall(function() body.constraints = 1 end))
        assert(not pcall(function() body.collisionDetectionMode = 7 end))
        body:MovePosition(3, 0, 0)
        MOVER = mover
    )");
    // The position is read after a frame has run, since MovePosition is a request to the physics
    // step.
    RunFrames(1);
    EXPECT_LUA("local x = MOVER.transform:GetWorldPosition(); assert(x == 3, x)");
}

TEST_F(PhysicsAndCombatTest, AnAttackBoxRecordsEachTargetOnceAndThePollEmptiesIt) {
    // The first argument of Init reads back as RoleForce and the second as InstantID. The rule's
    // mask 1 | 2 = 3 holds the bits of both roles, 1 and 2. Neither object is moved, so the boxes
    // overlap from the start, yet the poll gives false until frames have run. That false, not an
    // empty table, is what a script gets when nothing was hit.
    EXPECT_LUA(R"(
        AttackBox.AddMaskRule(1 | 2, true)
        local atk = engine.SceneObject("atk"):AddComponent(AttackBox)
        atk:Init(1, 100)
        local hurt = engine.SceneObject("hurt"):AddComponent(HitBox)
        hurt:Init(2, 200)
        assert(atk.object.layer == 8 and hurt.object.layer == 9)
        assert(atk.RoleForce == 1 and hurt.InstantID == 200)
        atk:SetEnable(true); hurt:SetEnable(true)
        assert(atk:GetLastHitted() == false)
        ATK = atk
    )");
    RunFrames(2);
    // The entry is the target's InstantID, 200, not the object. Reading takes the list away, so a
    // second poll in the same frame already gives false.
    EXPECT_LUA(R"(
        local hits = ATK:GetLastHitted()
        assert(type(hits) == "table" and #hits == 1 and hits[1] == 200, tostring(hits))
        assert(ATK:GetLastHitted() == false)
    )");
    RunFrames(2);
    EXPECT_LUA("assert(ATK:GetLastHitted() == false)");  // still touching: no new entry
    // Clearing first means the text found below can come only from the call with the wrong object.
    log_.clear();
    // Called on something else: the exception log, and false for the script.
    EXPECT_LUA("local f = ATK.GetLastHitted; assert(f(engine.SceneObject('x')) == false)");
    EXPECT_TRUE(log_.contains("AttackBox.GetLastHitted")) ;
}

TEST_F(PhysicsAndCombatTest, GoUtilAndEffectsAsTheScriptsSeeThem) {
    // With position (1, 2, 3), scale (4, 5, 6) and no rotation, the eight values are the position
    // as x, z, y, then 0 and 1, then the scale as z, x, y. They are compared within 1e-5 because
    // they pass through floating point. Minus infinity is the answer for no result: a capsule cast
    // with no grid below, and the length of an effect without particles. The last three calls on
    // that empty effect just have to return without an error.
    EXPECT_LUA(R"(
        local o = engine.SceneObject("cell")
        local t = o.transform
        GoUtil.SetTransformPosition3(t, 1, 2, 3)
        GoUtil.SetTransformLocalScale(t, 4, 5, 6)
        local r = table.pack(GoUtil.GetSpaceCellParam(t))
        assert(r.n == 8, r.n)
        local want = {1, 3, 2, 0, 1, 6, 4, 5}
        for i = 1, 8 do assert(math.abs(r[i] - want[i]) < 1e-5, i .. ": " .. r[i]) end
        local ok, e = pcall(GoUtil.AimAt, t, nil)
        assert(not ok, "a nil transform is refused")
        assert(GoUtil.RayCastGridCapsule(o, o:AddComponent(engine.CapsuleCollider)) == -math.huge)
        assert(getmetatable(GoUtil()) ~= nil)

        local fx = engine.SceneObject("fx"):AddComponent(Effect)
        assert(fx:getLength() == -math.huge and not fx:IsLoop() and fx:IsStop())
        local ok2, e2 = pcall(fx.GetLoopParticleSystems, fx)
        assert(not ok2 and e2:find("particle"), e2)
        fx:SetSpeed(2); fx:StopAll(); fx:RestartAll(true)
    )");
}

// Prefabs come through the catalogue; a missing or damaged one is an error naming the asset (and
// the member), and nothing of it stays in the scene.
TEST_F(PhysicsAndCombatTest, PrefabsFromTheCatalogue) {
    qor::test::WriteFile(app("Version.json"), R"({"appGit":"g"})");
    // Role/Nope.json is left out of the details, so asking for it fails in the catalogue before a
    // file is looked for.
    qor::test::WriteFile(app("AssetPackInfo.json"), R"({"inAppPacks": ["roles"], "packs": [{"name": "roles",
        "type": 1, "details": [{"name": "Role/Good.json", "md5": ""}, {"name": "Role/Broken.json", "md5": ""}]}]})");
    qor::test::WriteFile(app("roles/Role/Good.json"), R"({"format": 1, "name": "Good", "layer": "HitBox",
        "components": [{"type": "BoxCollider", "isTrigger": true}, {"type": "HitBox"}],
        "children": [{"name": "Arm", "position": [0, 1, 0]}]})");
    // The size has two numbers where a box needs three. The fault sits in a child's component, so
    // the error must spell the path down to it, counting from 0, and the root must not be left
    // behind in the scene.
    qor::test::WriteFile(app("roles/Role/Broken.json"), R"({"format": 1, "name": "Broken",
        "children": [{"name": "Arm", "components": [{"type": "BoxCollider", "size": [1, 2]}]}]})");
    AssetFileManager::Init();
    EXPECT_LUA(R"(
        local parent = engine.SceneObject("parent")
        local good = engine.Prefab.Instantiate("Role/Good.json", parent)
        assert(good.name == "Good" and good.parent == parent and good.layer == 9)
        assert(good:GetComponent(engine.BoxCollider).isTrigger and good:GetComponent(HitBox))
        local x, y = good:FindChild("Arm").transform:GetLocalPosition(); assert(y == 1)
        local ok, e = pcall(engine.Prefab.Instantiate, "Role/Broken.json")
        assert(not ok and e:find('prefab "Role/Broken.json": children%[0%]%.components%[0%]%.size'), e)
        assert(engine.SceneObject.Find("Broken") == nil)
        ok, e = pcall(engine.Prefab.Instantiate, "Role/Nope.json")
        assert(not ok and e:find('no asset "Role/Nope.json" in the catalogue'), e)
    )");
    AssetFileManager::Destroy();
}

// A prefab is read and parsed once per catalogue: made again, it does not touch its file; any
// change of the catalogue (Init, Destroy, a download, an update's switch) and a new Lua state
// read it afresh. A damaged asset is not kept: mended, it instantiates.
TEST_F(PhysicsAndCombatTest, PrefabsAreParsedOncePerCatalogue) {
    qor::test::WriteFile(app("Version.json"), R"({"appGit":"g"})");
    qor::test::WriteFile(app("AssetPackInfo.json"), R"({"inAppPacks": ["roles"], "packs": [{"name": "roles",
        "type": 1, "details": [{"name": "Role/A.json", "md5": ""}, {"name": "Role/B.json", "md5": ""}]}]})");
    // Rewrites the asset behind the manager's back: nothing tells it that the file changed.
    const auto write = [&](const char* file, const char* name) {
        qor::test::WriteFile(app(std::string("roles/Role/") + file),
                             std::string(R"({"format": 1, "name": ")") + name + R"(", "children": [{"name": "Arm"}]})");
    };
    const auto nameOf = [&](const char* asset) {
        // the made object's name, or the error's message
        SetGlobal("ASSET", asset);
        // Raising the name at level 0 adds no position to it, so ErrorOf returns either the bare
        // name or the failure's text. The object is destroyed before that, so repeated calls leave
        // nothing in the scene.
        return ErrorOf("local o = engine.Prefab.Instantiate(ASSET); o:Destroy(); error(o.name, 0)");
    };
    write("A.json", "First");
    // The JSON stops in the middle of a member, so parsing fails.
    qor::test::WriteFile(app("roles/Role/B.json"), R"({"format": 1, "name": )");
    AssetFileManager::Init();
    EXPECT_EQ(nameOf("Role/A.json"), "First");
    write("A.json", "Second");
    EXPECT_EQ(nameOf("Role/A.json"), "First");  // kept: the file is not read again
    EXPECT_NE(nameOf("Role/B.json").find("Role/B.json"), std::string::npos);
    // No catalogue change comes between the failure and this retry, so success shows that the
    // failed parse was not remembered.
    write("B.json", "Mended");
    EXPECT_EQ(nameOf("Role/B.json"), "Mended");

    // The downloaded file is a different asset from A, and A must still be read afresh: the whole
    // set of parsed prefabs is dropped, not one entry.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"Destroy and Init", [] { AssetFileManager::Destroy(), AssetFileManager::Init(); }},
        {"files replaced", [] { AssetFileManager::FilesReplaced(); }},
        {"a patch file downloaded", [] { AssetFileManager::OnPatchAssetFileDownloaded("Role/Other.json", ""); }},
    };
    std::string kept = "First";
    // Each round rewrites the file, sees the old name, makes the change, then sees the new one.
    // The check before the change shows that the change, not the rewrite, caused the new read. In
    // the first round the old name is First, although the file has held Second since.
    for (const auto& [what, change] : changes) {
        const std::string next = std::string("After ") + what;
        write("A.json", next.c_str());
        EXPECT_EQ(nameOf("Role/A.json"), kept) << what;
        change();
        EXPECT_EQ(nameOf("Role/A.json"), next) << what;
        kept = next;
    }

    write("A.json", "NewState");
    // The catalogue stays as it was here, so a fresh read can come only from the new Lua state. L
    // must be fetched again, as the old pointer belongs to the disposed runtime, and the lists are
    // added before Initialise.
    rt_->Dispose();
    rt_ = std::make_unique<luart::LuaRuntime>();
    L = rt_->state();
    AddBindLists(*rt_);
    rt_->Initialise(nullptr, nullptr, 0);
    EXPECT_EQ(nameOf("Role/A.json"), "NewState");
    AssetFileManager::Destroy();
}

}  // namespace
}  // namespace qor::binding::test
