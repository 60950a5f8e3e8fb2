-- The patched "game.hello": the hot update replaces the shipped module with this one, so the
-- greeting after the reload tells that the patch is in use.
local hello = {}

function hello.greeting(who)
    local version = AssetFileManager.GetVersion().assetVersion
    return string.format("hello from %s (%s), patched: asset version %d", who, _VERSION, version)
end

return hello
