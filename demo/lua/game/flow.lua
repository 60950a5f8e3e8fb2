-- The game's flow over time: a Lua coroutine that the engine drives through the coroutine
-- bridge, waiting a frame, then whole seconds of game time, then ending the game.
local log = require("game.log")

local flow = {}

-- The flow itself, inside a routine: a frame, then `seconds` one-second waits.
function flow.run(seconds)
    log.info("flow: started at frame %d", engine.Time.frameCount)
    coroutine.yield(engine.NextFrame())
    log.info("flow: next frame is %d", engine.Time.frameCount)
    for second = 1, seconds do
        coroutine.yield(engine.WaitGameTime(1))
        log.info("flow: %d s of game time (%.2f s)", second, engine.Time.gameSeconds)
    end
end

-- Runs `before()` (which may wait, and gives true to skip the rest), then the flow, on
-- `component` (any engine component), then `on_done()`. Returns the engine's routine handle.
function flow.start(component, seconds, before, on_done)
    return component:StartRoutine(function()
        if before() then return end
        flow.run(seconds)
        on_done()
    end)
end

return flow
