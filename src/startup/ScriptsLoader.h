// Where the Lua state's scripts come from: opens the code pack pair named in the asset
// catalogue and resolves the names the scripts ask for to script bytes, the patch first.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "startup/CodePackParser.h"
#include "util/IOEx.h"

namespace qor {

class ScriptsLoader {
public:
    static constexpr std::string_view BASE_PACK = "Lua/lua_base.pack";    // catalogue name of the base code pack
    static constexpr std::string_view PATCH_PACK = "Lua/lua_patch.pack";  // catalogue name of the patch code pack

    static inline std::shared_ptr<CodePackParser> pack;  // the pair in use; null before Init and after Destroy

    // Opens the pair from the catalogue (AssetFileManager::Init has run). Without a base entry
    // it logs an error and leaves `pack` null. A patch whose file does not match the digest of
    // its catalogue entry is not used: the base serves alone. A patch that records no base or
    // another one sets the whole patch folder aside (AssetFileManager::DropPatchFolder), and the
    // updater notes that version as not for this build (PatchUpdater::SetAsideForAnotherBase):
    // the pair is then the base alone, as the rebuilt catalogue names it.
    static void Init();
    static void Destroy();  // releases the pair

    // The script the Lua state asks for as `fn` (a module name such as "game.ui.main", or
    // "Lua/Entry/lua_entry"): every "." becomes "/", ".bytes" is appended, every "Lua/" (this
    // letter case) is removed and the result lower-cased, which gives the entry name. Null
    // when no pack holds it or there is no pair. `absoluteFn` is left as it came.
    static std::optional<Bytes> LoadScript(const std::string& fn, std::string& absoluteFn);
};

}  // namespace qor
