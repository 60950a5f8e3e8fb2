// Wrapper of the pack reader (QorFilePacker).
#include <optional>
#include <string>

#include "binding/Registry_private.h"
#include "pack/QorFilePacker.h"

namespace qor::binding {

QOR_BINDING_WRAPPER(Lua_QorFilePacker);

// ============================================================================ QorFilePacker

struct Lua_QorFilePacker::Fns {
    // The reader's GetFile (a static GetFile lists a folder).
    static constexpr std::optional<luart::Bytes> (QorFilePacker::*kGetFile)(const std::string&) = &QorFilePacker::GetFile;
};

namespace {
using QP = Lua_QorFilePacker::Fns;
constexpr MemberDesc kQorFilePackerMembers[] = {
    Static<&QorFilePacker::FromFile>("FromFile", "_fn: cached by path"),
    Method<&QorFilePacker::GetExtData>("GetExtData", ""),
    Method<QP::kGetFile>("GetFile", "infn"),
    Method<&QorFilePacker::getFileOffset>("getFileOffset", "_fn: -1 when absent"),
};
}  // namespace

const ClassDesc Lua_QorFilePacker::desc = {
    .path = "QorFilePacker", .wrapper = "Lua_QorFilePacker", .type = &typeid(QorFilePacker),
    .members = kQorFilePackerMembers, .summary = "a pack file: named files in one, read on request",
};

void Lua_QorFilePacker::reg(lua_State* L) { RegisterClass<QorFilePacker>(L, desc); }

std::vector<RegEntry> PackEntries() {
    return {
        ClassEntry<Lua_QorFilePacker>(kBindCustom),
    };
}

}  // namespace qor::binding
