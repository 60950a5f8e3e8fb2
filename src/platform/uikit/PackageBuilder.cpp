// Package files and item descriptions written from their parts.
#include "platform/uikit/PackageBuilder.h"

#include <fstream>
#include <limits>
#include <stdexcept>

namespace qor::uikit {

namespace {

// The block count goes out as a single byte, so a record holds at most 255 blocks, with indexes 0
// to 254.
constexpr int kMaxBlocks = 255;

// Counts and entry lengths are stored as signed 16-bit values. Throwing here stops a silent wrap:
// 32768 would otherwise be written as -32768.
std::int16_t ShortLength(std::size_t n, const char* what) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
        throw std::invalid_argument(std::string(what) + " of " + std::to_string(n) + " exceeds 32767");
    return static_cast<std::int16_t>(n);
}

std::int32_t IntLength(std::size_t n, const char* what) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::invalid_argument(std::string(what) + " of " + std::to_string(n) + " bytes is too large");
    return static_cast<std::int32_t>(n);
}

}  // namespace

// ---- primitives ----

std::uint16_t StringTable::Intern(std::string_view s) {
    // The index is keyed by std::string, so the view is copied before the look-up; the same copy
    // then feeds both containers.
    const std::string key(s);
    if (const auto it = index_.find(key); it != index_.end()) return it->second;
    // Index 0xFFFF means "no string", so the last usable index is 65534. The check comes after the
    // look-up, so a string already present still resolves when the table is full.
    if (strings_.size() >= kNoString) throw std::invalid_argument("a package holds at most 65535 strings");
    const auto index = static_cast<std::uint16_t>(strings_.size());
    // The index was taken from the size before this push, so it equals the string's position.
    // Strings are only appended, which keeps references written earlier valid.
    strings_.push_back(key);
    index_.emplace(key, index);
    return index;
}

DescriptionWriter& DescriptionWriter::Byte(std::uint8_t v) {
    out_.push_back(v);
    return *this;
}

DescriptionWriter& DescriptionWriter::Short(std::int16_t v) {
    // Converting to unsigned first keeps the bit pattern and makes the shift bring in zeros: -2
    // becomes 0xFFFE and is written as FE FF.
    const auto u = static_cast<std::uint16_t>(v);
    out_.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(u >> 8));
    return *this;
}

DescriptionWriter& DescriptionWriter::Int(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>((u >> (8 * i)) & 0xFF));
    return *this;
}

DescriptionWriter& DescriptionWriter::S(const OptString& s) {
    // Only an absent optional gives "no string"; a present but empty string gets an index of its
    // own. The cast keeps the bits for indexes above 32767: 40000 (0x9C40) is written as 40 9C.
    return Short(static_cast<std::int16_t>(s ? strings_->Intern(*s) : kNoString));
}

