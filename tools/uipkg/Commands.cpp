// uipkg's command line, and the JSON description turned into a package builder.
#include "uipkg/Commands.h"

#include <CLI/CLI.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

namespace qor::uipkg {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using uikit::OptString;

// Names match exactly, case included. A kind without a name here, such as 2, can still be given as
// a number (see Obj::Kind). Keep the array's size equal to the number of entries: a larger size
// would add entries with an empty name and kind 0, and "" would then be read as an image.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 18> kKinds = {{
    {"image", 0}, {"movieclip", 1}, {"graph", 3}, {"loader", 4}, {"group", 5}, {"text", 6},
    {"richtext", 7}, {"inputtext", 8}, {"component", 9}, {"list", 10}, {"label", 11},
    {"button", 12}, {"combobox", 13}, {"progressbar", 14}, {"slider", 15}, {"scrollbar", 16},
    {"tree", 17}, {"window", 18},
}};

// One JSON object with its path for the messages; members not declared are refused.
class Obj {
public:
    // Refusing unknown members turns a misspelt optional member into an error instead of a
    // silently used default. The messages use path_, because the path parameter has already been
    // moved from.
    Obj(const json& j, std::string path, std::initializer_list<const char*> allowed) : j_(j), path_(std::move(path)) {
        if (!j_.is_object()) Fail(path_, "expected an object");
        const std::set<std::string_view> names(allowed.begin(), allowed.end());
        for (const auto& [key, value] : j_.items())
            if (!names.contains(key)) Fail(At(key), "unknown member");
    }

    // Static, so that code without an Obj at hand can report in the same "path: what" form, as in
    // "items[2].name: required text is missing". Being noreturn, it lets callers go on as if the
    // checked condition held.
    [[noreturn]] static void Fail(const std::string& path, const std::string& what) {
        throw std::runtime_error(path + ": " + what);
    }
    // A whole number `v` that must fit 32 bits (the library holds one past 2^63 as unsigned).
    static int Int32(const json& v, const std::string& path) {
        // The caller must have checked that v is a whole number, since get would quietly cut off a
        // fraction. Unsigned values are compared as unsigned: 2^63 read as a signed number would
        // turn negative and could miss the upper bound.
        if (v.is_number_unsigned() ? v.get<std::uint64_t>() > std::uint64_t(INT32_MAX)
                                   : v.get<std::int64_t>() < INT32_MIN || v.get<std::int64_t>() > INT32_MAX)
            Fail(path, "out of range");
        return static_cast<int>(v.get<std::int64_t>());
    }
    // The top object has an empty path, so its members read "items" and not ".items"; deeper ones
    // read like "items[0].name".
    std::string At(std::string_view key) const { return path_.empty() ? std::string(key) : path_ + "." + std::string(key); }
    bool Has(const char* key) const { return j_.contains(key); }
    const json& Get(const char* key) const { return j_.at(key); }

