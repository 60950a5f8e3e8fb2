// Wrappers of the file and hash helpers: IOEx, SystemExt.MD5Helper, AssetDataBaseWrap, CsUtil.
#include <string>

#include "binding/Registry_private.h"
#include "util/AssetDataBaseWrap.h"
#include "util/CsUtil.h"
#include "util/IOEx.h"
#include "util/MD5Helper.h"

namespace qor::binding {

QOR_BINDING_WRAPPER(Lua_AssetDataBaseWrap);
QOR_BINDING_WRAPPER(Lua_CsUtil);
QOR_BINDING_WRAPPER(Lua_IOEx);
QOR_BINDING_WRAPPER(Lua_SystemExt_MD5Helper);

using luart::Check;
using luart::Push;
using Text = std::string;

// ============================================================================ AssetDataBaseWrap

struct Lua_AssetDataBaseWrap::Fns {
    // Both arguments are checked although the result is nil in every case, so a script with a
    // wrong call gets the error here too and does not just see nil.
    static int LoadAssetAtPath_s(lua_State* L) {
        return Call<&Fns::LoadAssetAtPath_s>(L, [L] {
            ExpectArgs(L, 2);
            // The path is taken as a view and not as an owned text. It is used only while this
            // call runs, with the argument still on the Lua stack.
            const std::string_view path = Check<std::string_view>(L, 1);
            // Confirms that the second argument stands for a class. Its result is not used, and
            // the lookup below is given an empty type name.
            CheckTypeArg(L, 2);
            // The editor's asset lookup finds nothing on the device: the result is always none.
            (void)AssetDataBaseWrap::LoadAssetAtPath(path, "");
            // Nil is pushed and counted, so the script receives one result. Returning 0 would give
            // it no value at all, which differs where results are counted or passed on as
            // arguments.
            lua_pushnil(L);
            return 1;
        });
    }
};

namespace {
constexpr MemberDesc kAssetDataBaseWrapMembers[] = {
    Function<&Lua_AssetDataBaseWrap::Fns::LoadAssetAtPath_s>("LoadAssetAtPath", kStatic,
                                                             "(assetPath: text, type: class) → nil"),
};
}  // namespace

const ClassDesc Lua_AssetDataBaseWrap::desc = {
    .path = "AssetDataBaseWrap", .wrapper = "Lua_AssetDataBaseWrap", .type = &typeid(AssetDataBaseWrap),
    .members = kAssetDataBaseWrapMembers, .summary = "editor-only asset lookup; finds nothing on the device",
};

void Lua_AssetDataBaseWrap::reg(lua_State* L) { RegisterClass<AssetDataBaseWrap>(L, desc); }

// ============================================================================ IOEx

namespace {
// The entries are made from the addresses of the C++ functions, so parameter and result types
// follow their signatures. The texts only name the parameters and have to be edited by hand when a
// signature changes. An entry per function also means that an overloaded name could not be bound
// this way without a cast.
constexpr MemberDesc kIOExMembers[] = {
    Static<&IOEx::isFile>("isFile", "path: a missing path is an error"),
    Static<&IOEx::ExistFile>("ExistFile", "path"),
    Static<&IOEx::CreateFile>("CreateFile", "path"),
    Static<&IOEx::GetFileName>("GetFileName", "path"),
    Static<&IOEx::GetFileNameWithoutExtension>("GetFileNameWithoutExtension", "path"),
    Static<&IOEx::ReadAllText>("ReadAllText", "path"),
    Static<&IOEx::ReadAllTextFromStreamingAssets>("ReadAllTextFromStreamingAssets", "path"),
    Static<&IOEx::WriteAllText>("WriteAllText", "path, str"),
    Static<&IOEx::ReadAllBytes>("ReadAllBytes", "path"),
    Static<&IOEx::ReadAllBytesFromStreamingAssets>("ReadAllBytesFromStreamingAssets", "path"),
    Static<&IOEx::WriteAllBytes>("WriteAllBytes", "path, bytes"),
    Static<&IOEx::AppendAllText>("AppendAllText", "path, text"),
    Static<&IOEx::ExistDir>("ExistDir", "path"),
    Static<&IOEx::CreateDir>("CreateDir", "path"),
    Static<&IOEx::GetExtension>("GetExtension", "path"),
    Static<&IOEx::GetDirName>("GetDirName", "path"),
    Static<&IOEx::FileMove>("FileMove", "from, to"),
    Static<&IOEx::FileCopy>("FileCopy", "from, to, overwrite"),
    Static<&IOEx::DirDelete>("DirDelete", "path, recursive"),
    Static<&IOEx::FileDelete>("FileDelete", "path"),
    Static<&IOEx::GetDirFiles>("GetDirFiles", "dir, searchPattern"),
    Static<&IOEx::GetDirDirs>("GetDirDirs", "dir"),
    Static<&IOEx::isDirEmpty>("isDirEmpty", "path"),
};
}  // namespace

namespace {
// Returns the branch as a text of its own, and gives the entry below a function with no
// parameters.
std::string GetBranch() { return CsUtil::GetBranch(); }
// GetBranch can come back as "" or as a complaint text, so a script should not take a non-empty
// result for a branch name without a look at it.
constexpr MemberDesc kCsUtilMembers[] = {
    Static<&CsUtil::DoCSGC>("DoCSGC", ": releases now what nothing references (a full Lua collection, unused "
                                      "pack readers, free heap)"),
    Static<&CsUtil::SetRunningStText>("SetRunningStText", "txt: kept as the running-status text"),
    Static<&GetBranch>("GetBranch", "→ the checkout's branch (git rev-parse --abbrev-ref HEAD); \"\" without git; "
                                    "the fixed complaint when git reports an error"),
};
}  // namespace

// A script can build a CsUtil object through this constructor, although the members in the table
// are static and need none.
const ClassDesc Lua_CsUtil::desc = {
    .path = "CsUtil", .wrapper = "Lua_CsUtil", .type = &typeid(CsUtil), .constructor = &Constructor<CsUtil>::fn,
    .constructorSlot = &PatchSlotOf<&Constructor<CsUtil>::fn>, .constructorDoc = "()", .members = kCsUtilMembers,
    .summary = "housekeeping and diagnostics",
};

void Lua_CsUtil::reg(lua_State* L) { RegisterClass<CsUtil>(L, desc); }

// The class can be constructed, yet its members are static as well: scripts call them on the class
// table with the path as the first argument.
const ClassDesc Lua_IOEx::desc = {
    .path = "IOEx", .wrapper = "Lua_IOEx", .type = &typeid(IOEx), .constructor = &Constructor<IOEx>::fn,
    .constructorSlot = &PatchSlotOf<&Constructor<IOEx>::fn>, .constructorDoc = "()", .members = kIOExMembers,
    .summary = "file and folder helpers; paths are texts",
};

void Lua_IOEx::reg(lua_State* L) { RegisterClass<IOEx>(L, desc); }

// ============================================================================ SystemExt.MD5Helper

struct Lua_SystemExt_MD5Helper::Fns {
    // (text) first: every Lua string is a text. (byte array): a byte table.
    static int ComputeHash_s(lua_State* L) {
        // The patch is asked before the arguments are looked at, so it may accept calls that
        // neither form below would. A negative result means that no patch took the call.
        if (const int patched = PatchPoint<&Fns::ComputeHash_s>(L); patched >= 0) return patched;
        // The count is tested as well as the type, so ("a", "b") matches neither form and reaches
        // NoMatch. The text is hashed through a view, which carries its length, so zero bytes
        // inside a Lua string do not cut it short.
        if (lua_gettop(L) == 1 && luart::Matches<Text>(L, 1))
            return Form(L, [L] {
                Push(L, SystemExt::MD5Helper::ComputeHash(Check<std::string_view>(L, 1)));
                return 1;
            });
        if (lua_gettop(L) == 1 && IsByteTable(L, 1))
            return Form(L, [L] {
                // The bytes need a named variable because the span below only points at them. They
                // have to live until ComputeHash has returned.
                const luart::Bytes bytes = CheckBytes(L, 1);
                // The explicit span picks the overload for raw bytes. From here on the result is
                // handled as in the text form.
                Push(L, SystemExt::MD5Helper::ComputeHash(std::span<const std::uint8_t>(bytes)));
                return 1;
            });
        return NoMatch(L, "ComputeHash");
    }
};

namespace {
using MD = Lua_SystemExt_MD5Helper::Fns;
// ComputeFileHash has one signature and is bound directly. ComputeHash accepts two kinds of
// argument, so it needs the hand-written function that chooses between them.
constexpr MemberDesc kMD5HelperMembers[] = {
    Static<&SystemExt::MD5Helper::ComputeFileHash>("ComputeFileHash", "filepath"),
    Function<&MD::ComputeHash_s>("ComputeHash", kStatic, "(text) | (bytes: byte table) → text"),
};
}  // namespace

// The dot in `path` puts the class under SystemExt for scripts, while the wrapper's name has an
// underscore there, since a C++ name cannot contain a dot.
const ClassDesc Lua_SystemExt_MD5Helper::desc = {
    .path = "SystemExt.MD5Helper", .wrapper = "Lua_SystemExt_MD5Helper", .type = &typeid(SystemExt::MD5Helper),
    .members = kMD5HelperMembers, .summary = "MD5 digests as 32 upper-case hexadecimal digits",
};

void Lua_SystemExt_MD5Helper::reg(lua_State* L) { RegisterClass<SystemExt::MD5Helper>(L, desc); }

// Lists the four wrappers declared at the top of the file. Each brings its own `desc` and `reg`,
// so their order in the definitions above does not matter here.
std::vector<RegEntry> UtilEntries() {
    return {
        ClassEntry<Lua_AssetDataBaseWrap>(kBindCustom),
        ClassEntry<Lua_CsUtil>(kBindCustom),
        ClassEntry<Lua_IOEx>(kBindCustom),
        ClassEntry<Lua_SystemExt_MD5Helper>(kBindCustom),
    };
}

}  // namespace qor::binding
