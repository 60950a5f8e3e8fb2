// The editor files printed from the registry's descriptors: the luacheck configuration (the
// globals and their fields) and the Lua language server's annotations (types from the deduced
// signatures, else read from the doc texts as the API page writes them).
#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "binding/ApiPrinter.h"
#include "binding/ApiPrinter_private.h"
#include "binding/DeducedWrappers.h"
#include "binding/Registry.h"
#include "binding/WrapperSupport.h"

namespace qor::binding {

using detail::ClassPaths;
using detail::DeducedDoc;
using detail::Sentence;
using detail::SplitDeducedDoc;

namespace {

// Globals outside the registry: tables the Lua runtime defines itself, with their functions.
struct HostTable {
    std::string_view name;
    std::vector<std::string_view> fields;
};
const std::vector<HostTable>& HostTables() {
    static const std::vector<HostTable> tables{{"LuaTimer", {"Add", "Delete"}}};
    return tables;
}
// Globals that the scripts define and the host reads (the error handler's first step, the SDK's
// texts, the UI component overrides).
constexpr std::string_view kScriptGlobals[] = {"error_modify_msg", "on_sdk_cb", "inherit_override_fun_map",
                                               "inherit_map"};
// What the test runner gives a game's test files (tests/**/*_test.lua) beyond the game's globals.
constexpr std::string_view kTestGlobals[] = {"describe", "context", "it", "pending", "before_each", "after_each",
                                             "wait_frames", "wait_until", "spy", "stub", "mock", "match"};

bool IsLuaName(std::string_view s) {
    static const std::unordered_set<std::string_view> keywords{
        "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if", "in",
        "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while"};
    if (s.empty() || (s[0] >= '0' && s[0] <= '9') || keywords.contains(s)) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// A table key as Lua source: `name` or `["name"]`.
std::string LuaKey(std::string_view name) {
    return IsLuaName(name) ? std::string(name) : fmt::format("[\"{}\"]", name);
}

// Each class by its Lua path.
std::unordered_map<std::string_view, const ClassDesc*> ClassesByPath() {
    std::unordered_map<std::string_view, const ClassDesc*> out;
    for (const RegEntry& e : RegistryEntries())
        for (const ClassDesc* c = e.cls; c; c = c->alsoRegisters) out.emplace(c->path, c);
    return out;
}

// One global or field as luacheck sees it.
struct CheckNode {
    bool writable = false;    // scripts may assign it
    bool anyFields = false;   // its fields are the scripts' own (not checked)
    std::map<std::string, CheckNode, std::less<>> fields;
};

CheckNode& NodeAt(CheckNode& root, std::string_view path) {
    CheckNode* node = &root;
    while (!path.empty()) {
        const std::size_t dot = path.find('.');
        const std::string_view part = path.substr(0, dot);
        auto it = node->fields.find(part);
        if (it == node->fields.end()) it = node->fields.emplace(std::string(part), CheckNode{}).first;
        node = &it->second;
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return *node;
}

std::pair<std::string, std::string> FieldOf(const MemberDesc& m);  // the language server's section

// The members found on objects of class c: its instance members and its ancestors'. Values of
// fields are not followed further.
void AddInstanceMembers(CheckNode& node, const ClassDesc* c,
                        const std::unordered_map<std::string_view, const ClassDesc*>& byPath) {
    while (c) {
        for (const MemberDesc& m : c->members) {
            if (m.isStatic) continue;
            CheckNode& f = node.fields[m.name];
            if (m.kind == MemberKind::Field || m.kind == MemberKind::Property) {
                f.anyFields = true;
                if (m.setter) f.writable = true;
            }
        }
        const auto base = c->base ? byPath.find(c->base) : byPath.end();
        c = base == byPath.end() ? nullptr : base->second;
    }
}

// The class tables at their paths with their static members (a class table also passes on its
// ancestors' statics) and the enumerations with their names; classes without a class table are
// no globals. A static field holding an object of a registered class has that class's members;
// any other static value is not checked further.
CheckNode RegistryGlobals() {
    CheckNode root;
    const auto byPath = ClassesByPath();
    for (const RegEntry& e : RegistryEntries()) {
        if (e.en) {
            CheckNode& node = NodeAt(root, e.en->path);
            for (const EnumMember& m : e.en->members) node.fields[m.name];
        }
        for (const ClassDesc* c = e.cls; c; c = c->alsoRegisters) {
            if (c->membersOnly) continue;
            CheckNode& node = NodeAt(root, c->path);
            for (const ClassDesc* k = c; k;) {
                for (const MemberDesc& m : k->members) {
                    if (!m.isStatic) continue;
                    CheckNode& f = node.fields[m.name];
                    if (m.kind != MemberKind::Field && m.kind != MemberKind::Property) continue;
                    if (m.setter) f.writable = true;
                    std::string type = FieldOf(m).first;
                    if (type.ends_with("|nil")) type.resize(type.size() - 4);
                    if (const auto cls = byPath.find(type); cls != byPath.end())
                        AddInstanceMembers(f, cls->second, byPath);
                    else
                        f.anyFields = true;
                }
                const auto base = k->base ? byPath.find(k->base) : byPath.end();
                k = base == byPath.end() ? nullptr : base->second;
            }
        }
    }
    return root;
}

void PrintCheckFields(std::string& out, const CheckNode& node, int depth);

void PrintCheckNode(std::string& out, std::string_view name, const CheckNode& node, int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 3, ' ');
    std::vector<std::string> parts;
    if (node.writable) parts.emplace_back("read_only = false");
    if (node.anyFields) parts.emplace_back("other_fields = true");
    out += fmt::format("{}{} = {{", indent, LuaKey(name));
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    if (!node.fields.empty()) {
        out += fmt::format("{}fields = {{\n", parts.empty() ? "" : ", ");
        PrintCheckFields(out, node, depth + 1);
        out += indent + "}";
    }
    out += "},\n";
}

void PrintCheckFields(std::string& out, const CheckNode& node, int depth) {
    for (const auto& [name, field] : node.fields) PrintCheckNode(out, name, field, depth);
}

}  // namespace

std::string ApiLuacheck() {
    CheckNode read = RegistryGlobals();
    for (const HostTable& t : HostTables()) {
        CheckNode& node = NodeAt(read, t.name);
        for (std::string_view f : t.fields) node.fields[std::string(f)];
    }
    CheckNode written;
    for (std::string_view g : kScriptGlobals) NodeAt(written, g).anyFields = true;
    CheckNode tests;
    for (std::string_view g : kTestGlobals) NodeAt(tests, g);
    NodeAt(tests, "assert").anyFields = true;  // assert.are.equal, assert.is_true, ...
    NodeAt(tests, "input").anyFields = true;   // scripted input: input.click, input.key, ...

    std::string out = R"(-- luacheck configuration of the game's scripts: the script-visible API as globals and their
-- fields, so that luacheck flags a misspelt class or static member. Written by
-- `qorhost api --format luacheck` from the binding registry: regenerate it, do not edit it.

-- The class tables (static functions and fields), the enumerations and the host's own tables.
stds.qorhost = {
   read_globals = {
)";
    PrintCheckFields(out, read, 2);
    out += R"(   },
   -- Defined by the scripts, read by the host.
   globals = {
)";
    PrintCheckFields(out, written, 2);
    out += R"(   },
}

-- What the test runner adds for a game's test files.
stds.qortest = {
   read_globals = {
)";
    PrintCheckFields(out, tests, 2);
    out += R"(   },
}

std = "lua53+qorhost"
-- The host runs scripts without a command line.
not_globals = {"arg"}
files["**/tests/**/*_test.lua"] = {std = "+qortest"}
-- What `qorhost dev` builds from the sources.
exclude_files = {"**/.qorhost/**"}
)";
    return out;
}

namespace {

// The language server's name of a type as the API page writes it ("text", "scene object or
// nil", "engine.Transform of the owner"); empty when the text names no type. Exact: the text
// is types and nothing else ("boolean", not "boolean once ...").
std::string LualsType(std::string_view text, bool exact = false) {
    static const std::pair<std::string_view, std::string_view> words[] = {
        {"64-bit unsigned integer", "integer"}, {"64-bit integer", "integer"},
        {"text array", "string[]"},             {"byte array", "string|integer[]"},
        {"byte table", "integer[]"},            {"array table of components", "engine.Component[]"},
        {"array table", "table"},               {"class table", "table"},
        {"scene object", "engine.SceneObject"}, {"component", "engine.Component"},
        {"any value", "any"},                   {"integer", "integer"},
        {"number", "number"},                   {"boolean", "boolean"},
        {"text", "string"},                     {"name", "string"},
        {"function", "function"},               {"table", "table"},
        {"nil", "nil"},                         {"false", "false"},
    };
    // Enumeration types by their paths.
    static const std::vector<std::string> enums = [] {
        std::vector<std::string> out;
        for (const RegEntry& e : RegistryEntries())
            if (e.en) out.emplace_back(e.en->path);
        return out;
    }();
    // A word counts when the text goes on with a space, "(", "," or nothing.
    const auto starts = [exact](std::string_view s, std::string_view word) {
        if (exact) return s == word;
        return s.starts_with(word) &&
               (s.size() == word.size() || s[word.size()] == ' ' || s[word.size()] == '(' || s[word.size()] == ',');
    };
    std::string out;
    while (!text.empty()) {
        const std::size_t orAt = text.find(" or ");
        std::string_view alt = text.substr(0, orAt);
        text = orAt == std::string_view::npos ? std::string_view() : text.substr(orAt + 4);
        while (!alt.empty() && alt.front() == ' ') alt.remove_prefix(1);
        std::string type;
        std::size_t best = 0;
        for (const auto& [native, path] : ClassPaths())
            if (path.size() > best && starts(alt, path)) best = path.size(), type = path;
        for (const std::string& path : enums)
            if (path.size() > best && starts(alt, path)) best = path.size(), type = path;
        if (alt.starts_with("{")) type = "table";  // "{x, y, z}": a table with keys 1..3
        if (type.empty())
            for (const auto& [word, luals] : words)
                if (starts(alt, word)) {
                    type = luals;
                    break;
                }
        if (type.empty()) return {};
        if (!out.empty()) out += '|';
        out += type;
    }
    return out;
}

std::string LualsType(const TypeDoc& t) {
    std::string out;
    if (t.text) {
        out = LualsType(t.text);
    } else if (auto it = ClassPaths().find(*t.cls); it != ClassPaths().end()) {
        out = it->second;
    }
    if (out.empty()) out = "any";
    if (t.orNil && out != "any") out += "|nil";
    return out;
}

struct Param {
    std::string name, type;  // name: a Lua name or empty; type: never empty
    bool optional = false;   // may be left out ("[, name]")
};
struct FunctionShape {
    std::vector<std::vector<Param>> forms;  // each form's parameters; at least one form
    std::vector<Param> results;
    std::string note;
};

// Splits at ", " outside brackets.
std::vector<std::string_view> SplitList(std::string_view s) {
    std::vector<std::string_view> out;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')') --depth;
        if (depth == 0 && s.compare(i, 2, ", ") == 0) {
            out.push_back(s.substr(start, i - start));
            start = i + 2;
        }
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// "name: type", "name" (its type from an earlier form, or the name itself when it is a type
// word: "(text)") or a type alone in a result.
Param ParseParam(std::string_view item, const std::vector<std::vector<Param>>& earlier) {
    Param p;
    if (const std::size_t colon = item.find(": "); colon != std::string_view::npos) {
        p.name = std::string(item.substr(0, colon));
        p.type = LualsType(item.substr(colon + 2));
    } else {
        p.name = std::string(item);
        for (const auto& form : earlier)
            for (const Param& q : form)
                if (q.name == p.name && p.type.empty()) p.type = q.type;
        if (p.type.empty()) p.type = LualsType(item);
    }
    // Coordinates and sizes are numbers throughout the API, also where the doc names them only.
    static const std::unordered_set<std::string_view> numbers{"x", "y", "z", "w", "ox", "oy", "oz", "dx", "dy",
                                                             "dz", "px", "py", "pz", "width", "height", "distance"};
    if (p.type.empty() && numbers.contains(p.name)) p.type = "number";
    if (p.type.empty()) p.type = "any";
    return p;
}

// A hand-written member's doc text: "(params)[ | (params)...][ → results][: note | ; note]".
FunctionShape ParseFunctionDoc(std::string_view doc) {
    FunctionShape out;
    while (!doc.empty() && doc.front() == '(') {
        int depth = 0;
        std::size_t close = 0;
        for (; close < doc.size(); ++close) {
            if (doc[close] == '(') ++depth;
            if (doc[close] == ')' && --depth == 0) break;
        }
        // "a[, b[, c]]": b and c may be left out.
        std::string list(doc.substr(1, close - 1));
        for (std::size_t at = list.find("[, "); at != std::string::npos; at = list.find("[, ", at))
            list.replace(at, 3, ", [");
        std::vector<Param> form;
        bool optional = false;
        for (std::string_view item : SplitList(list)) {
            if (item.starts_with("[")) optional = true, item.remove_prefix(1);
            while (item.ends_with("]")) item.remove_suffix(1);
            form.push_back(ParseParam(item, out.forms));
            form.back().optional = optional;
        }
        out.forms.push_back(std::move(form));
        doc = close < doc.size() ? doc.substr(close + 1) : std::string_view();
        if (doc.starts_with(" | (")) doc.remove_prefix(3);
    }
    if (out.forms.empty()) out.forms.emplace_back();
    if (doc.starts_with(" → ")) {
        doc.remove_prefix(std::string_view(" → ").size());
        std::string_view results = doc;
        doc = {};
        if (const std::size_t semi = results.find("; "); semi != std::string_view::npos) {
            doc = results.substr(semi);
            results = results.substr(0, semi);
        }
        const std::vector<std::string_view> items = SplitList(results);
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::string_view item = items[i];
            const std::size_t colon = item.find(": ");
            if (colon != std::string_view::npos && !LualsType(item.substr(colon + 2), true).empty()) {
                out.results.push_back(ParseParam(item, {}));
                continue;
            }
            // Before a note: a type alone, or a name of no given type; anything else is the note
            // itself, to the end.
            const std::string_view head = item.substr(0, colon);
            if (i > 0 && LualsType(head).empty() && !IsLuaName(head)) {
                out.note = fmt::format("{}{}", results.substr(static_cast<std::size_t>(item.data() - results.data())),
                                       doc);
                doc = {};
                break;
            }
            Param p = ParseParam(head, {});
            if (LualsType(p.name) == p.type) p.name.clear();  // "→ boolean": a type, no name
            out.results.push_back(std::move(p));
            if (colon != std::string_view::npos) {
                // The note runs to the end of the doc text.
                const std::size_t from = static_cast<std::size_t>(item.data() - results.data()) + colon + 2;
                out.note = std::string(results.substr(from)) + std::string(doc);
                doc = {};
                break;
            }
        }
    }
    if (doc.starts_with(": ") || doc.starts_with("; ")) doc.remove_prefix(2);
    out.note += std::string(doc);
    return out;
}

// The shape of a function member: from its signature when deduced, else from its doc text.
FunctionShape ShapeOf(const MemberDesc& m) {
    if (!m.sig) return ParseFunctionDoc(m.doc ? m.doc : "");
    const DeducedDoc doc = SplitDeducedDoc(m);
    const auto positions = [](std::span<const TypeDoc> types, std::string_view names) {
        std::vector<Param> out;
        const std::vector<std::string_view> given = SplitList(names);
        for (const TypeDoc& t : types)
            for (int k = 0; k < t.width; ++k) {
                Param p{out.size() < given.size() ? std::string(given[out.size()]) : std::string(), LualsType(t)};
                if (t.width > 1 && t.text) p.type = "number";
                out.push_back(std::move(p));
            }
        return out;
    };
    FunctionShape out;
    out.forms.push_back(positions(m.sig->params, doc.names));
    out.results = positions(m.sig->results, doc.resultNames);
    out.note = std::string(doc.note);
    return out;
}

// A field's type and note.
std::pair<std::string, std::string> FieldOf(const MemberDesc& m) {
    std::string_view doc = m.doc ? m.doc : "";
    if (m.sig && !m.sig->results.empty()) {
        const TypeDoc& t = m.sig->results.front();
        return {t.width > 1 ? "number[]" : LualsType(t), std::string(doc)};
    }
    const std::size_t colon = doc.find(": ");
    std::string type = LualsType(doc.substr(0, colon));
    return {type.empty() ? "any" : type, colon == std::string_view::npos ? "" : std::string(doc.substr(colon + 2))};
}

// Parameter names as Lua accepts them: argN for a missing, odd or repeated one.
std::vector<std::string> ParamNames(const std::vector<Param>& params) {
    std::vector<std::string> out;
    for (const Param& p : params) {
        std::string name = p.name;
        if (!IsLuaName(name) || std::find(out.begin(), out.end(), name) != out.end())
            name = fmt::format("arg{}", out.size() + 1);
        out.push_back(std::move(name));
    }
    return out;
}

// "fun(a: t, b: u): r, s" for a ---@overload.
std::string FunType(const std::vector<Param>& params, const std::vector<Param>& results) {
    const std::vector<std::string> names = ParamNames(params);
    std::string out = "fun(";
    for (std::size_t i = 0; i < params.size(); ++i)
        out += fmt::format("{}{}{}: {}", i ? ", " : "", names[i], params[i].optional ? "?" : "", params[i].type);
    out += ")";
    for (std::size_t i = 0; i < results.size(); ++i) out += (i ? ", " : ": ") + results[i].type;
    return out;
}

// A text as ---comment lines (one line: the doc texts have no line breaks).
std::string Comment(std::string_view text) { return text.empty() ? "" : fmt::format("---{}\n", text); }

void PrintLualsFunction(std::string& out, std::string_view table, const MemberDesc& m) {
    const FunctionShape shape = ShapeOf(m);
    out += "\n" + Comment(shape.note);
    const std::vector<Param>& first = shape.forms.front();
    const std::vector<std::string> names = ParamNames(first);
    for (std::size_t i = 0; i < first.size(); ++i)
        out += fmt::format("---@param {}{} {}\n", names[i], first[i].optional ? "?" : "", first[i].type);
    for (const Param& r : shape.results)
        out += fmt::format("---@return {}{}\n", r.type, IsLuaName(r.name) ? " " + r.name : "");
    for (std::size_t f = 1; f < shape.forms.size(); ++f)
        out += fmt::format("---@overload {}\n", FunType(shape.forms[f], shape.results));
    std::string args;
    for (const std::string& n : names) args += (args.empty() ? "" : ", ") + n;
    fmt::format_to(std::back_inserter(out), "function {}{}{}({}) end\n", table, m.isStatic ? "." : ":", m.name, args);
}

void PrintLualsClass(std::string& out, const ClassDesc& c) {
    // A class without a class table is declared on a local table of its own.
    std::string table = c.path;
    if (c.membersOnly) {
        for (char& ch : table)
            if (ch == '.') ch = '_';
    }
    out += "\n" + Comment(Sentence(c.summary));
    fmt::format_to(std::back_inserter(out), "---@class {}{}{}\n", c.path, c.base ? " : " : "", c.base ? c.base : "");
    for (const MemberDesc& m : c.members) {
        if (m.kind != MemberKind::Field && m.kind != MemberKind::Property) continue;
        const auto [type, note] = FieldOf(m);
        const char* access = !m.setter ? " (read-only)" : !m.getter ? " (write-only)" : "";
        std::string text = note + access;
        while (text.starts_with(' ')) text.erase(0, 1);
        fmt::format_to(std::back_inserter(out), "---@field {} {}{}{}\n", LuaKey(m.name), type, text.empty() ? "" : " ",
                       text);
    }
    if (c.constructor) {
        FunctionShape shape = ParseFunctionDoc(c.constructorDoc ? c.constructorDoc : "()");
        for (const auto& form : shape.forms)
            fmt::format_to(std::back_inserter(out), "---@overload {}\n", FunType(form, {{"", c.path}}));
    }
    fmt::format_to(std::back_inserter(out), "{}{} = {{}}\n", c.membersOnly ? "local " : "", table);
    for (const MemberDesc& m : c.members)
        if (m.kind == MemberKind::Function || m.kind == MemberKind::RawFunction) PrintLualsFunction(out, table, m);
}

void PrintLualsEnum(std::string& out, const EnumDesc& e) {
    out += "\n" + Comment(Sentence(e.summary));
    fmt::format_to(std::back_inserter(out), "---@enum {}\n{} = {{\n", e.path, e.path);
    for (const EnumMember& m : e.members) fmt::format_to(std::back_inserter(out), "    {} = {},\n", LuaKey(m.name), m.value);
    out += "}\n";
}

constexpr std::string_view kLualsHeader = R"(---@meta
-- Annotations of the script-visible API for the Lua language server, written by
-- `qorhost api --format luals` from the binding registry: regenerate them, do not edit them.
)";

