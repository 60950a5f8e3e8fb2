// uipkg: builds UI package files from a JSON description and dumps them as readable text.
// Each command takes two streams (results on `out`, messages on `err`) and returns the exit
// code; Run parses a whole command line, as the program does.
//
// The JSON description of one package (strings may be null or left out: "no string"):
//   {"id": "main0001",            1..64 letters or digits
//    "name": "Main",              no '/', '\' or NUL; the file written is DIR/<name>.uipkg
//    "items": [ITEM, ...],        in the package's order
//    "sprites": [{"id": "s", "atlas": "at0", "rect": [x, y, w, h]}, ...]}   (optional)
// ITEM, by "type" (every item has "type", "id" (no '/') and "name"):
//   "atlas", "sound", "misc":   "file" (required)
//   "swf", "unknown":           "file" (optional)
//   "image":      "atlas" (the atlas item holding its sprite; optional), "rect"
//   "movieclip":  "interval" (ms, 100), "swing" (false), "repeatDelay" (0),
//                 "frames": [{"rect", "delay", "sprite", "atlas"}]   (a frame's sprite and atlas
//                 go into the sprite table)
//   "font":       "fromSprite" (false), "atlas" (with fromSprite: the atlas holding the font's
//                 sprite), "size", "lineHeight",
//                 "glyphs": [{"char": "A" (one character, or a number), "image", "rect", "advance"}]
//   "component":  "kind" (what it builds, below; "component"), "size": [w, h],
//                 "controllers": [{"name", "pages": [{"id", "name"}]}],
//                 "mode" (button components: 0 common, 1 check, 2 radio),
//                 "extension" (button: its sound URL; combo box: its drop-down component URL),
//                 "children": [CHILD, ...]
// CHILD: "kind", "name", "src" (source item id), "pkg" (source package id), "rect",
//   "gears": [{"type", "controller", "pages": [{"id", "value"}], "default"}]  ("default" given,
//            even as null: the gear has a default),
//   "url" (loader content URL), "font" (text kinds),
//   "list": {"default", "items": [{"url", "title", "selectedTitle", "icon", "selectedIcon"}]},
//   at most one of
//   "button": {"title", "selectedTitle", "icon", "selectedIcon", "colour" (RGBA number),
//              "fontSize", "controller" (-1), "page", "sound"},
//   "label": {"title", "icon"},
//   "comboBox": {"items": [{"text", "value", "icon"}], "title", "icon"}
// Kinds: a number 0..255 or one of image 0, movieclip 1, graph 3, loader 4, group 5, text 6,
// richtext 7, inputtext 8, component 9, list 10, label 11, button 12, combobox 13,
// progressbar 14, slider 15, scrollbar 16, tree 17, window 18 (a component item that builds a
// window: uikit.Package.CreateObject gives a uikit.Window, whose Show puts it on the root).
// "rect" is [x, y, w, h] (0s when left out). A member not listed here is refused, so a typing
// error does not silently leave a field out.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/uikit/PackageBuilder.h"

namespace qor::uipkg {

enum ExitCode : int {
    kOk = 0,
    kFailed = 1,  // a missing or wrong input, a damaged package, an I/O failure
    kUsage = 2,   // the command line itself is wrong
};

// Reads a JSON package description (the format above); std::runtime_error naming what is wrong
// ("items[2].children[0].kind: unknown kind \"buton\""). Every "ui://" URL into the package
// itself must name one of its items, and every "atlas" one of its atlas items; a URL into
// another package is added to *warnings (when given) with its path.
uikit::PackageBuilder BuilderFromJson(const std::string& jsonText, std::vector<std::string>* warnings = nullptr);

// Writes DIR/<name>.uipkg for DESCRIPTION (a JSON file) and prints its path; warnings go to
// `err` ("uipkg: warning: DESCRIPTION: PATH: ...").
int Build(const std::string& description, const std::string& outDir, std::ostream& out, std::ostream& err);
// Prints PACKAGE as text: header, items with their decoded descriptions, sprites. A damaged
// package prints what could be read and the error, and fails.
int Dump(const std::string& package, std::ostream& out, std::ostream& err);
// The decoded text of one package (Dump's output); DescriptionError for damage.
void DumpPackage(const uikit::Package& package, std::ostream& out);

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qor::uipkg
