// Wrappers of the engine's services: routine bodies and handles, wait instructions, time, the
// quit and scene requests, and the log.
#include <string>

#include "binding/Lua_Engine.h"
#include "platform/engine/core/Log.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/Routine.h"

namespace qor::binding {

using luart::Check;
using luart::Push;

namespace {
// Native sides of classes that have static members only.
struct TimeStatics {};
// These stay separate empty types because each desc takes its own typeid and each reg its own
// RegisterClass instantiation. Sharing one struct would give Time, Engine and Log the same native
// type.
struct EngineStatics {};
struct LogStatics {};
}  // namespace

// ============================================================================ engine.Routine

namespace {
// PropertyOf is given a getter and no setter here, so scripts can read done but have nothing to
// assign it through.
constexpr MemberDesc kRoutineMembers[] = {
    PropertyOf<&engine::Routine::done>("done", "finished, or handed to StartRoutine"),
};
}  // namespace

// The four nulls are, in order, the base class, the constructor, the constructor's patch slot and
// its signature text. Scripts therefore cannot build a Routine. They receive one from native code,
// as DontDestroyOnLoadManager.DestroyAll does when it pushes a shared Routine.
const ClassDesc Lua_engine_Routine::desc = {
    "engine.Routine", "Lua_engine_Routine", &typeid(engine::Routine), nullptr, nullptr, nullptr, nullptr,
    kRoutineMembers, "a routine body from native code, for Component:StartRoutine (runs once)"};

// The template argument has to name the same type as the typeid in desc, since the two together
// tie the native class to its description. The same holds for the other reg functions.
void Lua_engine_Routine::reg(lua_State* L) { RegisterClass<engine::Routine>(L, desc); }

// ============================================================================ engine.RoutineHandle

namespace {
constexpr MemberDesc kRoutineHandleMembers[] = {
    PropertyOf<&engine::RoutineHandle::running>("running", "started and not yet ended"),
};
}  // namespace

// No constructor is given, as with Routine: a handle stands for a routine that was already
// started, so a script has no way to make one of its own.
const ClassDesc Lua_engine_RoutineHandle::desc = {
    "engine.RoutineHandle", "Lua_engine_RoutineHandle", &typeid(engine::RoutineHandle), nullptr, nullptr,
    nullptr, nullptr, kRoutineHandleMembers,
    "names a started routine; yielding it from a coroutine waits until it has ended"};

void Lua_engine_RoutineHandle::reg(lua_State* L) { RegisterClass<engine::RoutineHandle>(L, desc); }

// ============================================================================ wait instructions

namespace {
// A variable template, because a pointer to member belongs to one class: each wait type that has
// seconds needs its own array. It is instantiated for WaitGameTime and WaitRealTime, while
// NextFrame and FrameEnd pass {} as their member list.
template <class Wait>
constexpr MemberDesc kSecondsMembers[] = {FieldOf<&Wait::seconds>("seconds", "")};
using NextFrameNew = Constructor<engine::NextFrame>;
using FrameEndNew = Constructor<engine::FrameEnd>;
using WaitGameTimeNew = Constructor<engine::WaitGameTime, double>;
using WaitRealTimeNew = Constructor<engine::WaitRealTime, double>;
}  // namespace

// The constructor function appears twice, once to be called and once as the key of its patch slot.
// Both must name the same alias, or a patch of one constructor would be tied to another class.
const ClassDesc Lua_engine_NextFrame::desc = {
    "engine.NextFrame", "Lua_engine_NextFrame", &typeid(engine::NextFrame), nullptr, &NextFrameNew::fn,
    &PatchSlotOf<&NextFrameNew::fn>, "()", {}, "wait instruction: the next frame"};
const ClassDesc Lua_engine_FrameEnd::desc = {
    "engine.FrameEnd", "Lua_engine_FrameEnd", &typeid(engine::FrameEnd), nullptr, &FrameEndNew::fn,
    &PatchSlotOf<&FrameEndNew::fn>, "()", {}, "wait instruction: the end of this frame"};
// The signature text is written by hand, while the parameter really read comes from the double in
// WaitGameTimeNew. Change the two together.
const ClassDesc Lua_engine_WaitGameTime::desc = {
    "engine.WaitGameTime", "Lua_engine_WaitGameTime", &typeid(engine::WaitGameTime), nullptr,
    &WaitGameTimeNew::fn, &PatchSlotOf<&WaitGameTimeNew::fn>, "(seconds: number)",
    kSecondsMembers<engine::WaitGameTime>,
    "wait instruction: seconds of game time (scaled)"};
// Differs from WaitGameTime in the clock: by the two texts, a wait here goes on at the same pace
// whatever Time.timeScale is, while a game-time wait stretches or shrinks with it.
const ClassDesc Lua_engine_WaitRealTime::desc = {
    "engine.WaitRealTime", "Lua_engine_WaitRealTime", &typeid(engine::WaitRealTime), nullptr,
    &WaitRealTimeNew::fn, &PatchSlotOf<&WaitRealTimeNew::fn>, "(seconds: number)",
    kSecondsMembers<engine::WaitRealTime>,
    "wait instruction: seconds of real time (unscaled)"};

void Lua_engine_NextFrame::reg(lua_State* L) { RegisterClass<engine::NextFrame>(L, desc); }
void Lua_engine_FrameEnd::reg(lua_State* L) { RegisterClass<engine::FrameEnd>(L, desc); }
void Lua_engine_WaitGameTime::reg(lua_State* L) { RegisterClass<engine::WaitGameTime>(L, desc); }
void Lua_engine_WaitRealTime::reg(lua_State* L) { RegisterClass<engine::WaitRealTime>(L, desc); }

// ============================================================================ engine.Time

struct Lua_engine_Time::Fns {
// Expands to a getter get_<name> that passes its own address to Call, so each property has an
// identity of its own. The expression is pasted into the lambda and relies on the local name e, so
// renaming e breaks the uses below. One argument is expected even though the property is static,
// and the value is the single result.
#define QOR_TIME_GETTER(name, expr)                          \
    static int get_##name(lua_State* L) {                    \
        return Call<&Fns::get_##name>(L, [L] {               \
            ExpectArgs(L, 1);                                \
            const engine::Engine& e = engine::Engine::Get(); \
            Push(L, expr);                                   \
            return 1;                                        \
        });                                                  \
    }
    // The cast to lua_Integer makes the count reach Lua as an integer whatever native type it has;
    // targetFrameRate does the same. The values in seconds are pushed in their own type.
    QOR_TIME_GETTER(frameCount, static_cast<lua_Integer>(e.time().frameCount))
    QOR_TIME_GETTER(gameSeconds, e.time().gameSeconds)
    QOR_TIME_GETTER(realSeconds, e.time().realSeconds)
    QOR_TIME_GETTER(gameDelta, e.time().gameDelta)
    QOR_TIME_GETTER(realDelta, e.time().realDelta)
    QOR_TIME_GETTER(realTimeSinceStart, e.RealTimeSinceStart())
    QOR_TIME_GETTER(timeScale, e.timeScale())
    QOR_TIME_GETTER(targetFrameRate, static_cast<lua_Integer>(e.targetFrameRate()))
