-- The demo's entry script: the host runs it at start-up and then drives the table it returns.
local hello = require("game.hello")

local entry = {}

local frames = 0   -- update calls so far
local elapsed = 0  -- seconds of game time so far

print(hello.greeting("the demo"))

function entry.update(dt)
    frames = frames + 1
    elapsed = elapsed + dt
    if frames % 600 == 0 then
        print(string.format("[demo] %d frames, %.1f s", frames, elapsed))
    end
end

function entry.on_pause(paused)
    print(paused and "[demo] paused" or "[demo] resumed")
end

function entry.destroy()
    print(string.format("[demo] destroyed after %d frames (%.1f s)", frames, elapsed))
end

return entry
