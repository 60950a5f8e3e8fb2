// The script writer's guide: what the class tables do not tell, written out from the host's
// behaviour (the script host entry, the SDK receiver, the script loader and the code packs, the
// coroutine bridge, the timers, the downloader, the engine's clock). Keep it in step with them.
#include "binding/ApiGuide.h"

#include <string_view>

namespace qor::binding {

namespace {

// ------------------------------------------------------------------------------ entry script

constexpr std::string_view kEntryScript = R"md(## The entry script

The host runs one script, "Lua/Entry/" + the entry's script name ("lua_entry" unless the scene
data names another; `qorhost run --entry NAME`), when the SDK has answered "ok" to the host's
readiness, or at once in the scene that a reload loads. Every class on this page is registered
before it runs. It runs once and returns a table; the host then reads three members of that
table, in this order, with ordinary reads: a member may come through the table's metatable, and
an `__index` that raises fails the start.

| Member | Called | Arguments |
|---|---|---|
| `on_pause` | at every pause and every focus change, also when the value has not changed (leaving the game usually gives a focus loss and a pause: `true` twice), also after a script error | `true` when paused or out of focus, `false` when resumed or back in focus |
| `update` | once per frame, while the state reports no script error | none |
| `destroy` | once, when the host shuts the state down (a quit or a reload), before the state is closed | none |

Each member may be absent (nil); any other value that is no function fails the start. They are
called as plain functions: the table is not passed (`function entry.update()`, not
`function entry:update()`). The members are read once, after the script has run: putting other
functions into the table later changes nothing.

A start fails when the script is missing, does not compile, raises an error, returns no table,
or a member cannot be read or is no function. The error is logged at error level and shown on
the error overlay; no `update` runs (a member read before the failure, such as `on_pause`, is
still called); `qorhost run` ends with exit code 2.

After a script error reported through the error handler (see `error_modify_msg` below) the host
calls `update` no more and shows the error on the overlay instead; `on_pause`, timers, routines
and callbacks go on. `qorhost run` then ends the game at the end of the next frame (`destroy`
runs) with exit code 2, as after a failed start (with `--keep-going` the game runs on, as on a
device, and the run exits 0). To stop the game on an error that a routine caught, raise it
where the handler sees it, such as in the next `update`.

`Reloader.DoReload()` calls `destroy`, closes the state (every global, module, timer and hot
patch is gone), rebuilds the asset catalogue, opens the code packs again and runs the entry
script in a new state. `engine.Engine.RequestQuit()` ends the game at the end of the frame (when
every quit handler agrees): `destroy` runs, the state is closed, and last the SDK is asked to stop
the application. `os.exit(code)` does the same and gives the process its exit code (see "Lua's
standard libraries").

)md";

// ---------------------------------------------------------------------------- global functions

constexpr std::string_view kGlobals = R"md(## Global functions the host calls

`on_sdk_cb(text)` receives every text the platform SDK sends except exactly "ok" (the readiness
answer, which starts the entry script) and "false" (the SDK failed to start: logged as "sdk init
failed!!!!!!!!!!!!!!", and the scripts are not started); the comparison takes the whole text, letter
case included, so "OK" or "ok " reach `on_sdk_cb`. The text arrives as one Lua string of its
UTF-8 bytes (NUL bytes included; `#text` is the byte count). The function is looked up in the
global table at every delivery, with an ordinary read, inside the protected call: a strict
`__index` on `_G` that raises for an undefined global makes that delivery fail, as a missing
function does. It is called without the error handler: a failure logs "call on_sdk_cb failed!!"
directly followed by Lua's message (no stack dump), `error_modify_msg` is not called, and the
game goes on (`update` keeps running). A text that arrives before the state exists is dropped
with a warning.

`error_modify_msg(msg)` is the first step of the error handler, which reports every script error
that no `pcall` catches in: the entry script and the modules it requires at the start, `update`,
`on_pause`, `destroy`, timer functions, and Lua functions given to native operations as
callbacks. Its result, as text, replaces the message (`nil` gives "nil"). When it is missing or
fails, "call error_modify_msg failed!!" followed by the reason is logged (for a missing one:
"attempt to call a nil value") and the original message is used in its place. The handler then
logs the message and a stack dump at error level, keeps
"message\ndump" for the error overlay, and marks the state as failed, which stops `update`.
Errors in `on_sdk_cb` and in routines are not reported this way (see each).

)md";

// ----------------------------------------------------------------------- names and code packs

constexpr std::string_view kScriptNames = R"md(## Script names and code packs

`require(name)` and the entry script take their code from the code packs only: `package.preload`
is searched first, then the host's loader; there is no search of files. The loader turns a name
into a pack entry name: every "." becomes "/", ".bytes" is appended, every "Lua/" (in that letter
case) is removed, and the result is lower-cased. So "game.ui.main" is the entry
"game/ui/main.bytes" and "Lua/Entry/lua_entry" is "entry/lua_entry.bytes"; a module's file name
cannot hold a dot of its own. `require("Lua.game.x")` reads the same entry as
`require("game.x")`, but `require` remembers modules by the name given, so the chunk runs once
for each spelling. Entry names match regardless of letter case.

A chunk is named after the name given: error messages read "game.ui.main:12: ...". A module
receives its name twice as `...` (the name asked for, and the loader's name for it). A missing
module raises "module 'x' not found:" followed by the lines "no field package.preload['x']" and
"no script 'x' from the loader".

The scripts come from two packs found through the asset catalogue: the base code pack
"Lua/lua_base.pack" (without it in the catalogue no state is created) and, after a hot update,
the patch code pack "Lua/lua_patch.pack". The patch is read before the base: an entry that the
patch holds is served from the patch, every other entry from the base. The patch is used only
when its file matches the MD5 digest that its catalogue entry records (a damaged file is logged
and the base serves alone), and only together with the base it was built against: its extra data
holds the MD5 digest of the whole base pack file, 32 hexadecimal digits in either letter case
(`qorpack create OUT.pack FOLDER --base-of BASE.pack` writes it). A patch without that digest or
built against another base is set aside whole (logged at error level): the patch folder is
deleted with every patched asset, the catalogue serves the shipped files again from this start
on, and the scripts come from the base alone, so the shipped update scripts can fetch a patch
that matches; the updater records that asset version as not for this build and does not fetch
it again unless the server offers another. A patch file that cannot be opened leaves the base alone. The
packs are opened when the state is created and again after every reload, so a downloaded patch
takes effect at the next reload.

)md";

// ------------------------------------------------------------------- Lua's standard libraries

constexpr std::string_view kStandardLibraries = R"md(## Lua's standard libraries

The state runs Lua 5.3 (`_VERSION` is "Lua 5.3") with all of its standard libraries: the base
functions, `coroutine`, `table`, `io`, `os`, `string`, `utf8`, `math`, `debug`, `package`, and
`bit32`, which this Lua build keeps from 5.2. The host opens no other native Lua library. They
behave as in plain Lua, except for these:

| Name | In the host |
|---|---|
| `os.exit([code [, close]])` | a clean quit through the engine instead of ending the process on the spot: it asks the engine to quit at the end of the frame and returns, so the rest of the calling code runs. Then `destroy` is called, the state is closed and last the SDK is asked to stop the application; the log file gets every line, those of `destroy` included. `code` is read as plain Lua reads it (`true` or none: 0, `false`: 1, a number: itself); `qorhost run` ends with it, printing "qorhost: the scripts quit with exit code N (os.exit)" when it is not 0. `close` changes nothing: the quit always closes the state. Outside a running engine it raises an error. A later `engine.Engine.RequestQuit()` keeps the code. |
| `print(...)`, `io.write(...)` | write to the process's standard output only, never to the engine's log: neither the log on the terminal (stderr of `qorhost run`) nor the log files see them, and on a device they go nowhere. Log with `engine.Log.Info(text)`, `engine.Log.Warning(text)` or `engine.Log.Error(text)`. |
| `require(name)` | searches `package.preload`, then the host's loader, which reads the code packs (see above); there are no other searchers. `package.path` and `package.cpath` keep Lua's defaults, but nothing reads them: no file and no C library is loaded through `require`. A missing module raises "module 'x' not found:" with the lines "no field package.preload['x']" and "no script 'x' from the loader"; one that does not compile raises "error loading module 'x' from the loader:" followed by Lua's message ("x:1: unexpected symbol near '='"). |
| `...` | in the entry script: nothing (`select('#', ...)` is 0); in a module: its name twice, as above. |
| `arg` | absent (nil): the scripts get no command line. |
| `dofile`, `loadfile`, `io.open`, `io.lines`, `os.remove`, `os.rename` | plain Lua's: they work on the device's file system, with paths relative to the process's working folder, never on the code packs. For the game's own files use `AssetFileManager` and `IOEx` with its folders (`AssetFileManager.PATCH_DIR`). |

)md";

