#include "console/Repl.h"

#include <string>

#include "platform/luart/LuaCall.h"
#include "platform/luart/LuaStack.h"

namespace qor::console {

namespace {

std::string* gPrinted = nullptr;  // while a console line runs: where its print goes

// Points gPrinted at a line's outcome for the scope.
struct PrintInto {
    explicit PrintInto(std::string& text) { gPrinted = &text; }
    ~PrintInto() { gPrinted = nullptr; }
    PrintInto(const PrintInto&) = delete;
    PrintInto& operator=(const PrintInto&) = delete;
};

// The global print while a console line runs: the texts go into the line's outcome. Called at
// another time (kept by a script), it is the print it replaced (upvalue 1).
int ConsolePrint(lua_State* L) {
    if (!gPrinted) {
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, 0);
        return 0;
    }
    return luart::RaiseNative(L, [L] {
        std::string line;
        for (int i = 1, n = lua_gettop(L); i <= n; ++i) {
            std::size_t len = 0;
            const char* s = luaL_tolstring(L, i, &len);
            if (i > 1) line += '\t';
            line.append(s, len);
            lua_pop(L, 1);
        }
        *gPrinted += line + '\n';
        return 0;
    });
}

// Puts ConsolePrint in place of the global print (unless it is there).
void RedirectPrint(lua_State* L) {
    QOR_LUA_STACK_CHECK(L, 0);
    lua_getglobal(L, "print");
    if (lua_tocfunction(L, -1) == &ConsolePrint) {
        lua_pop(L, 1);
        return;
    }
    lua_pushcclosure(L, &ConsolePrint, 1);
    lua_setglobal(L, "print");
}

// Gives the global print back, unless the line has put a print of its own there.
void RestorePrint(lua_State* L) {
    QOR_LUA_STACK_CHECK(L, 0);
    lua_getglobal(L, "print");
    if (lua_tocfunction(L, -1) == &ConsolePrint) {
        lua_getupvalue(L, -1, 1);
        lua_setglobal(L, "print");
    }
    lua_pop(L, 1);
}

// Message handler: the error's text with the traceback of the line's code, down to its chunk.
int Traceback(lua_State* L) {
    const char* msg = lua_tostring(L, 1);
    if (!msg) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
            msg = lua_tostring(L, -1);
        } else {
            msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        }
    }
    luaL_traceback(L, L, msg, 1);
    // The frames below the line's chunk are the console's own.
    std::string text = lua_tostring(L, -1);
    if (const std::size_t at = text.rfind("\tconsole:"); at != std::string::npos) {
        if (const std::size_t end = text.find('\n', at); end != std::string::npos) text.resize(end);
    }
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

struct Job {
    std::string_view line;
    std::string& pending;
    const DescribeOptions& describe;
    Repl::Outcome out;
};

// Loads `chunk`; true with the function pushed, false with the message pushed.
bool Load(lua_State* L, const std::string& chunk) {
    return luaL_loadbuffer(L, chunk.data(), chunk.size(), Repl::kChunkName) == LUA_OK;
}

// The function on top runs; its values or its error go into the outcome.
void Run(lua_State* L, Job& job) {
    const int base = lua_gettop(L);  // the function
    lua_pushcfunction(L, &Traceback);
    lua_insert(L, base);
    RedirectPrint(L);
    int status;
    {
        PrintInto into(job.out.text);
        status = lua_pcall(L, 0, LUA_MULTRET, base);
    }
    RestorePrint(L);
    if (status != LUA_OK) {
        job.out.text += std::string(lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no message)") + '\n';
        lua_settop(L, base - 1);
        return;
    }
    const int n = lua_gettop(L) - base;
    if (n > 0) {
        std::string values;
        for (int i = 1; i <= n; ++i) values += (i > 1 ? "\t" : "") + Describe(L, base + i, job.describe);
        job.out.text += values + '\n';
    }
    lua_settop(L, base - 1);
}

bool EndsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The protected body of Feed: its job is the light userdata at 1.
int FeedRun(lua_State* L) {
    Job& job = *static_cast<Job*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    return luart::RaiseNative(L, [L, &job] {
        if (job.pending.empty()) {
            std::string_view expr = job.line;
            if (!expr.empty() && expr.front() == '=') expr.remove_prefix(1);  // "=x" is "return x"
            if (Load(L, "return " + std::string(expr))) {
                Run(L, job);
                return 0;
            }
            lua_pop(L, 1);
        }
        std::string chunk = job.pending.empty() ? std::string(job.line) : job.pending + "\n" + std::string(job.line);
        if (!Load(L, chunk)) {
            const std::string msg = lua_tostring(L, -1);
            lua_pop(L, 1);
            if (EndsWith(msg, "<eof>")) {
                job.pending = std::move(chunk);
                job.out.more = true;
            } else {
                job.pending.clear();
                job.out.text = msg + '\n';
            }
            return 0;
        }
        job.pending.clear();
        Run(L, job);
        return 0;
    });
}

}  // namespace

Repl::Outcome Repl::Feed(lua_State* L, std::string_view line) {
    QOR_LUA_STACK_CHECK(L, 0);
    if (!lua_checkstack(L, LUA_MINSTACK)) return {"console: the Lua stack is full; the line was not run\n", false};
    Job job{line, pending_, describe_, {}};
    lua_pushcfunction(L, &FeedRun);  // a light function and a light userdata: nothing allocates
    lua_pushlightuserdata(L, &job);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        const char* msg = lua_tostring(L, -1);
        job.out.text += std::string("console: ") + (msg ? msg : "the line failed") + '\n';
        lua_pop(L, 1);
        pending_.clear();
        job.out.more = false;
    }
    return std::move(job.out);
}

}  // namespace qor::console
