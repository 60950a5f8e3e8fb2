// Wrappers of the file and hash helpers: IOEx, SystemExt.MD5Helper, AssetDataBaseWrap.
#include <string>

#include "binding/Lua_Own.h"
#include "util/AssetDataBaseWrap.h"
#include "util/IOEx.h"
#include "util/MD5Helper.h"

namespace qor::binding {

using luart::Check;
using luart::Push;
using Text = std::string;

// ============================================================================ AssetDataBaseWrap

struct Lua_AssetDataBaseWrap::Fns {
    static int LoadAssetAtPath_s(lua_State* L) {
        return Call<&Fns::LoadAssetAtPath_s>(L, [L] {
            ExpectArgs(L, 2);
            // The view points into the Lua string itself. That is sound because the argument stays
            // on the stack, and so alive, until the call is over.
            const std::string_view path = Check<std::string_view>(L, 1);
            // Called for its check alone: what it returns is dropped and the lookup below does not
            // receive the type.
            CheckTypeArg(L, 2);
            // The editor's asset lookup finds nothing on the device: the result is always none.
            (void)AssetDataBaseWrap::LoadAssetAtPath(path, "");
            // Nil is pushed explicitly so that the script gets one result. Returning 0 would give
            // it none, which differs where results are counted, as in select("#", ...).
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
    "AssetDataBaseWrap", "Lua_AssetDataBaseWrap", &typeid(AssetDataBaseWrap), nullptr, nullptr, nullptr, nullptr,
    kAssetDataBaseWrapMembers, "editor-only asset lookup; finds nothing on the device"};

void Lua_AssetDataBaseWrap::reg(lua_State* L) { RegisterClass<AssetDataBaseWrap>(L, desc); }

// ============================================================================ IOEx

struct Lua_IOEx::Fns {
    // Takes no arguments, matching the "()" in the description below. An instance is of little use
    // to scripts, as every entry in the member table is static.
    static int __call(lua_State* L) {
        return Call<&Fns::__call>(L, [L] {
            ExpectArgs(L, 0);
            Push(L, std::make_shared<IOEx>());
            return 1;
        });
    }
// (path) → result.
#define QOR_IOEX_QUERY(Name)                          \
    static int Name##_s(lua_State* L) {               \
        return Call<&Fns::Name##_s>(L, [L] {          \
            ExpectArgs(L, 1);                         \
            Push(L, IOEx::Name(Check<Text>(L, 1)));   \
            return 1;                                 \
        });                                           \
    }
// (path) → nothing.
#define QOR_IOEX_ACTION(Name)                         \
    static int Name##_s(lua_State* L) {               \
        return Call<&Fns::Name##_s>(L, [L] {          \
            ExpectArgs(L, 1);                         \
            IOEx::Name(Check<Text>(L, 1));            \
            return 0;                                 \
        });                                           \
    }
    // Each line makes one function, Name_s, that hands its own address to Call. QUERY pushes the
    // helper's result and ACTION returns nothing, so the choice must follow the C++ signature: a
    // void helper under QUERY does not compile, while a helper with a result under ACTION would
    // silently lose it. Push is chosen by the result's type, which lets one macro serve booleans,
    // texts, byte arrays and lists.
    QOR_IOEX_QUERY(isFile)
    QOR_IOEX_QUERY(ExistFile)
    QOR_IOEX_ACTION(CreateFile)
    QOR_IOEX_QUERY(GetFileName)
    QOR_IOEX_QUERY(GetFileNameWithoutExtension)
    QOR_IOEX_QUERY(ReadAllText)
    QOR_IOEX_QUERY(ReadAllTextFromStreamingAssets)
    QOR_IOEX_QUERY(ReadAllBytes)
    QOR_IOEX_QUERY(ReadAllBytesFromStreamingAssets)
    QOR_IOEX_QUERY(ExistDir)
    QOR_IOEX_ACTION(CreateDir)
    QOR_IOEX_QUERY(GetExtension)
    QOR_IOEX_QUERY(GetDirName)
    QOR_IOEX_ACTION(FileDelete)
    QOR_IOEX_QUERY(GetDirDirs)
    QOR_IOEX_QUERY(isDirEmpty)
