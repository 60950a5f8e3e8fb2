// The script-visible API printed from the registry itself (the same descriptors that
// registration reads), in registration order: as Markdown (`qorhost api`, docs/lua-api.md), as a
// luacheck configuration and as annotation files for the Lua language server.
#pragma once

#include <string>
#include <vector>

namespace qor::binding {

struct MemberDesc;

std::string ApiMarkdown();

// A member's arguments and results as the page gives them: a deduced member's types from its
// signature with the names and note of its doc text ("(path: text) → boolean"); otherwise
// its doc text as written.
std::string MemberDoc(const MemberDesc& m);

// A luacheck configuration (Lua source, for a .luacheckrc): the class tables with their static
// functions and fields, the enumerations and the host's own tables as read-only globals (fields
// with a setter writable), the globals the host reads from the scripts (error_modify_msg,
// on_sdk_cb, inherit_map, ...) as writable ones, Lua 5.3 without `arg`, and the test runner's
// functions for tests/**/*_test.lua.
std::string ApiLuacheck();

// One annotation file of the Lua language server.
struct AnnotationFile {
    std::string name;  // file name, e.g. "BindEngine.lua"
    std::string text;  // "---@meta" and the declarations
};
// The language server's annotations: one file per registration list that registers anything
// (classes with their fields, constructor forms and methods, parameter and result types from
// the signatures or the doc texts; enumerations), and Host.lua with the host's own globals.
std::vector<AnnotationFile> ApiLuals();
// The same as one file.
std::string ApiLualsSingle();

}  // namespace qor::binding
