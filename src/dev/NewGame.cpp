// The new game's template (see NewGame.h).
#include "dev/NewGame.h"

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "dev/PackageFiles.h"

namespace qor::dev {

namespace {

// The files of the new game, by path relative to its folder.
constexpr std::pair<std::string_view, std::string_view> kFiles[] = {
    {"app.json", R"~({
  "version": {"bigVersion": 1, "appVersion": 1, "assetVersion": 1, "branch": "dev", "buildType": "debug"},
  "packs": [
    {"name": "code", "tag": 0, "type": 1, "inApp": true, "lua": "lua", "asset": "Lua/lua_base.pack"},
    {"name": "game", "tag": 0, "type": 0, "inApp": true, "folder": "assets", "ui": "ui"}
  ]
}
)~"},
    {"lua/Entry/lua_entry.lua", R"~(-- The entry script: the host runs it once the game has started and then drives the table it
-- returns: update every frame, on_pause on pause and focus changes, destroy at the end.
local menu = require("game.menu")
local level = require("game.level")

local entry = {}

engine.Log.Info("[game] started")
level.start()
menu.show(function()
    local crates = level.spawn_crate()
    engine.Log.Info("[game] play: " .. crates .. " crate(s)")
end)

function entry.update()
    level.update()
end

function entry.on_pause(paused)
    engine.Log.Info(paused and "[game] paused" or "[game] resumed")
end

function entry.destroy()
    engine.Log.Info("[game] destroyed")
end

return entry
)~"},
    {"lua/game/menu.lua", R"~(-- The main menu: the window "MainWindow" of the UI package "Main" (ui/Main.json, built into
-- the asset UI/Main.uipkg) with its Play button.
local menu = {}

local WINDOW_URL = "ui://Main/MainWindow"

-- Shows the window; a click on Play calls on_play. Returns the window.
function menu.show(on_play)
    uikit.Package.Load("UI/Main.uipkg")
    -- The item is built as a window, so that it can be shown on the root.
    uikit.Package.SetItemClass(WINDOW_URL, function() return uikit.Window() end)
    local window = uikit.Package.CreateObject(WINDOW_URL)
    window:GetChild("title").text = "My game"
    menu.play = window:GetChild("btnPlay")
    menu.play.onClick = function() on_play() end
    window:Show()
    menu.window = window
    return window
end

return menu
)~"},
    {"lua/game/level.lua", R"~(-- The level: a ground, crates from the prefab Prefabs/Crate.json (a box collider and a rigid
-- body, so physics drops them onto the ground) and a timer that logs where the first crate is.
local level = { crates = {} }

function level.start()
    local ground = engine.SceneObject("Ground")
    local box = ground:AddComponent(engine.BoxCollider)
    box:SetSize(20, 1, 20)
    box:SetCenter(0, -0.5, 0)  -- its top at y = 0
    level.ground = ground
    level.timer = LuaTimer.Add(1, 1, function()
        local first = level.crates[1]
        if first then
            local _, y = first.transform:GetWorldPosition()
            engine.Log.Info(string.format("[game] the first crate is at height %.2f", y))
        end
    end)
end

-- Drops a crate from the prefab; returns how many there are.
function level.spawn_crate()
    local crate = engine.Prefab.Instantiate("Prefabs/Crate.json")
    crate.transform:SetWorldPosition(#level.crates * 1.5, 4, 0)
    level.crates[#level.crates + 1] = crate
    return #level.crates
end

function level.update()
end

return level
)~"},
    {"assets/Prefabs/Crate.json", R"~({
  "format": 1,
  "name": "Crate",
  "components": [
    {"type": "BoxCollider", "size": [1, 1, 1]},
    {"type": "RigidBody", "mass": 1, "useGravity": true}
  ]
}
)~"},
    {"ui/Main.json", R"~({
  "id": "game0001",
  "name": "Main",
  "items": [
    {"type": "component", "id": "win0", "name": "MainWindow", "size": [720, 1280],
     "children": [
       {"kind": "text", "name": "title", "rect": [60, 80, 600, 80]},
       {"kind": "button", "name": "btnPlay", "rect": [210, 600, 300, 90], "button": {"title": "Play"}}
     ]}
  ]
}
)~"},
    {"tests/game_test.lua", R"~(-- The game's tests: `qorhost test` runs every tests/**/*_test.lua in a fresh game.
local level = require("game.level")
local menu = require("game.menu")

describe("the level", function()
    it("drops a crate with a box collider onto the ground", function()
        level.start()
        assert.are.equal(1, level.spawn_crate())
        local crate = level.crates[1]
        assert.is_true(crate:GetComponent(engine.BoxCollider) ~= nil)
        local _, before = crate.transform:GetWorldPosition()
        wait_frames(30)
        local _, after = crate.transform:GetWorldPosition()
        assert.is_true(after < before)
    end)

    it("refuses a prefab that is not there", function()
        assert.has_error(function() engine.Prefab.Instantiate("Prefabs/Missing.json") end)
    end)
end)

describe("the menu", function()
    it("has a Play button that plays", function()
        local played = 0
        menu.show(function() played = played + 1 end)
        assert.are.equal("Play", menu.play.title)
        menu.play:Click()
        assert.are.equal(1, played)
    end)
end)
)~"},
    {".gitignore", ".qorhost/\n"},
    {"README.md", R"~(# A new game

Made by `qorhost new`. Run it with `qorhost dev` in this folder (or `qorhost dev FOLDER`): the
project is built into `.qorhost/` and the game starts; save any file and it reloads. Run its
tests with `qorhost test`.

    lua/Entry/lua_entry.lua   the entry script: returns the table with update, on_pause, destroy
    lua/game/menu.lua         the main menu from the UI package
    lua/game/level.lua        the level: a ground, crates from a prefab, a timer
    ui/Main.json              the UI package "Main" (a window with a title and a Play button)
    assets/Prefabs/Crate.json a prefab: a box collider and a rigid body
    tests/game_test.lua       the tests (describe/it, assert, wait_frames)

## The project file, app.json

- `version`: the version record the game starts with. Its members, all optional:
  `bigVersion`, `appVersion`, `assetVersion` (integers, default 1; a hot update needs a higher
  `assetVersion` than the package has), `appGit`, `assetGit` (texts, default "dev"), `branch`
  (default "dev") and `buildType` (default "debug"). Instead of the object, a text names a
  version record file ("Version.json"), copied as it is.
- `packs`: every pack of the game, in order. Each pack has
  - `name`: letters, digits, `_`, `-` or `.`; unique.
  - `tag`: 0 a base pack, 1 another pack.
  - `type`: 0 one pack file, 1 separate files, 2 either.
  - `inApp`: true when it ships inside the application package (a pack that does not is
    downloaded by a hot update).
  - `lua` and `asset`: a code pack made of the Lua sources under that folder (`lua/game/menu.lua`
    is the module `game.menu`), delivered as the asset `Lua/lua_base.pack`; type 1 only.
  - or `folder`: the pack's assets are the files under that folder, named by their path below it
    (`assets/Prefabs/Crate.json` is the asset `Prefabs/Crate.json`), and, optionally, `ui`: a
    folder of UI package descriptions (`ui/Main.json`), each built into the asset
    `UI/<package name>.uipkg` of this pack.
- `files` (optional): loose files copied into the package, such as the loading background
  `cs_loading_pack.jpg`.

Files and folders whose name begins with "." are left out of every pack.
)~"},
};

}  // namespace

