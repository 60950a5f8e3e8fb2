-- The demo's main menu from its UI package, walked by the scripts' input module.
local menu = require("game.menu")

describe("game.menu", function()
    it("shows the main window and walks its route to Fight", function()
        local host = engine.SceneObject.Find("LuaEntry"):GetComponentAt(0)
        local picked
        host:StartRoutine(function() picked = menu.run(host) end)
        assert.are.equal("Fight", wait_until(function() return picked end, 10))
    end)
end)
