// Components built from the description of a package's component item (format: ByteBuffer.h).
#include "platform/uikit/PackageObjects.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/core/Log.h"
#include "platform/uikit/Component.h"
#include "platform/uikit/Controls.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/Window.h"

namespace qor::uikit {

namespace {

namespace Kind = ObjectKind;

std::string ItemUrl(const PackageItem& item) {
    return std::string(kUrlPrefix) + (item.owner ? item.owner->id() : std::string()) + item.id;
}

// The kinds handed to MakeChild. A progress bar is left out because the toolkit makes it, and the
// remaining kinds end as a PlainObject, so a kind added here must be one that ChildKind covers.
bool IsChildKind(int kind) {
    switch (kind) {
        case Kind::Loader: case Kind::Text: case Kind::RichText: case Kind::InputText: case Kind::List:
        case Kind::Label: case Kind::Button: case Kind::ComboBox: case Kind::Tree: return true;
        default: return false;
    }
}

// Folds "no string" into an empty one. Code that must tell the two apart, such as the page names
// and a list entry's URL, tests the optional itself.
std::string Text(std::optional<std::string_view> s) { return s ? std::string(*s) : std::string(); }

// What the outermost CreateObject under way and the ones started inside it share (a loader's
// url naming a component item builds it as the loader's content, in the middle of the build):
// the elements made, against Toolkit::kMaxObjectElements, and how deep the build is now, so
// that components shown through loaders nest and count like children. Main thread only.
struct BuildShare {
    // Only grows: elements of a nested build that failed stay counted until the outermost
    // CreateObject ends.
    std::size_t made = 0;
    int depth = -1;  // the component being built; -1: none yet
};
// Points into the stack frame of the outermost CreateObject while its tree is being built and is
// null otherwise, so it must be put back before that frame ends, also when the build throws.
BuildShare* gBuildUnderWay = nullptr;

// One CreateObject call: the components it built, children before their component, for the
// construction hooks that run once the whole tree stands.
class ObjectBuilder {
public:
    ObjectBuilder(Toolkit& toolkit, const PackageItem& root, BuildShare& share)
        : toolkit_(toolkit), root_(root), share_(share) {}

    std::shared_ptr<Component> Build(const PackageItem& item, int depth);
    // Filled by this builder alone. A CreateObject started by a loader's url has its own builder
    // and runs the hooks of its own components.
    std::vector<std::shared_ptr<Component>> built;

private:
    // Gears name a page by its id while the controller is given page names, so this map translates
    // between them in SetupAfterAdd.
    struct ControllerPages {
        std::map<std::string, std::string, std::less<>> nameById;  // page id -> page name
    };

    std::shared_ptr<Element> MakeChildOf(const PackageItem& item, ByteBuffer& data, int at, int& kind, int depth);
    std::shared_ptr<Element> MakeChildOf(const PackageItem& item, int& kind, std::optional<std::string_view> source,
                                         std::optional<std::string_view> sourcePackage, std::string name, int depth);
    void SetupBeforeAdd(Element& child, ByteBuffer& data, int at, int kind, int depth);
    void SetupAfterAdd(Component& owner, const std::shared_ptr<Element>& child, ByteBuffer& data, int at, int kind,
                       const std::vector<ControllerPages>& pages);

    // Counts one element about to be made for `item`; DescriptionError naming the item built
    // past the budget.
    void CountElement(const PackageItem& item);

