// Which resource files a UI package, or one item and everything it references, needs: the
// package's description data read in place (UI toolkit packages, Package.h / ByteBuffer.h),
// following the references the toolkit follows when it builds an object, building nothing.
//
// Only sound, atlas and misc items name files; images, movie clips, fonts and components lead to
// the atlases and items they use. A URL that names no item logs "找不到PackageItem {url}" and the
// walk goes on. An item that uses itself (a component holding itself, a font whose glyph is the
// font, directly or through others) is not expected in package data: past 64 levels of nesting
// the walk stops with a DescriptionError naming the item. An item is walked once per collection:
// met again once finished, it adds nothing new (its files are in the set already), so items
// shared many times over (components holding two children of the next, level after level) cost
// one walk each, not one per path to them.
// Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/uikit/ByteBuffer.h"
#include "platform/uikit/Package.h"

namespace qor {

class UIResCollector {
public:
    // The resource file of every item of the named package that has one, in item order,
    // duplicates kept. std::invalid_argument when no package has that name.
    static std::vector<std::string> CollectByPackageName(const std::string& name);
    // Every file the item at `url` ("ui://...") needs, each once, in the order first met.
    static std::vector<std::string> CollectByURL(const std::string& url);

    // The same over a given registry (the public ones use the toolkit's).
    static std::vector<std::string> CollectByPackageName(const uikit::PackageRegistry& packages, const std::string& name);
    static std::vector<std::string> CollectByURL(const uikit::PackageRegistry& packages, const std::string& url);

    static constexpr int kMaxNesting = 64;

private:
    // The file names of one collection, each once, in the order met; and the walk's context.
    struct FileSet {
        const uikit::PackageRegistry* packages;
        std::vector<std::string> order;
        std::unordered_set<std::string_view> seen;  // views the items' own file names (the walk holds the packages)
        std::unordered_set<const uikit::PackageItem*> added;  // items whose file was offered: a cheap first check
        std::unordered_set<const uikit::PackageItem*> finished;  // items walked to the end in this collection
        int depth = 0;
        // The item's file, once per file name; an item without one adds nothing.
        void Add(const uikit::PackageItem& item);
    };
    using Reader = uikit::ByteBuffer;

    static void CollectPackageItemResByUrl(std::string_view url, FileSet& set);
    static void CollectPackageItemRes(const uikit::PackageItem* item, FileSet& set);
    static void CollectSoundRes(const uikit::PackageItem& item, FileSet& set);
    static void CollectImageRes(const uikit::PackageItem& item, FileSet& set);
    static void CollectAltasRes(const uikit::PackageItem& item, FileSet& set);
    static void CollectMovieClipRes(const uikit::PackageItem& item, FileSet& set);
    static void CollectFontRes(const uikit::PackageItem& item, FileSet& set);
    static void CollectMiscRes(const uikit::PackageItem& item, FileSet& set);
    static void CollectComponentRes(const uikit::PackageItem& item, FileSet& set);
    static void CollectComponentSetup_BeforeAdd(Reader& data, int P, int K, FileSet& set);
    static void CollectComponentSetup_AfterAdd(Reader& data, int P, int K, FileSet& set);
    static void CollectComponentConstructExtension(Reader& data, int K, FileSet& set);
};

}  // namespace qor
