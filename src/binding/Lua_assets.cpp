// Wrappers of the asset catalogue: AssetFileManager, its two enumerations, its entry record
// AssetFile, and the members of the Version records it hands out. The records it hands out are
// the catalogue's own objects, so a change is seen on both sides.
#include <array>
#include <string>
#include <tuple>
#include <utility>

#include "assets/AssetFileManager.h"
#include "assets/AssetRecords.h"
#include "binding/Registry_private.h"

namespace qor::binding {

// Turns the asset catalogue into constant tables that the registry reads. For each wrapper a
// member array names the C++ functions and fields, a desc ties that array to a script path and a
// C++ type, and reg passes the desc to the registration templates. Most rows bind the C++ member
// directly, so a script call lands in the catalogue without further code here. AssetsEntries lists
// the wrappers to register, and Version rides along with Lua_AssetFileManager.
QOR_BINDING_WRAPPER(Lua_AssetFileManager);
QOR_BINDING_ENUM_WRAPPER(Lua_AssetFileManager_FileType);
QOR_BINDING_ENUM_WRAPPER(Lua_AssetFileManager_Location);
QOR_BINDING_WRAPPER(Lua_AssetFileManager_AssetFile);
// Version has no class of its own for the scripts: its members are resolved by name on the
// records that AssetFileManager.GetVersion and GetVersionInApp hand out; Lua_AssetFileManager's
// reg registers them.
QOR_BINDING_WRAPPER(Lua_Version);

using luart::Check;
using luart::Push;
using AFM = AssetFileManager;
using AssetFile = AssetFileManager::AssetFile;

// ============================================================================ AssetFileManager

struct Lua_AssetFileManager::Fns {
    // Supplies the suffix through a function, so that a function's address can be given to
    // StaticPropertyOf. The returned view owns no characters.
    static std::string_view PackFileSuffix() { return AFM::PACK_FILE_SUFFIX; }
};

namespace {
using AF = Lua_AssetFileManager::Fns;
// The second string of a row is text for the reader, here the parameter names in call order, so
// keep it in step with the C++ signature. Rows marked MemberKind::Field are built as properties
// but presented as fields.
constexpr MemberDesc kAssetFileManagerMembers[] = {
    Static<&AFM::GetAssetFile>("GetAssetFile", "name"),
    Static<&AFM::ReadText>("ReadText", "name"),
    Static<&AFM::ReadBytes>("ReadBytes", "name"),
    Static<&AFM::OnPatchAssetFileDownloaded>("OnPatchAssetFileDownloaded", "name, md5"),
    Static<&AFM::OnSingleAssetFileDownloaded>("OnSingleAssetFileDownloaded", "name"),
    Static<&AFM::OnAssetPackDownloaded>("OnAssetPackDownloaded", "packName"),
    Static<&AFM::GetVersionInApp>("GetVersionInApp", ""),
    Static<&AFM::GetVersion>("GetVersion", ""),
    Static<&AFM::UpdateAssetVersion>("UpdateAssetVersion", "assetVersion"),
    Static<&AFM::GetNotExistPackList>("GetNotExistPackList", ""),
    StaticPropertyOf<&AFM::LOCAL_DIR>("LOCAL_DIR", "", MemberKind::Field),
    StaticPropertyOf<&AFM::INSTALL_DIR>("INSTALL_DIR", "", MemberKind::Field),
    StaticPropertyOf<&AFM::PATCH_DIR>("PATCH_DIR", "", MemberKind::Field),
    StaticPropertyOf<&AFM::PACK_DIR>("PACK_DIR", "", MemberKind::Field),
    StaticPropertyOf<&AF::PackFileSuffix>("PACK_FILE_SUFFIX", "", MemberKind::Field),
    StaticFieldOf<&AFM::_assetVersion>("_assetVersion", ""),
};
}  // namespace

// alsoRegisters states as data what the second call in reg does as code. Change the two together.
const ClassDesc Lua_AssetFileManager::desc = {
    .path = "AssetFileManager", .wrapper = "Lua_AssetFileManager", .type = &typeid(AFM),
    .members = kAssetFileManagerMembers,
    .summary = "the asset catalogue: where each asset's bytes are on this device",
    .alsoRegisters = &Lua_Version::desc,
};

void Lua_AssetFileManager::reg(lua_State* L) {
    RegisterClass<AFM>(L, desc);
    // AssetsEntries has no entry for Version, so without this call the version records would reach
    // the scripts with no members registered from here.
    Lua_Version::reg(L);
}

// ============================================================================ enumerations

namespace {
constexpr EnumMember kFileTypeMembers[] = {{"Pack", 0}, {"Single", 1}};
constexpr EnumMember kLocationMembers[] = {{"None", 0}, {"App", 1}, {"Local", 2}};
// The numbers above are written by hand, so the build checks the last name of each list against
// the C++ enum. If a new enumerator before Single pushed it to 2, compilation would stop here.
static_assert(static_cast<int>(AFM::FileType::Single) == 1 && static_cast<int>(AFM::Location::Local) == 2);
}  // namespace

const EnumDesc Lua_AssetFileManager_FileType::desc = {
    .path = "AssetFileManager.FileType", .wrapper = "Lua_AssetFileManager_FileType", .members = kFileTypeMembers,
    .summary = "where an asset's bytes lie",
};
const EnumDesc Lua_AssetFileManager_Location::desc = {
    .path = "AssetFileManager.Location", .wrapper = "Lua_AssetFileManager_Location", .members = kLocationMembers,
    .summary = "where an asset is available",
};

void Lua_AssetFileManager_FileType::reg(lua_State* L) { RegisterEnum(L, desc); }
void Lua_AssetFileManager_Location::reg(lua_State* L) { RegisterEnum(L, desc); }

// ============================================================================ AssetFileManager.AssetFile

template <>
struct EnumWrapperOf<AFM::FileType> {
    using type = Lua_AssetFileManager_FileType;
};
// Both specialisations stand ahead of the member table because a template must be specialised
// before its first use instantiates it.
template <>
struct EnumWrapperOf<AFM::Location> {
    using type = Lua_AssetFileManager_Location;
};

namespace {
// The two enum members spell out getter and setter through Field, which leaves room to give the
// enum's script path as their text. The other rows need only FieldOf and the member's address.
constexpr MemberDesc kAssetFileMembers[] = {
    FieldOf<&AssetFile::name>("name", ""),
    FieldOf<&AssetFile::path>("path", ""),
    FieldOf<&AssetFile::packName>("packName", ""),
    Field<&MemberField<&AssetFile::type>::get, &MemberField<&AssetFile::type>::set>("type", kInstance, "AssetFileManager.FileType"),
    FieldOf<&AssetFile::md5>("md5", ""),
    Field<&MemberField<&AssetFile::location>::get, &MemberField<&AssetFile::location>::set>("location", kInstance, "AssetFileManager.Location"),
    FieldOf<&AssetFile::offset>("offset", ""),
};
}  // namespace

// constructor and constructorSlot are built from the same function address, so the slot belongs to
// exactly this constructor. Change one and the other must follow.
const ClassDesc Lua_AssetFileManager_AssetFile::desc = {
    .path = "AssetFileManager.AssetFile", .wrapper = "Lua_AssetFileManager_AssetFile", .type = &typeid(AssetFile),
    .constructor = &Constructor<AssetFile>::fn, .constructorSlot = &PatchSlotOf<&Constructor<AssetFile>::fn>,
    .constructorDoc = "()", .members = kAssetFileMembers, .summary = "a catalogue entry",
};

void Lua_AssetFileManager_AssetFile::reg(lua_State* L) { RegisterClass<AssetFile>(L, desc); }

// ============================================================================ Version (members only)

namespace {

// One field descriptor per member of the record's JSON field list, in its order.
template <class T, std::size_t I>
constexpr auto kRecordMember = std::get<I>(T::JsonFields()).member;

// Expands the index pack into one descriptor per field: a record with two JSON fields gives
// indices 0 and 1 and an array of two. The member pointer goes through kRecordMember because a
// template argument must be a constant expression.
template <class T, std::size_t... I>
constexpr auto RecordFields(std::index_sequence<I...>) {
    // data() passes a bare pointer without a length, so the field names must end in a zero and
    // outlive the table, as string literals do.
    return std::array<MemberDesc, sizeof...(I)>{
        FieldOf<kRecordMember<T, I>>(std::get<I>(T::JsonFields()).name.data(), "")...};
}

// The count comes from the type of the field list, so a field added to Version::JsonFields()
// appears here without an edit. The array is built at compile time.
constexpr auto kVersionMembers =
    RecordFields<Version>(std::make_index_sequence<std::tuple_size_v<decltype(Version::JsonFields())>>());

}  // namespace

const ClassDesc Lua_Version::desc = {
    .path = "Version", .wrapper = "Lua_Version", .type = &typeid(Version), .members = kVersionMembers,
    .summary = "a version record (no class table: members resolved on the records)", .membersOnly = true,
};

void Lua_Version::reg(lua_State* L) { RegisterClass<Version>(L, desc); }

// Builds a new list on each call. The outer class comes first, followed by the three wrappers
// whose paths begin with its name.
std::vector<RegEntry> AssetsEntries() {
    return {
        ClassEntry<Lua_AssetFileManager>(kBindCustom),
        EnumEntry<Lua_AssetFileManager_FileType>(kBindCustom),
        EnumEntry<Lua_AssetFileManager_Location>(kBindCustom),
        ClassEntry<Lua_AssetFileManager_AssetFile>(kBindCustom),
    };
}

}  // namespace qor::binding
