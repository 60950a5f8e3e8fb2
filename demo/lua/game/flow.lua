-- The game's flow over time: a Lua coroutine that the engine drives through the coroutine
-- bridge, waiting a frame, then whole seconds of game time, then ending the game.
local log = require("game.log")

local flow = {}

-- Runs the flow on `component` (any engine component): `seconds` one-second waits, then
-- `on_done()`. Returns the engine's routine handle.
function flow.start(component, seconds, on_done)
    return component:StartRoutine(function()
        log.info("flow: started at frame %d", engine.Time.frameCount)
        coroutine.yield(engine.NextFrame())
        log.info("flow: next frame is %d", engine.Time.frameCount)
        for second = 1, seconds do
            coroutine.yield(engine.WaitGameTime(1))
            log.info("flow: %d s of game time (%.2f s)", second, engine.Time.gameSeconds)
        end
        on_done()
    end)
end

return flow
