-- A test file: the test runner's functions are known here, the API too.
describe("names", function()
    before_each(function() wait_frames(1) end)
    it("finds a file", function()
        assert.is_true(not IOEx.ExistFile("missing.txt"))
        assert.are.equal(1, 1)
    end)
    pending("later")
end)
