-- The demo's fight, run by the test itself: the physics decides the hits, the fixed step makes
-- the outcome the same every run.
local fight = require("game.fight")

describe("game.fight", function()
    it("has not run before in a fresh data folder", function()
        assert.is_false(fight.done_before())
    end)

    it("ends with Kael the winner and leaves the marker for the reload", function()
        local winner = fight.run()
        assert.are.equal("Kael", winner)
        assert.is_true(fight.done_before())
        assert.are.equal("Kael\n", IOEx.ReadAllText(AssetFileManager.LOCAL_DIR .. "fight_result.txt"))
    end)

    it("makes each fighter from the prefab with its weapon and body volumes", function()
        local go = engine.Prefab.Instantiate("Role/Fighter.json")
        assert.is_truthy(go:GetComponent(engine.RigidBody))
        assert.is_truthy(go:GetComponent(engine.CapsuleCollider))
        assert.is_truthy(go:GetComponentInChildren(AttackBox, true))
        assert.is_truthy(go:GetComponentInChildren(HitBox, true))
        go:Destroy()
    end)
end)