#undef QOR_TIME_GETTER
    static int set_timeScale(lua_State* L) {
        return Call<&Fns::set_timeScale>(L, [L] {
            // A property setter gets two arguments, and the assigned value is the second, hence
            // the index 2 in Check.
            ExpectArgs(L, 2);
            // The value is passed on as given: a script's 250 reaches SetTimeScale as 250, so the
            // clamping named in the member text is not done in this wrapper. Check has to succeed
            // before SetTimeScale is entered, so an argument of the wrong type leaves the scale as
            // it was.
            engine::Engine::Get().SetTimeScale(Check<double>(L, 2));
            return 0;
        });
    }
    static int set_targetFrameRate(lua_State* L) {
        return Call<&Fns::set_targetFrameRate>(L, [L] {
            ExpectArgs(L, 2);
            // Read as a 32-bit integer, although the getter widens the rate to lua_Integer. Zero
            // is a meaningful value (unpaced), so it must not be treated as missing.
            engine::Engine::Get().SetTargetFrameRate(Check<std::int32_t>(L, 2));
            return 0;
        });
    }
};

namespace {
using TI = Lua_engine_Time::Fns;
// A nullptr in the setter's place makes a property read-only; timeScale and targetFrameRate are
// the two with setters. To time work inside one frame, scripts need realTimeSinceStart:
// realSeconds is the time at the frame's start, so two reads in the same frame differ by 0.
constexpr MemberDesc kTimeMembers[] = {
    Property<&TI::get_frameCount, nullptr>("frameCount", kStatic, "integer: frames begun"),
    Property<&TI::get_gameSeconds, nullptr>("gameSeconds", kStatic, "number: game time at the frame's start"),
    Property<&TI::get_realSeconds, nullptr>("realSeconds", kStatic, "number: real time at the frame's start"),
    Property<&TI::get_gameDelta, nullptr>("gameDelta", kStatic, "number: this frame's step of game time"),
    Property<&TI::get_realDelta, nullptr>("realDelta", kStatic, "number: this frame's step of real time"),
    Property<&TI::get_realTimeSinceStart, nullptr>("realTimeSinceStart", kStatic, "number: real time, read now"),
    Property<&TI::get_timeScale, &TI::set_timeScale>("timeScale", kStatic, "number: game time per real time (clamped to 0..100; NaN: 0)"),
    Property<&TI::get_targetFrameRate, &TI::set_targetFrameRate>("targetFrameRate", kStatic,
                                                                 "integer: frames per second; 0: unpaced"),
};
}  // namespace