// ---------------------------------------------------------------------------- routines, timers

constexpr std::string_view kRoutines = R"md(## Routines and timers

`component:StartRoutine(fn)` runs `fn` as a Lua coroutine driven by the engine and returns an
`engine.RoutineHandle`. `fn` gets no arguments; its first step runs at once, inside
`StartRoutine`, up to its first `coroutine.yield`. What it yields decides when it goes on:

| Yielded | Resumes |
|---|---|
| `engine.NextFrame()`, or nothing | in the next frame |
| `engine.WaitGameTime(s)` | in the first frame whose game time has advanced by `s` seconds (never while `engine.Time.timeScale` is 0) |
| `engine.WaitRealTime(s)` | the same in real (unscaled) time |
| `engine.FrameEnd()` | at the end of this frame, after the late calls |
| an `engine.RoutineHandle` | when that routine has ended |
| an `engine.Routine` (a native body, such as `DontDestroyOnLoadManager.DestroyAll()`) | when that body has run to its end: each of its steps is a wait of this routine; a body that has already run: at once |
| anything else: nil, a boolean, a number, a string, a table, several values | in the next frame |

`coroutine.yield` returns nothing. The routine ends when `fn` returns (its results are dropped),
at `StopRoutine(handle)` or `StopAllRoutines()`, when its component is destroyed, and when its
object stops being active; disabling the component does not stop it. An error in `fn` ends the
routine and is logged at error level as "wrong result ?= 2 err: " followed by the message and,
in the same entry, the routine's stack traceback (where the error was raised); the error handler
is not involved (`error_modify_msg` is not called and `update` goes on). Catch errors inside `fn` with `pcall` when they matter. Because the first step runs
inside `StartRoutine`, a function that starts a routine from its own first step nests: about
200 levels deep the `StartRoutine` call one level too deep raises Lua's "C stack overflow"
error, which `pcall` catches. When the coroutine itself cannot be made (out of memory, or a
`__gc` metamethod failing in the collection step that making it runs), `StartRoutine` raises
that error as well and starts nothing.