    OptString Str(const char* key) const {
        // A missing member and null both mean "no string", while "" stays a string that is
        // present; the two are kept apart from here on.
        if (!Has(key) || Get(key).is_null()) return std::nullopt;
        if (!Get(key).is_string()) Fail(At(key), "expected a text or null");
        return Get(key).get<std::string>();
    }
    std::string Text(const char* key) const {
        OptString s = Str(key);
        // Refuses a missing member and null, but lets an empty text through.
        if (!s) Fail(At(key), "required text is missing");
        return *s;
    }
    std::int64_t Int(const char* key, std::int64_t fallback, std::int64_t lo, std::int64_t hi) const {
        // The fallback is returned without a range check. Null does not count as missing here: it
        // fails as not being a whole number.
        if (!Has(key)) return fallback;
        const json& v = Get(key);
        if (!v.is_number_integer()) Fail(At(key), "expected a whole number");
        // A value past INT64_MAX cannot be held in n, so it is replaced by hi + 1, which the range
        // check then refuses: with hi 255, 2^63 becomes 256. This needs hi below INT64_MAX, or the
        // addition itself would overflow; the largest hi passed in this file is UINT32_MAX.
        const std::int64_t n = v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)
                                   ? hi + 1
                                   : v.get<std::int64_t>();
        if (n < lo || n > hi) Fail(At(key), "out of range " + std::to_string(lo) + ".." + std::to_string(hi));
        return n;
    }
    bool Bool(const char* key, bool fallback) const {
        if (!Has(key)) return fallback;
        if (!Get(key).is_boolean()) Fail(At(key), "expected true or false");
        return Get(key).get<bool>();
    }
    uikit::Rect Rect(const char* key) const {
        uikit::Rect r;
        if (!Has(key)) return r;
        const json& v = Get(key);
        // The type of each element is checked here because Int32 relies on it. Negative numbers
        // pass, for width and height as well as for the position.
        if (!v.is_array() || v.size() != 4 || !std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_number_integer(); }))
            Fail(At(key), "expected [x, y, width, height]");
        auto n = [&](int i) { return Int32(v[i], At(key)); };
        return {n(0), n(1), n(2), n(3)};
    }
    // The elements of an array member (none when left out), each with its path.
    template <typename F>
    void Each(const char* key, F&& f) const {
        if (!Has(key)) return;
        const json& v = Get(key);
        if (!v.is_array()) Fail(At(key), "expected an array");
        // The index in the path counts from 0, and nested calls extend it, giving paths such as
        // "items[0].children[2].gears[1]". An exception from f ends the walk at that element.
        for (std::size_t i = 0; i < v.size(); ++i) f(v[i], At(key) + "[" + std::to_string(i) + "]");
    }
    std::uint8_t Kind(const char* key, std::uint8_t fallback) const {
        if (!Has(key)) return fallback;
        const json& v = Get(key);
        // A text is looked up in kKinds; anything else must be a whole number from 0 to 255. The
        // fallback is for a missing member alone, so null is refused.
        if (v.is_string()) {
            for (const auto& [name, kind] : kKinds)
                if (name == v.get<std::string>()) return kind;
            Fail(At(key), "unknown kind \"" + v.get<std::string>() + "\"");
        }
        return static_cast<std::uint8_t>(Int(key, 0, 0, 255));
    }

private:
    // A reference and not a copy: the JSON value must outlive the Obj, which holds here because
    // each Obj is a local that reads from the document BuilderFromJson keeps.
    const json& j_;
    std::string path_;
};

// What the description names by reference, checked once every item is known: "ui://" URLs
// (into the package itself: they must name one of its items; into others: a warning) and the
// atlas items that images, frames, fonts and sprites name.
struct References {
    // Collected while reading because an item may name another that comes later in the
    // description. The path is stored along with the value so that the late check can still point
    // at the member.
    std::vector<std::pair<std::string, std::string>> urls;     // path, URL
    std::vector<std::pair<std::string, std::string>> atlases;  // path, atlas item id

    void Url(const std::string& path, const OptString& url) {
        if (url && url->starts_with(uikit::kUrlPrefix)) urls.emplace_back(path, *url);
    }
    void Atlas(const std::string& path, const OptString& id) {
        if (id) atlases.emplace_back(path, *id);
    }
};

