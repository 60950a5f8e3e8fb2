-- The hot update, through the host's PatchUpdater: it asks the update server for its patch set
-- ("PatchAssetInfo.json", signed when the build has a key), stages the new version beside the
-- live one, checks every file, and switches it in whole; then the game reloads onto it. A
-- failed or cut-short update leaves the version the game has; the next start resumes it.
--
-- The update server is the environment variable QOR_UPDATE_SERVER, else the first line of the
-- file "update_server.txt" in the data folder; with neither, the game runs as it is.
local log = require("game.log")

local update = {}

local SETTING_FILE = "update_server.txt"
local PROGRESS_STEPS = 10  -- progress lines per update at most: one each tenth of the bytes

-- The server's base address without a trailing "/", or nil when none is configured.
function update.server()
    local url = os.getenv("QOR_UPDATE_SERVER")
    if not url or url == "" then
        local setting = AssetFileManager.LOCAL_DIR .. SETTING_FILE
        if IOEx.ExistFile(setting) then url = IOEx.ReadAllText(setting):match("^%s*(%S+)") end
    end
    if not url or url == "" then return nil end
    return (url:gsub("/+$", ""))
end

-- A byte count in the unit that shows it best.
local function size_text(bytes)
    if bytes >= 1048576 then return string.format("%.1f MiB", bytes / 1048576) end
    return string.format("%.1f KiB", bytes / 1024)
end

local function progress_line(up)
    return string.format("hot update: %d/%d files, %s of %s, %s/s", up.filesDone, up.filesTotal,
        size_text(up.bytesDone), size_text(up.bytesTotal), size_text(up.rate))
end

-- Checks the server and applies its patch. Runs inside a routine (it waits frames). Gives true
-- when a reload has been asked for (the caller stops there), false when the game goes on as it is.
function update.run()
    local server = update.server()
    if not server then
        log.info("hot update: no update server configured")
        return false
    end
    local up = PatchUpdater(server)
    up:Start()
    local planned, shown = false, 0
    while up.isBusy do
        coroutine.yield(engine.NextFrame())
        if up.bytesTotal > 0 then WinCSLoading.ShowUpdateProgress(up.bytesDone / up.bytesTotal) end
        if up.state == "downloading" and not planned then
            planned = true
            log.info("hot update: asset version %d -> %d, %d files, %d bytes from %s%s", up.fromVersion,
                up.toVersion, up.filesTotal, up.bytesTotal, server, up.signed and " (signed)" or "")
        elseif planned and up.bytesTotal > 0 then
            local step = math.floor(PROGRESS_STEPS * up.bytesDone / up.bytesTotal)
            if step > shown and step < PROGRESS_STEPS then
                shown = step
                log.info("%s", progress_line(up))
            end
        end
    end
    WinCSLoading.ShowUpdateProgress(-1)
    if up.state == "up to date" then
        log.info("hot update: up to date (asset version %d)", up.fromVersion)
        return false
    end
    if up.state ~= "ready" then
        log.error("hot update: stopped (%s); the game goes on with asset version %d", up.error,
            AssetFileManager.GetVersion().assetVersion)
        return false
    end
    log.info("%s", progress_line(up))
    if not up:Switch() then
        log.error("hot update: the switch failed (%s); the game goes on as it is", up.error)
        return false
    end
    log.info("hot update: switched to asset version %d; reloading", up.toVersion)
    Reloader.DoReload()
    return true
end

return update
