-- Reading the game's assets: the catalogue says where an asset lives, the pack reader gives
-- its bytes.
local assets = {}

-- The bytes of the catalogue asset `name` that lives in a pack file, or nil and the reason.
function assets.read_from_pack(name)
    local file = AssetFileManager.GetAssetFile(name)
    if not file then return nil, name .. " is not in the catalogue" end
    if file.type ~= AssetFileManager.FileType.Pack then return nil, name .. " is not in a pack" end
    local pack = QorFilePacker.FromFile(file.path)
    if not pack then return nil, file.path .. " does not open" end
    local bytes = pack:GetFile(file.name)
    if not bytes then return nil, name .. " is missing from " .. file.path end
    return bytes, file
end

-- The main screen's description: its title and the number of its buttons.
function assets.main_screen()
    local json, file = assets.read_from_pack("UI/Main.json")
    if not json then return nil, file end
    local title = json:match('"title"%s*:%s*"([^"]*)"') or "?"
    local list = json:match('"buttons"%s*:%s*(%b[])') or "[]"
    local _, buttons = list:gsub('"[^"]*"', "")
    return { title = title, buttons = buttons, pack = file.packName, offset = file.offset }
end

return assets
