// Wrappers of the asset catalogue: AssetFileManager, its two enumerations, its entry record
// AssetFile, and the members of the Version records it hands out.
#include <array>
#include <string>
#include <tuple>
#include <utility>

#include "assets/AssetFileManager.h"
#include "assets/AssetRecords.h"
#include "binding/Lua_Own.h"

namespace qor::binding {

using luart::Check;
using luart::Push;
using AFM = AssetFileManager;
using AssetFile = AssetFileManager::AssetFile;

// ============================================================================ AssetFileManager

struct Lua_AssetFileManager::Fns {
    // The function names itself as the template argument of Call, and each wrapper here does the
    // same. A new wrapper copied from this one must change that argument too, or the call is tied
    // to the wrong member. The number returned by the lambda is the count of values it pushed.
    static int GetAssetFile_s(lua_State* L) {
        return Call<&Fns::GetAssetFile_s>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, AFM::GetAssetFile(Check<std::string>(L, 1)));
            return 1;
        });
    }
    static int OnPatchAssetFileDownloaded_s(lua_State* L) {
        return Call<&Fns::OnPatchAssetFileDownloaded_s>(L, [L] {
            ExpectArgs(L, 2);
            // Both strings are read before the catalogue is called, so a bad md5 argument leaves
            // it untouched.
            AFM::OnPatchAssetFileDownloaded(Check<std::string>(L, 1), Check<std::string>(L, 2));
            return 0;
        });
    }
    static int OnSingleAssetFileDownloaded_s(lua_State* L) {
        return Call<&Fns::OnSingleAssetFileDownloaded_s>(L, [L] {
            ExpectArgs(L, 1);
            AFM::OnSingleAssetFileDownloaded(Check<std::string>(L, 1));
            return 0;
        });
    }
    static int OnAssetPackDownloaded_s(lua_State* L) {
        return Call<&Fns::OnAssetPackDownloaded_s>(L, [L] {
            ExpectArgs(L, 1);
            AFM::OnAssetPackDownloaded(Check<std::string>(L, 1));
            return 0;
        });
    }
    static int UpdateAssetVersion_s(lua_State* L) {
        return Call<&Fns::UpdateAssetVersion_s>(L, [L] {
            ExpectArgs(L, 1);
            // The number goes through the catalogue's own method here, whereas a script that
            // assigns _assetVersion reaches set__assetVersion, which writes the static field
            // directly.
            AFM::UpdateAssetVersion(Check<std::int32_t>(L, 1));
            return 0;
        });
    }
    static int GetNotExistPackList_s(lua_State* L) {
        return Call<&Fns::GetNotExistPackList_s>(L, [L] {
            // An empty argument list is expected. A script must therefore call with a dot, since a
            // colon would add the class table as a first argument.
            ExpectArgs(L, 0);
            Push(L, AFM::GetNotExistPackList());
            return 1;
        });
    }
    static int GetVersionInApp_s(lua_State* L) {
        return Call<&Fns::GetVersionInApp_s>(L, [L] {
            ExpectArgs(L, 0);
            Push(L, AFM::GetVersionInApp());
            return 1;
        });
    }
    static int GetVersion_s(lua_State* L) {
        return Call<&Fns::GetVersion_s>(L, [L] {
            ExpectArgs(L, 0);
            Push(L, AFM::GetVersion());
            return 1;
        });
    }
// Makes a getter for a static value. One argument is expected although nothing reads it, because a
// field access arrives with the accessed table in position 1. The value expression sits inside the
// lambda, so it is evaluated again at each read and never stored here.
#define QOR_DIR_GETTER(name, value)          \
    static int get_##name(lua_State* L) {    \
        return Call<&Fns::get_##name>(L, [L] { \
            ExpectArgs(L, 1);                \
            Push(L, value);                  \
            return 1;                        \
        });                                  \
    }
    // The four directories are function calls, so a script sees what they return at the moment of
    // the read. The suffix and the version are read straight from the class. Pasting _assetVersion
    // onto get_ gives get__assetVersion with two underscores, which is the spelling the member
    // table uses.
    QOR_DIR_GETTER(LOCAL_DIR, AFM::LOCAL_DIR())
    QOR_DIR_GETTER(INSTALL_DIR, AFM::INSTALL_DIR())
    QOR_DIR_GETTER(PATCH_DIR, AFM::PATCH_DIR())
    QOR_DIR_GETTER(PACK_DIR, AFM::PACK_DIR())
    QOR_DIR_GETTER(PACK_FILE_SUFFIX, AFM::PACK_FILE_SUFFIX)
    QOR_DIR_GETTER(_assetVersion, AFM::_assetVersion)
#undef QOR_DIR_GETTER
    static int set__assetVersion(lua_State* L) {
        return Call<&Fns::set__assetVersion>(L, [L] {
            ExpectArgs(L, 2);
            // The new value is at position 2, behind the accessed table. A value that is no 32-bit
            // integer fails in Check, before the assignment, so the old version stays.
            AFM::_assetVersion = Check<std::int32_t>(L, 2);
            return 0;
        });
    }
};