`CoCoroutineNative:ExecuteWhen(instruction, func, param)` waits for one instruction by the same
rules and then calls `func(param)` through the error handler. The host's own scenes hold no
`CoCoroutineNative`; only objects whose scene data adds one have it.

`LuaTimer.Add(delay, cycle, fn)` returns a timer id and calls `fn(id)` once game time has
advanced by `delay` seconds, and then every `cycle` seconds when `cycle` is above 0 (nil or 0:
once). A frame calls each timer at most once: when game time jumps past several cycles, the
missed ones are skipped and the next call is due at the first cycle after that frame. `delay`
must be a finite number (a negative one counts as 0); `cycle` must be nil, 0 or a finite number
above 0; anything else (NaN, `math.huge`, a negative cycle) raises "bad argument #n to
'LuaTimer.Add' (...)". Timers run from the proxy object's
component (see below), each call through the error handler; a failing cycling timer stays
scheduled. `LuaTimer.Delete(id)` cancels one (also from inside its own call) and returns true
when it was pending. A reload drops every timer.

)md";

// ------------------------------------------------------------------------- the host's objects

constexpr std::string_view kHostObjects = R"md(## The host's objects

Scene objects that the host makes, by name. `engine.SceneObject.Find(name)` finds the first
active object of that name (scene roots, then persistent ones, depth first).

| Object | When | What it holds |
|---|---|---|
| "WinCSLoading" | scene 0; persistent (priority 0) until a reload | the loading window: a UI panel (component 0) and the window (component 1) |
| "LuaEntry" | scene 1; persistent (priority 1) from the start of the scripts | the script host entry (component 0), which owns the state and drives the entry table |
| "SDKCbRecvier" | scene 1; persistent (priority 2) | the SDK callback receiver: it starts the entry on "ok" and passes other texts to `on_sdk_cb` |
| "CanvasErrorReport" | scene 1 | the error overlay: its child "ErrorOutRoot" (hidden from the start of the scripts until an error is shown) holds "TextOutError" |
| "EventSystem" | scene 1 | the UI event system (`engine.EventSystem`, component 0; `engine.EventSystem.current`) and its input module (`QorStandaloneInputModule`, component 1): call `onLuaInputEvent(h, v, submit, cancel)` with the stick and the buttons; moves go to the selected object (dead zone 0.6, a repeat after 0.5 s, then 10 a second), each press once, in the next frame |
| "ScriptedInput" | persistent, with `qorhost run --input FILE` | gives `engine.Input` the file's mouse, touch and key events at their frames |
| "LuaRuntimeProxy" | persistent while a Lua state exists | the component that runs the `LuaTimer` timers; a reload waits until the object is gone. Leave it alone: destroying it stops the timers |
| "JavaMessageRouter" | persistent, from scene 1 on | delivers the Java side's texts in the frame after they were sent |
| "Reloader" | during a reload, in the current scene | the driver of the reload; it destroys itself |
| "UiTweenDriver" | persistent (priority 2), from the first UI value tween | steps the UI toolkit's tweens |

