// The qorpack command line: one sub-command per command, parsed with CLI11, and the engine log
// kept off the terminal while a command runs.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <sstream>

#include "platform/engine/core/Log.h"
#include "qorpack/Commands.h"

namespace qor::qorpack {

namespace {

// Run shows this as the footer of the top-level help. It has to stay in step with kOk and kUsage,
// the codes that Run itself returns.
constexpr const char* kExitStatus =
    "Exit status: 0 done; 1 failed (a missing input, a damaged pack, an unknown entry, an I/O error);\n"
    "2 a wrong command line. A failure is one line on stderr: \"qorpack: <what>: <file or name>\".";

// The limit to one source of extra data is enforced while parsing, by the excludes calls in Run,
// so breaking it is a wrong command line and not a failed pack.
constexpr const char* kCreateHelp =
    "Entries are the files under FOLDER in sorted order (a folder's files by name, then its\n"
    "sub-folders by name), so the same folder always gives the same pack. An entry is named by its\n"
    "path relative to FOLDER with \"/\", in lower case. Files and folders whose name begins with \".\"\n"
    "are left out. At most one source of extra data may be given; empty extra data is stored as none.\n"
    "--base-of stores BASE.pack's MD5 digest (32 upper-case hexadecimal digits, as text): that makes\n"
    "a patch code pack for that base. OUT.pack appears only once it is complete.";

constexpr const char* kListHelp =
    "One line per entry, in table order: name, offset of the entry's first byte in the pack, size in\n"
    "bytes, separated by tabs. A value that cannot be read shows as \"-\" and the exit status is 1.\n"
    "A name with upper-case letters (another writer's) is listed with a warning on stderr: look-ups,\n"
    "which lower-case the name, cannot reach it.";

constexpr const char* kCatHelp = "NAME is matched in any letter case. The bytes go to stdout unchanged.";

// stdout carries nothing but the data, so that it can be piped or redirected; that is why the
// notice about a pack without extra data goes to stderr.
constexpr const char* kExtHelp =
    "The extra data goes to stdout unchanged. A pack without extra data prints nothing on stdout,\n"
    "\"qorpack: no extra data: PACK\" on stderr, and exits with status 0. Extra data that the header\n"
    "names but that cannot be read (its length runs past the end) is damage: exit status 1.";

constexpr const char* kExtractHelp =
    "Writes each entry to DIR/<entry name>, creating folders as needed; each file appears whole.\n"
    "Before anything is written, every name is checked: one that would land outside DIR (absolute,\n"
    "a \"..\", \".\" or empty segment, a backslash, a link leading out of DIR) is refused and named.";

// Run checks only the PACK=DIR form of --add. Whether the pack exists and whether names clash is
// found during the build, so those errors end with status 1 and not 2.
constexpr const char* kAppHelp =
    "SRC_DIR/app.json names the version record and lists the packs:\n"
    "  {\"version\": \"Version.json\",\n"
    "   \"packs\": [{\"name\": \"ui\", \"tag\": 0, \"type\": 0, \"inApp\": true, \"folder\": \"assets/ui\"},\n"
    "             {\"name\": \"code\", \"tag\": 0, \"type\": 1, \"inApp\": true,\n"
    "              \"lua\": \"lua\", \"asset\": \"Lua/lua_base.pack\"}, ...]}\n"
    "tag: 0 Base, 1 Other. type: 0 Pack, 1 Single, 2 PackAndSingle. A pack's assets are the files\n"
    "under its folder, named by their relative path (letter case kept); a \"lua\" pack (type 1 only)\n"
    "has one asset, the code pack made of the *.lua files under that folder, each entry named\n"
    "<path without .lua>.bytes in lower case. A folder pack's \"ui\" names a folder of UI package\n"
    "descriptions, each built into its asset UI/<package name>.uipkg. \"version\" may instead be an\n"
    "object of the version record's members, or be left out (defaults: 1 and \"dev\", \"debug\").\n"
    "Writes APP_DIR/Version.json, APP_DIR/AssetPackInfo.json (the manifest), APP_DIR/<pack>.pack\n"
    "for in-application packs of type 0 and 2, APP_DIR/<pack>/<asset> for those of type 1. Packs not\n"
    "in the application go to REMOTE_DIR the same way (type 2 as both) when --remote is given; else\n"
    "they are listed in the manifest only. APP_DIR and REMOTE_DIR are replaced as a whole once the\n"
    "build is complete; a non-empty folder that qorpack did not write (no .qorpack marker) is refused.\n"
    "--add PACK=DIR (repeatable) adds the files under DIR to folder pack PACK's assets, named by their\n"
    "path relative to DIR as if they were under the pack's folder (files made at build time); a name\n"
    "the folder or another --add already has is refused. DIR is relative to the current folder.\n"
    "--update-key KEY.pub ships the hot update's public key (from qorpack keygen) as APP_DIR/UpdateKey.pub;\n"
    "the game checks update manifests with it unless a key was compiled in, which wins.\n"
    "Prints one line per pack and asset it produces.";

// The defaults named here (30d, 0.5, content) are repeated in the option descriptions in Run, but
// Run sets none of them: an option that is not given leaves its field in PatchArgs as constructed.
// A changed default has to be changed in all of these places.
constexpr const char* kPatchHelp =
    "FOLDER holds the changed files. The Lua sources under FOLDER/lua (*.lua, recursively) become\n"
    "the patch code pack Lua/lua_patch.pack, each entry named <path without .lua>.bytes in lower\n"
    "case as in the base code pack; its extra data is the MD5 digest of the base code pack, the\n"
    "asset Lua/lua_base.pack of APP_DIR's catalogue (an in-application single asset, needed only\n"
    "when there are scripts). Every other file is a patched asset named by its path relative to\n"
    "FOLDER (letter case kept); one the catalogue does not list is\n"
    "reported as a new asset. Names must be relative ASCII paths; PatchAssetInfo.json and\n"
    "PatchAssetInfo.json.sig are taken.\n"
    "Writes PATCH_DIR/PatchAssetInfo.json: bigVersion from APP_DIR/Version.json, assetVersion\n"
    "(--asset-version N, which must exceed the application's asset version; default that + 1),\n"
    "madeAt (now, seconds since 1970-01-01 UTC: a device refuses a manifest made before one it has\n"
    "taken), with scripts baseCodePackMd5 (the base code pack's digest: a device of another build\n"
    "refuses the patch before fetching it), and details [{name, md5, size, ver}] for every file\n"
    "written, sorted by name. With --sign KEY (a\n"
    "private key file from qorpack keygen) it also writes PATCH_DIR/PatchAssetInfo.json.sig, the\n"
    "Ed25519 signature of the manifest's exact bytes as 128 hexadecimal digits and a newline; a key\n"
    "that does not read fails before anything is written. PATCH_DIR is replaced as a whole once\n"
    "complete, like app --out. Prints one line per file, one for the signature, and a summary.\n"
    "The manifest also says what it offers: expiresAt (madeAt + --expires, default 30d; a device\n"
    "refuses the manifest from then on, so publish it again with qorpack resign before then),\n"
    "with --rollout P the share of devices offered the version (rollout {percent}; each device has a\n"
    "fixed bucket, so raising P widens the same group, and 0 halts it for devices without it), with\n"
    "--ramp D a share that grows from 0 now to P (default 100) over D (rollout {percent, startAt,\n"
    "rampHours}), and with --revoke V (repeatable) the asset versions devices must leave: one on such\n"
    "a version goes back to the one before (or the shipped one) at its next start and never takes it\n"
    "again. Durations are a whole number and s, m, h or d: 90s, 12h, 7d.\n"
    "--layout content (the default) writes each file to PATCH_DIR/files/<MD5>/<asset name> and lists\n"
    "that place as the detail's url: a published address never changes its bytes, so a cache cannot\n"
    "serve an old file for a new version, and versions share one publishing tree (qorpack publish).\n"
    "--layout flat writes each file to PATCH_DIR/<asset name> without urls, as older sets were.\n"
    "--delta-from DIR (repeatable; an earlier patch set, or the application package for players still\n"
    "on the shipped version) adds, for each changed file that DIR holds another version of, a binary\n"
    "delta from that version (zstd with that version as its dictionary), written to\n"
    "PATCH_DIR/files/<MD5 of the delta>/<asset name>.delta and listed in the file's detail as\n"
    "deltas [{from (the MD5 of the version it applies to), md5, size, url}], when it is smaller than\n"
    "--delta-max-ratio R (default 0.5) of the file. A device that holds that version (in its patch\n"
    "folder or its application package) fetches the delta instead of the file, checks the result's\n"
    "digest, and fetches the whole file when anything about the delta fails; an older device\n"
    "ignores the member. Files above 128 MiB get no delta.";

constexpr const char* kPublishHelp =
    "Copies the patch set DIR (from qorpack patch or resign) into the publishing tree TREE that the\n"
    "update server or a CDN's origin serves: first every listed file and delta (a content-layout file already\n"
    "there at its size and digest is kept), then the signature, then the manifest, each written\n"
    "beside its place and renamed in, so that a device never reads a manifest whose files or\n"
    "signature are not there yet. Nothing is removed: devices still on an older manifest find its\n"
    "files. Prints each file copied or kept and the Cache-Control header to serve for each kind:\n"
    "files/ immutable with a long max-age, the manifest and signature a short max-age.";

// The duration and rollout options are the ones patch has, registered by the same lambda in Run,
// but a missing --rollout means something else here: the old share is kept instead of offering to
// all devices.
constexpr const char* kResignHelp =
    "Signs the manifest of the patch set DIR again (as patch --sign does) with a new madeAt (now)\n"
    "and expiresAt (now + --expires, default 30d), the files unchanged, so that a published version\n"
    "stays offered past the expiry of its first manifest.\n"
    "--rollout P and --ramp D replace the rollout (without them it is kept: republish with a higher\n"
    "P to widen it, 0 to halt it); --revoke V adds revoked versions. Every file the manifest lists\n"
    "must be in DIR at its size and digest. KEY may be a new key (rotation: see the README). DIR is\n"
    "rebuilt beside itself and replaced as a whole. Prints the key and what the manifest now offers.";

constexpr const char* kKeygenHelp =
    "Writes KEY, the new private key (PEM PKCS#8, readable by its owner only; keep it secret), and\n"
    "KEY.pub, its public key as 64 hexadecimal digits and a newline, which checks the signatures\n"
    "that patch --sign KEY makes. An existing KEY is replaced only with --force. Each file appears\n"
    "whole. Prints the public key.";

// The full help: the program's summary, then every command's own help.
std::string FullHelp(const CLI::App& app) {
    // The top-level help lists the commands with their one-line descriptions only; the footers
    // with the details come from the loop below.
    std::string text = app.help();
    // The filter that accepts everything is needed: without a filter CLI11 returns the
    // sub-commands that were parsed, and for a plain --help there are none. Passing the program's
    // name makes each usage line read "qorpack create" and not just "create".
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        text += "\n" + sub->help(app.get_name());
    return text;
}

// While a command runs the engine log stays off the terminal; with --verbose its lines go to `err`.
class EngineLogRoute {
public:
    // The hook is installed even without --verbose and then drops each line. It keeps a reference
    // to err, so the stream must outlive this object. The old terminal setting is read before it
    // is switched off, because the destructor needs it.
    EngineLogRoute(bool verbose, std::ostream& err)
        : terminalWas_(engine::Log::TerminalOutput()),
          hook_([verbose, &err](engine::LogLevel level, std::string_view text) {
              if (verbose) err << "qorpack: log: [" << engine::LogLevelName(level) << "] " << text << '\n';
          }) {
        engine::Log::SetTerminalOutput(false);
    }
    // Puts back the setting found at the start and not simply true, so a caller that had already
    // turned terminal output off, such as a test running several commands, finds it still off.
    // This body runs before hook_ is destroyed.
    ~EngineLogRoute() { engine::Log::SetTerminalOutput(terminalWas_); }
    // A copy would restore the terminal setting a second time, possibly while the first object is
    // still meant to keep it off.
    EngineLogRoute(const EngineLogRoute&) = delete;
    EngineLogRoute& operator=(const EngineLogRoute&) = delete;

private:
    bool terminalWas_;
    engine::ScopedLogHook hook_;
};

}  // namespace

// Takes the arguments without the program's name. It works in three steps: register every command
// with the local variables its options write to, parse, then call the one command that was named
// and return its status. CLI11 keeps references to those variables, so they must stay alive, and
// stay at the same address, until parsing is over.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{"qorpack: makes and inspects pack files, builds application packages and patch sets.", "qorpack"};
    // Exactly one command must be given. The end of this function relies on it: once the other
    // commands are ruled out, only app can be left.
    app.require_subcommand(1);
    app.footer(kExitStatus);
    // Gives parser errors the same "qorpack: " prefix as the commands' own failures. CLI11 calls
    // this from app.exit, in the ParseError handler below.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("qorpack: ") + e.what() + " (see qorpack --help)\n";
    });
    bool verbose = false;
    // The flag belongs to the top-level app and options do not fall through from the commands, so
    // it must come before the command's name: "qorpack -v list a.pack".
    app.add_flag("-v,--verbose", verbose, "Also show the pack library's own log lines on stderr");

    CreateArgs create;
    // These are kept apart from create and copied into it only when their option was given, so
    // that Create can tell an absent option from one given with an empty value.
    std::string extFile, extText, baseOf;
    CLI::App* createCmd = app.add_subcommand("create", "Pack every file under FOLDER into OUT.pack");
    createCmd->footer(kCreateHelp);
    // A name without dashes makes a positional argument, and positionals are filled in the order
    // they are added. Swapping this line with the FOLDER line would swap their meaning on the
    // command line.
    createCmd->add_option("OUT.pack", create.out, "The pack to write")->required();
    createCmd->add_option("FOLDER", create.folder, "The folder to pack")->required();
    CLI::Option* extFileOpt = createCmd->add_option("--ext-file", extFile, "Extra data: the bytes of file F")->type_name("F");
    CLI::Option* extTextOpt = createCmd->add_option("--ext-text", extText, "Extra data: the text T")->type_name("T");
    CLI::Option* baseOfOpt =
        createCmd->add_option("--base-of", baseOf, "Extra data: the MD5 digest of BASE.pack (a patch code pack)")
            ->type_name("BASE.pack");
    // An exclusion works in both directions and excludes returns the option it was called on, so
    // these two statements cover all three pairs.
    extFileOpt->excludes(extTextOpt)->excludes(baseOfOpt);
    extTextOpt->excludes(baseOfOpt);

    ListArgs list;
    CLI::App* listCmd = app.add_subcommand("list", "List the entries of PACK: name, offset, size");
    listCmd->footer(kListHelp);
    listCmd->add_option("PACK", list.pack, "The pack to read")->required();

    CatArgs cat;
    CLI::App* catCmd = app.add_subcommand("cat", "Write the bytes of entry NAME of PACK to stdout");
    catCmd->footer(kCatHelp);
    catCmd->add_option("PACK", cat.pack, "The pack to read")->required();
    catCmd->add_option("NAME", cat.name, "The entry's name")->required();

    ExtArgs ext;
    CLI::App* extCmd = app.add_subcommand("ext", "Write the extra data of PACK to stdout");
    extCmd->footer(kExtHelp);
    extCmd->add_option("PACK", ext.pack, "The pack to read")->required();

    ExtractArgs extract;
    CLI::App* extractCmd = app.add_subcommand("extract", "Write every entry of PACK under DIR");
    extractCmd->footer(kExtractHelp);
    extractCmd->add_option("PACK", extract.pack, "The pack to read")->required();
    extractCmd->add_option("DIR", extract.dir, "The folder to write into")->required();

    AppArgs appArgs;
    // Held apart from appArgs for the same reason as create's extra data: packs outside the
    // application are only listed in the manifest when --remote is absent, so absence must stay
    // visible.
    std::string remote;
    CLI::App* appCmd = app.add_subcommand("app", "Build an application package from a package source folder");
    appCmd->footer(kAppHelp);
    appCmd->add_option("SRC_DIR", appArgs.src, "The package source folder, holding app.json")->required();
    appCmd->add_option("--out", appArgs.out, "The application package folder to write")->type_name("APP_DIR")->required();
    CLI::Option* remoteOpt =
        appCmd->add_option("--remote", remote, "Where packs that are not in the application go")->type_name("REMOTE_DIR");
    std::vector<std::string> added;
    // An option bound to a vector would otherwise take every following word as a further value.
    // With allow_extra_args(false) each --add takes one value, and the option is repeated for
    // more.
    appCmd->add_option("--add", added, "Also take the files under DIR as assets of pack PACK (repeatable)")
        ->type_name("PACK=DIR")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](const std::string& v) {
                // An empty string means the value is accepted. "=dir", "ui" and "ui=" are refused
                // for lacking a pack, the sign or a folder, while "ui=a=b" passes. As this runs
                // during parsing, a refusal ends with kUsage before anything is built.
                const size_t eq = v.find('=');
                return eq == 0 || eq == std::string::npos || eq + 1 == v.size() ? "expects PACK=DIR, got " + v
                                                                                  : std::string();
            },
            ""));  // the type name already shows the form

    std::string updateKey;
    CLI::Option* updateKeyOpt =
        appCmd->add_option("--update-key", updateKey,
                           "Ship the hot update's public key file (from qorpack keygen) in the package as UpdateKey.pub; "
                           "a key compiled into the game wins over it")
            ->type_name("KEY.pub");

    PatchArgs patch;
    // The 0 is never handed on as a version: it reaches patch.assetVersion only after
    // --asset-version has overwritten it.
    std::int32_t assetVersion = 0;
    CLI::App* patchCmd = app.add_subcommand("patch", "Build a patch set for an application package from changed files");
    patchCmd->footer(kPatchHelp);
    patchCmd->add_option("--app", patch.app, "The application package folder")->type_name("APP_DIR")->required();
    patchCmd->add_option("--changed", patch.changed, "The folder of changed files")->type_name("FOLDER")->required();
    patchCmd->add_option("--out", patch.out, "The patch set folder to write")->type_name("PATCH_DIR")->required();
    CLI::Option* assetVersionOpt =
        patchCmd->add_option("--asset-version", assetVersion, "The patch's asset version (default: the application's + 1)")
            ->type_name("N");
    std::string signKey;
    CLI::Option* signOpt =
        patchCmd->add_option("--sign", signKey, "Sign the manifest with this private key file")->type_name("KEY");

    // Registers the options that patch and resign share, so that both take the same names and
    // limits. The offer is passed by reference because CLI11 writes into it later, during the
    // parse; it must be the command's own struct and not a copy. The rollout text is a parameter
    // because the default differs between the two commands.
    auto offerOptions = [](CLI::App* cmd, OfferArgs& offer, const char* rolloutHelp) {
        cmd->add_option("--expires", offer.expires, "The manifest expires this long after now (default 30d)")
            ->type_name("DURATION");
        // Both ends are allowed: 0 halts the rollout and 100 offers to every device. 100.5 is a
        // usage error. The durations have no such check here and are passed on as given.
        cmd->add_option("--rollout", offer.rollout, rolloutHelp)->type_name("PERCENT")->check(CLI::Range(0.0, 100.0));
        cmd->add_option("--ramp", offer.ramp, "The rollout grows from 0 now to its percent over this long")
            ->type_name("DURATION");
        // One value per --revoke matters for resign, which also has a positional: in "resign
        // --revoke 3 DIR" the folder would otherwise be taken as a second version.
        cmd->add_option("--revoke", offer.revoke, "An asset version devices must leave (repeatable)")
            ->type_name("V")
            ->allow_extra_args(false);
    };
    offerOptions(patchCmd, patch.offer, "Offer the version to this percentage of devices (default all)");
    // One folder per --delta-from, so a stray word after it is reported as an error and not taken
    // as another folder to make deltas from.
    patchCmd->add_option("--delta-from", patch.deltaFrom,
                         "Also make deltas from the versions of the changed files in DIR, an earlier patch set or an "
                         "application package (repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    patchCmd->add_option("--delta-max-ratio", patch.deltaMaxRatio,
                         "Keep a delta only when it is smaller than this fraction of its file (default 0.5)")
        ->type_name("R");
    // The match is exact, so "Flat" is refused with kUsage, and Patch sees no layout from the
    // command line other than these two.
    patchCmd->add_option("--layout", patch.layout, "Where the files go: content (files/<MD5>/<name>, the default) or flat")
        ->type_name("LAYOUT")
        ->check(CLI::IsMember({"content", "flat"}));

    PublishArgs publish;
    CLI::App* publishCmd = app.add_subcommand("publish", "Copy a patch set into a publishing tree in a safe order");
    publishCmd->footer(kPublishHelp);
    publishCmd->add_option("DIR", publish.dir, "The patch set folder")->required();
    publishCmd->add_option("--to", publish.to, "The publishing tree the server serves")->type_name("TREE")->required();

    ResignArgs resign;
    CLI::App* resignCmd =
        app.add_subcommand("resign", "Sign a patch set's manifest again with a new making time and expiry");
    resignCmd->footer(kResignHelp);
    resignCmd->add_option("DIR", resign.dir, "The patch set folder")->required();
    // Required here, while patch's --sign is optional: a patch set can be built unsigned, but
    // resigning without a key would have nothing to do.
    resignCmd->add_option("--key", resign.key, "The private key file that signs the manifest")->type_name("KEY")->required();
    // An option that is not given writes nothing into resign.offer, which leaves Resign able to
    // keep the manifest's old rollout.
    offerOptions(resignCmd, resign.offer, "Offer the version to this percentage of devices (default: as it was)");

    KeygenArgs keygen;
    CLI::App* keygenCmd = app.add_subcommand("keygen", "Make an Ed25519 key pair for signing patch sets");
    keygenCmd->footer(kKeygenHelp);
    keygenCmd->add_option("--out", keygen.out, "The private key file to write; the public key goes to KEY.pub")
        ->type_name("KEY")
        ->required();
    keygenCmd->add_flag("--force", keygen.force, "Replace an existing key file");

    try {
        // For "list a.pack" the vector handed over is {"a.pack", "list"}, and the parser takes
        // words from its end. The copy is also needed because parse changes the vector it is
        // given.
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp is itself a ParseError, so this handler must stay ahead of the next one, or
        // asking for help would end as a usage error. get_subcommands without a filter gives the
        // commands already parsed: "qorpack list --help" prints the help of list alone, while
        // "qorpack --help" goes on to the full text.
        if (!app.get_subcommands().empty()) return app.exit(e, out, err);
        out << FullHelp(app);
        return kOk;
    } catch (const CLI::ParseError& e) {
        // exit is called for the message it prints; its result is dropped because CLI11 has a
        // different code for each kind of error, and the exit status text promises a single one.
        app.exit(e, out, err);
        return kUsage;
    }

    // Made only after parsing, since it needs the value of verbose. Each return below destroys it,
    // which restores the terminal log whichever command ran.
    EngineLogRoute route(verbose, err);
    // A sub-command tests true when it was named on the command line, and an option when it was
    // given a value.
    if (*createCmd) {
        if (*extFileOpt) create.extFile = extFile;
        if (*extTextOpt) create.extText = extText;
        if (*baseOfOpt) create.baseOf = baseOf;
        return Create(create, out, err);
    }
    if (*listCmd) return List(list, out, err);
    if (*catCmd) return Cat(cat, out, err);
    if (*extCmd) return Ext(ext, out, err);
    if (*extractCmd) return Extract(extract, out, err);
    if (*patchCmd) {
        // Without the option the field stays as constructed, and the default, one above the
        // application's asset version, is left to Patch, which is given the package folder to read
        // it from.
        if (*assetVersionOpt) patch.assetVersion = assetVersion;
        if (*signOpt) patch.sign = signKey;
        return Patch(patch, out, err);
    }
    if (*resignCmd) return Resign(resign, out, err);
    if (*publishCmd) return Publish(publish, out, err);
    if (*keygenCmd) return Keygen(keygen, out, err);
    // No test of appCmd is needed from here on: exactly one command was parsed, and every other
    // one has returned above.
    if (*remoteOpt) appArgs.remote = remote;
    if (*updateKeyOpt) appArgs.updateKey = updateKey;
    for (const auto& a : added) {
        // The validator on --add has already made sure that there is a "=" with text on both
        // sides, so find cannot fail here. "ui=a=b" becomes pack "ui" and folder "a=b".
        const size_t eq = a.find('=');  // the first: a pack's name holds none
        appArgs.add.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    return App(appArgs, out, err);
}

}  // namespace qor::qorpack
