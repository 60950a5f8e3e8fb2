// Makes package files (the format in Package.h, descriptions as in ByteBuffer.h): items of every
// type, component descriptions with their children, movie clip frames, font glyphs and the
// sprite table. Used by the tests, the demo and the uipkg tool, so none of them writes bytes by
// hand. Misuse (a duplicate item id, a string table over 65535 entries, a child with two kinds
// of after-placement settings, a list over 32767 entries) throws std::invalid_argument. A
// sprite id given again takes the later atlas and rectangle. The builder does not check what
// the reader refuses (package ids, '/' in names): Package::FromBytes on Build() does.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/uikit/Package.h"

namespace qor::uikit {

using OptString = std::optional<std::string>;  // none: "no string"

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct GearPage {
    OptString id;     // the controller page; none: the page's value is not written
    OptString value;  // for gear type 7 an icon URL
};
struct GearDesc {
    std::uint8_t type = 0;      // 7: the icon by controller page
    std::int16_t controller = 0;  // index of the component's controller
    std::vector<GearPage> pages;
    bool hasDefault = false;
    OptString defaultValue;  // written only with hasDefault
};

struct ListItemDesc {
    OptString url, title, selectedTitle, icon, selectedIcon;
};
struct ListDesc {
    OptString defaultItem;  // the URL of the item component used when an item has none
    std::vector<ListItemDesc> items;
};
struct ButtonDesc {
    OptString title, selectedTitle, icon, selectedIcon;
    std::optional<std::uint32_t> colour;  // RGBA title colour; none: the button's own
    std::int32_t fontSize = 0;            // 0: the button's own
    std::int16_t controller = -1;         // the controller the button sets; -1: none
    OptString page;                       // the page it selects
    OptString sound;                      // the click sound URL
};
struct LabelDesc {
    OptString title, icon;
};
struct ComboBoxItemDesc {
    OptString text, value, icon;
};
struct ComboBoxDesc {
    std::vector<ComboBoxItemDesc> items;
    OptString title, icon;
};

struct ChildDesc {
    std::uint8_t kind = ObjectKind::Image;  // replaced by the source item's kind when there is one
    OptString src;         // the source item id; none: a built-in object
    OptString srcPackage;  // the source package id; none: the component's own package
    std::string name;
    Rect rect;
    std::vector<GearDesc> gears;
    OptString url;   // loader: the content URL
    OptString font;  // text kinds: a "ui://" font URL or a font name
    std::optional<ListDesc> list;  // list and tree
    // At most one of these three (the child's settings applied after it is placed).
    std::optional<ButtonDesc> button;
    std::optional<LabelDesc> label;
    std::optional<ComboBoxDesc> comboBox;
};

struct ControllerDesc {
    std::string name;
    std::vector<std::pair<std::string, std::string>> pages;  // id, name
};

struct ComponentDesc {
    std::uint8_t kind = ObjectKind::Component;  // what the component builds (button, combo box, ...)
    int width = 0, height = 0;
    std::vector<ControllerDesc> controllers;
    std::vector<ChildDesc> children;
    std::uint8_t buttonMode = 0;  // button components: 0 common, 1 check, 2 radio
    OptString extension;  // button: its sound URL; combo box: its drop-down component URL
};

struct FrameDesc {
    Rect rect;
    std::int32_t addDelay = 0;  // ms beyond the clip's interval
    OptString sprite;           // the frame's sprite id; none: an empty frame
    OptString atlas;            // when given with sprite: the sprite table gets sprite -> atlas
};
struct MovieClipDesc {
    std::int32_t interval = 100;  // ms per frame
    bool swing = false;
    std::int32_t repeatDelay = 0;
    std::vector<FrameDesc> frames;
};

struct GlyphDesc {
    std::uint16_t character = 0;
    OptString image;  // the image item id of a glyph drawn from its own image
    Rect rect;
    std::int32_t advance = 0;
};
struct FontDesc {
    bool fromSprite = false;  // every glyph is a part of the sprite whose id is the font's id
    OptString atlas;          // with fromSprite: the sprite table gets font id -> atlas
    std::int32_t size = 0, lineHeight = 0;
    std::vector<GlyphDesc> glyphs;
};

// The package's strings, each stored once.
class StringTable {
public:
    std::uint16_t Intern(std::string_view s);
    const std::vector<std::string>& strings() const { return strings_; }

private:
    std::vector<std::string> strings_;
    std::unordered_map<std::string, std::uint16_t> index_;
};

// Little-endian primitives into a byte vector, strings through a table.
class DescriptionWriter {
public:
    explicit DescriptionWriter(StringTable& strings) : strings_(&strings) {}
    DescriptionWriter& Byte(std::uint8_t v);
    DescriptionWriter& Bool(bool v) { return Byte(v ? 1 : 0); }
    DescriptionWriter& Short(std::int16_t v);
    DescriptionWriter& Int(std::int32_t v);
    DescriptionWriter& S(const OptString& s);  // a string reference or "no string"
    DescriptionWriter& Bytes(std::span<const std::uint8_t> bytes);
    // A list entry: its length (short) then its bytes.
    DescriptionWriter& Entry(const std::vector<std::uint8_t>& bytes);
    DescriptionWriter Sub() const { return DescriptionWriter(*strings_); }  // same table, own bytes
    const std::vector<std::uint8_t>& bytes() const { return out_; }
    std::vector<std::uint8_t> Take() { return std::move(out_); }

private:
    StringTable* strings_;
    std::vector<std::uint8_t> out_;
};

// A record: block index -> block bytes; blocks not given are absent.
std::vector<std::uint8_t> MakeRecord(const std::map<int, std::vector<std::uint8_t>>& blocks);

class PackageBuilder {
public:
    PackageBuilder(std::string id, std::string name);