namespace {
using AF = Lua_AssetFileManager::Fns;
// Binds each Lua name to its wrapper. A Field with nullptr as its second template argument has no
// setter, which leaves _assetVersion as the one value that scripts can assign. The trailing
// strings only describe the members, so a changed signature must be changed in both the wrapper
// and the text.
constexpr MemberDesc kAssetFileManagerMembers[] = {
    Function<&AF::GetAssetFile_s>("GetAssetFile", kStatic, "(name: text) → AssetFileManager.AssetFile or nil"),
    Function<&AF::OnPatchAssetFileDownloaded_s>("OnPatchAssetFileDownloaded", kStatic, "(name: text, md5: text)"),
    Function<&AF::OnSingleAssetFileDownloaded_s>("OnSingleAssetFileDownloaded", kStatic, "(name: text)"),
    Function<&AF::OnAssetPackDownloaded_s>("OnAssetPackDownloaded", kStatic, "(packName: text)"),
    Function<&AF::GetVersionInApp_s>("GetVersionInApp", kStatic, "() → Version"),
    Function<&AF::GetVersion_s>("GetVersion", kStatic, "() → Version"),
    Function<&AF::UpdateAssetVersion_s>("UpdateAssetVersion", kStatic, "(assetVersion: integer)"),
    Function<&AF::GetNotExistPackList_s>("GetNotExistPackList", kStatic, "() → text array"),
    Field<&AF::get_LOCAL_DIR, nullptr>("LOCAL_DIR", kStatic, "text"),
    Field<&AF::get_INSTALL_DIR, nullptr>("INSTALL_DIR", kStatic, "text"),
    Field<&AF::get_PATCH_DIR, nullptr>("PATCH_DIR", kStatic, "text"),
    Field<&AF::get_PACK_DIR, nullptr>("PACK_DIR", kStatic, "text"),
    Field<&AF::get_PACK_FILE_SUFFIX, nullptr>("PACK_FILE_SUFFIX", kStatic, "text"),
    Field<&AF::get__assetVersion, &AF::set__assetVersion>("_assetVersion", kStatic, "integer"),
};
}  // namespace

// The four null entries are the base class, the constructor, its patch slot and its signature:
// this class has only static members and scripts make no instance of it. The last entry links the
// descriptor of Version, the type that two of the members return.
const ClassDesc Lua_AssetFileManager::desc = {
    "AssetFileManager", "Lua_AssetFileManager", &typeid(AFM), nullptr, nullptr, nullptr, nullptr,
    kAssetFileManagerMembers, "the asset catalogue: where each asset's bytes are on this device",
    /*membersOnly=*/false, &Lua_Version::desc};

// GetVersion and GetVersionInApp hand out Version records, so the members of that type are
// registered in the same call and need no separate step.
void Lua_AssetFileManager::reg(lua_State* L) {
    RegisterClass<AFM>(L, desc);
    Lua_Version::reg(L);
}

// ============================================================================ enumerations

namespace {
// The numbers must equal those of the native enumeration, because the setters of AssetFile cast
// the checked number straight to it.
constexpr EnumMember kFileTypeMembers[] = {{"Pack", 0}, {"Single", 1}};
constexpr EnumMember kLocationMembers[] = {{"None", 0}, {"App", 1}, {"Local", 2}};
// Compares just the last value of each list with the native one. Whoever appends a value should
// add its row above and move this check on to it.
static_assert(static_cast<int>(AFM::FileType::Single) == 1 && static_cast<int>(AFM::Location::Local) == 2);
}  // namespace

const EnumDesc Lua_AssetFileManager_FileType::desc = {"AssetFileManager.FileType", "Lua_AssetFileManager_FileType",
                                                      kFileTypeMembers, "where an asset's bytes lie"};
const EnumDesc Lua_AssetFileManager_Location::desc = {"AssetFileManager.Location", "Lua_AssetFileManager_Location",
                                                      kLocationMembers, "where an asset is available"};

void Lua_AssetFileManager_FileType::reg(lua_State* L) { RegisterEnum(L, desc); }
void Lua_AssetFileManager_Location::reg(lua_State* L) { RegisterEnum(L, desc); }

// ============================================================================ AssetFileManager.AssetFile

