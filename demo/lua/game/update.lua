-- The hot update: asks the update server for its patch manifest ("PatchAssetInfo.json"), fetches
-- each listed file that the patch folder lacks (resuming from the bytes already on disk), tells
-- the catalogue about each one, stores the manifest last and reloads the game.
--
-- The update server is the environment variable QOR_UPDATE_SERVER, else the first line of the
-- file "update_server.txt" in the data folder; with neither, the game runs as it is.
local log = require("game.log")

local update = {}

local SETTING_FILE = "update_server.txt"
local MANIFEST = "PatchAssetInfo.json"
local ATTEMPTS = 3  -- tries per file; each later try resumes where the previous one stopped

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

-- The manifest's asset version and its details ({name, md5, size}), read with patterns: the
-- file is the flat record that the patch tool writes. Nil and the reason when it does not parse.
function update.parse_manifest(text)
    local version = tonumber(text:match('"assetVersion"%s*:%s*(%d+)'))
    local list = text:match('"details"%s*:%s*(%b[])')
    if not version or not list then return nil, "no assetVersion or details" end
    local details = {}
    for record in list:gmatch("%b{}") do
        local name = record:match('"name"%s*:%s*"([^"]*)"')
        local md5 = record:match('"md5"%s*:%s*"(%x+)"')
        local size = tonumber(record:match('"size"%s*:%s*(%d+)'))
        if not name or not md5 or not size then return nil, "a detail without name, md5 or size" end
        if not update.safe_name(name) then return nil, "the name '" .. name .. "' leaves the patch folder" end
        details[#details + 1] = { name = name, md5 = md5:upper(), size = size }
    end
    return { assetVersion = version, details = details }
end

-- Whether `name` stays inside the patch folder: relative, "/"-separated, no "." or ".." segment.
-- The names come from the server, so a name that would lead elsewhere is refused.
function update.safe_name(name)
    if name == "" or name:find("\\", 1, true) or name:sub(1, 1) == "/" or name:find("^%a:") then return false end
    for segment in (name .. "/"):gmatch("([^/]*)/") do
        if segment == "" or segment == "." or segment == ".." then return false end
    end
    return true
end

local function size_on_disk(path)
    if not IOEx.ExistFile(path) then return 0 end
    return #IOEx.ReadAllBytes(path)
end

-- Runs one transfer from byte `from`, handing every piece to `sink`, a frame at a time. Gives
-- true, or false and the failure text.
local function transfer(url, from, sink)
    local http = QorDownloadHttp()
    http:Start(url, 0, "", from)
    while true do
        local piece = http.data
        if piece then sink(piece) end
        if http.isError then
            local why = http.error
            http:Stop()
            return false, why
        end
        if http.isDone and not http:HasFill() then
            http:Stop()
            return true
        end
        coroutine.yield(engine.NextFrame())
    end
end

-- Brings the file of `detail` into the patch folder. Gives true, or false and the reason.
local function fetch(server, detail)
    local path = AssetFileManager.PATCH_DIR .. detail.name
    if size_on_disk(path) == detail.size and SystemExt.MD5Helper.ComputeFileHash(path) == detail.md5 then
        log.info("hot update: %s is already here", detail.name)
        return true
    end
    IOEx.CreateDir(IOEx.GetDirName(path))
    local why
    for attempt = 1, ATTEMPTS do
        local have = size_on_disk(path)
        if have > detail.size then
            IOEx.FileDelete(path)
            have = 0
        end
        if have == 0 then IOEx.WriteAllBytes(path, "") end
        if have > 0 then
            log.info("hot update: %s resumes at byte %d of %d (try %d)", detail.name, have, detail.size, attempt)
        else
            log.info("hot update: %s, %d bytes (try %d)", detail.name, detail.size, attempt)
        end
        local ok
        ok, why = transfer(server .. "/" .. detail.name, have, function(piece) IOEx.AppendAllText(path, piece) end)
        if ok then
            local md5 = SystemExt.MD5Helper.ComputeFileHash(path)
            if md5 == detail.md5 then
                AssetFileManager.OnPatchAssetFileDownloaded(detail.name, md5)
                return true
            end
            why = string.format("digest %s, expected %s", md5, detail.md5)
            IOEx.FileDelete(path)  -- wrong bytes: start over
        end
        log.error("hot update: %s failed: %s", detail.name, why)
    end
    return false, why
end

-- Checks the server and applies its patch. Runs inside a routine (it waits frames). Gives true
-- when a reload has been asked for (the caller stops there), false when the game goes on as it is.
function update.run()
    local server = update.server()
    if not server then
        log.info("hot update: no update server configured")
        return false
    end
    local text = {}
    local ok, why = transfer(server .. "/" .. MANIFEST, 0, function(piece) text[#text + 1] = piece end)
    if not ok then
        log.error("hot update: no manifest from %s: %s", server, why)
        return false
    end
    text = table.concat(text)
    local manifest
    manifest, why = update.parse_manifest(text)
    if not manifest then
        log.error("hot update: the manifest from %s does not parse: %s", server, why)
        return false
    end
    local current = AssetFileManager.GetVersion().assetVersion
    if manifest.assetVersion <= current then
        log.info("hot update: up to date (asset version %d)", current)
        return false
    end
    log.info("hot update: asset version %d -> %d, %d files from %s", current, manifest.assetVersion, #manifest.details, server)
    for _, detail in ipairs(manifest.details) do
        if not fetch(server, detail) then
            log.error("hot update: stopped; the game goes on with asset version %d", current)
            return false
        end
    end
    -- The manifest goes last: the catalogue keeps the patch folder only when it lists every file.
    IOEx.WriteAllText(AssetFileManager.PATCH_DIR .. MANIFEST, text)
    AssetFileManager.UpdateAssetVersion(manifest.assetVersion)
    log.info("hot update: done; reloading")
    Reloader.DoReload()
    return true
end

return update