    // Any item with raw description data (damaged data included).
    PackageBuilder& AddItem(ItemType type, std::string id, std::string name, OptString file = std::nullopt,
                            std::vector<std::uint8_t> data = {}, std::uint8_t objectKind = 0);
    // An image; with an atlas the sprite table gets image id -> atlas (at `sprite`).
    PackageBuilder& AddImage(std::string id, std::string name, OptString atlas = std::nullopt, Rect sprite = {});
    PackageBuilder& AddAtlas(std::string id, std::string name, std::string file);
    PackageBuilder& AddSound(std::string id, std::string name, std::string file);
    PackageBuilder& AddMisc(std::string id, std::string name, std::string file);
    PackageBuilder& AddMovieClip(std::string id, std::string name, const MovieClipDesc& clip);
    PackageBuilder& AddFont(std::string id, std::string name, const FontDesc& font);
    PackageBuilder& AddComponent(std::string id, std::string name, const ComponentDesc& component);
    PackageBuilder& AddSprite(std::string spriteId, std::string atlasId, Rect rect = {});

    // The description bytes the typed Add calls store (for tests that damage them).
    std::vector<std::uint8_t> ComponentData(const ComponentDesc& component);
    std::vector<std::uint8_t> MovieClipData(const MovieClipDesc& clip);
    std::vector<std::uint8_t> FontData(const FontDesc& font);

    StringTable& strings() { return strings_; }
    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }

    std::vector<std::uint8_t> Build() const;
    // Writes Build() to `path` (replacing it); engine::PlatformError on failure.
    void WriteFile(const std::string& path) const;

private:
    struct Item {
        ItemType type;
        std::string id, name;
        OptString file;
        std::uint8_t objectKind;
        std::vector<std::uint8_t> data;
    };
    std::vector<std::uint8_t> ChildRecord(const ChildDesc& child);

    std::string id_, name_;
    StringTable strings_;
    std::vector<Item> items_;
    std::map<std::string, std::size_t> itemIndex_;
    std::vector<std::pair<std::string, Sprite>> sprites_;  // in the order added
    std::map<std::string, std::size_t> spriteIndex_;
};

}  // namespace qor::uikit
