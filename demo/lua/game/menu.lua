-- The main menu: a window built from the "Main" UI package (UI/Main.uipkg in the "ui" pack) as
-- a Lua class over the toolkit's window, its loaders filled by the scripts through GLoaderEx,
-- and a walk through its buttons with the scene's input module (onLuaInputEvent) until "Fight"
-- is submitted. The demo has no player, so a fixed route stands in for the stick: one move per
-- step, the stick back at rest in between, then a submit. Everything runs on frames, so the log
-- is the same every run.
local log = require("game.log")
local assets = require("game.assets")

local menu = {}

local WINDOW_URL = "ui://Main/MainWindow"
local SHOW_FRAMES = 6  -- the show animation slides the window in over this many frames
local SLIDE = 240      -- from this far below its place, in design pixels
-- The route: "down" or "up" moves the stick for a frame, "submit" presses the button.
local ROUTE = { "down", "down", "down", "up", "up", "submit" }

-- The tables through which the toolkit finds a component's Lua class (its overrides and its
-- Lua object); the scripts own them.
inherit_override_fun_map = inherit_override_fun_map or {}
inherit_map = inherit_map or {}

-- ---------------------------------------------------------------------------------------------
-- The main window's Lua class

local MainWindow = {}
MainWindow.__index = MainWindow

-- Made by the toolkit through uikit.Package.SetItemClass, before the package fills it: keying
-- the two tables here is what lets "ctor" find this class.
function MainWindow.new(host, url)
    local native = uikit.Window()
    local self = setmetatable({ native = native, host = host, url = url }, MainWindow)
    inherit_map[native] = self
    inherit_override_fun_map[native] = {
        ctor = MainWindow.ctor,
        DoShowAnimation = MainWindow.DoShowAnimation,
        OnGetGlobalIndex = MainWindow.OnGetGlobalIndex,
    }
    return native
end

-- The package has built the children.
function MainWindow:ctor()
    local w = self.native
    w:GetChild("title").text = "qorhost demo"
    w:GetChild("hint").text = "move to pick, submit to start"
    w:GetChild("art").url = "UI/art.png"  -- an image of the game's own, not of the package
    self.buttons = {}
    for _, name in ipairs({ "btnFight", "btnOptions", "btnQuit" }) do
        local b = w:GetChild(name)
        b.onClick = function(button) self.picked = button.title end
        self.buttons[#self.buttons + 1] = b.title
    end
    log.info("menu: ctor of %s: %d children, buttons %s", self.url, w.numChildren, table.concat(self.buttons, ", "))
end

-- Below every other window (whichever window asks).
function MainWindow.OnGetGlobalIndex()
    log.info("menu: the main window goes to index 0")
    return 0
end

-- Slides the window up into its place, then ends the animation itself.
function MainWindow:DoShowAnimation()
    local w = self.native
    local y = w.y
    self.host:StartRoutine(function()
        for frame = 1, SHOW_FRAMES do
            w.y = y + SLIDE * (SHOW_FRAMES - frame) // SHOW_FRAMES
            coroutine.yield(engine.NextFrame())
        end
        w:OnShown()
        log.info("menu: shown after a %d-frame slide", SHOW_FRAMES)
    end)
    return true  -- the animation is in hand
end

function MainWindow:Dispose()
    inherit_map[self.native], inherit_override_fun_map[self.native] = nil, nil
    self.native:Dispose()
end

-- ---------------------------------------------------------------------------------------------
-- Loaders: a "ui://" url shows a package image, anything else is an image asset of the game.

local function load_content(loader, url)
    if url:sub(1, 5) == "ui://" then
        loader:OnLoadFromPackageFinish(url)
        log.info("menu: loader %s shows %s from %s", loader.name, url, loader.textureName)
        return
    end
    local bytes, why = assets.read(url)
    local texture = engine.Texture(1, 1)
    if not bytes or not texture:DecodeImage(bytes) then
        log.error("menu: loader %s has no image %s: %s", loader.name, url, tostring(why))
        loader:OnLoadExternalTextureFinish(nil)
        return
    end
    loader:OnLoadExternalTextureFinish(texture)
    log.info("menu: loader %s shows %s (%dx%d)", loader.name, url, texture.width, texture.height)
end

-- ---------------------------------------------------------------------------------------------

local function focus_name()
    local f = uikit.Root.focus
    return f and f.title or "none"
end

-- Takes back what the menu has set up (as `setup` records it), on every way out.
local function tear_down(setup)
    if setup.module then setup.module.forceModuleActive = false end
    GLoaderEx.LoadContentFunc = nil
    if setup.item_class then uikit.Package.SetItemClass(WINDOW_URL, nil) end
end

-- Builds the menu's window, shows it and walks the route, recording in `setup` what it set up.
local function show_and_pick(host, setup)
    local name = uikit.Package.Load("UI/Main.uipkg")
    log.info("menu: package %s loaded (%s)", name, table.concat(uikit.Package.loaded, ", "))
    GLoaderEx.LoadContentFunc = load_content
    uikit.Package.SetItemClass(WINDOW_URL, function(url) return MainWindow.new(host, url) end)
    setup.item_class = true

    -- What the window needs, before it is built and shown.
    local files = UIResCollector.CollectByURL(WINDOW_URL)
    for _, file in ipairs(files) do
        local entry = AssetFileManager.GetAssetFile("UI/" .. file)
        log.info("menu: %s needs %s (%s)", WINDOW_URL, file, entry and ("pack " .. entry.packName) or "missing")
    end

    local native = uikit.Package.CreateObject(WINDOW_URL)
    if not native then error("the package has no item " .. WINDOW_URL, 0) end
    local window = inherit_map[native]
    native:Show()

    local module = engine.SceneObject.Find("EventSystem"):GetComponent(QorStandaloneInputModule)
    setup.module = module
    local events = engine.EventSystem.current
    module.forceModuleActive = true
    events.firstSelectedGameObject = uikit.Root.stageObject
    events.currentSelectedGameObject = uikit.Root.stageObject
    while not native.shown do coroutine.yield(engine.NextFrame()) end

    for _, step in ipairs(ROUTE) do
        if step == "submit" then
            module:onLuaInputEvent(0, 0, true, false)
        else
            module:onLuaInputEvent(0, step == "up" and 1 or -1, false, false)
        end
        coroutine.yield(engine.NextFrame())
        module:onLuaInputEvent(0, 0, false, false)  -- the stick back at rest
        -- The module sends at most inputActionsPerSecond moves a second.
        coroutine.yield(engine.WaitGameTime(1 / module.inputActionsPerSecond))
        log.info("menu: %s, focus on %s (frame %d)", step, focus_name(), engine.Time.frameCount)
    end
    local picked = window.picked
    log.info("menu: picked %s", tostring(picked))

    native:Hide()
    window:Dispose()
    return picked
end

-- Shows the menu and walks the route; inside a routine of `host`. Returns the picked title.
-- A menu that cannot be built or shown (a UI package missing from the application, say)
-- raises "menu: the main menu cannot be shown: " and the reason, after undoing its setup.
function menu.run(host)
    local setup = {}
    local ok, picked = pcall(show_and_pick, host, setup)
    tear_down(setup)
    if not ok then
        error("menu: the main menu cannot be shown: " .. tostring(picked) ..
              " (the application package must hold the UI package UI/Main.uipkg in its \"ui\" pack)", 0)
    end
    return picked
end

return menu