// Goes through the file table in order and writes each text to its relative path below the folder,
// after making sure nothing is there that could be overwritten. The files refer to one another by
// name: the entry script requires game.menu and game.level, the menu loads UI/Main.uipkg, which is
// built from ui/Main.json, and the level loads Prefabs/Crate.json from assets. A rename in one of
// them has to be carried through the others, the test and the README.
void WriteNewGame(const std::string& folder, std::ostream& out) {
    const fs::path root = folder;
    // The queries below report errors through this code instead of throwing, so the messages stay
    // those written here.
    std::error_code ec;
    // A folder that does not exist needs no step of its own: WriteWhole creates the missing parent
    // folders of each file, and with the first one the root itself.
    if (fs::exists(root, ec)) {
        // A plain file with the wanted name is refused here, before the emptiness test, which for
        // a file would only look at its size.
        if (!fs::is_directory(root, ec))
            throw std::runtime_error(Shown(root) + " exists and is not a folder: choose another name");
        // Hidden entries count as content, so a folder that holds nothing but ".git" is refused
        // too. When the folder cannot be read, is_empty gives false, and that also ends in this
        // refusal rather than in writing.
        if (!fs::is_empty(root, ec))
            throw std::runtime_error("the folder " + Shown(root) +
                                     " exists and is not empty: choose another name, or empty it first");
    }
    // Whatever goes wrong while writing, be it a Failure or a filesystem error, leaves as one
    // runtime_error that names the folder and carries the cause. Files written before the failure
    // stay, so a second attempt finds the folder not empty and is refused until it has been
    // cleared.
    try {
        // The project file comes first in the table and the README last. A new template file needs
        // only a new table entry: its path may lie in folders that no other entry uses, since they
        // are created along the way.
        for (const auto& [rel, text] : kFiles) {
            // The bytes go out exactly as the table has them, with no terminating NUL and no
            // change of line ends: the text for .gitignore gives a file of 10 bytes. WriteWhole
            // puts each file in place by a rename, so a failure leaves no half-written file under
            // its final name.
            WriteWhole(root / rel, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
            // Printed after the write has returned, so the lines on the stream name only files
            // that are in place, even when a later one fails.
            out << "wrote " << Shown(root / rel) << '\n';
        }
    } catch (const std::exception& e) {
        // The caught exception's text is copied into the new message, so the cause is still
        // readable after the original exception is gone.
        throw std::runtime_error("the new game cannot be written to " + Shown(root) + ": " + e.what());
    }
    // Reached only when every file was written. The folder is repeated in both commands, so they
    // can be run from the current folder without changing into the new one first.
    out << "new game in " << Shown(root) << ": run it with  qorhost dev " << Shown(root)
        << "  and test it with  qorhost test " << Shown(root) << '\n';
}

}  // namespace qor::dev
