-- The demo's entry script: the host runs it once the SDK is ready and then drives the table it
-- returns: update every frame, on_pause on pause and focus changes, destroy at the end. The
-- game reads its main screen from the "ui" pack, runs its flow as a coroutine for a few seconds
-- of game time and then quits by itself. First it asks the update server, when one is
-- configured, for a patch; a patch is downloaded and applied by reloading the game. Then two
-- fighters fight (game/fight.lua) and the game reloads once more; after that reload the scripts
-- set the faction rule again and the flow runs to the quit. QOR_DEMO_FIGHT=0 leaves the fight out.
local log = require("game.log")
local hello = require("game.hello")
local assets = require("game.assets")
local flow = require("game.flow")
local update = require("game.update")
local fight = require("game.fight")
local menu = require("game.menu")

local GAME_SECONDS = 3  -- how long the flow runs before the game quits

-- Every script error reported by the host passes through here first.
function error_modify_msg(msg)
    return "[demo] script error: " .. tostring(msg)
end

-- SDK events other than the readiness answer ("ok" / "false").
function on_sdk_cb(text)
    log.info("SDK event: %s", text)
end

local entry = {}
local frames = 0  -- update calls so far
local failure     -- an error that stops the game, raised from the next update: the host then
                  -- reports it, shows it on the error overlay and calls update no more

log.info("%s", hello.greeting("the demo"))
local version = AssetFileManager.GetVersion()
log.info("version %d.%d.%d, branch %s", version.bigVersion, version.appVersion, version.assetVersion,
    version.branch)
local sdk = SDKShell.getInstance()
log.info("SDK app name: '%s', logged in: %s", sdk:getAppName(), tostring(sdk:isLogin()))

local screen, why = assets.main_screen()
if screen then
    log.info("main screen '%s' with %d buttons (pack %s, offset %d)", screen.title, screen.buttons, screen.pack,
        screen.offset)
else
    log.error("no main screen: %s", why)
end

-- The entry has started: a freshly switched version ends its probation here, so the host will
-- not roll it back.
PatchUpdater.MarkBootGood()

-- The entry's own component: the routines below run on it.
local host = engine.SceneObject.Find("LuaEntry"):GetComponentAt(0)

-- The update check, then the main menu, where the scripts pick the fight, then the fight and
-- its reload (once per run), inside the flow's routine; true when the game reloads, or stops
-- because the menu cannot be shown, instead of running the flow.
local function before_flow()
    if update.run() then return true end
    if os.getenv("QOR_DEMO_FIGHT") == "0" then return false end
    if fight.done_before() then
        fight.check_after_reload()
        return false
    end
    local shown, picked = pcall(menu.run, host)
    if not shown then
        failure = picked
        return true  -- the game stops here: no fight, no flow, no quit of its own
    end
    if picked ~= "Fight" then return false end
    fight.run()
    log.info("fight: over, the game reloads once")
    Reloader.DoReload()
    return true
end

-- The entry's own component runs the update check and then the flow, so both end with the
-- script host. An update that was applied reloads the game instead of running the flow.
flow.start(host, GAME_SECONDS, before_flow, function()
    log.info("flow: done after %d frames; quitting", frames)
    engine.Engine.RequestQuit()
end)

function entry.update()
    if failure then error(failure, 0) end
    frames = frames + 1
    if frames % 30 == 0 then log.info("update: %d frames", frames) end
end

function entry.on_pause(paused)
    log.info(paused and "paused" or "resumed")
end

function entry.destroy()
    log.info("destroy after %d frames, %.2f s of game time", frames, engine.Time.gameSeconds)
end

return entry
