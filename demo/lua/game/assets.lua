-- Reading the game's assets: the catalogue says where an asset lives, the pack reader gives
-- its bytes.
local assets = {}

-- The bytes of the catalogue asset `name`, or nil and the reason: a file of its own (a patched
-- asset, say) is read whole, a pack member through the pack reader.
function assets.read(name)
    local file = AssetFileManager.GetAssetFile(name)
    if not file then return nil, name .. " is not in the catalogue" end
    if file.type ~= AssetFileManager.FileType.Pack then
        if not IOEx.ExistFile(file.path) then return nil, file.path .. " does not exist" end
        return IOEx.ReadAllBytes(file.path), file
    end
    local pack = QorFilePacker.FromFile(file.path)
    if not pack then return nil, file.path .. " does not open" end
    local bytes = pack:GetFile(file.name)
    if not bytes then return nil, name .. " is missing from " .. file.path end
    return bytes, file
end

-- The main screen's description: its title and the number of its buttons.
function assets.main_screen()
    local json, file = assets.read("UI/Main.json")
    if not json then return nil, file end
    local title = json:match('"title"%s*:%s*"([^"]*)"') or "?"
    local list = json:match('"buttons"%s*:%s*(%b[])') or "[]"
    local _, buttons = list:gsub('"[^"]*"', "")
    return { title = title, buttons = buttons, pack = file.packName, offset = file.offset }
end

return assets