The host's components have no class tables of their own: they reach Lua as `engine.Component`,
so `GetComponent("LuaEntry")` finds nothing while `GetComponent(engine.Component)` and
`GetComponentAt(index)` find them. A script reaches the entry's component, the one to run its
routines on, as `engine.SceneObject.Find("LuaEntry"):GetComponentAt(0)`; routines started there
end when the entry goes (at the quit or in a reload, whose new entry is another object).

`obj:AddComponent(cls)` adds a component of a registered component class (its class table or
its name, e.g. `CoCoroutineNative`) and returns it; it gets the lifecycle of one added natively:
OnCreated at once, OnStarted in the next frame, destruction by `component:Destroy()` at the end
of the frame. A class that is no component class, or one that needs constructor arguments
(`engine.Component` itself), is refused with an error and nothing is added.
`obj:GetComponentInChildren(cls, includeInactive)` and `obj:GetComponentsInChildren(cls,
includeInactive)` search the object's components first, then each child's subtree depth first in
child order; an object that is not active in the hierarchy (the object itself too) is skipped
with everything below it unless `includeInactive` is true. Subclasses of `cls` match.

)md";

// ------------------------------------------------------------------------------- downloads

// ------------------------------------------------------------------------- assets and JSON

constexpr std::string_view kData = R"md(## Game data: assets and JSON

**An asset in one line.** `AssetFileManager.ReadText("Data/levels.json")` gives an asset's text
(UTF-8, a leading byte-order mark dropped) and `AssetFileManager.ReadBytes("Art/logo.png")` its
bytes, from wherever the catalogue says it is (a pack, the application package, a download, the
patch folder). Names are exact, letter case and folders included. A name the catalogue does not
hold, bytes that cannot be read, or text that is not UTF-8 is an error naming the asset.

**JSON.** `json.decode(text)` gives tables for objects and arrays, integers for whole numbers
written without a point or exponent and floats for the others, and `json.null` for null (so
`#list` and the object's names stay as written). `json.encode(value[, {indent = 2}])` writes a
table with keys 1..n as an array and one with string keys as an object (members sorted by
name); an empty table is `{}`, one whose metatable is `json.array` (as `json.decode("[]")`
gives) is `[]`. A decoding error names the line and column; an encoding error names the value's
place (`$.levels[2].name`): a cycle, a sparse array (fill the gaps with `json.null`), mixed
keys, a function, NaN or a string that is not UTF-8.

```lua
local levels = json.decode(AssetFileManager.ReadText("Data/levels.json"))
IOEx.WriteAllText(AssetFileManager.LOCAL_DIR .. "save.json", json.encode(save, {indent = 2}))
```

)md";

// The error texts in the table are quoted word for word so that scripts can match on them, and a
// changed wording or limit in the downloader has to be changed here too. 2147483647 is 2^31 - 1
// and the default `maxBytes` of 1073741824 is 2^30. The stall limit joins up at a cap of 200: a
// cap of 150 gives 75 bytes a second, a cap of 1 gives 1, and from 200 up it stays 100.
// Out-of-range `limit_speed` and `range` values are described in kClamps, so a change to `Start`
// touches both sections. Each table row must stay on one source line, since Markdown ends a row at
// the line break.
constexpr std::string_view kDownloads = R"md(## Downloads with QorDownloadHttp

One object runs one transfer at a time on a worker thread. `Start(url, limit_speed, auth, range)`
first ends the object's earlier transfer, then fetches `url` from byte `range` to the end.
Take `data` once a frame and append it where it belongs: it is nil when nothing has arrived and
also when the worker is handing over a piece at that moment (the frame never waits). `isDone`
turns true once the whole announced length has arrived, which can be before the last bytes have
been taken: take `data` once more after it (`HasFill()` tells whether bytes are waiting).

