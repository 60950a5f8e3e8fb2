-- A small headless fight: two fighters made from the "Role/Fighter.json" prefab walk toward each
-- other over a ground on the "2DDungeonGrid" layer, face each other and strike. The physics
-- decides the hits: each fighter's weapon is an AttackBox trigger, its body a HitBox, and the
-- faction rule lets force 1 and force 2 hurt each other. Damage is polled with GetLastHitted
-- every frame; every hit plays the "Effect/Hit.json" effect where it landed. Everything runs on
-- game time, so under a fixed step the fight and its log are the same every run.
local log = require("game.log")

local fight = {}

fight.KAEL, fight.MIRA = 1, 2        -- faction bits (RoleForce)
local RULE = fight.KAEL | fight.MIRA -- the two factions hurt each other
local MARKER = "fight_result.txt"    -- in the data folder: the fight is over, the game reloaded

-- Each attack: wind-up, active (the weapon enabled), recovery; in frames at the game's step.
local ROSTER = {
    { name = "Kael", force = fight.KAEL, id = 101, hp = 100, damage = 12, speed = 2.0, reach = 1.4,
      windup = 8, active = 4, recover = 10, x = -4 },
    { name = "Mira", force = fight.MIRA, id = 202, hp = 90, damage = 15, speed = 1.6, reach = 1.4,
      windup = 11, active = 4, recover = 13, x = 4 },
}

-- The ground: a wide flat box whose top is at y = 0.
local function make_ground()
    local ground = engine.SceneObject("Ground")
    ground.layer = "2DDungeonGrid"
    local box = ground:AddComponent(engine.BoxCollider)
    box:SetSize(20, 1, 6)
    box:SetCenter(0, -0.5, 0)
    return ground
end

local function make_fighter(spec)
    local go = engine.Prefab.Instantiate("Role/Fighter.json")
    go.name = spec.name
    local f = {
        spec = spec, go = go, t = go.transform, hp = spec.hp, state = "walk", timer = 0,
        body = go:GetComponent(engine.RigidBody), capsule = go:GetComponent(engine.CapsuleCollider),
        atk = go:GetComponentInChildren(AttackBox, true), hurt = go:GetComponentInChildren(HitBox, true),
    }
    GoUtil.InitBodyConstraints(f.body, false)
    local ground_y = GoUtil.RayCastGridCapsule(go, f.capsule)
    assert(ground_y > -math.huge, "no ground under " .. spec.name)
    GoUtil.SetTransformPosition3(f.t, spec.x, ground_y, 0)
    f.atk:Init(spec.force, spec.id)
    f.hurt:Init(spec.force, spec.id)
    -- Init gave the volumes their box colliders; the prefab's children place them.
    f.atk.object:GetComponent(engine.BoxCollider):SetSize(0.8, 0.8, 0.8)
    f.hurt.object:GetComponent(engine.BoxCollider):SetSize(0.8, 1.8, 0.8)
    f.hurt:SetEnable(true)
    return f
end

local function distance(a, b)
    local ax, _, az = a.t:GetWorldPosition()
    local bx, _, bz = b.t:GetWorldPosition()
    return math.sqrt((ax - bx) ^ 2 + (az - bz) ^ 2)
end

-- One frame of a fighter against its foe.
local function step(f, foe, dt)
    GoUtil.AimAt(f.t, foe.t)
    if f.state == "walk" then
        local gap = distance(f, foe) - f.spec.reach
        if gap > 0 then
            GoUtil.CapsuleControllerMoveLocal(f.body, 0, 0, math.min(f.spec.speed * dt, gap))
        elseif GoUtil.IsFaceTo(f.t, foe.t) then
            f.state, f.timer = "windup", f.spec.windup
        end
        return
    end
    f.timer = f.timer - 1
    if f.timer > 0 then return end
    if f.state == "windup" then
        f.state, f.timer = "active", f.spec.active
        f.atk:SetEnable(true)
    elseif f.state == "active" then
        f.state, f.timer = "recover", f.spec.recover
        f.atk:SetEnable(false)
    else
        f.state = "walk"
    end
end