    Toolkit& toolkit_;
    const PackageItem& root_;  // the item CreateObject builds
    BuildShare& share_;
};

void ObjectBuilder::CountElement(const PackageItem& item) {
    // The count goes up before the test, so exactly kMaxObjectElements elements are allowed and
    // the next one throws before it is made.
    if (++share_.made <= Toolkit::kMaxObjectElements) return;
    std::string where;
    if (&item != &root_) where = "; it was at " + item.Reader().context();
    throw DescriptionError(root_.Reader().context() + ": building it makes more than " +
                           std::to_string(Toolkit::kMaxObjectElements) +
                           " elements (components that hold several copies of others, level after level?)" + where);
}

// Makes the component, then fills it from the blocks of its record: size (0), controllers (1),
// children (2). Children that are components come back here through MakeChildOf and list entries
// through SetupBeforeAdd, each one level deeper. An absent block is skipped and leaves what the
// new component already has.
std::shared_ptr<Component> ObjectBuilder::Build(const PackageItem& item, int depth) {
    // The root is at depth 0, so depths 0 to kMaxNesting - 1 are built. Testing before anything is
    // made is what ends the recursion of a component that holds itself.
    if (depth >= Toolkit::kMaxNesting)
        throw DescriptionError(item.Reader().context() + ": components nest more than " +
                               std::to_string(Toolkit::kMaxNesting) + " levels (the component holds itself?)");
    CountElement(item);
    // Restores the previous depth on return and on a throw. While a component at depth 2 is
    // filled, share.depth is 2, so an object started by one of its loaders is built at 3;
    // afterwards the value is 2 again for the next sibling.
    struct Level {  // the depth a build started from this component goes on from
        BuildShare& share;
        int outer;
        ~Level() { share.depth = outer; }
    } level{share_, std::exchange(share_.depth, depth)};
    const std::string url = ItemUrl(item);
    // A window item is a window unless the scripts registered a class of their own for it.
    std::shared_ptr<Component> comp =
        item.objectKind == Kind::Window && !toolkit_.hasComponentType(url)
            ? std::shared_ptr<Component>(toolkit_.CreateWindow(item.name))
            : std::dynamic_pointer_cast<Component>(toolkit_.CreateComponent(url, item.name));
    // The cast also gives null when the registered type made an element that is not a Component.
    // The build goes on with a plain one, so one bad type does not cost the whole tree.
    if (!comp) {
        engine::Log::Error("uikit: the component type of {} made no toolkit component; \"{}\" is a plain one", url,
                           item.name);
        comp = std::make_shared<Component>(item.name);
    } else if (comp->disposed() || comp->parent() || comp->childCount() > 0) {
        // Filling it would add to what it holds, or move it from where it is shown.
        engine::Log::Error("uikit: the component type of {} made a component that is in use; \"{}\" is a plain one",
                           url, item.name);
        comp = std::make_shared<Component>(item.name);
    }
    comp->objectKind = item.objectKind;
    comp->resourceUrl = url;
    try {
        // Each Build reads through its own ByteBuffer, so building a child from another item, or
        // from the same one, does not move the position here.
        ByteBuffer data = item.Reader();
        if (data.Seek(0, 0)) {
            comp->width = data.ReadInt();
            comp->height = data.ReadInt();
        }
        // One entry per controller of the description, in that order, because gears name their
        // controller by index.
        std::vector<ControllerPages> pages;
        if (data.Seek(0, 1)) {
            const int count = data.ReadShort();
            for (int i = 0; i < count; ++i) {
                // The position after the length is the start of the entry, and the jump to at +
                // length below leads to the next one whatever was read in between: an entry of 20
                // bytes of which 12 were read still ends at at + 20.
                const int length = data.ReadLength();
                const int at = data.position();
                std::string name = Text(data.ReadS());
                const int pageCount = data.ReadShort();
                std::vector<std::string> names;
                ControllerPages& map = pages.emplace_back();
                for (int p = 0; p < pageCount; ++p) {
                    const std::string id = Text(data.ReadS());
                    const auto pageName = data.ReadS();
                    names.push_back(pageName ? std::string(*pageName) : id);  // unnamed: its id
                    // emplace keeps the first name when a page id is repeated, while the
                    // controller still gets every page.
                    map.nameById.emplace(id, names.back());
                }
                comp->AddController(std::move(name), std::move(names));
                data.SetPosition(at + length);
            }
        }
        // Children take two passes over the same entries. The first makes and adds each child; the
        // second applies gears and control settings when all children are in place.
        if (data.Seek(0, 2)) {
            const int count = data.ReadShort();
            std::vector<int> kinds;
            std::vector<std::shared_ptr<Element>> children;
            for (int i = 0; i < count; ++i) {
                const int length = data.ReadLength();
                const int at = data.position();
                int kind = 0;
                std::shared_ptr<Element> child = MakeChildOf(item, data, at, kind, depth);
                // Added before its settings are read, so that a throw from them finds the child
                // already in the component and the handler below disposes it too.
                comp->Add(child);
                SetupBeforeAdd(*child, data, at, kind, depth);
                // Keeps the kind MakeChildOf settled on, which may differ from the byte in the
                // record; the second pass must go by this one.
                kinds.push_back(kind);
                children.push_back(std::move(child));
                data.SetPosition(at + length);
            }
            data.Seek(0, 2);
            data.Skip(2);  // the count
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                const int length = data.ReadLength();
                const int at = data.position();
                SetupAfterAdd(*comp, children[i], data, at, kinds[i], pages);
                data.SetPosition(at + length);
            }
        }
    } catch (...) {
        // Each level disposes its own component as the exception passes through. A child component
        // whose build failed was never added here and has disposed itself.
        comp->Dispose();  // with the children built so far
        throw;
    }
    // Added last, after everything below it: a root holding A (which holds B) and C gives B, A, C,
    // root.
    built.push_back(comp);
    return comp;
}

// Reads the child's block 0 in file order, has the other overload make the element, then places
// it. On return kind is the source item's object kind if that item was found, else the byte read
// here.
std::shared_ptr<Element> ObjectBuilder::MakeChildOf(const PackageItem& item, ByteBuffer& data, int at, int& kind,
                                                    int depth) {
    // The one block a child cannot do without, so its absence is damage and not a default.
    if (!data.Seek(at, 0)) data.Fail("child record at " + std::to_string(at) + " has no block 0");
    kind = data.ReadByte();
    const auto source = data.ReadS();
    const auto sourcePackage = data.ReadS();
    std::string name = Text(data.ReadS());
    // The declarators of one declaration are evaluated left to right, which keeps the four reads
    // in file order; as arguments of a single call their order would not be fixed.
    const int x = data.ReadInt(), y = data.ReadInt(), width = data.ReadInt(), height = data.ReadInt();
    std::shared_ptr<Element> child = MakeChildOf(item, kind, source, sourcePackage, std::move(name), depth);
    child->x = x;
    child->y = y;
    // With 0 x 0 in the record, a component of 200 x 80 keeps its size. With 50 x 0 both values
    // are taken, giving 50 x 0. A child that has no width yet takes the record's values in any
    // case.
    if (width > 0 || height > 0 || child->width == 0) {  // none given: a component keeps its item's size
        child->width = width;
        child->height = height;
    }
    return child;
}

// A source item that is a component is built as a whole tree; any other source gives only its kind
// and URL. A source that cannot be found is logged and the child is made from the record's own
// kind, so a missing package or item does not stop the build.
std::shared_ptr<Element> ObjectBuilder::MakeChildOf(const PackageItem& item, int& kind,
                                                    std::optional<std::string_view> source,
                                                    std::optional<std::string_view> sourcePackage, std::string name,
                                                    int depth) {
    std::string sourceUrl;
    if (source) {
        const Package* package = sourcePackage ? toolkit_.packages().ById(*sourcePackage).get() : item.owner;
        if (const PackageItem* used = package ? package->ItemById(*source) : nullptr) {
            kind = used->objectKind;
            sourceUrl = ItemUrl(*used);
            if (used->type == ItemType::Component) {
                std::shared_ptr<Component> child = Build(*used, depth + 1);
                // Build named it after its item; the child's name in this component replaces that.
                child->SetName(std::move(name));
                return child;
            }
        } else {
            engine::Log::Warning("uikit: {} names no item {} for its child \"{}\"", item.Reader().context(),
                                 *source, name);
        }
    }
    // Only for children not made by Build, which counts its own component; counting earlier would
    // charge those twice.
    CountElement(item);
    if (IsChildKind(kind)) return MakeChild(static_cast<ChildKind>(kind), std::move(name));
    if (kind == Kind::ProgressBar) return toolkit_.CreateProgressBar(std::move(name));
    return std::make_shared<PlainObject>(std::move(name), kind, std::move(sourceUrl));
}

// Applies the content settings of loaders, texts and lists. The kind alone is not enough, since a
// component built from an item may carry the same kind, so the class is tested as well. Buttons,
// labels and combo boxes get theirs in SetupAfterAdd.
void ObjectBuilder::SetupBeforeAdd(Element& child, ByteBuffer& data, int at, int kind, int depth) {
    switch (kind) {
        case Kind::Loader:
            // Setting the url can start another CreateObject in the middle of this build; it goes
            // on from the depth and count in share_.
            if (auto* loader = dynamic_cast<ImageLoader*>(&child); loader && data.Seek(at, 5))
                if (const auto url = data.ReadS()) loader->SetUrl(std::string(*url));
            return;
        case Kind::Text:
        case Kind::RichText:
        case Kind::InputText:
            if (auto* text = dynamic_cast<TextField*>(&child); text && data.Seek(at, 5))
                if (const auto font = data.ReadS()) text->SetFontName(std::string(*font));
            return;
        case Kind::List:
        case Kind::Tree: {
            auto* list = dynamic_cast<Container*>(&child);
            if (!list || !data.Seek(at, 8)) return;
            const std::string defaultItem = Text(data.ReadS());
            const int count = data.ReadShort();
            std::vector<std::string> titles;
            for (int i = 0; i < count; ++i) {
                const int length = data.ReadLength();
                const int q = data.position();
                const auto url = data.ReadS();
                std::string title = Text(data.ReadS());
                data.Skip(2);  // selected title
                std::string icon = Text(data.ReadS());
                data.SetPosition(q + length);
                // The default item stands in only for an entry with no URL string. An entry whose
                // URL is present but empty is skipped.
                const std::string itemUrl = url ? std::string(*url) : defaultItem;
                if (itemUrl.empty()) continue;
                const PackageItem* used = toolkit_.packages().ItemByURL(itemUrl);
                if (!used || used->type != ItemType::Component) {
                    engine::Log::Warning("uikit: the list \"{}\" has no component item {}", child.name(), itemUrl);
                    continue;
                }
                // depth is that of the component holding the list, so entries are as deep as that
                // component's direct children, and a list that leads back to its own component
                // runs into the nesting limit.
                std::shared_ptr<Component> entry = Build(*used, depth + 1);
                list->Add(entry);
                if (auto* t = entry->FindAs<TextField>("title")) t->SetText(title);
                if (auto* l = entry->FindAs<ImageLoader>("icon"); l && !icon.empty()) l->SetUrl(icon);
                // Added only for entries that were built, so the titles stay in step with the
                // list's children: if the second of three entries is missing, titles 0 and 1
                // belong to the first and third.
                titles.push_back(std::move(title));
            }
            if (auto* picker = dynamic_cast<ItemPicker*>(&child)) picker->SetItems(std::move(titles));
            return;
        }
        default: return;
    }
}

// A title and an icon onto a label or button, or onto the "title" text and "icon" loader of a
// component built from a label or button item.
void ShowTitleAndIcon(Element& child, std::optional<std::string_view> title, std::optional<std::string_view> icon) {
    // An absent title or icon leaves what the child already shows, while one that is present is
    // applied even when empty.
    if (auto* label = dynamic_cast<Label*>(&child)) {
        if (title) label->SetTitle(std::string(*title));
        if (icon) label->SetIcon(std::string(*icon));
    } else if (auto* comp = dynamic_cast<Component*>(&child)) {
        if (auto* t = comp->FindAs<TextField>("title"); t && title) t->SetText(std::string(*title));
        if (auto* l = comp->FindAs<ImageLoader>("icon"); l && icon) l->SetUrl(std::string(*icon));
    }
}

// Handles the gears in block 2 for a child of any kind, then the settings in block 6 for buttons,
// labels and combo boxes only.
void ObjectBuilder::SetupAfterAdd(Component& owner, const std::shared_ptr<Element>& child, ByteBuffer& data, int at,
                                  int kind, const std::vector<ControllerPages>& pages) {
    if (data.Seek(at, 2)) {
        const int gears = data.ReadShort();
        for (int i = 0; i < gears; ++i) {
            const int length = data.ReadLength();
            const int q = data.position();
            // Gears of other types are passed over by their length.
            if (data.ReadByte() == IconGear::kType) {
                const int controller = data.ReadShort();
                // ReadShort is signed, so both ends are tested before the value is used as an
                // index.
                if (controller < 0 || controller >= static_cast<int>(owner.controllers().size()))
                    data.Fail("the icon gear of child \"" + child->name() + "\" names controller " +
                              std::to_string(controller) + " of " + std::to_string(owner.controllers().size()));
                const ControllerPages& map = pages[static_cast<std::size_t>(controller)];
                IconGear gear{child, owner.controllers()[static_cast<std::size_t>(controller)], {}, {}};
                const int pageCount = data.ReadShort();
                for (int p = 0; p < pageCount; ++p) {
                    const auto id = data.ReadS();
                    if (!id) continue;  // no page id: no value follows
                    const std::string value = Text(data.ReadS());
                    const auto it = map.nameById.find(*id);
                    // If page "p1" is named "down", the icon is stored under "down"; an id the
                    // controller does not have is stored as it is. Pages sharing a name share one
                    // entry, and the last value wins.
                    gear.iconByPage[it != map.nameById.end() ? it->second : std::string(*id)] = value;
                }
                // The string is in the data only when the flag is set, so it must not be read
                // otherwise.
                if (data.ReadBool()) gear.defaultIcon = Text(data.ReadS());
                // Tested after the gear has been read, so a bad controller index is reported even
                // for a child that cannot show an icon.
                if (dynamic_cast<IconHolder*>(child.get()) || dynamic_cast<ImageLoader*>(child.get()))
                    owner.AddIconGear(std::move(gear));
            }
            data.SetPosition(q + length);
        }
    }
    if (kind != Kind::Button && kind != Kind::Label && kind != Kind::ComboBox) return;
    // Block 6 starts with the kind it was written for, and its layout depends on that kind. If the
    // source item has since become a button (12) while the block was written for a label (11), the
    // block is ignored, not misread.
    if (!data.Seek(at, 6) || data.ReadByte() != kind) return;
    if (kind == Kind::ComboBox) {
        const int count = data.ReadShort();
        std::vector<std::string> texts;
        for (int i = 0; i < count; ++i) {
            const int length = data.ReadLength();
            const int q = data.position();
            texts.push_back(Text(data.ReadS()));
            data.SetPosition(q + length);
        }
        const auto title = data.ReadS();
        const auto icon = data.ReadS();
        if (auto* box = dynamic_cast<ComboBox*>(child.get())) {
            box->SetItems(texts);
            // Selects the first entry whose text equals the title; without a title or a match the
            // selection stays as SetItems left it.
            for (std::size_t i = 0; title && i < texts.size(); ++i)
                if (texts[i] == *title) {
                    box->SetSelectedIndex(static_cast<int>(i));
                    break;
                }
        } else {
            ShowTitleAndIcon(*child, title, icon);
        }
        return;
    }
    const auto title = data.ReadS();
    std::optional<std::string_view> icon;
    if (kind == Kind::Button) {
        // A button's block has a selected title between title and icon, a label's does not.
        // Skipping the 2-byte reference keeps it from being taken for the icon.
        data.Skip(2);  // selected title
        icon = data.ReadS();
    } else {
        icon = data.ReadS();
    }
    ShowTitleAndIcon(*child, title, icon);
}

}  // namespace