`error` is empty until a transfer fails, and then holds one of these texts (`isError` is true and
`isDone` false; bytes received before the failure can still be taken):

| Text | When |
|---|---|
| the body of the error response, or "HTTP status N" when it has none | the final response's status is 400 or more |
| the first 65536 bytes of the error response's body, then a line break and "[QorDownloadHttp: the error body was truncated after 65536 bytes]" | the status is 400 or more and its body is longer than that: the transfer ends there |
| "QorDownloadHttp: the response has no Content-Length" | the response does not announce its length (chunked) |
| "QorDownloadHttp: the resource is longer than 2147483647 bytes, which is not supported" | the announced length (of the part asked for) is above that |
| "QorDownloadHttp: the response announces L bytes, more than the maximum of M (maxBytes) from URL" | the announced length (of the part asked for) is above `maxBytes`; no byte is taken |
| "QorDownloadHttp: the body passed the maximum of M bytes (maxBytes) from URL" (without " (maxBytes)" when the maximum is 2147483647 because `maxBytes` is 0 or less or above it) | the body grew past the maximum without announcing it; the bytes past it are not taken |
| "QorDownloadHttp: asked for bytes from R on, URL answered 200 with the whole resource (no range support)" | `range` is above 0 and the server ignored it; no byte is taken |
| "QorDownloadHttp: the transfer was cut short: N of L bytes received from URL" (then ": " and libcurl's detail, when it gives one) | the body ended before its announced length |
| "QorDownloadHttp: " + libcurl's description + " (CURLcode C) fetching URL" (then ": " and its detail, when it gives one) | any other transfer failure: no connection within 30 s ("Timeout was reached (CURLcode 28)"), fewer than 100 bytes a second for 60 s (with a rate cap below 200: half the cap, at least 1), a refused connection, a TLS failure, more than 10 redirects |
| "QorDownloadHttp: libcurl could not create a transfer" | libcurl could not start |

`maxBytes` (read-write, 1073741824 by default) is the most body bytes one transfer may bring:
the part asked for (a resumed transfer counts the bytes from its offset on). 0 or less leaves only the
supported maximum of 2147483647. A change applies to transfers started afterwards.

A later `Start` does not clear `error`: an object that has failed once keeps reporting the last
failure, so make a new object for a retry that must be told apart. The host never puts the
AUTHORIZATION value into an error text.

`Stop()` ends the transfer and waits for the worker, which is woken from its wait for data; it
records no error, a transfer it cut off never becomes done, and bytes already received stay
available to `data`. It does nothing on an object without a transfer. An object that the
collector frees, or that goes with its state (a reload, the quit), stops its transfer the same
way.

)md";

// --------------------------------------------------------------------------------- updates

constexpr std::string_view kUpdates = R"md(## Hot updates with PatchUpdater

`PatchUpdater(server)` updates the data folder's patch as a whole version from `server` (the
address the patch set's files lie under). Inside a routine:

```lua
local up = PatchUpdater(server)
up:Start()                                    -- plans and downloads on a worker thread
while up.isBusy do
    coroutine.yield(engine.NextFrame())
    if up.bytesTotal > 0 then WinCSLoading.ShowUpdateProgress(up.bytesDone / up.bytesTotal) end
end
WinCSLoading.ShowUpdateProgress(-1)           -- hides the bar
if up.state == "ready" and up:Switch() then Reloader.DoReload() end
```

| `state` | Meaning |
|---|---|
| "planning" | fetching and checking the manifest (and its signature when the build has a key) |
| "downloading" | `filesTotal`, `bytesTotal`, `fromVersion` and `toVersion` are known; files are staged |
| "ready" | every file is staged and verified: `Switch()` puts the new version in place |
| "up to date" | the server offers nothing newer (or only a version rolled back on this device, a revoked one, or one whose rollout does not reach this device yet) |
| "failed" | `error` says why (an expired manifest among others); the game plays on with the version it has, and what was staged waits for the next try |
| "switched" | the new version is in place: reload now |
| "cancelled" | `Cancel()` stopped it |

Once the entry has started, call `PatchUpdater.MarkBootGood()`: a freshly switched version stays
on probation until then, and two starts of it that end before that call restore the version
before it at the next start. When no start reported a script error (the game was closed while
loading, say) the version is offered once more; when its entry failed, it is not fetched again.
The update never replaces the live patch folder file by file, so a game killed at any moment
starts with one whole version.

)md";