struct Lua_AssetFileManager_AssetFile::Fns {
    static int __call(lua_State* L) {
        return Call<&Fns::__call>(L, [L] {
            ExpectArgs(L, 0);
            // The entry is created in a shared_ptr and pushed as one, so it lives on through the
            // share that the pushed value holds once this temporary is gone. The class table is
            // not among the arguments, hence the expected count of 0.
            Push(L, std::make_shared<AssetFile>());
            return 1;
        });
    }
    // The two enumeration fields have accessors of their own because their setters need the
    // enumeration's descriptor to check the value. The other fields use the generic MemberField
    // pair.
    static int get_type(lua_State* L) {
        return Call<&Fns::get_type>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<AssetFile>(L, 1).type);
            return 1;
        });
    }
    static int set_type(lua_State* L) {
        return Call<&Fns::set_type>(L, [L] {
            ExpectArgs(L, 2);
            AssetFile& f = Check<AssetFile>(L, 1);
            // The value is checked against the descriptor before the cast, so an unknown number
            // never becomes a FileType and a failed check leaves the field as it was. With 1, the
            // entry becomes FileType::Single.
            f.type = static_cast<AFM::FileType>(CheckEnumValue(L, 2, Lua_AssetFileManager_FileType::desc));
            return 0;
        });
    }
    static int get_location(lua_State* L) {
        return Call<&Fns::get_location>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<AssetFile>(L, 1).location);
            return 1;
        });
    }
    static int set_location(lua_State* L) {
        return Call<&Fns::set_location>(L, [L] {
            ExpectArgs(L, 2);
            AssetFile& f = Check<AssetFile>(L, 1);
            // Works as in set_type, but with the Location descriptor: 2 is stored as
            // Location::Local. Cast and descriptor must name the same enumeration.
            f.location = static_cast<AFM::Location>(CheckEnumValue(L, 2, Lua_AssetFileManager_Location::desc));
            return 0;
        });
    }
};

namespace {
using AE = Lua_AssetFileManager_AssetFile::Fns;
// A short name for the accessor template. Each member pointer gives a separate get and set
// function, which Field needs because it takes their addresses as template arguments.
template <auto M>
using F = MemberField<M>;
constexpr MemberDesc kAssetFileMembers[] = {
    Field<&F<&AssetFile::name>::get, &F<&AssetFile::name>::set>("name", kInstance, "text"),
    Field<&F<&AssetFile::path>::get, &F<&AssetFile::path>::set>("path", kInstance, "text"),
    Field<&F<&AssetFile::packName>::get, &F<&AssetFile::packName>::set>("packName", kInstance, "text"),
    Field<&AE::get_type, &AE::set_type>("type", kInstance, "AssetFileManager.FileType"),
    Field<&F<&AssetFile::md5>::get, &F<&AssetFile::md5>::set>("md5", kInstance, "text"),
    Field<&AE::get_location, &AE::set_location>("location", kInstance, "AssetFileManager.Location"),
    Field<&F<&AssetFile::offset>::get, &F<&AssetFile::offset>::set>("offset", kInstance,
                                                                    "64-bit unsigned integer"),
};
}  // namespace

// The constructor and its patch slot must name the same function, since the slot is looked up by
// the function's address.
const ClassDesc Lua_AssetFileManager_AssetFile::desc = {
    "AssetFileManager.AssetFile", "Lua_AssetFileManager_AssetFile", &typeid(AssetFile), nullptr, &AE::__call,
    &PatchSlotOf<&AE::__call>, "()", kAssetFileMembers, "a catalogue entry"};

void Lua_AssetFileManager_AssetFile::reg(lua_State* L) { RegisterClass<AssetFile>(L, desc); }

// ============================================================================ Version (members only)

namespace {

template <class V>
constexpr const char* TypeDoc() {
    // Whatever is not a std::string is described as an integer, so a record member of another kind
    // needs its own branch here. The choice affects the description only, not how the value is
    // converted.
    if constexpr (std::is_same_v<V, std::string>) return "text";
    else return "integer";
}

// One field descriptor per member of the record's JSON field list, in its order.
template <class T, std::size_t I>
constexpr auto kRecordMember = std::get<I>(T::JsonFields()).member;

// The index sequence supplies 0, 1, 2 and so on as I, and the expansion below makes one descriptor
// for each index.
template <class T, std::size_t... I>
constexpr auto RecordFields(std::index_sequence<I...>) {
    // The field name is passed as a bare pointer without its length, so it must be null-terminated
    // and have static storage, as a string literal does. The member expression has a reference
    // type such as std::string&. Without remove_cvref_t the comparison in TypeDoc would fail and
    // text fields would be described as integers.
    return std::array<MemberDesc, sizeof...(I)>{
        Field<&MemberField<kRecordMember<T, I>>::get, &MemberField<kRecordMember<T, I>>::set>(
            std::get<I>(T::JsonFields()).name.data(), kInstance,
            TypeDoc<std::remove_cvref_t<decltype(std::declval<T&>().*kRecordMember<T, I>)>>())...};
}

// The table's size comes from the tuple that JsonFields returns. A field added to that list
// therefore appears in Lua without a change here, and a field left out of it stays hidden from
// scripts.
constexpr auto kVersionMembers =
    RecordFields<Version>(std::make_index_sequence<std::tuple_size_v<decltype(Version::JsonFields())>>());

}  // namespace

// There is no constructor entry, so scripts get these records from calls such as GetVersion and
// cannot make one through this descriptor.
const ClassDesc Lua_Version::desc = {"Version", "Lua_Version", &typeid(Version), nullptr, nullptr, nullptr,
                                     nullptr, kVersionMembers,
                                     "a version record (no class table: members resolved on the records)",
                                     /*membersOnly=*/true};

void Lua_Version::reg(lua_State* L) { RegisterClass<Version>(L, desc); }

}  // namespace qor::binding