// Reads one child of a component and notes its references in refs without resolving them. The
// parts "list", "button", "label" and "comboBox" are set in the result when their member is
// present, even if it is an empty object; null is refused, as Obj expects an object.
uikit::ChildDesc ChildFrom(const json& j, const std::string& path, References& refs) {
    const Obj o(j, path, {"kind", "name", "src", "pkg", "rect", "gears", "url", "font", "list", "button", "label", "comboBox"});
    uikit::ChildDesc c;
    c.kind = o.Kind("kind", uikit::ObjectKind::Image);
    c.name = o.Str("name").value_or("");
    c.src = o.Str("src");
    c.srcPackage = o.Str("pkg");
    c.rect = o.Rect("rect");
    o.Each("gears", [&](const json& g, const std::string& p) {
        const Obj go(g, p, {"type", "controller", "pages", "default"});
        uikit::GearDesc gear;
        gear.type = static_cast<std::uint8_t>(go.Int("type", 0, 0, 255));
        gear.controller = static_cast<std::int16_t>(go.Int("controller", 0, INT16_MIN, INT16_MAX));
        go.Each("pages", [&](const json& pg, const std::string& pp) {
            const Obj po(pg, pp, {"id", "value"});
            gear.pages.push_back({po.Str("id"), po.Str("value")});
        });
        // Presence is recorded apart from the value, so "default": null means a default that is no
        // string, which differs from leaving the member out.
        gear.hasDefault = go.Has("default");
        gear.defaultValue = go.Str("default");
        if (gear.type == 7) {  // the icon by controller page: its values are URLs
            // The page objects were read by the callback above and are gone by now, so the path is
            // put together by hand in the form Each uses, such as "gears[0].pages[1].value".
            for (std::size_t i = 0; i < gear.pages.size(); ++i)
                refs.Url(go.At("pages") + "[" + std::to_string(i) + "].value", gear.pages[i].value);
            refs.Url(go.At("default"), gear.defaultValue);
        }
        c.gears.push_back(std::move(gear));
    });
    c.url = o.Str("url");
    c.font = o.Str("font");
    // Tests the values and not the members, so a null beside the other one is accepted.
    if (c.url && c.font) Obj::Fail(path, "give \"url\" or \"font\", not both");
    refs.Url(o.At("url"), c.url);
    refs.Url(o.At("font"), c.font);  // a font name is no reference
    if (o.Has("list")) {
        const Obj lo(o.Get("list"), o.At("list"), {"default", "items"});
        uikit::ListDesc list;
        list.defaultItem = lo.Str("default");
        refs.Url(lo.At("default"), list.defaultItem);
        lo.Each("items", [&](const json& i, const std::string& p) {
            const Obj io(i, p, {"url", "title", "selectedTitle", "icon", "selectedIcon"});
            list.items.push_back({io.Str("url"), io.Str("title"), io.Str("selectedTitle"), io.Str("icon"), io.Str("selectedIcon")});
            // Follows the push_back because it reads the stored entry through back(). The titles
            // are plain texts and are not noted as references.
            refs.Url(io.At("url"), list.items.back().url);
            refs.Url(io.At("icon"), list.items.back().icon);
            refs.Url(io.At("selectedIcon"), list.items.back().selectedIcon);
        });
        c.list = std::move(list);
    }
    // Adds up the three presence flags. Null counts as given here, unlike for "url" and "font"
    // above.
    if (o.Has("button") + o.Has("label") + o.Has("comboBox") > 1)
        Obj::Fail(path, "give at most one of \"button\", \"label\", \"comboBox\"");
    if (o.Has("button")) {
        const Obj bo(o.Get("button"), o.At("button"),
                     {"title", "selectedTitle", "icon", "selectedIcon", "colour", "fontSize", "controller", "page", "sound"});
        uikit::ButtonDesc b;
        b.title = bo.Str("title");
        b.selectedTitle = bo.Str("selectedTitle");
        b.icon = bo.Str("icon");
        b.selectedIcon = bo.Str("selectedIcon");
        // Assigned when given, so leaving it out keeps whatever ButtonDesc starts with; "colour":
        // 0 is an explicit value. The upper bound 4294967295 needs all 32 bits, which Int can
        // check because it works in 64.
        if (bo.Has("colour")) b.colour = static_cast<std::uint32_t>(bo.Int("colour", 0, 0, UINT32_MAX));
        b.fontSize = static_cast<std::int32_t>(bo.Int("fontSize", 0, 0, INT32_MAX));
        // A missing controller becomes -1 here, whereas a gear's missing controller becomes 0.
        b.controller = static_cast<std::int16_t>(bo.Int("controller", -1, INT16_MIN, INT16_MAX));
        b.page = bo.Str("page");
        b.sound = bo.Str("sound");
        // The references are noted before b is moved into the child, as its strings may be gone
        // afterwards.
        refs.Url(bo.At("icon"), b.icon);
        refs.Url(bo.At("selectedIcon"), b.selectedIcon);
        refs.Url(bo.At("sound"), b.sound);
        c.button = std::move(b);
    }
    if (o.Has("label")) {
        const Obj lo(o.Get("label"), o.At("label"), {"title", "icon"});
        c.label = uikit::LabelDesc{lo.Str("title"), lo.Str("icon")};
        refs.Url(lo.At("icon"), c.label->icon);
    }
    if (o.Has("comboBox")) {
        const Obj co(o.Get("comboBox"), o.At("comboBox"), {"items", "title", "icon"});
        uikit::ComboBoxDesc cb;
        co.Each("items", [&](const json& i, const std::string& p) {
            const Obj io(i, p, {"text", "value", "icon"});
            cb.items.push_back({io.Str("text"), io.Str("value"), io.Str("icon")});
            refs.Url(io.At("icon"), cb.items.back().icon);
        });
        cb.title = co.Str("title");
        cb.icon = co.Str("icon");
        refs.Url(co.At("icon"), cb.icon);
        c.comboBox = std::move(cb);
    }
    return c;
}