// There is no constructor, as the members are all static. TimeStatics merely supplies a type for
// typeid and RegisterClass and carries no data.
const ClassDesc Lua_engine_Time::desc = {
    "engine.Time", "Lua_engine_Time", &typeid(TimeStatics), nullptr, nullptr, nullptr, nullptr, kTimeMembers,
    "the engine's clock (seconds since the engine was created)"};

void Lua_engine_Time::reg(lua_State* L) { RegisterClass<TimeStatics>(L, desc); }

// ============================================================================ engine.Engine

struct Lua_engine_Engine::Fns {
    static int RequestQuit_s(lua_State* L) {
        return Call<&Fns::RequestQuit_s>(L, [L] {
            // A static function takes just its own arguments, so none here. Calling it with a
            // colon would pass the class table as an extra argument and fail this check.
            ExpectArgs(L, 0);
            engine::Engine::Get().RequestQuit();
            return 0;
        });
    }
    static int get_hasQuit(lua_State* L) {
        return Call<&Fns::get_hasQuit>(L, [L] {
            // Unlike RequestQuit above, a static property getter is called with one argument, so
            // the expected count is 1 and not 0.
            ExpectArgs(L, 1);
            Push(L, engine::Engine::Get().hasQuit());
            return 1;
        });
    }
    static int LoadScene_s(lua_State* L) {
        return Call<&Fns::LoadScene_s>(L, [L] {
            ExpectArgs(L, 1);
            // As a function and not a setter, its first real argument is at index 1. The boolean
            // answers the request and not the finished load: by the member text the scene changes
            // at the next frame's start, so currentScene read straight after may still be the
            // earlier index.
            Push(L, engine::Engine::Get().LoadScene(Check<std::int32_t>(L, 1)));
            return 1;
        });
    }
    static int get_currentScene(lua_State* L) {
        return Call<&Fns::get_currentScene>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, engine::Engine::Get().currentScene());
            return 1;
        });
    }
};

namespace {
using EN = Lua_engine_Engine::Fns;
// Function entries are called by scripts and Property entries are read without a call, which is
// why the functions behind them expect different argument counts. Switching an entry from one kind
// to the other means adjusting its ExpectArgs too.
constexpr MemberDesc kEngineMembers[] = {
    Function<&EN::RequestQuit_s>("RequestQuit", kStatic, "(): quit at the end of the frame, if every handler agrees"),
    Property<&EN::get_hasQuit, nullptr>("hasQuit", kStatic, "boolean"),
    Function<&EN::LoadScene_s>("LoadScene", kStatic, "(buildIndex: integer) → boolean: at the next frame's start"),
    Property<&EN::get_currentScene, nullptr>("currentScene", kStatic, "integer: -1 before the first load"),
};
}  // namespace

const ClassDesc Lua_engine_Engine::desc = {
    "engine.Engine", "Lua_engine_Engine", &typeid(EngineStatics), nullptr, nullptr, nullptr, nullptr,
    kEngineMembers, "the quit request and scene loading"};

void Lua_engine_Engine::reg(lua_State* L) { RegisterClass<EngineStatics>(L, desc); }

// ============================================================================ engine.Log

struct Lua_engine_Log::Fns {
// Level serves as both the function's name and the enumerator: Info gives Info_s, which writes at
// LogLevel::Info. The string_view does not own its text; the argument stays on the Lua stack until
// Write returns, which keeps the text alive for the call.
#define QOR_LOG_FN(Level)                                                      \
    static int Level##_s(lua_State* L) {                                       \
        return Call<&Fns::Level##_s>(L, [L] {                                  \
            ExpectArgs(L, 1);                                                  \
            engine::Log::Write(engine::LogLevel::Level, Check<std::string_view>(L, 1)); \
            return 0;                                                          \
        });                                                                    \
    }
    // Another level takes a line here, an enumerator of the same name in engine::LogLevel and an
    // entry in kLogMembers; without the entry scripts could not reach the function.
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
    "engine.Log", "Lua_engine_Log", &typeid(LogStatics), nullptr, nullptr, nullptr, nullptr, kLogMembers,
    "the engine's log"};

void Lua_engine_Log::reg(lua_State* L) { RegisterClass<LogStatics>(L, desc); }

}  // namespace qor::binding
