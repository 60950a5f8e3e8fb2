-- Misspelt names of the script-visible API, each beside its right spelling: luacheck with the
-- generated configuration flags exactly the misspelt ones.
local log = engine.Log
log.Info(tostring(IOEx.ExistFile("a.txt")))
log.Info(tostring(IOEx.ExistFiel("a.txt")))                -- a static function
log.Info(engine.SceneObject.Find("LuaEntry").name)
log.Info(engine.SceneObjct.Find("LuaEntry").name)          -- a class in a namespace
log.Info(AssetFileManager.PATCH_DIR)
log.Info(AsetFileManager.PATCH_DIR)                        -- a class
log.Info(tostring(AssetFileManager.FileType.Single))
log.Info(tostring(AssetFileManager.FileType.Singel))       -- an enumeration's member
AssetFileManager._assetVersion = 2
AssetFileManager.PATCH_DIR = "patch/"                      -- a read-only field
log.Info(uikit.Root.focus.title)
log.Info(uikit.Root.focus.titel)                           -- a member of an object in a static field
LuaTimer.Add(1, 0, function() end)
LuaTimer.Ad(1, 0, function() end)                          -- the host's own table
log.Info(tostring(#arg))                                   -- the host gives no command line

-- Globals that the host reads are the scripts' to define.
function error_modify_msg(msg) return "[fixture] " .. tostring(msg) end
function on_sdk_cb(text) log.Info(text) end
inherit_map = inherit_map or {}
describe("only test files have the test runner")
