// Wrapper of the resumable HTTP download (QorDownloadHttp).
#include <string>

#include "binding/Lua_Own.h"
#include "net/QorDownloadHttp.h"

namespace qor::binding {

using luart::Check;
using luart::Push;
using Text = std::string;

struct Lua_QorDownloadHttp::Fns {
    static int __call(lua_State* L) {
        return Call<&Fns::__call>(L, [L] {
            ExpectArgs(L, 0);
            Push(L, std::make_shared<QorDownloadHttp>());
            return 1;
        });
    }
    static int Start(lua_State* L) {
        return Call<&Fns::Start>(L, [L] {
            ExpectArgs(L, 5);
            QorDownloadHttp& self = Check<QorDownloadHttp>(L, 1);
            const Text url = Check<Text>(L, 2);
            const std::int32_t limit = Check<std::int32_t>(L, 3);
            const Text auth = Check<Text>(L, 4);
            self.Start(url, limit, auth, Check<std::int64_t>(L, 5));
            return 0;
        });
    }
    static int Stop(lua_State* L) {
        return Call<&Fns::Stop>(L, [L] {
            ExpectArgs(L, 1);
            Check<QorDownloadHttp>(L, 1).Stop();
            return 0;
        });
    }
    static int HasFill(lua_State* L) {
        return Call<&Fns::HasFill>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<QorDownloadHttp>(L, 1).HasFill());
            return 1;
        });
    }
    static int get_data(lua_State* L) {
        return Call<&Fns::get_data>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<QorDownloadHttp>(L, 1).GetData());
            return 1;
        });
    }
    static int get_isDone(lua_State* L) {
        return Call<&Fns::get_isDone>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<QorDownloadHttp>(L, 1).IsDone());
            return 1;
        });
    }
    static int get_error(lua_State* L) {
        return Call<&Fns::get_error>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<QorDownloadHttp>(L, 1).GetError());
            return 1;
        });
    }
    static int get_isError(lua_State* L) {
        return Call<&Fns::get_isError>(L, [L] {
            ExpectArgs(L, 1);
            Push(L, Check<QorDownloadHttp>(L, 1).IsError());
            return 1;
        });
    }
};

namespace {
using DH = Lua_QorDownloadHttp::Fns;
constexpr MemberDesc kQorDownloadHttpMembers[] = {
    Function<&DH::Start>("Start", kInstance,
                         "(url: text, limit_speed: integer, auth: text, range: integer): bytes per second, "
                         "0 or less for no cap; empty auth sends no AUTHORIZATION header"),
    Function<&DH::Stop>("Stop", kInstance, "(): ends the transfer and waits for the worker"),
    Function<&DH::HasFill>("HasFill", kInstance, "() → boolean: bytes are waiting"),
    Property<&DH::get_data, nullptr>("data", kInstance, "byte array or nil: the bytes that arrived since the last take"),
    Property<&DH::get_isDone, nullptr>("isDone", kInstance, "boolean: the whole announced length has arrived"),
    Property<&DH::get_error, nullptr>("error", kInstance, "text: the last failure; empty when none"),
    Property<&DH::get_isError, nullptr>("isError", kInstance, "boolean: a failure has been recorded"),
};
}  // namespace

const ClassDesc Lua_QorDownloadHttp::desc = {
    "QorDownloadHttp", "Lua_QorDownloadHttp", &typeid(QorDownloadHttp), nullptr, &DH::__call,
    &PatchSlotOf<&DH::__call>, "()", kQorDownloadHttpMembers,
    "resumable HTTP download on a worker thread; take `data` once a frame"};

void Lua_QorDownloadHttp::reg(lua_State* L) { RegisterClass<QorDownloadHttp>(L, desc); }

}  // namespace qor::binding
