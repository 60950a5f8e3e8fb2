-- A reload ends the file: the new Lua state cannot carry on the tests.
describe("reload", function()
    it("errors: reloads the game", function()
        Reloader.DoReload()
        wait_frames(30)
    end)

    it("never runs", function() end)
end)