local function spawn_hit_effect(target, effects)
    local go = engine.Prefab.Instantiate("Effect/Hit.json")
    GoUtil.SetNotFollowEffectTransform(go.transform, target.t, 0, 1.2, 0, 0, 0, 0, 1, 1, 1)
    local effect = go:GetComponent(Effect)
    if not effects.told then
        effects.told = true
        log.info("fight: the hit effect lasts %.2f s", effect:getLength())
    end
    effects[#effects + 1] = effect
end

-- Polls every weapon's new hits and applies their damage.
local function resolve_hits(fighters, by_id, effects, frame)
    for _, f in ipairs(fighters) do
        local hits = f.atk:GetLastHitted()
        if hits then
            for _, id in ipairs(hits) do
                local target = by_id[id]
                target.hp = math.max(0, target.hp - f.spec.damage)
                GoUtil.ForwardAttacker(f.t, target.t)
                GoUtil.ShakeSimple(2, 0.15, 20, true)
                spawn_hit_effect(target, effects)
                log.info("fight: frame %d, %s hits %s for %d (%s has %d hp)", frame, f.spec.name,
                    target.spec.name, f.spec.damage, target.spec.name, target.hp)
            end
        end
    end
end

-- Ends the effects that have finished.
local function sweep_effects(effects)
    for i = #effects, 1, -1 do
        if effects[i]:IsStop() then
            effects[i].object:Destroy()
            table.remove(effects, i)
        end
    end
end

-- Whether the fight already ran in this process: the reload after it left the marker.
function fight.done_before()
    return IOEx.ExistFile(AssetFileManager.LOCAL_DIR .. MARKER)
end

-- Runs the whole fight inside a routine; ends with the winner in the log and gives it.
function fight.run()
    local dt = engine.Time.gameDelta > 0 and engine.Time.gameDelta or 1 / 30
    AttackBox.AddMaskRule(RULE, true)
    -- Weapons touch hurt volumes only (not bodies, the ground or other weapons).
    for layer = 0, 31 do
        engine.Physics.SetLayerCollision("AtkBox", layer, layer == engine.Physics.NameToLayer("HitBox"))
    end
    make_ground()  -- stays in the scene for the rest of the run
    local fighters, by_id, effects = {}, {}, {}
    for i, spec in ipairs(ROSTER) do
        fighters[i] = make_fighter(spec)
        by_id[spec.id] = fighters[i]
    end
    local start = engine.Time.frameCount
    log.info("fight: %s (%d hp) against %s (%d hp) from frame %d", ROSTER[1].name, ROSTER[1].hp, ROSTER[2].name,
        ROSTER[2].hp, start)
    local winner
    while not winner do
        coroutine.yield(engine.NextFrame())
        local frame = engine.Time.frameCount - start
        resolve_hits(fighters, by_id, effects, frame)
        sweep_effects(effects)
        for i, f in ipairs(fighters) do
            if f.hp <= 0 then winner = fighters[3 - i] end
        end
        if not winner then
            step(fighters[1], fighters[2], dt)
            step(fighters[2], fighters[1], dt)
        end
        if frame > 3000 then error("the fight did not end within 3000 frames") end
    end
    local frames = engine.Time.frameCount - start
    log.info("fight: %s wins with %d hp left after %d frames (%.2f s of game time)", winner.spec.name, winner.hp,
        frames, frames * dt)
    IOEx.WriteAllText(AssetFileManager.LOCAL_DIR .. MARKER, winner.spec.name .. "\n")
    return winner.spec.name
end

-- After the reload: the rule table is empty (so a fresh attack box hits nothing), the scripts
-- set the rule again, and the same touch is a hit. Runs inside a routine.
function fight.check_after_reload()
    local winner = IOEx.ReadAllText(AssetFileManager.LOCAL_DIR .. MARKER):match("%S+")
    IOEx.FileDelete(AssetFileManager.LOCAL_DIR .. MARKER)
    log.info("fight: after the reload (the winner was %s)", tostring(winner))
    local atk = engine.SceneObject("probe weapon"):AddComponent(AttackBox)
    local hurt = engine.SceneObject("probe body"):AddComponent(HitBox)
    atk:Init(fight.KAEL, 1)
    hurt:Init(fight.MIRA, 2)
    hurt:SetEnable(true)
    atk:SetEnable(true)
    coroutine.yield(engine.NextFrame())
    coroutine.yield(engine.NextFrame())
    log.info("fight: without rules the probe %s", atk:GetLastHitted() and "hits" or "hits nothing")
    AttackBox.AddMaskRule(RULE, true)
    atk:SetEnable(false)
    coroutine.yield(engine.NextFrame())
    atk:SetEnable(true)
    coroutine.yield(engine.NextFrame())
    coroutine.yield(engine.NextFrame())
    local hits = atk:GetLastHitted()
    log.info("fight: with the rule set again the probe %s", hits and ("hits " .. #hits .. " target") or "hits nothing")
    atk.object:Destroy()
    hurt.object:Destroy()
end

return fight
