// Package files read into items, the sprite table and the registry's look-ups.
#include "platform/uikit/Package.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qor::uikit {

namespace {

// Indexed by the numeric value of ItemType, so the order here must match the enumerators; both
// conversions between type and name rely on it.
constexpr std::array<std::string_view, 9> kTypeNames = {
    "image", "movieclip", "sound", "component", "atlas", "font", "swf", "misc", "unknown"};
constexpr std::uint8_t kMagic[4] = {'Q', 'U', 'I', 'P'};
constexpr std::int32_t kFormatVersion = 1;
constexpr std::size_t kMaxPackageId = 64;

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A string reference that must be present.
std::string Required(ByteBuffer& in, const char* what) {
    // The position is taken before the read, so the error points at the reference itself. An empty
    // string counts as present; callers that need text check for that themselves.
    const int at = in.position();
    const std::optional<std::string_view> s = in.ReadS();
    if (!s) in.Fail(std::string(what) + " at " + std::to_string(at) + " is missing");
    return std::string(*s);
}

int Count(ByteBuffer& in, const char* what) {
    const int at = in.position();
    const std::int32_t n = in.ReadInt();
    if (n < 0) in.Fail(std::string("negative ") + what + " " + std::to_string(n) + " at " + std::to_string(at));
    return n;
}

}  // namespace

std::string_view ItemTypeName(ItemType type) {
    const auto i = static_cast<std::size_t>(type);
    return i < kTypeNames.size() ? kTypeNames[i] : "unknown";
}

std::optional<ItemType> ItemTypeByName(std::string_view name) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (kTypeNames[i] == name) return static_cast<ItemType>(i);
    return std::nullopt;
}

ByteBuffer PackageItem::Reader() const {
    // The error text is built through the captured this, so the item must outlive the reader. An
    // item without an owner reads without a string table.
    return ByteBuffer(data, owner ? &owner->strings() : nullptr, [this] {
        return "package " + Quoted(owner ? owner->name() : std::string()) + " item " + Quoted(name);
    });
}

// ---- reading a package file ----