// ------------------------------------------------------------------------------- combat

constexpr std::string_view kCombat = R"md(## Physics, combat and prefabs

**Frame order.** A frame runs, in this order: the components' `OnFrame` (the entry's `update`
among them), routines whose wait is over, the physics step (pending `MovePosition`s, then bodies
moved by their velocity and gravity, then trigger entries and exits), `OnLateFrame`, the render
step (cameras), routines waiting for the frame's end. So a weapon enabled in frame N touches in
N's physics step, and its hit is polled with `GetLastHitted` in frame N+1.

**Layers.** 32 layers; "Default" 0, "AtkBox" 8, "HitBox" 9, "2DDungeonGrid" 10.
`obj.layer = "HitBox"` or `obj.layer = 9`; an unknown name or a number outside 0..31 is an error
and the layer stays. `engine.Physics.SetLayerCollision(a, b, on)` edits the (symmetric) matrix;
every pair interacts at start. Only pairs with a trigger are reported; solid volumes do not push
each other. A volume with a zero, negative, NaN or huge size takes part in nothing.

**A fighter.** `AttackBox:Init(force, id)` / `HitBox:Init(force, id)` put the object on its layer
with a box collider (size it with `obj:GetComponent(engine.BoxCollider):SetSize(x, y, z)`) and a
frozen kinematic body, and leave it switched off: `SetEnable(true)` for the attack's active
frames. Fill the rule table before fighting: `AttackBox.AddMaskRule(1 | 2, true)` lets forces 1
and 2 hurt each other; a key given twice clears the whole table first, and every reload empties
it (set it again after a reload). `box:GetLastHitted()` gives `false` or the array of target ids
hit since the last call, each target once per enabled period. An attack trigger that touches a
collider without a `HitBox` logs an error line: keep "AtkBox" away from other layers with
`SetLayerCollision` when the roles have bodies of their own.

**Moving.** `GoUtil.CapsuleControllerMoveLocal(body, 0, 0, d)` moves a body d along its facing at
the next physics step; `GoUtil.AimAt(self, target)` turns about the vertical only;
`GoUtil.RayCastGridCapsule(go, capsule)` gives the ground height under a capsule on
"2DDungeonGrid" (or `-math.huge`). Euler angles are degrees, yaw · pitch · roll, yaw +90 turning
forward (+Z) to right (+X).

**Prefabs.** `engine.Prefab.Instantiate("Role/Fighter.json"[, parent])` builds a JSON object tree
read through the asset catalogue (format in docs/prefab-format.md: `"format": 1`,
`"name"`, `"layer"`, `"position"`, `"euler"`/`"rotation"`, `"scale"`, `"active"`, `"components"`
with `"type"` and settings, `"children"`). Components get their creation call once the whole
tree exists, so an `Effect` sees its particle systems. A missing or damaged description is an
error naming the asset and the member ("prefab \"Role/Fighter.json\": children[0].components[1]
.size: ..."), and nothing of it stays in the scene.

**Effects.** An `Effect` gathers its object's animators and particle systems once, when it is
made; `getLength()` is +inf when it loops and -inf with nothing to time; poll `IsStop()` and
destroy the object when it is true. `StopByNature()` lets looping particles die out (at most 5 s).

)md";

// ------------------------------------------------------------------------------------- UI

constexpr std::string_view kUi = R"md(## Screens from UI packages

**Packages.** A UI package (`*.uipkg`, made with the `uipkg` tool from a JSON description, see
docs/ui-description-format.md) is an
asset like any other: `uikit.Package.Load("UI/Main.uipkg")` reads it through the catalogue and
gives its name; loading it again (after a hot update) replaces it. Items are named by "ui://"
urls, by names ("ui://Main/MainWindow") or ids ("ui://main0001win0").
`UIResCollector.CollectByURL(url)` lists the resource files an item needs before it is built.

**A screen as a Lua class.** Register the class before building the item:

```lua
inherit_override_fun_map, inherit_map = inherit_override_fun_map or {}, inherit_map or {}
uikit.Package.SetItemClass("ui://Main/MainWindow", function(url)
    local native = uikit.Window()
    local self = setmetatable({native = native}, MainWindow)
    inherit_map[native] = self                       -- the object the overrides get
    inherit_override_fun_map[native] = {ctor = MainWindow.ctor, DoShowAnimation = ...}
    return native
end)
local window = uikit.Package.CreateObject("ui://Main/MainWindow")  -- then "ctor" runs
window:Show()
```

