-- Every kind of outcome, for the runner's own test. Only the "passes" tests should pass.
local helper = require("tests.helper")
local hello = require("game.hello")  -- the game's modules come from its code pack

local order = {}

describe("outcomes", function()
    before_each(function() order[#order + 1] = "before" end)
    after_each(function() order[#order + 1] = "after" end)

    it("passes: a game module and a test-folder module", function()
        assert.are.equal(6, helper.twice(3))
        assert.has_error(function() helper.twice(nil) end)
        assert.is_true(helper.twice(1) == 2)
        assert.is_truthy(hello.greeting("x"):find("hello from x", 1, true))
    end)

    it("passes: before_each and after_each ran around the first test", function()
        assert.are.same({ "before", "after", "before" }, order)
    end)

    it("fails: equal numbers", function()
        assert.are.equal(4, helper.twice(2) + 1)
    end)

    it("fails: same tables", function()
        assert.are.same({ hp = 100, name = "Kael" }, { hp = 88, name = "Kael" })
    end)

    it("errors: indexing nil", function()
        local fighter = nil
        return fighter.hp
    end)

    it("hangs: waits for ever", function()
        while true do wait_frames(1) end
    end)

    it("hangs: loops without waiting", function()
        local n = 0
        while true do n = n + 1 end
    end)

    it("fails: wait_until runs out of game time", function()
        wait_until(function() return false end, 0.5)
    end)

    pending("is pending: not written yet")

    it("is pending: says so from inside", function()
        pending("waits for the art")
        error("not reached")
    end)

    it("errors: a routine it started raises", function()
        local host = engine.SceneObject.Find("LuaEntry"):GetComponentAt(0)
        host:StartRoutine(function()
            coroutine.yield(engine.NextFrame())
            error("the routine broke")
        end)
        wait_frames(5)
    end)

    it("errors: a timer it set raises", function()
        LuaTimer.Add(0, 0, function() error("the timer broke") end)
        wait_frames(3)
    end)

    it("leaves a routine that raises after it ended", function()
        local host = engine.SceneObject.Find("LuaEntry"):GetComponentAt(0)
        host:StartRoutine(function()
            coroutine.yield(engine.NextFrame())
            error("the routine broke late")
        end)
    end)
end)

describe("waits and input", function()
    it("passes: wait_frames advances the engine's frames", function()
        local start = engine.Time.frameCount
        wait_frames(3)
        assert.are.equal(start + 3, engine.Time.frameCount)
    end)

    it("passes: a scripted click reaches the input state", function()
        input.click(120, 340)
        wait_frames(1)
        assert.is_true(engine.Input.GetMouseButtonDown(0))
        local x, y = engine.Input.GetMousePosition()
        assert.are.same({ 120, 340 }, { x, y })
        wait_frames(1)
        assert.is_true(engine.Input.GetMouseButtonUp(0))
    end)

    it("passes: a key and a tap", function()
        input.key("submit")
        input.tap(10, 20)
        wait_frames(1)
        assert.is_true(engine.Input.GetKeyDown("submit"))
        assert.are.equal(1, engine.Input.touchCount)
        wait_frames(1)
        assert.is_true(engine.Input.GetKeyUp("submit"))
    end)
end)