// The host's own globals, outside the registry.
constexpr std::string_view kLualsHost = R"(
---Timers on game time; a reload drops every timer.
LuaTimer = {}

---Calls fn(id) once game time has advanced by delay seconds, then every cycle seconds when cycle is above 0.
---@param delay number
---@param cycle number|nil
---@param fn fun(id: integer)
---@return integer id
function LuaTimer.Add(delay, cycle, fn) end

---Cancels a timer; true when it was pending.
---@param id integer
---@return boolean
function LuaTimer.Delete(id) end

---Set by the scripts: the first step of the error handler; its result replaces the message.
---@type fun(msg: any): any
error_modify_msg = nil

---Set by the scripts: receives every text the platform SDK sends except "ok" and "false".
---@type fun(text: string)
on_sdk_cb = nil

---Set by the scripts: per UI component, the Lua functions that override its native ones.
---@type table<any, table<string, function>>
inherit_override_fun_map = nil

---Set by the scripts: per UI component, its Lua object (the `self` of its overrides).
---@type table<any, table>
inherit_map = nil
)";

}  // namespace

std::vector<AnnotationFile> ApiLuals() {
    std::vector<AnnotationFile> out;
    std::unordered_set<std::string> declared;  // paths that are classes, enumerations or namespaces
    for (const RegEntry& e : RegistryEntries())
        for (const ClassDesc* c = e.cls; c; c = c->alsoRegisters) declared.insert(c->path);
    for (const RegEntry& e : RegistryEntries())
        if (e.en) declared.insert(e.en->path);
    std::unordered_set<std::string> namespaces;
    // A plain table for each part of a dotted path that is no class, the first time it appears.
    const auto declareParents = [&](std::string& text, std::string_view path) {
        for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', dot + 1)) {
            const std::string parent(path.substr(0, dot));
            if (declared.contains(parent) || !namespaces.insert(parent).second) continue;
            text += fmt::format("\n{} = {{}}\n", parent);
        }
    };
    for (const RegEntry& e : RegistryEntries()) {
        if (out.empty() || out.back().name != fmt::format("{}.lua", e.list))
            out.push_back({fmt::format("{}.lua", e.list), std::string(kLualsHeader)});
        std::string& text = out.back().text;
        if (e.en) {
            declareParents(text, e.en->path);
            PrintLualsEnum(text, *e.en);
        }
        for (const ClassDesc* c = e.cls; c; c = c->alsoRegisters) {
            if (!c->membersOnly) declareParents(text, c->path);
            PrintLualsClass(text, *c);
        }
    }
    out.push_back({"Host.lua", std::string(kLualsHeader) + std::string(kLualsHost)});
    return out;
}

std::string ApiLualsSingle() {
    std::string out(kLualsHeader);
    for (const AnnotationFile& f : ApiLuals()) {
        out += fmt::format("\n-- {}\n", f.name);
        out += std::string_view(f.text).substr(kLualsHeader.size());
    }
    return out;
}

}  // namespace qor::binding