// Adds one item to the builder. The type is read by hand first, because it decides which members
// the Obj of each case accepts: "frames" on an image, for example, is an unknown member. Each case
// reads its whole description before calling the builder, so a wrong member throws before that
// item is added.
void ItemFrom(uikit::PackageBuilder& b, const json& j, const std::string& path, References& refs) {
    if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) Obj::Fail(path, "an item needs a \"type\" text");
    const std::string type = j["type"].get<std::string>();
    const std::optional<uikit::ItemType> t = uikit::ItemTypeByName(type);
    if (!t) Obj::Fail(path + ".type", "unknown item type \"" + type + "\"");
    using uikit::ItemType;
    switch (*t) {
    case ItemType::Atlas:
    case ItemType::Sound:
    case ItemType::Misc:
    case ItemType::Swf:
    case ItemType::Unknown: {
        const Obj o(j, path, {"type", "id", "name", "file"});
        // Atlas, sound and misc items must name a file; for the other two types of this case it
        // may be missing or null.
        const bool needsFile = *t == ItemType::Atlas || *t == ItemType::Sound || *t == ItemType::Misc;
        b.AddItem(*t, o.Text("id"), o.Text("name"), needsFile ? OptString(o.Text("file")) : o.Str("file"));
        return;
    }
    case ItemType::Image: {
        const Obj o(j, path, {"type", "id", "name", "atlas", "rect"});
        // The atlas of an image may be left out; a null id is not noted and so never looked up.
        refs.Atlas(o.At("atlas"), o.Str("atlas"));
        b.AddImage(o.Text("id"), o.Text("name"), o.Str("atlas"), o.Rect("rect"));
        return;
    }
    case ItemType::MovieClip: {
        const Obj o(j, path, {"type", "id", "name", "interval", "swing", "repeatDelay", "frames"});
        uikit::MovieClipDesc clip;
        clip.interval = static_cast<std::int32_t>(o.Int("interval", 100, 0, INT32_MAX));
        clip.swing = o.Bool("swing", false);
        clip.repeatDelay = static_cast<std::int32_t>(o.Int("repeatDelay", 0, 0, INT32_MAX));
        o.Each("frames", [&](const json& f, const std::string& p) {
            const Obj fo(f, p, {"rect", "delay", "sprite", "atlas"});
            clip.frames.push_back({fo.Rect("rect"), static_cast<std::int32_t>(fo.Int("delay", 0, 0, INT32_MAX)),
                                   fo.Str("sprite"), fo.Str("atlas")});
            // A frame's atlas is checked when the frame has a sprite. Without one, the atlas id is
            // still stored but not looked up.
            if (clip.frames.back().sprite) refs.Atlas(fo.At("atlas"), clip.frames.back().atlas);
        });
        b.AddMovieClip(o.Text("id"), o.Text("name"), clip);
        return;
    }
    case ItemType::Font: {
        const Obj o(j, path, {"type", "id", "name", "fromSprite", "atlas", "size", "lineHeight", "glyphs"});
        uikit::FontDesc font;
        font.fromSprite = o.Bool("fromSprite", false);
        font.atlas = o.Str("atlas");
        // As with frames, the atlas must exist when the font says it comes from a sprite;
        // otherwise the id is stored unchecked.
        if (font.fromSprite) refs.Atlas(o.At("atlas"), font.atlas);
        font.size = static_cast<std::int32_t>(o.Int("size", 0, 0, INT32_MAX));
        font.lineHeight = static_cast<std::int32_t>(o.Int("lineHeight", 0, 0, INT32_MAX));
        o.Each("glyphs", [&](const json& g, const std::string& p) {
            const Obj go(g, p, {"char", "image", "rect", "advance"});
            uikit::GlyphDesc glyph;
            if (go.Has("char") && go.Get("char").is_string()) {
                const std::string s = go.Get("char").get<std::string>();
                // The size counts UTF-8 bytes, so "A" gives 65 while "é", two bytes long, is
                // refused and has to be written as 233. An empty text is refused too.
                if (s.size() != 1) Obj::Fail(go.At("char"), "give one ASCII character or its number");
                glyph.character = static_cast<unsigned char>(s[0]);
            } else {
                glyph.character = static_cast<std::uint16_t>(go.Int("char", 0, 0, 0xFFFF));
            }
            glyph.image = go.Str("image");
            glyph.rect = go.Rect("rect");
            // The one glyph number that takes the full signed range, so an advance may be
            // negative.
            glyph.advance = static_cast<std::int32_t>(go.Int("advance", 0, INT32_MIN, INT32_MAX));
            font.glyphs.push_back(std::move(glyph));
        });
        b.AddFont(o.Text("id"), o.Text("name"), font);
        return;
    }
    case ItemType::Component: {
        const Obj o(j, path, {"type", "id", "name", "kind", "size", "controllers", "mode", "extension", "children"});
        uikit::ComponentDesc comp;
        comp.kind = o.Kind("kind", uikit::ObjectKind::Component);
        if (o.Has("size")) {
            const json& s = o.Get("size");
            // Int32 needs whole numbers, so both elements are checked before it is called. Without
            // "size", width and height keep ComponentDesc's initial values.
            if (!s.is_array() || s.size() != 2 || !s[0].is_number_integer() || !s[1].is_number_integer())
                Obj::Fail(o.At("size"), "expected [width, height]");
            comp.width = Obj::Int32(s[0], o.At("size"));
            comp.height = Obj::Int32(s[1], o.At("size"));
        }
        o.Each("controllers", [&](const json& c, const std::string& p) {
            const Obj co(c, p, {"name", "pages"});
            uikit::ControllerDesc ctrl;
            ctrl.name = co.Text("name");
            co.Each("pages", [&](const json& pg, const std::string& pp) {
                const Obj po(pg, pp, {"id", "name"});
                // A page must have an id; a missing or null name becomes an empty text.
                ctrl.pages.emplace_back(po.Text("id"), po.Str("name").value_or(""));
            });
            comp.controllers.push_back(std::move(ctrl));
        });
        comp.buttonMode = static_cast<std::uint8_t>(o.Int("mode", 0, 0, 2));
        comp.extension = o.Str("extension");
        refs.Url(o.At("extension"), comp.extension);
        // ChildFrom accepts no "children" member, so the description nests no deeper than this.
        o.Each("children", [&](const json& c, const std::string& p) { comp.children.push_back(ChildFrom(c, p, refs)); });
        b.AddComponent(o.Text("id"), o.Text("name"), comp);
        return;
    }
    }
}

