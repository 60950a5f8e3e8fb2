-- The demo's log: every line on the engine's log with one prefix, formatted like string.format.
local log = {}

function log.info(fmt, ...)
    engine.Log.Info("[demo] " .. string.format(fmt, ...))
end

function log.error(fmt, ...)
    engine.Log.Error("[demo] " .. string.format(fmt, ...))
end

return log
