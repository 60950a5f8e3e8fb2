// The editor files that `qorhost api` writes from the registry: the luacheck configuration
// agrees with the globals a registered state really has, and the language server's
// annotations run as Lua and carry the registry's types.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "BindingFixture.h"
#include "binding/ApiPrinter.h"
#include "binding/WrapperSupport.h"

namespace qor::binding::test {
namespace {

class ApiEditorFilesTest : public BindingTest {};

// Lua: PROBLEMS lists every name the configuration and the state disagree on. A name of the
// configuration must resolve (static fields may hold nil); a key of a class table, an
// enumeration or a namespace, and a global beyond Lua's own, must be in the configuration.
constexpr const char* kCompare = R"(
    local env = {stds = {}, files = {}}
    assert(load(CONFIG, "=luacheckrc", "t", env))()
    local read, written = env.stds.qorhost.read_globals, env.stds.qorhost.globals
    local problems = {}
    local TEST_GLOBALS = {DATA = true, CONFIG = true, LUA_GLOBALS = true, STATIC_FIELDS = true, PROBLEMS = true}
    local function note(text) problems[#problems + 1] = text end
    local function walk(path, value, def)
        for k in pairs(value) do
            if type(k) == "string" and not (def.fields and def.fields[k]) then
                note("missing from the configuration: " .. path .. "." .. k)
            end
        end
        for name, sub in pairs(def.fields or {}) do
            local full = path .. "." .. name
            if not STATIC_FIELDS[full] then
                local ok, v = pcall(function() return value[name] end)
                if not ok or v == nil then
                    note("not in the state: " .. full)
                elseif type(v) == "table" then
                    walk(full, v, sub)
                end
            end
        end
    end
    for name, def in pairs(read) do
        if _G[name] == nil then note("not in the state: " .. name)
        elseif type(_G[name]) == "table" then walk(name, _G[name], def) end
    end
    for name in pairs(_G) do
        if not LUA_GLOBALS[name] and not read[name] and not written[name] and not TEST_GLOBALS[name] then
            note("global missing from the configuration: " .. name)
        end
    end
    table.sort(problems)
    PROBLEMS = table.concat(problems, "\n")
)";

TEST_F(ApiEditorFilesTest, LuacheckConfigurationNamesExactlyTheGlobalsOfARegisteredState) {
    // The globals of a plain Lua state, and the static fields and properties by their full
    // names (on derived class tables too).
    lua_newtable(L);
    {
        lua_State* plain = luaL_newstate();
        luaL_openlibs(plain);
        lua_pushglobaltable(plain);
        lua_pushnil(plain);
        while (lua_next(plain, -2)) {
            lua_pop(plain, 1);
            lua_pushboolean(L, 1);
            lua_setfield(L, -2, lua_tostring(plain, -1));
        }
        lua_close(plain);
    }
    lua_setglobal(L, "LUA_GLOBALS");
    std::map<std::string_view, const ClassDesc*> byPath;
    for (const RegEntry& e : RegistryEntries())
        for (const ClassDesc* c = e.cls; c; c = c->alsoRegisters) byPath.emplace(c->path, c);
    lua_newtable(L);
    for (const auto& [path, c] : byPath) {
        for (const ClassDesc* k = c; k; k = k->base ? byPath.at(k->base) : nullptr)
            for (const MemberDesc& m : k->members)
                if (m.isStatic && (m.kind == MemberKind::Field || m.kind == MemberKind::Property)) {
                    lua_pushboolean(L, 1);
                    lua_setfield(L, -2, (std::string(path) + "." + m.name).c_str());
                }
    }
    lua_setglobal(L, "STATIC_FIELDS");
    SetGlobal("CONFIG", ApiLuacheck());

    ASSERT_EQ(Run(kCompare), "");
    lua_getglobal(L, "PROBLEMS");
    EXPECT_STREQ(lua_tostring(L, -1), "");
    lua_pop(L, 1);

    // What a check needs beyond names: writable fields, the scripts' globals, the test files.
    EXPECT_LUA(R"(
        local env = {stds = {}, files = {}}
        assert(load(CONFIG, "=luacheckrc", "t", env))()
        local afm = env.stds.qorhost.read_globals.AssetFileManager.fields
        assert(afm._assetVersion.read_only == false and afm.PATCH_DIR.read_only == nil)
        assert(env.stds.qorhost.read_globals.uikit.fields.Root.fields.focus.fields.title.read_only == false)
        local g = env.stds.qorhost.globals
        assert(g.error_modify_msg and g.on_sdk_cb and g.inherit_map and g.inherit_override_fun_map)
        assert(env.std == "lua53+qorhost" and env.not_globals[1] == "arg")
        assert(env.files["**/tests/**/*_test.lua"].std == "+qortest")
        assert(env.stds.qortest.read_globals.wait_frames and env.stds.qortest.read_globals.assert.other_fields)
    )");
}

TEST(ApiEditorFiles, LanguageServerAnnotationsRunAsLuaAndCarryTheRegistrysTypes) {
    const std::vector<AnnotationFile> files = ApiLuals();
    std::vector<std::string> names;
    std::string all;
    for (const AnnotationFile& f : files) {
        names.push_back(f.name);
        EXPECT_TRUE(f.text.starts_with("---@meta\n")) << f.name;
        all += f.text;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"BindEngine.lua", "BindEngineUI.lua", "BindCustom.lua", "Host.lua"}));

