-- Does not compile: the runner reports the file.
describe("broken", function()
    it("never runs", function()
        assert.is_true(true)
    end
end)