std::shared_ptr<const Package> Package::FromBytes(std::vector<std::uint8_t> bytes, std::string source) {
    // Made on the heap before parsing, since items keep p.get() as their owner and the readers
    // point at strings_. A failure on the way throws and drops the half-read package.
    std::shared_ptr<Package> p(new Package());
    p->bytes_ = std::move(bytes);
    p->source_ = std::move(source);
    ByteBuffer in(p->bytes_, &p->strings_, "package file " + Quoted(p->source_));

    const auto magic = in.ReadBytes(4);
    if (std::memcmp(magic.data(), kMagic, 4) != 0) in.Fail("not a package file (wrong magic)");
    const std::int32_t version = in.ReadInt();
    if (version != kFormatVersion) in.Fail("unsupported format version " + std::to_string(version));

    const int stringCount = Count(in, "string count");
    // With 65535 strings the highest index is 65534, so no string's index equals kNoString.
    if (stringCount > kNoString) in.Fail("string count " + std::to_string(stringCount) + " exceeds 65535");
    // Each string takes at least its 4-byte length: refuse counts the data cannot hold before reserving.
    if (stringCount > (in.size() - in.position()) / 4)
        in.Fail("string count " + std::to_string(stringCount) + " runs past the end");
    p->strings_.reserve(static_cast<std::size_t>(stringCount));
    for (int i = 0; i < stringCount; ++i) {
        const int length = Count(in, "string length");
        const auto text = in.ReadBytes(length);
        p->strings_.emplace_back(reinterpret_cast<const char*>(text.data()), text.size());
    }

    // From here on errors name the package.
    p->id_ = Required(in, "package id");
    p->name_ = Required(in, "package name");
    // Allowing only letters and digits keeps '/' out of the id, which ItemByURL needs to tell a
    // url made of ids from one made of names.
    if (p->id_.empty() || p->id_.size() > kMaxPackageId || !std::all_of(p->id_.begin(), p->id_.end(), IsAlnum))
        in.Fail("package id " + Quoted(p->id_) + " is not 1 to 64 letters or digits");
    // The name becomes a file name (<name>.uipkg) and a URL's first part.
    if (p->name_.empty() || p->name_.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        in.Fail("package name " + Quoted(p->name_) + " is empty or holds '/', '\\' or a NUL byte");
    ByteBuffer body(p->bytes_, &p->strings_, "package " + Quoted(p->name_));
    body.SetPosition(in.position());

    const int itemCount = Count(body, "item count");
    // One byte of type, three 2-byte string references, one byte of object kind and a 4-byte
    // length make 12. With 30 bytes left a count of 3 is refused, since 30 / 12 gives 2.
    if (itemCount > (body.size() - body.position()) / 12)  // the smallest item entry is 12 bytes
        body.Fail("item count " + std::to_string(itemCount) + " runs past the end");
    p->items_.reserve(static_cast<std::size_t>(itemCount));
    for (int i = 0; i < itemCount; ++i) {
        PackageItem item;
        item.owner = p.get();
        const int at = body.position();
        const std::uint8_t type = body.ReadByte();
        if (type > static_cast<std::uint8_t>(ItemType::Unknown))
            body.Fail("item " + std::to_string(i) + " at " + std::to_string(at) + " has unknown type " +
                      std::to_string(type));
        item.type = static_cast<ItemType>(type);
        item.id = Required(body, "item id");
        item.name = Required(body, "item name");
        // A '/' in an item id would make ItemByURL take the url for the form with names, and an
        // empty id would leave nothing after the package id to look up.
        if (item.id.empty() || item.id.find('/') != std::string::npos)
            body.Fail("item id " + Quoted(item.id) + " is empty or holds '/'");
        if (const auto file = body.ReadS()) item.file = std::string(*file);
        item.objectKind = body.ReadByte();
        const int length = Count(body, "description length");
        if (length > body.size() - body.position())
            throw DescriptionError("package " + Quoted(p->name_) + " item " + Quoted(item.name) +
                                   ": description data of " + std::to_string(length) + " bytes runs past the end");
        item.data = body.ReadBytes(length);
        p->items_.push_back(std::move(item));
    }
    // Built after the loop, when each item has its final place in items_, because the values are
    // indexes into it.
    p->byId_.reserve(p->items_.size());
    for (std::size_t i = 0; i < p->items_.size(); ++i)
        if (!p->byId_.emplace(p->items_[i].id, i).second)
            body.Fail("item id " + Quoted(p->items_[i].id) + " appears twice");

    const int spriteCount = Count(body, "sprite count");
    for (int i = 0; i < spriteCount; ++i) {
        std::string id = Required(body, "sprite id");
        Sprite s;
        s.atlas = Required(body, "sprite atlas id");
        s.x = body.ReadInt();
        s.y = body.ReadInt();
        s.width = body.ReadInt();
        s.height = body.ReadInt();
        // The id is copied, not moved, because the error below still needs it. The index keeps a
        // pointer into sprites_, so entries there must stay where they are while the package
        // lives.
        const auto [at, added] = p->sprites_.emplace(id, std::move(s));
        if (!added) body.Fail("sprite id " + Quoted(id) + " appears twice");
        p->spriteIndex_.emplace(at->first, &at->second);
    }
    if (body.position() != body.size())
        body.Fail(std::to_string(body.size() - body.position()) + " bytes after the sprite table");
    // What the walks look up again and again, resolved once.
    p->itemByString_.assign(p->strings_.size(), -1);
    // With the strings "p1", "main" and "a1", where "a1" is the id of the first item,
    // itemByString_ becomes -1, -1, 0: a string's index leads straight to its item.
    for (std::size_t i = 0; i < p->strings_.size(); ++i)
        if (const auto it = p->byId_.find(p->strings_[i]); it != p->byId_.end())
            p->itemByString_[i] = static_cast<std::int32_t>(it->second);
    // Runs last because AtlasOfSprite needs both the sprite index and byId_ filled.
    for (PackageItem& item : p->items_)
        if (item.type == ItemType::Image) item.spriteAtlas = p->AtlasOfSprite(item.id);
    return p;
}

const PackageItem* Package::ItemById(std::string_view id) const {
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &items_[it->second];
}

const PackageItem* Package::ItemByName(std::string_view name) const {
    for (const PackageItem& item : items_)
        if (item.name == name) return &item;
    return nullptr;
}

const Sprite* Package::SpriteById(std::string_view spriteId) const {
    const auto it = spriteIndex_.find(spriteId);
    return it == spriteIndex_.end() ? nullptr : it->second;
}

const PackageItem* Package::AtlasOfSprite(std::string_view spriteId) const {
    const Sprite* sprite = SpriteById(spriteId);
    if (!sprite) return nullptr;
    const PackageItem* atlas = ItemById(sprite->atlas);
    // An id that names an item of another type counts as no atlas, just like an id that names
    // nothing.
    return atlas && atlas->type == ItemType::Atlas ? atlas : nullptr;
}

// An item can be reported twice: once for its file, and once for an image whose sprite names an
// atlas that did not resolve. An image without a sprite entry is not reported for an atlas.
std::vector<MissingResource> MissingResources(const Package& package,
                                              const std::function<bool(const std::string& file)>& fileExists) {
    std::vector<MissingResource> out;
    for (const PackageItem& item : package.items()) {
        if (item.file && !fileExists(*item.file)) out.push_back({&item, *item.file, {}});
        if (item.type != ItemType::Image || item.spriteAtlas) continue;
        if (const Sprite* sprite = package.SpriteById(item.id)) out.push_back({&item, {}, sprite->atlas});
    }
    return out;
}

// ---- the registry ----

std::shared_ptr<const Package> PackageRegistry::Add(std::vector<std::uint8_t> bytes, std::string source) {
    // Parsing finishes before the registry is touched, so bytes that fail to parse leave the
    // packages already there in place.
    return Add(Package::FromBytes(std::move(bytes), std::move(source)));
}

std::shared_ptr<const Package> PackageRegistry::Add(std::shared_ptr<const Package> package) {
    if (!package) throw std::invalid_argument("PackageRegistry::Add: null package");
    // Drops whatever shares the id or the name, which is two packages when one matches each, so
    // both stay unique and ById and ByName have a single answer.
    std::erase_if(packages_, [&](const std::shared_ptr<const Package>& p) {
        return p->id() == package->id() || p->name() == package->name();
    });
    packages_.push_back(package);
    return package;
}

std::shared_ptr<const Package> PackageRegistry::Load(const engine::AssetReader& read, std::string_view fileName) {
    std::optional<std::vector<std::uint8_t>> bytes = read(fileName);
    if (!bytes) engine::ThrowError(engine::ErrorKind::NotFound, "no package file: " + std::string(fileName));
    return Add(std::move(*bytes), std::string(fileName));
}

bool PackageRegistry::RemoveByName(std::string_view name) {
    // Only the registry's reference goes; a package that someone else still holds lives on.
    return std::erase_if(packages_, [&](const std::shared_ptr<const Package>& p) { return p->name() == name; }) > 0;
}

void PackageRegistry::Clear() { packages_.clear(); }

std::shared_ptr<const Package> PackageRegistry::ByName(std::string_view name) const {
    for (const auto& p : packages_)
        if (p->name() == name) return p;
    return nullptr;
}

std::shared_ptr<const Package> PackageRegistry::ById(std::string_view id) const {
    for (const auto& p : packages_)
        if (p->id() == id) return p;
    return nullptr;
}

// The pointer leads into the package, so it is good only while the registry or another holder
// keeps that package.
const PackageItem* PackageRegistry::Item(std::string_view packageId, std::string_view itemId) const {
    const std::shared_ptr<const Package> p = ById(packageId);
    return p ? p->ItemById(itemId) : nullptr;
}

const PackageItem* PackageRegistry::ItemByURL(std::string_view url) const {
    if (!url.starts_with(kUrlPrefix)) return nullptr;
    const std::string_view rest = url.substr(kUrlPrefix.size());
    // A slash selects the form with names. The cut is at the first one, so an item name may hold
    // further slashes.
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        const std::shared_ptr<const Package> p = ByName(rest.substr(0, slash));
        return p ? p->ItemByName(rest.substr(slash + 1)) : nullptr;
    }
    const PackageItem* best = nullptr;
    std::size_t bestLength = 0;
    // Nothing separates the two ids, so each package whose id starts the rest is tried and the
    // longest id that has the item wins. For "abcd12" with packages "ab" and "abc", item "d12" of
    // "abc" beats item "cd12" of "ab", in whichever order they were added. An id as long as the
    // rest leaves no item id and is skipped.
    for (const auto& p : packages_) {
        const std::string& id = p->id();
        if (id.size() >= rest.size() || id.size() <= bestLength || !rest.starts_with(id)) continue;
        if (const PackageItem* item = p->ItemById(rest.substr(id.size()))) {
            best = item;
            bestLength = id.size();
        }
    }
    return best;
}

}  // namespace qor::uikit