std::string ReadText(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk, without line-end translation. An empty file
    // gives an empty text, which then fails in ParseDescription as not being JSON.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read: " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The JSON text as a document. A number the JSON library cannot hold (1e4000) is refused with
// the path of the member or element it stands for, as other description errors are.
json ParseDescription(const std::string& text) {
    // One open array or object. The stack of these, outermost first, spells the path of the value
    // being read.
    struct Level {
        bool array;
        std::size_t index = 0;  // an array's next element
        std::string key;        // an object's member being read
    };
    std::vector<Level> levels;
    const auto path = [&] {
        std::string out;
        for (const Level& l : levels) {
            if (l.array) out += "[" + std::to_string(l.index) + "]";
            else out += (out.empty() ? "" : ".") + l.key;
        }
        return out;
    };
    const auto done = [&] {  // a value ended: an array moves on to its next element
        // Inside an object there is nothing to advance: the next key event overwrites the member
        // name.
        if (!levels.empty() && levels.back().array) ++levels.back().index;
    };
    // The callback just keeps count and returns true so that the parser keeps each value. A number
    // that overflows throws before its value event, so levels still points at it: in
    // {"items":[{"rect":[0,1e4000]}]} the path is "items[0].rect[1]".
    const json::parser_callback_t track = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: levels.push_back({false}); break;
            case json::parse_event_t::array_start: levels.push_back({true}); break;
            case json::parse_event_t::key: levels.back().key = parsed.get<std::string>(); break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // The closed level is popped first, so that done() advances the array around it
                // and not the one that has just ended.
                levels.pop_back();
                done();
                break;
            case json::parse_event_t::value: done(); break;
        }
        return true;
    };
    try {
        return json::parse(text, track);
    } catch (const json::parse_error& e) {
        // parse_error derives from json::exception, so it has to be caught first; such errors
        // already carry their position in the text.
        throw std::runtime_error(std::string("not JSON: ") + e.what());
    } catch (const json::exception& e) {
        // The library's own words after its "[json.exception...] " tag.
        std::string what = e.what();
        // Leaves the part after the tag, such as "number overflow parsing '1e4000'"; a message
        // without a tag is kept whole.
        if (const std::size_t tag = what.find("] "); tag != std::string::npos) what.erase(0, tag + 2);
        // The path is empty when the whole document is a single number, hence the substitute
        // words.
        const std::string at = path();
        Obj::Fail(at.empty() ? std::string("the description") : at, "number out of range (" + what + ")");
    }
}

