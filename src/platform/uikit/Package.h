// UI packages: their items (images, movie clips, sounds, components, atlases, fonts, swf, misc),
// the sprite table that says which atlas holds an image, the registry of loaded packages by name
// and by id, and "ui://" URLs resolved to items. A package comes from the bytes of one package
// file (below); where those bytes live is the caller's business (an asset reader or bytes),
// so packages update like any other asset file: loading one again replaces it.
//
// Package file (little-endian; "string" is a 2-byte reference into the file's own string
// table, 0xFFFF "no string", as in ByteBuffer.h; every count and length is checked):
//   0    4 bytes   magic "QUIP"
//   4    int       format version, 1
//   8    int       string count S (0..65535); then S entries: int length (>= 0), UTF-8 bytes
//        string    package id (present, 1..64 letters or digits, no '/')
//        string    package name (present, no '/', '\' or NUL byte)
//        int       item count N; then N items, in the package's order:
//                    byte    item type (0 image, 1 movie clip, 2 sound, 3 component, 4 atlas,
//                            5 font, 6 swf, 7 misc, 8 unknown)
//                    string  item id (present, unique in the package, no '/')
//                    string  item name (present; may repeat)
//                    string  resource file name (none: the item has no file)
//                    byte    object kind (what a component builds; 0 for other items)
//                    int     description data length D; then D bytes (format: ByteBuffer.h)
//        int       sprite count; then per sprite:
//                    string  sprite id (present, unique): an image's id, a font's id, or the
//                            sprite id a movie clip frame names
//                    string  atlas item id (present)
//                    int x, int y, int width, int height (the sprite's rectangle in the atlas)
//        end of file: trailing bytes are damage
//
// URLs: "ui://" + package name + "/" + item name (split at the first '/'), or, without a '/',
// "ui://" + package id + item id: the loaded package whose id begins the rest and that holds
// the remainder as an item id (the longest such id first).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/engine/core/AssetReader.h"
#include "platform/uikit/ByteBuffer.h"

namespace qor::uikit {

enum class ItemType : std::uint8_t {
    Image = 0,
    MovieClip = 1,
    Sound = 2,
    Component = 3,
    Atlas = 4,
    Font = 5,
    Swf = 6,
    Misc = 7,
    Unknown = 8,
};

// The object kinds of components and their children that the package data names.
namespace ObjectKind {
inline constexpr std::uint8_t Image = 0, MovieClip = 1, Graph = 3, Loader = 4, Group = 5, Text = 6,
                              RichText = 7, InputText = 8, Component = 9, List = 10, Label = 11,
                              Button = 12, ComboBox = 13, ProgressBar = 14, Slider = 15,
                              ScrollBar = 16, Tree = 17,
                              Window = 18;  // a component item that builds a window (Window.h)
}

inline constexpr std::string_view kUrlPrefix = "ui://";

class Package;

struct PackageItem {
    const Package* owner = nullptr;
    ItemType type = ItemType::Unknown;
    std::string id;
    std::string name;
    std::optional<std::string> file;  // the resource file; none for items without one
    std::uint8_t objectKind = 0;      // what a component builds; 0 for other items
    std::span<const std::uint8_t> data;  // the description data, inside the package's bytes
    // Images: the atlas item holding the sprite of the image's id (AtlasOfSprite, resolved at
    // load); null for other items, or when the package has no such sprite or atlas.
    const PackageItem* spriteAtlas = nullptr;

    // A reader over this item's data, its errors naming the package and item.
    ByteBuffer Reader() const;
};

struct Sprite {
    std::string atlas;  // the atlas item's id
    int x = 0, y = 0, width = 0, height = 0;
};

class Package {
public:
    // Reads a package file; DescriptionError naming `source` (a file name, for the messages)
    // when the bytes are damaged. The package keeps the bytes.
    static std::shared_ptr<const Package> FromBytes(std::vector<std::uint8_t> bytes, std::string source);

    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& source() const { return source_; }
    const std::vector<PackageItem>& items() const { return items_; }
    const std::vector<std::string>& strings() const { return strings_; }
    const std::map<std::string, Sprite, std::less<>>& sprites() const { return sprites_; }