#undef QOR_IOEX_QUERY
#undef QOR_IOEX_ACTION
    static int WriteAllText_s(lua_State* L) {
        return Call<&Fns::WriteAllText_s>(L, [L] {
            ExpectArgs(L, 2);
            // The path is copied into a string, but the content is passed as a view of Lua's own
            // string, so a long text is not copied on its way to the helper. The view is good for
            // this call only.
            IOEx::WriteAllText(Check<Text>(L, 1), Check<std::string_view>(L, 2));
            return 0;
        });
    }
    static int AppendAllText_s(lua_State* L) {
        return Call<&Fns::AppendAllText_s>(L, [L] {
            ExpectArgs(L, 2);
            IOEx::AppendAllText(Check<Text>(L, 1), Check<std::string_view>(L, 2));
            return 0;
        });
    }
    static int WriteAllBytes_s(lua_State* L) {
        return Call<&Fns::WriteAllBytes_s>(L, [L] {
            ExpectArgs(L, 2);
            // The byte array is a temporary that lives until the end of this statement, so it
            // outlasts the call even if the helper takes it by reference.
            IOEx::WriteAllBytes(Check<Text>(L, 1), CheckBytes(L, 2));
            return 0;
        });
    }
    static int FileMove_s(lua_State* L) {
        return Call<&Fns::FileMove_s>(L, [L] {
            ExpectArgs(L, 2);
            // C++ does not fix which of the two Check calls runs first, so with two bad arguments
            // either may be the one reported. Both finish before FileMove starts, so a bad
            // argument leaves the files alone.
            IOEx::FileMove(Check<Text>(L, 1), Check<Text>(L, 2));
            return 0;
        });
    }
    static int FileCopy_s(lua_State* L) {
        return Call<&Fns::FileCopy_s>(L, [L] {
            // The overwrite flag has no default: a call with only the two paths fails on the count
            // instead of picking a behaviour for the script.
            ExpectArgs(L, 3);
            IOEx::FileCopy(Check<Text>(L, 1), Check<Text>(L, 2), Check<bool>(L, 3));
            return 0;
        });
    }
    static int DirDelete_s(lua_State* L) {
        // recursive must be given too, so a script has to say whether the folder's contents go
        // with it.
        return Call<&Fns::DirDelete_s>(L, [L] {
            ExpectArgs(L, 2);
            IOEx::DirDelete(Check<Text>(L, 1), Check<bool>(L, 2));
            return 0;
        });
    }
    static int GetDirFiles_s(lua_State* L) {
        return Call<&Fns::GetDirFiles_s>(L, [L] {
            // The search pattern is required here, whereas GetDirDirs takes the folder alone and
            // comes from the QUERY macro.
            ExpectArgs(L, 2);
            Push(L, IOEx::GetDirFiles(Check<Text>(L, 1), Check<Text>(L, 2)));
            return 1;
        });
    }
};

namespace {
using IO = Lua_IOEx::Fns;
// Scripts reach a function above only through its entry here, so a new helper takes two steps: the
// function or macro line, and an entry. The texts also record how failures differ: isFile raises
// an error for a missing path where ExistFile answers with a boolean, and the two StreamingAssets
// readers may give nil.
constexpr MemberDesc kIOExMembers[] = {
    Function<&IO::isFile_s>("isFile", kStatic, "(path) → boolean; a missing path is an error"),
    Function<&IO::ExistFile_s>("ExistFile", kStatic, "(path) → boolean"),
    Function<&IO::CreateFile_s>("CreateFile", kStatic, "(path)"),
    Function<&IO::GetFileName_s>("GetFileName", kStatic, "(path) → text"),
    Function<&IO::GetFileNameWithoutExtension_s>("GetFileNameWithoutExtension", kStatic, "(path) → text"),
    Function<&IO::ReadAllText_s>("ReadAllText", kStatic, "(path) → text"),
    Function<&IO::ReadAllTextFromStreamingAssets_s>("ReadAllTextFromStreamingAssets", kStatic,
                                                    "(path) → text or nil"),
    Function<&IO::WriteAllText_s>("WriteAllText", kStatic, "(path, str: text)"),
    Function<&IO::ReadAllBytes_s>("ReadAllBytes", kStatic, "(path) → byte array"),
    Function<&IO::ReadAllBytesFromStreamingAssets_s>("ReadAllBytesFromStreamingAssets", kStatic,
                                                     "(path) → byte array or nil"),
    Function<&IO::WriteAllBytes_s>("WriteAllBytes", kStatic, "(path, bytes: byte array)"),
    Function<&IO::AppendAllText_s>("AppendAllText", kStatic, "(path, text)"),
    Function<&IO::ExistDir_s>("ExistDir", kStatic, "(path) → boolean"),
    Function<&IO::CreateDir_s>("CreateDir", kStatic, "(path)"),
    Function<&IO::GetExtension_s>("GetExtension", kStatic, "(path) → text"),
    Function<&IO::GetDirName_s>("GetDirName", kStatic, "(path) → text"),
    Function<&IO::FileMove_s>("FileMove", kStatic, "(from, to)"),
    Function<&IO::FileCopy_s>("FileCopy", kStatic, "(from, to, overwrite: boolean)"),
    Function<&IO::DirDelete_s>("DirDelete", kStatic, "(path, recursive: boolean)"),
    Function<&IO::FileDelete_s>("FileDelete", kStatic, "(path)"),
    Function<&IO::GetDirFiles_s>("GetDirFiles", kStatic, "(dir, searchPattern) → text array"),
    Function<&IO::GetDirDirs_s>("GetDirDirs", kStatic, "(dir) → text array"),
    Function<&IO::isDirEmpty_s>("isDirEmpty", kStatic, "(path) → boolean"),
};
}  // namespace