// A "ui://" URL into `package` names one of its items; one into another package cannot be
// checked here and is a warning. Atlas ids name atlas items of the package.
void CheckReferences(const uikit::Package& package, const References& refs, std::vector<std::string>* warnings) {
    // Stops at the first wrong reference, atlases before URLs. A missing item and an item of
    // another type get separate messages.
    for (const auto& [path, id] : refs.atlases) {
        const uikit::PackageItem* item = package.ItemById(id);
        if (!item)
            Obj::Fail(path, "no item \"" + id + "\" in the package: name one of its atlas items");
        if (item->type != uikit::ItemType::Atlas)
            Obj::Fail(path, "item \"" + id + "\" is a " + std::string(uikit::ItemTypeName(item->type)) +
                                ", not an atlas: name one of the package's atlas items");
    }
    for (const auto& [path, url] : refs.urls) {
        const std::string_view rest = std::string_view(url).substr(uikit::kUrlPrefix.size());
        bool own = false;
        const uikit::PackageItem* item = nullptr;
        if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
            own = rest.substr(0, slash) == package.name();
            if (own) item = package.ItemByName(rest.substr(slash + 1));
        } else {
            own = rest.starts_with(package.id());
            if (own) item = package.ItemById(rest.substr(package.id().size()));
        }
        if (own && !item)
            Obj::Fail(path, "\"" + url + "\" names no item of package \"" + package.name() + "\" (give \"ui://" +
                                package.name() + "/<item name>\" or \"ui://" + package.id() + "<item id>\")");
        // Callers that pass no list simply get no warnings; errors are thrown either way.
        if (!own && warnings)
            warnings->push_back(path + ": \"" + url + "\" is in another package; it is not checked here");
    }
}

}  // namespace

// Parses the text, feeds items and then sprites to a builder, and finally builds the package once
// to check it. References come last because they need the finished package for lookups. The
// package read back is dropped and the builder returned, so the caller decides where to write it.
uikit::PackageBuilder BuilderFromJson(const std::string& jsonText, std::vector<std::string>* warnings) {
    const json j = ParseDescription(jsonText);
    const Obj o(j, "", {"id", "name", "items", "sprites"});
    const std::string name = o.Text("name");
    // The explicit length 3 is needed to include the NUL: a view made from the literal alone would
    // end before it. Besides the file name, the "package/item" URL form depends on a name without
    // '/'.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        Obj::Fail(o.At("name"), "a package name holds no '/', '\\' or NUL byte (it names the file DIR/<name>.uipkg)");
    uikit::PackageBuilder b(o.Text("id"), name);
    References refs;
    o.Each("items", [&](const json& item, const std::string& p) {
        try {
            ItemFrom(b, item, p, refs);
        } catch (const std::invalid_argument& e) {
            Obj::Fail(p, e.what());
        }
    });
    o.Each("sprites", [&](const json& s, const std::string& p) {
        const Obj so(s, p, {"id", "atlas", "rect"});
        refs.Atlas(so.At("atlas"), so.Str("atlas"));
        b.AddSprite(so.Text("id"), so.Text("atlas"), so.Rect("rect"));
    });
    // The builder's bytes must read back: ids and names the registry cannot address fail here.
    const auto package = uikit::Package::FromBytes(b.Build(), name);
    CheckReferences(*package, refs, warnings);
    return b;
}

