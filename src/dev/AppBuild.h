// The application package build: from a package source folder (its app.json, the format below)
// to an application package folder, and the folder of packs downloaded later. `qorpack app`
// runs it once; the project build runs it with reuse, so only packs whose inputs changed are
// built again.
//
// Source: SRC_DIR/app.json, one object:
//   version   text     path of the version record relative to SRC_DIR ("Version.json"); copied
//                      unchanged to APP_DIR/Version.json. Its integer members bigVersion,
//                      assetVersion and appVersion go into the manifest.
//             object   instead: the version record's members themselves, each optional:
//                      bigVersion, assetVersion, appVersion (integers, default 1), assetGit,
//                      appGit (texts, default "dev"), branch (default "dev"), buildType
//                      (default "debug"); written as APP_DIR/Version.json
//             absent   the version record of those defaults
//   packs     array    every pack of the game, in manifest order, each an object:
//     name    text     the pack's name: letters, digits, "_", "-", "." (not "." or ".."); unique
//     tag     integer  0 Base, 1 Other
//     type    integer  0 Pack (delivered as one pack file), 1 Single (as separate files),
//                      2 PackAndSingle (either way)
//     inApp   boolean  shipped inside the application package
//     folder  text     the pack's assets are the files under SRC_DIR/<folder>, named by their
//                      path relative to it with "/", letter case kept ("UI/Main.json")
//     ui      text     with folder, optional: every *.json under SRC_DIR/<ui> is a UI package
//                      description (the uipkg format); each is built into a UI package that
//                      joins the pack's assets as "UI/<package name>.uipkg"
//     lua     text     instead of folder: the Lua sources under SRC_DIR/<lua> (*.lua, recursively)
//                      become one code pack whose entries are <path without ".lua">.bytes in lower
//                      case (Entry/lua_entry.lua -> entry/lua_entry.bytes); that code pack is the
//                      pack's only asset. Only with type 1: the script loader opens a code pack
//                      as a file of its own.
//     asset   text     with lua: the code pack's asset name ("Lua/lua_base.pack")
//   files     array    optional: loose files of the package (texts, paths relative to SRC_DIR),
//                      copied unchanged to APP_DIR under their file name, e.g. the loading
//                      background "cs_loading_pack.jpg"; not catalogue assets
// Any other member is an error (usually a misspelling). Files and folders whose name begins with
// "." are left out. Asset names are ASCII, and two assets of one pack may not differ only in
// letter case: the pack reader lower-cases every lookup.
//
// Added folders (PACK=DIR, DIR not relative to SRC_DIR): the files under DIR join the assets of
// folder pack PACK, named by their path relative to DIR as if they were under the pack's folder;
// the manifest, pack files and digests are then the same as if they were. This is how a file
// made at build time (outside the source folder) ships in a pack. PACK must be a folder pack of
// app.json and DIR a folder apart from the output folders; an asset name that the folder or
// another added folder already gives, or that is a file in one place and a folder in another,
// is an error.
//
// The update key (a KEY.pub file of 64 hexadecimal digits, as `qorpack keygen` writes it) is
// checked before anything is written and copied to APP_DIR/UpdateKey.pub, where the updater
// looks for a key when the game was built without one (PatchUpdater::kPackagedKeyFile).
//
// Output:
//   APP_DIR/Version.json           the version record
//   APP_DIR/UpdateKey.pub          with an update key: the public key and a newline
//   APP_DIR/AssetPackInfo.json     the manifest: bigVersion, assetVersion, appVersion, inAppPacks
//                                  (names of the inApp packs, in order), packs: [{name, md5, size,
//                                  tag, type, details: [{name, md5, size}]}]. A pack with a pack
//                                  file (type 0 or 2) has that file's MD5 and size; a Single pack
//                                  has md5 "" and the sum of its assets' sizes. Digests are 32
//                                  upper-case hexadecimal digits; sizes are bytes.
//   APP_DIR/<file name>            each of the loose files
//   APP_DIR/<pack>.pack            an inApp pack of type 0 or 2
//   APP_DIR/<pack>/<asset name>    each asset of an inApp pack of type 1
//   APP_DIR/.build.json            with reuse only: each pack's inputs (path, size and modification
//                                  time of every file it is made of, and its app.json entry) and
//                                  its manifest entry
//   REMOTE_DIR/<pack>.pack         a pack that is not inApp, of type 0 or 2     } only with a remote
//   REMOTE_DIR/<pack>/<asset name> each asset of such a pack of type 1 or 2     } folder; else listed
// Each folder is built beside its final place and swapped in when complete, so no stale file
// lingers and a failure leaves the previous result as it was. Each holds a ".qorpack" marker;
// an existing folder without one is replaced only when empty.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qor::dev {

struct AppBuildArgs {
    std::string src;                    // the package source folder, holding app.json
    std::string out;                    // the application package folder; replaced as a whole
    std::optional<std::string> remote;  // where packs that are not in the application go; none: not written
    // PACK=DIR pairs, in order: the files under DIR join folder pack PACK's assets.
    std::vector<std::pair<std::string, std::string>> add;
    // Packs whose inputs match the previous build's record in `out` are taken from it (linked,
    // not built again). Only without a remote folder.
    bool reuse = false;
    std::optional<std::string> updateKey;  // the update's public key file; none: not written
};

struct AppBuildResult {
    std::vector<std::string> rebuilt;  // the packs built, in manifest order
    std::vector<std::string> reused;   // the packs taken from the previous build
};

// Builds the package; prints one line per pack, asset and file on `out`, then a summary.
// Failure (dev/PackageFiles.h), std::filesystem errors and engine errors for what goes wrong.
AppBuildResult BuildAppPackage(const AppBuildArgs& args, std::ostream& out);

}  // namespace qor::dev
