/*
 * Lists the files that UI content needs, in two ways. By package name it takes the file of each
 * item in the package and follows no references. By url it walks from one item to whatever that
 * item uses: CollectPackageItemRes picks a handler by item type, and the handlers read the item's
 * binary description and come back to it for the items named there. One FileSet carries the state
 * of a walk: the files in the order found, the items already finished and the current depth.
 */
#include "ui/UIResCollector.h"

#include <stdexcept>

#include "platform/engine/core/Log.h"
#include "platform/luart/LuaProfile.h"
#include "platform/uikit/Toolkit.h"

namespace qor {

using engine::Log;
using uikit::ItemType;
using uikit::PackageItem;
namespace Kind = uikit::ObjectKind;

// Filters twice: `added` stops the same item, `seen` stops a second item that names the same file.
// Two atlas items sharing one file therefore give one entry in `order`, at the place of the first.
// Items without a file are ignored.
void UIResCollector::FileSet::Add(const PackageItem& item) {
    if (!item.file || !added.insert(&item).second) return;
    if (seen.insert(*item.file).second) order.push_back(*item.file);
}

std::vector<std::string> UIResCollector::CollectByPackageName(const std::string& name) {
    return CollectByPackageName(uikit::Toolkit::Get().packages(), name);
}

std::vector<std::string> UIResCollector::CollectByURL(const std::string& url) {
    return CollectByURL(uikit::Toolkit::Get().packages(), url);
}

// An unknown package name throws, whereas an unknown url in CollectByURL is only logged and yields
// an empty list. The result follows the package's item order, and a file named by two items
// appears twice.
std::vector<std::string> UIResCollector::CollectByPackageName(const uikit::PackageRegistry& packages,
                                                              const std::string& name) {
    luart::ProfileSample sample("UIResCollector.CollectByPackageName");
    const auto package = packages.ByName(name);
    if (!package) throw std::invalid_argument("UIResCollector.CollectByPackageName: no package named \"" + name + "\"");
    std::vector<std::string> files;
    for (const PackageItem& item : package->items())
        if (item.file) files.push_back(*item.file);
    return files;
}

std::vector<std::string> UIResCollector::CollectByURL(const uikit::PackageRegistry& packages, const std::string& url) {
    luart::ProfileSample sample("UIResCollector.CollectByURL");
    FileSet set{&packages, {}, {}, {}, {}, 0};
    CollectPackageItemResByUrl(url, set);
    // The explicit move is needed because a member of a local is not moved from implicitly on
    // return.
    return std::move(set.order);
}

// A url that resolves to nothing is logged and skipped, so one dangling reference does not end the
// walk.
void UIResCollector::CollectPackageItemResByUrl(std::string_view url, FileSet& set) {
    const PackageItem* item = set.packages->ItemByURL(url);
    if (!item) {
        Log::Error("找不到PackageItem {0}", url);
        return;
    }
    CollectPackageItemRes(item, set);
}

// Null is accepted so that handlers can pass on a failed lookup directly. An item that is already
// finished is not walked again, however many components use it.
void UIResCollector::CollectPackageItemRes(const PackageItem* item, FileSet& set) {
    if (!item || set.finished.contains(item)) return;
    // Items lead to items (components to children, fonts to glyph images, ...): a chain that
    // comes back to an item it passed would never end.
    if (set.depth >= kMaxNesting)
        throw uikit::DescriptionError(item->Reader().context() + ": items nest more than " +
                                      std::to_string(kMaxNesting) + " levels (an item that uses itself?)");
    ++set.depth;
    // Lowers the depth on every way out, including an exception thrown deeper in the walk. The
    // bound is tested before the increment, so a refused item leaves the count unchanged.
    struct Leave {
        FileSet& set;
        ~Leave() { --set.depth; }
    } leave{set};
    switch (item->type) {
        case ItemType::Image: CollectImageRes(*item, set); break;
        case ItemType::MovieClip: CollectMovieClipRes(*item, set); break;
        case ItemType::Sound: CollectSoundRes(*item, set); break;
        case ItemType::Component: CollectComponentRes(*item, set); break;
        case ItemType::Atlas: CollectAltasRes(*item, set); break;
        case ItemType::Font: CollectFontRes(*item, set); break;
        case ItemType::Misc: CollectMiscRes(*item, set); break;
        default: break;  // swf, unknown: nothing
    }
    // Only once its walk is over: an item met again while it is still being walked is a loop,
    // which the nesting bound above catches.
    set.finished.insert(item);
}

void UIResCollector::CollectSoundRes(const PackageItem& item, FileSet& set) {
    set.Add(item);
}

void UIResCollector::CollectAltasRes(const PackageItem& item, FileSet& set) {
    set.Add(item);
}

void UIResCollector::CollectMiscRes(const PackageItem& item, FileSet& set) {
    set.Add(item);
}

// An image adds no file of its own here; what gets listed is the file of its atlas.
void UIResCollector::CollectImageRes(const PackageItem& item, FileSet& set) {
    CollectPackageItemRes(item.spriteAtlas, set);  // the atlas of the sprite with the item's id
}

// Each frame names a sprite, and the atlas holding that sprite is collected. Frames usually share
// an atlas, which the finished check makes cheap.
void UIResCollector::CollectMovieClipRes(const PackageItem& item, FileSet& set) {
    Reader data = item.Reader();
    if (!data.Seek(0, 1)) return;
    const int frames = data.ReadShort();
    for (int i = 0; i < frames; ++i) {
        const int length = data.ReadShort();
        const int at = data.position();
        data.Skip(5 * 4);
        if (const auto sprite = data.ReadS()) CollectPackageItemRes(item.owner->AtlasOfSprite(*sprite), set);
        // Records are left by their stored length, not by what was read: with `at` 102 and length
        // 30 the next one starts at 132, even if fields remain unread. The other record loops in
        // the walk rely on the same rule.
        data.SetPosition(at + length);
    }
}

// A font takes one of two routes, chosen by the flag in block 0. With the flag set, the atlas is
// found by the font's own id and the glyph loop collects nothing; otherwise each glyph names an
// image item of the same package.
void UIResCollector::CollectFontRes(const PackageItem& item, FileSet& set) {
    Reader data = item.Reader();
    if (!data.Seek(0, 0)) return;
    const bool ttf = data.ReadBool();  // drawn from one sprite of an atlas
    if (ttf) CollectPackageItemRes(item.owner->AtlasOfSprite(item.id), set);
    if (!data.Seek(0, 1)) return;
    const int glyphs = data.ReadInt();
    for (int i = 0; i < glyphs; ++i) {
        const int length = data.ReadShort();
        const int at = data.position();
        data.Skip(2);
        const auto image = data.ReadS();
        if (!ttf && image) CollectPackageItemRes(item.owner->ItemById(*image), set);
        data.SetPosition(at + length);
    }
}

// Walks the child records twice, then reads the component's own extension data. The first pass
// follows the item each child is made from and the urls in its basic setup; the second follows
// gears and per-use overrides. Files from the first pass of all the children thus come before
// those of the second. A component without the child block goes straight to the extension.
void UIResCollector::CollectComponentRes(const PackageItem& item, FileSet& set) {
    Reader data = item.Reader();
    if (!data.Seek(0, 2)) {
        CollectComponentConstructExtension(data, item.objectKind, set);
        return;
    }
    const int children = data.ReadShort();
    std::vector<int> kinds;
    // A negative count would turn into a huge size in the cast, so it reserves nothing.
    kinds.reserve(children > 0 ? static_cast<std::size_t>(children) : 0);
    for (int i = 0; i < children; ++i) {
        const int length = data.ReadShort();
        const int at = data.position();
        // A child record has its own block table, starting at `at`; that is why the setup methods
        // get `at` as their base.
        data.Seek(at, 0);
        int kind = data.ReadByte();
        const auto source = data.ReadRef();
        const auto sourcePackage = data.ReadS();
        if (source) {
            // An item of the component's own package is found by its string reference.
            const PackageItem* used = nullptr;
            // An item of another package is looked up by id, and that id is a string in the table
            // of the component's own package. If the package or item is not found, the child is
            // still processed, with the kind stored in its record.
            if (!sourcePackage)
                used = item.owner->ItemByStringRef(*source);
            else if (const auto package = set.packages->ById(*sourcePackage))
                used = package->ItemById(item.owner->strings()[*source]);
            if (used) {
                CollectPackageItemRes(used, set);
                // The item's kind replaces the stored one, so a child made from a button component
                // is set up as a button. The setup methods select the blocks to read by this
                // value.
                kind = used->objectKind;
            }
        }
        CollectComponentSetup_BeforeAdd(data, at, kind, set);
        kinds.push_back(kind);
        data.SetPosition(at + length);
    }
    // Back to the first child record: the two bytes skipped are the child count, already read
    // above. `kinds` holds one entry per record in the same order, so the second pass sees the
    // resolved kinds.
    data.Seek(0, 2);
    data.Skip(2);
    for (const int kind : kinds) {
        const int length = data.ReadShort();
        const int at = data.position();
        CollectComponentSetup_AfterAdd(data, at, kind, set);
        data.SetPosition(at + length);
    }
    CollectComponentConstructExtension(data, item.objectKind, set);
}

// `P` is the start of the child's record and `K` its resolved kind. The position is left wherever
// reading stopped; the caller moves on by the record length.
void UIResCollector::CollectComponentSetup_BeforeAdd(Reader& data, int P, int K, FileSet& set) {
    switch (K) {
        case Kind::Loader:
            if (!data.Seek(P, 5)) return;
            if (const auto url = data.ReadS()) CollectPackageItemResByUrl(*url, set);
            return;
        case Kind::Text:
        case Kind::RichText:
        case Kind::InputText:
            if (!data.Seek(P, 5)) return;
            // Only a font given as a url refers to a package item; a plain font name has no item
            // to collect.
            if (const auto font = data.ReadS(); font && font->starts_with(uikit::kUrlPrefix))
                CollectPackageItemResByUrl(*font, set);
            return;
        case Kind::List:
        case Kind::Tree: {
            if (!data.Seek(P, 8)) return;
            const auto defaultItem = data.ReadS();
            if (defaultItem) CollectPackageItemResByUrl(*defaultItem, set);
            const int count = data.ReadShort();
            for (int i = 0; i < count; ++i) {
                const int length = data.ReadShort();
                const int at = data.position();
                const auto url = data.ReadS();
                if (url) CollectPackageItemResByUrl(*url, set);
                // An entry with neither its own url nor a usable default item is passed over,
                // icons included. With a default item set, an entry without a url still has its
                // icons collected.
                if (!url && (!defaultItem || defaultItem->empty())) {
                    data.SetPosition(at + length);
                    continue;
                }
                data.Skip(2);  // title
                data.Skip(2);  // selected title
                if (const auto icon = data.ReadS()) CollectPackageItemResByUrl(*icon, set);
                if (const auto selectedIcon = data.ReadS()) CollectPackageItemResByUrl(*selectedIcon, set);
                data.SetPosition(at + length);
            }
            return;
        }
        default: return;
    }
}

// Gears are read for every kind of child, since block 2 does not depend on `K`; the switch after
// them handles data that only some kinds have.
void UIResCollector::CollectComponentSetup_AfterAdd(Reader& data, int P, int K, FileSet& set) {
    if (data.Seek(P, 2)) {
        const int gears = data.ReadShort();
        for (int i = 0; i < gears; ++i) {
            const int length = data.ReadShort();
            const int at = data.position();
            // Gears of other types are jumped over by their record length.
            if (data.ReadByte() == 7) {  // the icon by controller page
                data.Skip(2);            // controller index
                const int pages = data.ReadShort();
                for (int p = 0; p < pages; ++p) {
                    if (!data.ReadS()) continue;  // no page id: no value follows
                    if (const auto value = data.ReadS()) CollectPackageItemResByUrl(*value, set);
                }
                // The flag tells whether a default value follows the pages; without it there is
                // nothing more to read.
                if (data.ReadBool())
                    if (const auto fallback = data.ReadS()) CollectPackageItemResByUrl(*fallback, set);
            }
            data.SetPosition(at + length);
        }
    }
    switch (K) {
        case Kind::ComboBox: {
            // The byte at the head of block 6 says which kind the data was written for. `K` may
            // come from the referenced item instead of this record, so a mismatch means the fields
            // below would be misread, and the block is left alone. Buttons and labels make the
            // same test.
            if (!data.Seek(P, 6) || data.ReadByte() != Kind::ComboBox) return;
            const int items = data.ReadShort();
            for (int i = 0; i < items; ++i) {
                const int length = data.ReadShort();
                const int at = data.position();
                data.Skip(2);  // text
                data.Skip(2);  // value
                if (const auto icon = data.ReadS()) CollectPackageItemResByUrl(*icon, set);
                data.SetPosition(at + length);
            }
            // Past the entries come the combo box's own title and icon.
            data.Skip(2);  // title
            if (const auto icon = data.ReadS()) CollectPackageItemResByUrl(*icon, set);
            return;
        }
        case Kind::Button: {
            if (!data.Seek(P, 6) || data.ReadByte() != Kind::Button) return;
            data.Skip(2);  // title
            data.Skip(2);  // selected title
            if (const auto icon = data.ReadS()) CollectPackageItemResByUrl(*icon, set);
            if (const auto selectedIcon = data.ReadS()) CollectPackageItemResByUrl(*selectedIcon, set);
            // The colour is present only when the flag is set. Skipping it unconditionally would
            // shift the reads after it, and the sound would be taken from the wrong place.
            if (data.ReadBool()) data.Skip(4);  // a colour
            data.Skip(4);                       // font size
            data.Skip(2);                       // controller index
            data.Skip(2);                       // page reference
            if (const auto sound = data.ReadS()) CollectPackageItemResByUrl(*sound, set);
            return;
        }
        case Kind::Label: {
            if (!data.Seek(P, 6) || data.ReadByte() != Kind::Label) return;
            data.Skip(2);  // title
            if (const auto icon = data.ReadS()) CollectPackageItemResByUrl(*icon, set);
            return;
        }
        default: return;
    }
}

// Reads what the component itself defines as a combo box or button, from block 6 at the start of
// its description, unlike the per-use data handled for children. In a combo box the url comes
// first; in a button one byte precedes it, and skipping that byte lets both share the read at the
// end. Other kinds have nothing to collect here.
void UIResCollector::CollectComponentConstructExtension(Reader& data, int K, FileSet& set) {
    if (K == Kind::ComboBox) {
        if (!data.Seek(0, 6)) return;
    } else if (K == Kind::Button) {
        if (!data.Seek(0, 6)) return;
        data.Skip(1);  // the button mode
    } else {
        return;
    }
    if (const auto url = data.ReadS()) CollectPackageItemResByUrl(*url, set);
}

}  // namespace qor