// Returns kOk or kFailed; exceptions become one line on err. Warnings go to err as well but do not
// change the result.
int Build(const std::string& description, const std::string& outDir, std::ostream& out, std::ostream& err) {
    std::vector<std::string> warnings;
    try {
        // The inner try puts the description's file name before errors from reading and checking
        // it; later errors, about the output, name their own path instead.
        uikit::PackageBuilder b = [&] {
            try {
                return BuilderFromJson(ReadText(description), &warnings);
            } catch (const std::exception& e) {
                throw std::runtime_error(description + ": " + e.what());
            }
        }();
        for (const std::string& w : warnings) err << "uipkg: warning: " << description << ": " << w << '\n';
        std::error_code ec;
        fs::create_directories(outDir, ec);
        // An existing folder is no error for create_directories, so the second test makes sure
        // that the path really is a folder.
        if (ec || !fs::is_directory(outDir)) throw std::runtime_error("cannot make the folder: " + outDir);
        const fs::path target = fs::path(outDir) / (b.name() + ".uipkg");
        // The name is extended on a copy, giving "Main.uipkg.partial" beside "Main.uipkg". Being
        // in the same folder lets the rename put the complete file in place in one step, so a
        // failed write leaves an earlier package untouched.
        const fs::path partial = fs::path(target).concat(".partial");
        b.WriteFile(partial.string());
        fs::rename(partial, target, ec);
        if (ec) {
            // Reusing ec discards the reason for the failed rename, and a failed removal is
            // ignored: the error reported is that the target could not be written.
            fs::remove(partial, ec);
            throw std::runtime_error("cannot write: " + target.string());
        }
        out << "wrote " << target.string() << '\n';
        return kOk;
    } catch (const std::exception& e) {
        err << "uipkg: " << e.what() << '\n';
        return kFailed;
    }
}

// Parses args, which must not include the program's name, and hands over to Build or Dump. Returns
// their status, kOk after printing help, or kUsage for a wrong command line.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{"uipkg: builds UI package files from JSON descriptions and dumps them as text.", "uipkg"};
    // Exactly one subcommand is required, which is why the end of this function can take "not
    // build" to mean "dump".
    app.require_subcommand(1);
    app.footer("Exit status: 0 done; 1 failed (a missing or wrong input, a damaged package, an I/O error);\n"
               "2 a wrong command line. A failure is one line on stderr beginning \"uipkg: \".");
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("uipkg: ") + e.what() + " (see uipkg --help)\n";
    });

    std::string description, outDir, package;
    CLI::App* buildCmd = app.add_subcommand("build", "Write DIR/<name>.uipkg from a JSON package description");
    buildCmd->footer("The JSON format is described in the README's uipkg section. The file appears only once it is complete.");
    buildCmd->add_option("DESCRIPTION.json", description, "The package description")->required();
    buildCmd->add_option("--out", outDir, "The folder to write into (made when missing)")->type_name("DIR")->required();
    CLI::App* dumpCmd = app.add_subcommand("dump", "Print a package file as readable text");
    dumpCmd->footer("Items in the package's order with their decoded descriptions, then the sprite table.\n"
                    "Strings show in quotes, \"no string\" as -.");
    dumpCmd->add_option("PACKAGE", package, "The package file to read")->required();

    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp is itself a ParseError, so this handler must stand before the general one.
        // After a subcommand, as in "uipkg build --help", CLI11 prints that subcommand's help;
        // without one, the help of the program and of each subcommand is joined below.
        if (!app.get_subcommands().empty()) return app.exit(e, out, err);
        std::string text = app.help();
        // The filter makes get_subcommands return the defined subcommands; without it the call
        // returns those found on the command line, here none.
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
            text += "\n" + sub->help(app.get_name());
        out << text;
        return kOk;
    } catch (const CLI::ParseError& e) {
        // Called for its message; CLI11's own exit code is dropped in favour of the documented
        // one.
        app.exit(e, out, err);
        return kUsage;
    }
    // An App converts to true when it was named on the command line.
    if (*buildCmd) return Build(description, outDir, out, err);
    return Dump(package, out, err);
}

}  // namespace qor::uipkg