Without a class, a component item whose description gives `"kind": "window"` builds a
`uikit.Window` (with `Show` and `Hide`); any other builds a plain `uikit.Component`, which has no
`Show`.

The toolkit fills the returned component from the package, then calls "ctor" (the children
exist by then). A window's `Show` asks "OnGetGlobalIndex" for its place on the root (a number:
that child index; nothing: on top), then "DoShowAnimation": return true to run the animation
yourself and call `window:OnShown()` at its end. "DoHideAnimation" works the same way for `Hide`.
A reload forgets the item classes and the loader functions: register them again.

**Loaders.** With `GLoaderEx.LoadContentFunc = function(loader, url) ... end` the scripts load
what a loader's url names: `loader:OnLoadFromPackageFinish(url)` for a "ui://" image, or
`loader:OnLoadExternalTextureFinish(tex)` with an `engine.Texture` decoded from the game's bytes.

**Menus.** Buttons get `button.onClick = function(b) ... end`. Select `uikit.Root.stageObject`
in the event system (`engine.EventSystem.current.currentSelectedGameObject = ...`) and feed the
scene's `QorStandaloneInputModule` with `onLuaInputEvent(x, y, submit, cancel)`: a move goes to
the nearest visible button of the top window in that direction (`uikit.Root.focus`), a submit
clicks the focused one. Moves come at most `inputActionsPerSecond` times a second; a held stick
repeats after `repeatDelay`.

)md";

// --------------------------------------------------------------------------------- clamps

constexpr std::string_view kClamps = R"md(## Values the host clamps

| Value | Given | Taken as |
|---|---|---|
| `engine.Time.targetFrameRate` | 0 or less | 0: frames are not paced (a fixed-step clock, `qorhost run --fixed-dt`, is never paced); a number without an integer value raises "number has no integer representation" |
| `engine.Time.timeScale` | below 0, or NaN | 0: game time stands still (game-time waits and timers wait) |
| `engine.Time.timeScale` | above 100, `math.huge` included | 100 |
| `LuaTimer.Add` delay | below 0 | 0: at the next timer step (NaN or infinite: an error) |
| `QorDownloadHttp:Start` limit_speed | 0 or less | no cap; a cap holds the average rate over the whole transfer |
| `QorDownloadHttp:Start` range | below 0 | the request asks for bytes 0 to -range ("bytes=0-5" for -5) |
| `engine.ParticleSystem` maxParticles | above 100,000 | 100,000 live particles at most |
| `engine.ParticleSystem` emissionRateOverTime | above 1e6 | 1e6 particles per second |
| `engine.ParticleSystem` startLifetime | above 1e4 | 1e4 seconds |

)md";

}  // namespace

// Builds the page anew at each call by appending the section constants to one string, which the
// caller then owns. The constants are compile-time views of string literals, so no state is shared
// and nothing has to be set up first; repeated calls give the same text. Nothing is escaped or
// checked on the way: what stands between R"md( and )md" reaches the page byte for byte, so a
// section must not contain the sequence )md" itself, while quotes, backslashes and single brackets
// need no escaping.
std::string ApiGuideMarkdown() {
    // Starts empty, and each raw string opens with "## " directly after its bracket, so the page
    // begins with a heading and not with a blank line.
    std::string out;
    // This list alone decides what is on the page and in which order; a new section constant stays
    // out until it is named here. The order differs from that of the definitions: kCombat and kUi
    // are defined after kDownloads and kUpdates but come before them on the page. The texts lean
    // on it: kEntryScript points to `error_modify_msg` "below" in kGlobals, kStandardLibraries to
    // the code packs "above" in kScriptNames, and kRoutines to the proxy object "below" in
    // kHostObjects. No separator is added, so a section without its closing line break would pull
    // the next "## " onto its last line and lose that heading.
    for (std::string_view section : {kEntryScript, kGlobals, kScriptNames, kStandardLibraries, kRoutines,
                                     kHostObjects, kData, kCombat, kUi, kDownloads, kUpdates, kClamps})
        out += section;
    // The text ends with the blank line that closes kClamps, so another "## " section can be
    // appended to the result directly.
    return out;
}

}  // namespace qor::binding