    // Null when there is none.
    const PackageItem* ItemById(std::string_view id) const;
    // The item whose id is string `ref` of this package's string table (a reference read from
    // one of its descriptions, ByteBuffer::ReadRef); null when no item has that id.
    const PackageItem* ItemByStringRef(std::uint16_t ref) const {
        return ref < itemByString_.size() && itemByString_[ref] >= 0 ? &items_[static_cast<std::size_t>(itemByString_[ref])]
                                                                    : nullptr;
    }
    const PackageItem* ItemByName(std::string_view name) const;  // the first of that name
    const Sprite* SpriteById(std::string_view spriteId) const;
    // The atlas item holding sprite `spriteId` (an image item's id, a frame's sprite id);
    // null when there is no such sprite or its atlas is not an item of this package.
    const PackageItem* AtlasOfSprite(std::string_view spriteId) const;

    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

private:
    Package() = default;

    std::vector<std::uint8_t> bytes_;
    std::string source_;
    std::vector<std::string> strings_;
    std::string id_, name_;
    std::vector<PackageItem> items_;
    // Looked up many times a walk. The keys view the ids held by items_ (indexed once the table
    // is complete, so they no longer move) and by sprites_; std::hash<string_view> keeps each
    // node's hash, so a look-up compares hashes before it compares texts.
    std::unordered_map<std::string_view, std::size_t> byId_;  // item id -> index in items_
    std::vector<std::int32_t> itemByString_;  // string index -> index in items_ of the item with that id; -1: none
    std::map<std::string, Sprite, std::less<>> sprites_;
    std::unordered_map<std::string_view, const Sprite*> spriteIndex_;  // into sprites_
};

// The loaded packages. A package replaces any loaded one of the same id or the same name.
// Item pointers it hands out live as long as their package: hold the package (item->owner's
// shared_ptr from ById/ByName) across a reload or a replacement. Main thread only.
class PackageRegistry {
public:
    // Adds a package read from `bytes` (DescriptionError when damaged; the registry is then
    // unchanged) and returns it.
    std::shared_ptr<const Package> Add(std::vector<std::uint8_t> bytes, std::string source);
    std::shared_ptr<const Package> Add(std::shared_ptr<const Package> package);
    // The file `fileName` through `read`; engine::PlatformError (NotFound) when it has none, and
    // whatever `read` throws for a file it cannot read.
    std::shared_ptr<const Package> Load(const engine::AssetReader& read, std::string_view fileName);
    // False when no package has that name.
    bool RemoveByName(std::string_view name);
    void Clear();

    // Null when none.
    std::shared_ptr<const Package> ByName(std::string_view name) const;
    std::shared_ptr<const Package> ById(std::string_view id) const;
    const std::vector<std::shared_ptr<const Package>>& packages() const { return packages_; }

    // The item a "ui://" URL names; null for no such package or item, an absent or malformed URL.
    const PackageItem* ItemByURL(std::string_view url) const;
    // The item `itemId` of package `packageId`; null when either is missing.
    const PackageItem* Item(std::string_view packageId, std::string_view itemId) const;

private:
    std::vector<std::shared_ptr<const Package>> packages_;  // in the order added
};

// What a package needs that is not there, for whoever loads it to report: each item whose
// resource file `fileExists` does not find (where the files live is the loader's business), and
// each image whose sprite names no atlas item of the package. In item order.
struct MissingResource {
    const PackageItem* item;
    std::string file;   // the item's resource file, when that is what is missing
    std::string atlas;  // else the atlas id the image's sprite names
};
std::vector<MissingResource> MissingResources(const Package& package,
                                              const std::function<bool(const std::string& file)>& fileExists);

std::string_view ItemTypeName(ItemType type);  // "image", "movieclip", ... "unknown"
std::optional<ItemType> ItemTypeByName(std::string_view name);

}  // namespace qor::uikit