DescriptionWriter& DescriptionWriter::Bytes(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

DescriptionWriter& DescriptionWriter::Entry(const std::vector<std::uint8_t>& bytes) {
    // The length counts only the bytes after it, not its own two. An entry, with everything nested
    // in it, therefore has to fit in 32767 bytes.
    Short(ShortLength(bytes.size(), "a list entry"));
    return Bytes(bytes);
}

// Lays out a count byte, one int offset per index up to the highest one used, then the block
// bodies in index order. Offsets count from the record's first byte, so a finished record can be
// embedded anywhere unchanged. Blocks 0 (8 bytes) and 2 (5 bytes) give count 3, a 13-byte head,
// offsets 13, 0 and 21, and 26 bytes in total.
std::vector<std::uint8_t> MakeRecord(const std::map<int, std::vector<std::uint8_t>>& blocks) {
    const int count = blocks.empty() ? 0 : blocks.rbegin()->first + 1;
    // The map is sorted, so testing its first and last keys covers the whole range.
    if (!blocks.empty() && (blocks.begin()->first < 0 || count > kMaxBlocks))
        throw std::invalid_argument("block indexes run from 0 to 254");
    // The writers need a table to be constructed, but only bytes and ints go through them here, so
    // this one stays empty.
    StringTable none;
    DescriptionWriter table(none), body(none);
    table.Byte(static_cast<std::uint8_t>(count));
    const std::size_t head = 1 + 4 * static_cast<std::size_t>(count);
    for (int i = 0; i < count; ++i) {
        const auto it = blocks.find(i);
        if (it == blocks.end()) {
            // Offset 0 marks an absent block. It can't clash with a real one, because the head
            // alone takes at least 5 bytes when there is a block.
            table.Int(0);
            continue;
        }
        // The offset has to be taken before the block is appended, while the body's size is still
        // the block's start.
        table.Int(IntLength(head + body.bytes().size(), "a record"));
        body.Bytes(it->second);
    }
    std::vector<std::uint8_t> out = table.Take();
    const std::vector<std::uint8_t>& rest = body.bytes();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// ---- descriptions ----

std::vector<std::uint8_t> PackageBuilder::ChildRecord(const ChildDesc& c) {
    std::map<int, std::vector<std::uint8_t>> blocks;
    DescriptionWriter head(strings_);
    // The name is a plain string, so it is written as present even when empty, unlike the two
    // source references.
    head.Byte(c.kind).S(c.src).S(c.srcPackage).S(c.name);
    head.Int(c.rect.x).Int(c.rect.y).Int(c.rect.width).Int(c.rect.height);
    blocks[0] = head.Take();

    // Without gears the block is left out, so its offset is 0 rather than pointing to a zero
    // count.
    if (!c.gears.empty()) {
        DescriptionWriter gears(strings_);
        gears.Short(ShortLength(c.gears.size(), "a gear count"));
        for (const GearDesc& g : c.gears) {
            DescriptionWriter e(strings_);
            e.Byte(g.type).Short(g.controller).Short(ShortLength(g.pages.size(), "a gear page count"));
            for (const GearPage& p : g.pages) {
                e.S(p.id);
                // A page without an id is just the "no string" reference, with no value after it,
                // so page sizes vary and a reader must test the id before going on.
                if (p.id) e.S(p.value);
            }
            e.Bool(g.hasDefault);
            if (g.hasDefault) e.S(g.defaultValue);
            gears.Entry(e.bytes());
        }
        blocks[2] = gears.Take();
    }

    // The URL and the font share the single string of block 5, so only one of them can be stored.
    if (c.url && c.font) throw std::invalid_argument("child \"" + c.name + "\" has both a content URL and a font");
    const bool textKind = c.kind == ObjectKind::Text || c.kind == ObjectKind::RichText || c.kind == ObjectKind::InputText;
    // Loaders and text kinds get the block even with neither value set; it then holds "no string".
    // Other kinds get it only when one was given.
    if (c.url || c.font || c.kind == ObjectKind::Loader || textKind) {
        DescriptionWriter b(strings_);
        b.S(c.url ? c.url : c.font);
        blocks[5] = b.Take();
    }

    // All three kinds of settings go into block 6, whose first byte is the object kind that tells
    // which layout follows.
    const int settings = int(c.button.has_value()) + int(c.label.has_value()) + int(c.comboBox.has_value());
    if (settings > 1) throw std::invalid_argument("child \"" + c.name + "\" has more than one kind of settings");
    if (c.button) {
        const ButtonDesc& b = *c.button;
        DescriptionWriter w(strings_);
        w.Byte(ObjectKind::Button).S(b.title).S(b.selectedTitle).S(b.icon).S(b.selectedIcon);
        // A flag precedes the colour because every 32-bit value is a possible colour, leaving none
        // to mean "not set".
        w.Bool(b.colour.has_value());
        if (b.colour) w.Int(static_cast<std::int32_t>(*b.colour));
        w.Int(b.fontSize).Short(b.controller).S(b.page).S(b.sound);
        blocks[6] = w.Take();
    } else if (c.label) {
        DescriptionWriter w(strings_);
        w.Byte(ObjectKind::Label).S(c.label->title).S(c.label->icon);
        blocks[6] = w.Take();
    } else if (c.comboBox) {
        DescriptionWriter w(strings_);
        w.Byte(ObjectKind::ComboBox).Short(ShortLength(c.comboBox->items.size(), "a combo box item count"));
        for (const ComboBoxItemDesc& i : c.comboBox->items) {
            DescriptionWriter e(strings_);
            e.S(i.text).S(i.value).S(i.icon);
            w.Entry(e.bytes());
        }
        w.S(c.comboBox->title).S(c.comboBox->icon);
        blocks[6] = w.Take();
    }

    // The list has block 8 to itself, so it can be combined with any one of the settings above.
    if (c.list) {
        DescriptionWriter w(strings_);
        w.S(c.list->defaultItem).Short(ShortLength(c.list->items.size(), "a list item count"));
        for (const ListItemDesc& i : c.list->items) {
            DescriptionWriter e(strings_);
            e.S(i.url).S(i.title).S(i.selectedTitle).S(i.icon).S(i.selectedIcon);
            w.Entry(e.bytes());
        }
        blocks[8] = w.Take();
    }
    return MakeRecord(blocks);
}

// Blocks 0 to 2 are written even when their counts are zero; block 6 depends on the kind. Building
// the data interns its strings into this builder's table, so the references suit only packages
// built from it.
std::vector<std::uint8_t> PackageBuilder::ComponentData(const ComponentDesc& comp) {
    std::map<int, std::vector<std::uint8_t>> blocks;
    DescriptionWriter size(strings_);
    size.Int(comp.width).Int(comp.height);
    blocks[0] = size.Take();

    DescriptionWriter controllers(strings_);
    controllers.Short(ShortLength(comp.controllers.size(), "a controller count"));
    for (const ControllerDesc& c : comp.controllers) {
        DescriptionWriter e(strings_);
        e.S(c.name).Short(ShortLength(c.pages.size(), "a controller page count"));
        for (const auto& [id, name] : c.pages) e.S(id).S(name);
        controllers.Entry(e.bytes());
    }
    blocks[1] = controllers.Take();

    DescriptionWriter children(strings_);
    children.Short(ShortLength(comp.children.size(), "a child count"));
    // Each child is a complete record with its own offsets, wrapped as a list entry. One whose
    // record exceeds 32767 bytes throws, for example a combo box with very many items.
    for (const ChildDesc& c : comp.children) children.Entry(ChildRecord(c));
    blocks[2] = children.Take();

    if (comp.kind == ObjectKind::Button || comp.kind == ObjectKind::ComboBox) {
        DescriptionWriter ext(strings_);
        // Only buttons have the mode byte before the string; a combo box's block is the string
        // reference alone.
        if (comp.kind == ObjectKind::Button) ext.Byte(comp.buttonMode);
        ext.S(comp.extension);
        blocks[6] = ext.Take();
    }
    return MakeRecord(blocks);
}

std::vector<std::uint8_t> PackageBuilder::MovieClipData(const MovieClipDesc& clip) {
    DescriptionWriter head(strings_);
    head.Int(clip.interval).Bool(clip.swing).Int(clip.repeatDelay);
    DescriptionWriter frames(strings_);
    frames.Short(ShortLength(clip.frames.size(), "a frame count"));
    for (const FrameDesc& f : clip.frames) {
        DescriptionWriter e(strings_);
        // An entry is five ints and a string reference, 22 bytes, after its 2-byte length. The
        // atlas is not part of it; AddMovieClip puts that in the sprite table.
        e.Int(f.rect.x).Int(f.rect.y).Int(f.rect.width).Int(f.rect.height).Int(f.addDelay).S(f.sprite);
        frames.Entry(e.bytes());
    }
    return MakeRecord({{0, head.Take()}, {1, frames.Take()}});
}

std::vector<std::uint8_t> PackageBuilder::FontData(const FontDesc& font) {
    DescriptionWriter head(strings_);
    head.Bool(font.fromSprite).Int(font.size).Int(font.lineHeight);
    DescriptionWriter glyphs(strings_);
    // This count is an int, unlike the short counts of the other lists, so a font may have more
    // than 32767 glyphs.
    glyphs.Int(IntLength(font.glyphs.size(), "a glyph count"));
    for (const GlyphDesc& g : font.glyphs) {
        DescriptionWriter e(strings_);
        e.Short(static_cast<std::int16_t>(g.character)).S(g.image);
        e.Int(g.rect.x).Int(g.rect.y).Int(g.rect.width).Int(g.rect.height).Int(g.advance);
        glyphs.Entry(e.bytes());
    }
    return MakeRecord({{0, head.Take()}, {1, glyphs.Take()}});
}

// ---- items ----

PackageBuilder::PackageBuilder(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {
    // Interned first, so the id gets index 0 and the name index 1, or both share 0 when equal. The
    // members are used because the parameters have been moved from.
    strings_.Intern(id_);
    strings_.Intern(name_);
}

PackageBuilder& PackageBuilder::AddItem(ItemType type, std::string id, std::string name, OptString file,
                                        std::vector<std::uint8_t> data, std::uint8_t objectKind) {
    // Tested before anything is stored, so a refused duplicate leaves the strings and items as
    // they were.
    if (itemIndex_.contains(id)) throw std::invalid_argument("item id \"" + id + "\" is used twice");
    // Called only for its check: Build() later casts this size to an int without testing it again.
    IntLength(data.size(), "a description");
    strings_.Intern(id);
    strings_.Intern(name);
    if (file) strings_.Intern(*file);
    // The size before the push is the new item's index, and the id is copied here because the next
    // line moves it away.
    itemIndex_.emplace(id, items_.size());
    items_.push_back({type, std::move(id), std::move(name), std::move(file), objectKind, std::move(data)});
    return *this;
}

PackageBuilder& PackageBuilder::AddImage(std::string id, std::string name, OptString atlas, Rect sprite) {
    // The sprite is added first, while the id is still intact; the call below moves it.
    if (atlas) AddSprite(id, *atlas, sprite);
    return AddItem(ItemType::Image, std::move(id), std::move(name));
}

PackageBuilder& PackageBuilder::AddAtlas(std::string id, std::string name, std::string file) {
    return AddItem(ItemType::Atlas, std::move(id), std::move(name), std::move(file));
}

PackageBuilder& PackageBuilder::AddSound(std::string id, std::string name, std::string file) {
    return AddItem(ItemType::Sound, std::move(id), std::move(name), std::move(file));
}

PackageBuilder& PackageBuilder::AddMisc(std::string id, std::string name, std::string file) {
    return AddItem(ItemType::Misc, std::move(id), std::move(name), std::move(file));
}

PackageBuilder& PackageBuilder::AddMovieClip(std::string id, std::string name, const MovieClipDesc& clip) {
    // A frame naming a sprite without an atlas adds nothing to the sprite table. When several
    // frames name the same sprite with an atlas, the last one's rectangle stays.
    for (const FrameDesc& f : clip.frames)
        if (f.sprite && f.atlas) AddSprite(*f.sprite, *f.atlas, f.rect);
    return AddItem(ItemType::MovieClip, std::move(id), std::move(name), std::nullopt, MovieClipData(clip));
}

PackageBuilder& PackageBuilder::AddFont(std::string id, std::string name, const FontDesc& font) {
    // FontDesc carries no sprite rectangle, so the entry gets zeros for position and size.
    if (font.fromSprite && font.atlas) AddSprite(id, *font.atlas);
    return AddItem(ItemType::Font, std::move(id), std::move(name), std::nullopt, FontData(font));
}

PackageBuilder& PackageBuilder::AddComponent(std::string id, std::string name, const ComponentDesc& component) {
    // The kind is used twice: ComponentData() decides on block 6 by it, and the item stores it as
    // its object kind.
    return AddItem(ItemType::Component, std::move(id), std::move(name), std::nullopt, ComponentData(component),
                   component.kind);
}

PackageBuilder& PackageBuilder::AddSprite(std::string spriteId, std::string atlasId, Rect rect) {
    strings_.Intern(spriteId);
    strings_.Intern(atlasId);
    Sprite s{std::move(atlasId), rect.x, rect.y, rect.width, rect.height};
    if (const auto it = spriteIndex_.find(spriteId); it != spriteIndex_.end()) {
        // The entry keeps its place in the file order; only the atlas and rectangle change.
        sprites_[it->second].second = std::move(s);  // given again: the later one holds
        return *this;
    }
    spriteIndex_.emplace(spriteId, sprites_.size());
    sprites_.emplace_back(std::move(spriteId), std::move(s));
    return *this;
}

// ---- the file ----

std::vector<std::uint8_t> PackageBuilder::Build() const {
    // Writing references needs a mutable table, and Build() is const, hence the copy. The table is
    // written out before the references that use it, so a string first interned further down would
    // get an index beyond the stored count.
    StringTable table = strings_;  // every string was interned when added
    DescriptionWriter w(table);
    w.Byte('Q').Byte('U').Byte('I').Byte('P').Int(1);
    w.Int(IntLength(table.strings().size(), "a string table"));
    // Strings go out in index order, since a reference is simply a position in this list.
    for (const std::string& s : table.strings()) {
        w.Int(IntLength(s.size(), "a string"));
        w.Bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    }
    w.S(id_).S(name_);
    w.Int(IntLength(items_.size(), "an item count"));
    for (const Item& item : items_) {
        w.Byte(static_cast<std::uint8_t>(item.type)).S(item.id).S(item.name).S(item.file).Byte(item.objectKind);
        w.Int(static_cast<std::int32_t>(item.data.size())).Bytes(item.data);
    }
    w.Int(IntLength(sprites_.size(), "a sprite count"));
    for (const auto& [id, s] : sprites_) w.S(id).S(s.atlas).Int(s.x).Int(s.y).Int(s.width).Int(s.height);
    return w.Take();
}

void PackageBuilder::WriteFile(const std::string& path) const {
    // Built before the file is opened, so an exception from Build() leaves an existing file
    // untouched.
    const std::vector<std::uint8_t> bytes = Build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a late write error shows up only now. A failed
    // open or write also leaves the stream in a failed state, which lets the one test below cover
    // all three.
    out.close();
    if (!out) engine::ThrowError(engine::ErrorKind::IO, "cannot write package file: " + path);
}

}  // namespace qor::uikit