    // Run in order in one state, the files declare every namespace before its classes; the
    // single file does the same alone.
    const auto runs = [](const std::vector<AnnotationFile>& chunks) {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        std::string error;
        for (const AnnotationFile& f : chunks) {
            if (luaL_loadbuffer(L, f.text.data(), f.text.size(), f.name.c_str()) == LUA_OK &&
                lua_pcall(L, 0, 0, 0) == LUA_OK)
                continue;
            error = lua_tostring(L, -1);
            break;
        }
        lua_close(L);
        return error;
    };
    EXPECT_EQ(runs(files), "");
    EXPECT_EQ(runs({{"single.lua", ApiLualsSingle()}}), "");

    for (const RegEntry& e : RegistryEntries()) {
        if (e.en) {
            EXPECT_NE(all.find("---@enum " + std::string(e.en->path) + "\n"), std::string::npos) << e.en->path;
        }
        for (const ClassDesc* c = e.cls; c; c = c->alsoRegisters)
            EXPECT_NE(all.find("---@class " + std::string(c->path)), std::string::npos) << c->path;
    }
    const char* expected[] = {
        // deduced: the types from the signature, the names from the doc text
        "---@param path string\n---@return boolean\nfunction IOEx.ExistFile(path) end\n",
        // derived classes, constructor forms, instance methods
        "---@class engine.BoxCollider : engine.Collider\n",
        "---@overload fun(name: string, parent: engine.SceneObject|nil): engine.SceneObject\n",
        "---@param active boolean\nfunction engine.SceneObject:SetActive(active) end\n",
        // a hand-written doc text: its forms, optional positions and named results
        "---@param parent engine.SceneObject|nil\n"
        "---@overload fun(parent: engine.SceneObject|nil, keepWorldPose: boolean)\n"
        "function engine.SceneObject:SetParent(parent) end\n",
        "---@param layerMask? integer\n",
        "---false once the engine has destroyed it\n---@param object any\n---@return boolean\n"
        "function engine.EngineObject.IsAlive(object) end\n",
        "---@return number x\n---@return number y\n---@return number z\nfunction engine.Transform:GetLocalPosition()",
        // fields: enumeration types, access
        "---@field type AssetFileManager.FileType\n",
        "---@field id integer never reused (read-only)\n",
        // members-only classes on a local table; the host's own globals
        "local Version = {}\n",
        "---@return integer id\nfunction LuaTimer.Add(delay, cycle, fn) end\n",
        "---@type fun(text: string)\non_sdk_cb = nil\n",
    };
    for (const char* snippet : expected) EXPECT_NE(all.find(snippet), std::string::npos) << snippet;
}

}  // namespace
}  // namespace qor::binding::test
