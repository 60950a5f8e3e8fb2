/*
 * Creates child elements by kind, keeps their icons in step with controller pages, and passes
 * script overrides to one shared hook. A page change in a controller runs its owner's ApplyGears,
 * which looks up the icon for the selected page and sets it on each gear's target; UpdateIconGear
 * goes the other way and stores a given icon under the selected page. The applyingGears_ flag
 * keeps the two directions apart. A controller must belong to the component before a gear can use
 * it. Override results come back as variant values, which the conversions at the end turn into a
 * bool or an index.
 */
#include "platform/uikit/Component.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/uikit/Controls.h"
#include "platform/uikit/Toolkit.h"

namespace qor::uikit {

// Shared by all components. While it is empty, CallLuaOverride returns false and runs nothing.
Component::OverrideHook Component::overrideHook;

// ---------------------------------------------------------------------------------------------
// Children by kind

std::shared_ptr<Element> MakeChild(ChildKind kind, std::string name) {
    switch (kind) {
        case ChildKind::Loader:
            // The current toolkit, when there is one, decides which loader is made; otherwise a
            // plain ImageLoader is used.
            if (Toolkit* t = Toolkit::Current()) return t->CreateLoader(std::move(name));
            return std::make_shared<ImageLoader>(std::move(name));
        case ChildKind::Text: return std::make_shared<TextField>(std::move(name));
        case ChildKind::RichText: return std::make_shared<RichText>(std::move(name));
        case ChildKind::InputText: return std::make_shared<TextInput>(std::move(name));
        case ChildKind::List: return std::make_shared<List>(std::move(name));
        case ChildKind::Label: return std::make_shared<Label>(std::move(name));
        case ChildKind::Button: return std::make_shared<Button>(std::move(name));
        case ChildKind::ComboBox: return std::make_shared<ComboBox>(std::move(name));
        case ChildKind::Tree: return std::make_shared<Tree>(std::move(name));
    }
    // Reached when the enum holds a number that no case names, as a cast from an integer can
    // produce.
    throw std::invalid_argument("uikit: object kind " + std::to_string(static_cast<int>(kind)) +
                                " is not one a component holds");
}

// The casts work on pointers, so a mismatch gives null rather than an exception, which noexcept
// requires. An element that matches no cast gives nullopt.
std::optional<ChildKind> KindOf(const Element& e) noexcept {
    // Most derived first: a button is a label, rich text and input are text.
    if (dynamic_cast<const Button*>(&e)) return ChildKind::Button;
    if (dynamic_cast<const Label*>(&e)) return ChildKind::Label;
    if (dynamic_cast<const RichText*>(&e)) return ChildKind::RichText;
    if (dynamic_cast<const TextInput*>(&e)) return ChildKind::InputText;
    if (dynamic_cast<const TextField*>(&e)) return ChildKind::Text;
    if (dynamic_cast<const ImageLoader*>(&e)) return ChildKind::Loader;
    if (dynamic_cast<const List*>(&e)) return ChildKind::List;
    if (dynamic_cast<const ComboBox*>(&e)) return ChildKind::ComboBox;
    if (dynamic_cast<const Tree*>(&e)) return ChildKind::Tree;
    return std::nullopt;
}

Element& Component::AddChild(ChildKind kind, std::string name) {
    std::shared_ptr<Element> child = MakeChild(kind, std::move(name));
    // The reference binds to the element, not to the pointer, so moving the pointer into Add
    // leaves it usable.
    Element& out = *child;
    Add(std::move(child));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Controllers and gears

Controller::Controller(Component& owner, std::string name, std::vector<std::string> pages)
    : owner_(&owner), name_(std::move(name)), pages_(std::move(pages)),
      selectedIndex_(pages_.empty() ? -1 : 0) {}

// With 3 pages the valid indexes are 0 to 2; -1 is accepted only when there are no pages.
void Controller::SetSelectedIndex(int index) {
    const bool none = pages_.empty() && index == -1;
    if (!none && (index < 0 || index >= static_cast<int>(pages_.size())))
        throw std::out_of_range("uikit: controller \"" + name_ + "\" has no page " + std::to_string(index));
    // Selecting the current page again does not reapply the gears, so an icon set since then
    // stays.
    if (index == selectedIndex_) return;
    // The index must change before ApplyGears runs, because the gears read selectedPage().
    selectedIndex_ = index;
    if (owner_) owner_->ApplyGears(this);
}

std::string Controller::selectedPage() const {
    return selectedIndex_ < 0 ? std::string() : pages_[static_cast<std::size_t>(selectedIndex_)];
}

// Controllers are shared and may outlive the component. Clearing owner_ lets a later
// SetSelectedIndex change the page without calling into a destroyed owner.
Component::~Component() {
    for (auto& c : controllers_) c->owner_ = nullptr;
}

std::shared_ptr<Controller> Component::AddController(std::string name, std::vector<std::string> pages) {
    auto c = std::make_shared<Controller>(*this, std::move(name), std::move(pages));
    controllers_.push_back(c);
    return c;
}

// Names are not checked for duplicates when controllers are added; the earliest one added wins
// here.
std::shared_ptr<Controller> Component::GetController(std::string_view name) const noexcept {
    for (const auto& c : controllers_)
        if (c->name() == name) return c;
    return nullptr;
}

// The target must be alive and a direct child, and the controller must be this component's own.
// The gear takes effect at once.
void Component::AddIconGear(IconGear gear) {
    std::shared_ptr<Element> target = gear.target.lock();
    if (!target || target->parent() != this ||
        (!dynamic_cast<IconHolder*>(target.get()) && !dynamic_cast<ImageLoader*>(target.get())))
        throw std::invalid_argument("uikit: an icon gear needs a label, button or loader of \"" + name() + "\"");
    if (!gear.controller || gear.controller->owner_ != this)
        throw std::invalid_argument("uikit: an icon gear needs a controller of \"" + name() + "\"");
    gears_.push_back(std::move(gear));
    // The parameter has been moved from, so the controller is read from the stored gear. All gears
    // of that controller are reapplied, not only the new one.
    ApplyGears(gears_.back().controller.get());
}

// A null controller applies every gear.
void Component::ApplyGears(const Controller* controller) {
    // Setting an icon can lead back into this method. Only the outermost call clears the flag, on
    // exceptions too; otherwise a nested call would clear it while the outer loop is still
    // running.
    const bool outer = !applyingGears_;
    applyingGears_ = true;
    struct Leave {
        bool& flag;
        bool outer;
        ~Leave() {
            if (outer) flag = false;
        }
    } leave{applyingGears_, outer};
    // By index: a loader's url setter may run script code that adds gears.
    for (std::size_t i = 0; i < gears_.size(); ++i) {
        const IconGear& g = gears_[i];
        if (controller && g.controller.get() != controller) continue;
        std::shared_ptr<Element> target = g.target.lock();
        if (!target || target->disposed()) continue;
        auto it = g.iconByPage.find(g.controller->selectedPage());
        // The icon is copied and the target is locked before the setter runs, because gears added
        // meanwhile may reallocate gears_ and leave g dangling. A page without an entry gets the
        // default: with only page "1" mapped, page "0" shows defaultIcon.
        std::string icon = it != g.iconByPage.end() ? it->second : g.defaultIcon;
        if (auto* holder = dynamic_cast<IconHolder*>(target.get()))
            holder->SetIcon(std::move(icon));
        else if (auto* loader = dynamic_cast<ImageLoader*>(target.get()))
            loader->SetUrl(std::move(icon));
    }
}

void Component::UpdateIconGear(const Element& target, const std::string& icon) {
    // Icons being set now come from the gears themselves; recording them would turn a default icon
    // into a page's own entry.
    if (applyingGears_) return;
    for (IconGear& g : gears_) {
        // An expired target locks to null and so never matches. Without a selected page there is
        // no key to store under.
        if (g.target.lock().get() != &target || g.controller->selectedIndex() < 0) continue;
        g.iconByPage[g.controller->selectedPage()] = icon;
    }
}

// ---------------------------------------------------------------------------------------------
// Script overrides

void Component::ConstructionFinished() {
    // The C++ handler finishes before the script's "ctor" override starts.
    OnConstructed();
    CallLuaOverride("ctor");
}

bool Component::CallLuaOverride(std::string_view name) {
    std::optional<OverrideValue> ignored;
    return CallLuaOverride(name, ignored);
}

bool Component::CallLuaOverride(std::string_view name, std::optional<OverrideValue>& ret) {
    // Clearing first means a false return never leaves an earlier call's result in ret.
    ret.reset();
    if (!overrideHook) return false;
    // The guard goes by name, so an override may still trigger one with a different name.
    if (calling.contains(name)) return false;  // the same override is running here already
    // The override may drop the scripts' last reference to this component.
    std::shared_ptr<Element> keep = weak_from_this().lock();
    // The set stores its own copy of the name, and its iterators survive insertions by nested
    // calls. Locals are destroyed in reverse order, so leave erases the entry before keep can
    // release the component.
    auto entry = calling.emplace(name).first;
    struct Leave {
        std::set<std::string, std::less<>>& set;
        std::set<std::string, std::less<>>::iterator it;
        ~Leave() { set.erase(it); }
    } leave{calling, entry};
    OverrideHook hook = overrideHook;  // a copy: the override may install another hook
    return hook(*this, name, &ret);
}

// ---------------------------------------------------------------------------------------------
// Conversions

bool ToBool(const OverrideValue& value) {
    if (const bool* b = std::get_if<bool>(&value)) return *b;
    if (const double* d = std::get_if<double>(&value)) return *d != 0;
    throw std::invalid_argument("uikit: an override result that is a " +
                                std::string(std::holds_alternative<std::string>(value)
                                                ? "text"
                                                : std::get<ForeignValue>(value).typeName) +
                                " is no boolean");
}

std::int32_t ToInt32(const OverrideValue& value) {
    const double* d = std::get_if<double>(&value);
    if (!d)
        throw std::invalid_argument("uikit: an override result that is no number cannot be an index");
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double r = std::round(*d);
    // The negated form also rejects NaN, for which both comparisons are false. The range is tested
    // after rounding: 2147483647.4 passes as 2147483647, while 2147483647.5 rounds up and throws.
    // Casting an out-of-range double would be undefined behaviour.
    if (!(r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max()))
        throw std::out_of_range("uikit: override result " + std::to_string(*d) + " is no 32-bit integer");
    return static_cast<std::int32_t>(r);
}

}  // namespace qor::uikit
