-- The demo's small modules, required as the entry requires them.
local hello = require("game.hello")
local assets = require("game.assets")
local flow = require("game.flow")

describe("game.hello", function()
    it("greets by name and names the Lua version", function()
        assert.are.equal("hello from tests (Lua 5.3)", hello.greeting("tests"))
    end)
end)

describe("game.assets", function()
    it("reads the main screen's description from the ui pack", function()
        local screen = assets.main_screen()
        assert.is_truthy(screen)
        assert.are.equal("ui", screen.pack)
        assert.are.equal(3, screen.buttons)
    end)

    it("names the asset that is not in the catalogue", function()
        local bytes, why = assets.read("UI/Nothing.json")
        assert.is_nil(bytes)
        assert.are.equal("UI/Nothing.json is not in the catalogue", why)
    end)
end)

describe("game.flow", function()
    local host
    before_each(function()
        host = engine.SceneObject.Find("LuaEntry"):GetComponentAt(0)
    end)

    it("runs its seconds of game time in a routine, then calls on_done", function()
        local done_at
        flow.start(host, 2, function() return false end, function() done_at = engine.Time.gameSeconds end)
        local start = engine.Time.gameSeconds
        assert.is_true(wait_until(function() return done_at ~= nil end, 5))
        assert.is_true(done_at - start >= 2)
    end)

    it("skips the flow when before() gives true", function()
        local done = false
        flow.start(host, 1, function() return true end, function() done = true end)
        wait_frames(60)
        assert.is_false(done)
    end)
end)