std::shared_ptr<Component> Toolkit::CreateObject(std::string_view url) {
    const PackageItem* item = packages_.ItemByURL(url);
    return item ? CreateObject(*item) : nullptr;
}

std::shared_ptr<Component> Toolkit::CreateObject(std::string_view packageName, std::string_view itemName) {
    // Held for the whole call, so the item pointer stays valid even if the package is replaced
    // meanwhile.
    const std::shared_ptr<const Package> package = packages_.ByName(packageName);
    const PackageItem* item = package ? package->ItemByName(itemName) : nullptr;
    return item ? CreateObject(*item) : nullptr;
}

// Builds the tree first and runs the construction hooks afterwards. Null for an item that is not a
// component; damaged data, excessive nesting or too many elements throw.
std::shared_ptr<Component> Toolkit::CreateObject(const PackageItem& item) {
    if (item.type != ItemType::Component) return nullptr;
    // Script code run by the build (a loader's url) may replace packages: the ones read stay.
    const std::vector<std::shared_ptr<const Package>> hold = packages_.packages();
    BuildShare own;
    // The outermost call uses its own share, whose depth of -1 makes the root depth 0. A call made
    // during a build joins the outer share, so its elements and levels add to the same limits.
    BuildShare& share = gBuildUnderWay ? *gBuildUnderWay : own;
    ObjectBuilder builder(*this, item, share);
    std::shared_ptr<Component> root;
    {
        // Shared while the tree is built; the construction hooks below build objects of their own.
        struct UnderWay {
            BuildShare* outer;
            ~UnderWay() { gBuildUnderWay = outer; }
        } underWay{std::exchange(gBuildUnderWay, &share)};
        root = builder.Build(item, share.depth + 1);
    }
    try {
        // The outer pointer is back by now. After an outermost build it is null, so an object a
        // hook creates starts with a fresh count at depth 0; after a nested build it still counts
        // towards the outer one.
        for (const std::shared_ptr<Component>& c : builder.built) c->ConstructionFinished();
    } catch (...) {
        // Build has already returned, so its own clean-up no longer applies and a throwing hook
        // must dispose the finished tree here.
        root->Dispose();
        throw;
    }
    return root;
}

}  // namespace qor::uikit
