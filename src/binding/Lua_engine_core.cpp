// Wrapper of the engine's log (engine.Log).
#include <string_view>

#include "binding/Registry_private.h"
#include "platform/engine/core/Log.h"

namespace qor::binding {

// Gives scripts engine.Log with the static functions Info, Warning and Error. The three are
// stamped out by one macro; each takes exactly one text and forwards it to engine::Log::Write at
// its own level.
QOR_BINDING_WRAPPER(Lua_engine_Log);

using luart::Check;

namespace {
// Serves as the C++ type that typeid and RegisterClass ask for; no object of it is made here.
struct LogStatics {};  // the class has static members only
}  // namespace

// ============================================================================ engine.Log

struct Lua_engine_Log::Fns {
// Level is used both to build the function name and as the enumerator: QOR_LOG_FN(Info) yields
// Info_s, which writes at engine::LogLevel::Info. A further level must therefore be spelled as in
// the enum, and needs its own row in kLogMembers.
#define QOR_LOG_FN(Level)                                                      \
    static int Level##_s(lua_State* L) {                                       \
        return Call<&Fns::Level##_s>(L, [L] {                                  \
            ExpectArgs(L, 1);                                                  \
            engine::Log::Write(engine::LogLevel::Level, Check<std::string_view>(L, 1)); \
            return 0;                                                          \
        });                                                                    \
    }
    QOR_LOG_FN(Info)
    QOR_LOG_FN(Warning)
    QOR_LOG_FN(Error)
#undef QOR_LOG_FN
};

namespace {
using LG = Lua_engine_Log::Fns;
constexpr MemberDesc kLogMembers[] = {
    Function<&LG::Info_s>("Info", kStatic, "(text)"),
    Function<&LG::Warning_s>("Warning", kStatic, "(text)"),
    Function<&LG::Error_s>("Error", kStatic, "(text)"),
};
}  // namespace

const ClassDesc Lua_engine_Log::desc = {
    .path = "engine.Log", .wrapper = "Lua_engine_Log", .type = &typeid(LogStatics), .members = kLogMembers,
    .summary = "the engine's log",
};

void Lua_engine_Log::reg(lua_State* L) { RegisterClass<LogStatics>(L, desc); }

std::vector<RegEntry> EngineCoreEntries() {
    return {
        ClassEntry<Lua_engine_Log>(kBindEngine),
    };
}

}  // namespace qor::binding
