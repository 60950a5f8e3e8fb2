// qorpack: makes and inspects pack files, builds application packages and patch sets. Each
// command takes its parsed arguments and two streams (results on `out`, messages on `err`) and
// returns the exit code; Run parses a whole command line, as the program does.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace qor::qorpack {

enum ExitCode : int {
    kOk = 0,
    kFailed = 1,  // a missing input, a damaged pack, an unknown entry, an I/O failure
    kUsage = 2,   // the command line itself is wrong
};

struct CreateArgs {
    std::string out;                     // the pack to write
    std::string folder;                  // packed whole
    std::optional<std::string> extFile;  // extra data: this file's bytes
    std::optional<std::string> extText;  // extra data: this text
    std::optional<std::string> baseOf;   // extra data: the MD5 digest text of this base pack
};

struct ListArgs {
    std::string pack;
};

struct CatArgs {
    std::string pack;
    std::string name;  // any letter case
};

struct ExtArgs {
    std::string pack;
};

struct ExtractArgs {
    std::string pack;
    std::string dir;  // created when missing
};

struct AppArgs {
    std::string src;                    // the package source folder, holding app.json
    std::string out;                    // the application package folder; replaced as a whole
    std::optional<std::string> remote;  // where packs that are not in the application go; none: not written
    // --add PACK=DIR, in command line order: the files under DIR join folder pack PACK's assets.
    std::vector<std::pair<std::string, std::string>> add;
    // --update-key KEY.pub: the hot update's public key file, copied into the package as
    // UpdateKey.pub (what the updater reads when the build has no key of its own); none: not written.
    std::optional<std::string> updateKey;
};

// What a patch set's manifest says about its offer, written by patch and resign.
struct OfferArgs {
    std::string expires = "30d";          // a duration: 90s, 30m, 12h, 7d
    std::optional<double> rollout;        // percent of installs offered the version; none: all (patch), kept (resign)
    std::optional<std::string> ramp;      // a duration over which the rollout grows from 0 to its percent
    std::vector<std::int32_t> revoke;     // asset versions installs must leave
};

struct PatchArgs {
    std::string app;                          // the application package folder the patch is for
    std::string changed;                      // the changed files: lua/ sources and assets
    std::string out;                          // the patch set folder; replaced as a whole
    std::optional<std::int32_t> assetVersion;  // the patch's asset version; none: the application's + 1
    std::optional<std::string> sign;           // the private key file that signs the manifest; none: unsigned
    OfferArgs offer;
    // "content": each file at files/<MD5>/<asset name>, listed as its "url" (a published address
    // never changes its bytes); "flat": each file at its asset name.
    std::string layout = "content";
    // --delta-from: earlier patch sets, or application packages, whose versions of the changed
    // files get a delta each (kept when smaller than deltaMaxRatio of the file).
    std::vector<std::string> deltaFrom;
    double deltaMaxRatio = 0.5;
};

struct PublishArgs {
    std::string dir;  // a patch set folder, as patch writes it
    std::string to;   // the publishing tree the server (or a CDN's origin) serves
};

struct ResignArgs {
    std::string dir;  // a patch set folder, as patch writes it; replaced as a whole
    std::string key;  // the private key file that signs the manifest
    OfferArgs offer;
};

struct KeygenArgs {
    std::string out;     // the private key file; its public key goes to out + ".pub"
    bool force = false;  // replace an existing key file
};

int Create(const CreateArgs& args, std::ostream& out, std::ostream& err);
int List(const ListArgs& args, std::ostream& out, std::ostream& err);
int Cat(const CatArgs& args, std::ostream& out, std::ostream& err);
int Ext(const ExtArgs& args, std::ostream& out, std::ostream& err);
int Extract(const ExtractArgs& args, std::ostream& out, std::ostream& err);
int App(const AppArgs& args, std::ostream& out, std::ostream& err);
int Patch(const PatchArgs& args, std::ostream& out, std::ostream& err);
int Resign(const ResignArgs& args, std::ostream& out, std::ostream& err);
int Publish(const PublishArgs& args, std::ostream& out, std::ostream& err);
int Keygen(const KeygenArgs& args, std::ostream& out, std::ostream& err);

// `args` without the program name. The engine's own log lines (the pack reader's) are kept off
// the terminal unless --verbose is given; then they go to `err`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qor::qorpack