// __call stands here twice, as the constructor and as the key of its patch slot. Both must name
// the same function, or a patch of the constructor would not be found.
const ClassDesc Lua_IOEx::desc = {"IOEx", "Lua_IOEx", &typeid(IOEx), nullptr, &IO::__call,
                                  &PatchSlotOf<&IO::__call>, "()", kIOExMembers,
                                  "file and folder helpers; paths are texts"};

void Lua_IOEx::reg(lua_State* L) { RegisterClass<IOEx>(L, desc); }

// ============================================================================ SystemExt.MD5Helper

struct Lua_SystemExt_MD5Helper::Fns {
    static int ComputeFileHash_s(lua_State* L) {
        return Call<&Fns::ComputeFileHash_s>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, SystemExt::MD5Helper::ComputeFileHash(Check<Text>(L, 1)));
            return 1;
        });
    }
    // (text) first: every Lua string is a text. (byte array): a byte table.
    static int ComputeHash_s(lua_State* L) {
        // This function chooses between two forms and does not go through Call, so it asks for a
        // patch itself, before looking at the arguments.
        if (const int patched = PatchPoint<&Fns::ComputeHash_s>(L); patched >= 0) return patched;
        // The function is static, so a count of 1 means the value to hash and nothing else.
        // ComputeHash("abc") takes this form, and ComputeHash({97, 98, 99}) falls through to the
        // byte table below.
        if (lua_gettop(L) == 1 && luart::Matches<Text>(L, 1))
            return Form(L, [L] {
                Push(L, SystemExt::MD5Helper::ComputeHash(Check<std::string_view>(L, 1)));
                return 1;
            });
        if (lua_gettop(L) == 1 && IsByteTable(L, 1))
            return Form(L, [L] {
                // The bytes need a named variable because the span in the next line only points at
                // them. Spelling out the span type selects the byte overload of ComputeHash.
                const luart::Bytes bytes = CheckBytes(L, 1);
                Push(L, SystemExt::MD5Helper::ComputeHash(std::span<const std::uint8_t>(bytes)));
                return 1;
            });
        // Reached by a call without arguments, with two or more, or with a single value that is
        // neither a text nor a byte table.
        return NoMatch(L, "ComputeHash");
    }
};

namespace {
using MD = Lua_SystemExt_MD5Helper::Fns;
// ComputeHash has one entry for both forms, since the function itself tells them apart; the bar in
// its text separates the two argument lists.
constexpr MemberDesc kMD5HelperMembers[] = {
    Function<&MD::ComputeFileHash_s>("ComputeFileHash", kStatic, "(filepath: text) → text"),
    Function<&MD::ComputeHash_s>("ComputeHash", kStatic, "(text) | (bytes: byte table) → text"),
};
}  // namespace

// An MD5 digest has 16 bytes, and two digits for each make the 32. A script that compares the
// result with a lower-case digest must bring both to the same case first.
const ClassDesc Lua_SystemExt_MD5Helper::desc = {
    "SystemExt.MD5Helper", "Lua_SystemExt_MD5Helper", &typeid(SystemExt::MD5Helper), nullptr, nullptr, nullptr,
    nullptr, kMD5HelperMembers, "MD5 digests as 32 upper-case hexadecimal digits"};

void Lua_SystemExt_MD5Helper::reg(lua_State* L) { RegisterClass<SystemExt::MD5Helper>(L, desc); }

}  // namespace qor::binding
