// The toolkit's component: a container whose children are of the object kinds below, with
// controllers (named pages, one selected) and gears that change a child when a controller's
// page changes, and the script override point: CallLuaOverride asks the hook that the binding
// layer installs whether a script function of that name takes over, guarded so that one
// override never re-enters itself on the same component. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/uikit/Element.h"
#include "platform/uikit/Package.h"

namespace qor::uikit {

// Kinds of child object the toolkit builds, with the numbers of package data (ObjectKind).
enum class ChildKind : int {
    Loader = ObjectKind::Loader,
    Text = ObjectKind::Text,
    RichText = ObjectKind::RichText,
    InputText = ObjectKind::InputText,
    List = ObjectKind::List,
    Label = ObjectKind::Label,
    Button = ObjectKind::Button,
    ComboBox = ObjectKind::ComboBox,
    Tree = ObjectKind::Tree,
};

// The child element of `kind` (a loader from the toolkit's loader type when there is a toolkit).
// std::invalid_argument for a number that names no kind.
std::shared_ptr<Element> MakeChild(ChildKind kind, std::string name);
// The kind `element` is of; none for other elements (components, progress bars).
std::optional<ChildKind> KindOf(const Element& element) noexcept;

class Component;

// Named pages, one of them selected. Selecting another page refreshes the owner's gears.
class Controller {
public:
    Controller(Component& owner, std::string name, std::vector<std::string> pages);

    const std::string& name() const noexcept { return name_; }
    const std::vector<std::string>& pages() const noexcept { return pages_; }
    int selectedIndex() const noexcept { return selectedIndex_; }
    // std::out_of_range outside the pages (-1 is allowed only while there are none).
    void SetSelectedIndex(int index);
    // The selected page's name; empty when there are no pages.
    std::string selectedPage() const;

private:
    friend class Component;
    Component* owner_;  // null once the owner is gone
    std::string name_;
    std::vector<std::string> pages_;
    int selectedIndex_;  // -1: no pages
};

// Gear number 7: a child's icon by the controller's page (a page without an entry: the default);
// a loader's icon is its url.
struct IconGear {
    static constexpr int kType = 7;
    std::weak_ptr<Element> target;               // a Label, Button or loader; gone: the gear does nothing
    std::shared_ptr<Controller> controller;
    std::map<std::string, std::string> iconByPage;
    std::string defaultIcon;
};

// What an override gave back: nothing, or its first result as a native value. A value the
// host has no native form for (a table, a function) keeps only its type name.
struct ForeignValue {
    std::string typeName;
    friend bool operator==(const ForeignValue&, const ForeignValue&) = default;
};
using OverrideValue = std::variant<bool, double, std::string, ForeignValue>;

// Conversions of an override's result. std::invalid_argument for a text or a foreign value;
// ToInt32 also for a number outside 32 bits or not a number (std::out_of_range).
bool ToBool(const OverrideValue& value);
std::int32_t ToInt32(const OverrideValue& value);

class Component : public Container {
public:
    explicit Component(std::string name = {}) : Container(std::move(name)) {}
    ~Component() override;

    // Makes a child of `kind` and appends it.
    Element& AddChild(ChildKind kind, std::string name);

    // Controllers by name (the first match); adding one selects its first page.
    std::shared_ptr<Controller> AddController(std::string name, std::vector<std::string> pages);
    std::shared_ptr<Controller> GetController(std::string_view name) const noexcept;
    const std::vector<std::shared_ptr<Controller>>& controllers() const noexcept { return controllers_; }

    // Adds a gear and applies it at once. std::invalid_argument unless the target is a Label,
    // Button or loader child of this component and the controller is one of its own.
    void AddIconGear(IconGear gear);
    // Applies every gear of `controller` (all gears: null).
    void ApplyGears(const Controller* controller = nullptr);
    // The other way: `target` now shows `icon`, which its gears keep as the value of their
    // controller's selected page (none while the controller has no pages). No-op while the
    // gears are being applied.
    void UpdateIconGear(const Element& target, const std::string& icon);
    const std::vector<IconGear>& iconGears() const noexcept { return gears_; }

    // Set when the component was built from a package's component item: the item's object kind
    // (ObjectKind, Package.h: 9 a plain component, 12 a button...) and its "ui://" url.
    int objectKind = 9;
    std::string resourceUrl;  // empty: not built from a package

    // The last step of building a component from package data: the component's own
    // construction (OnConstructed), then the "ctor" override.
    void ConstructionFinished();

    // Runs the script override `name` on this component through the hook: true when one was
    // called. `ret` gets its first result (none without one). Refused (false) while the same
    // override runs on this component, and without a hook. Errors of the hook (an override
    // entry that is no function, a result that cannot be read) reach the caller.
    bool CallLuaOverride(std::string_view name);
    bool CallLuaOverride(std::string_view name, std::optional<OverrideValue>& ret);

    // Names of the overrides running on this component now.
    std::set<std::string, std::less<>> calling;

    using OverrideHook =
        std::function<bool(Component& component, std::string_view name, std::optional<OverrideValue>* ret)>;
    // Installed by whoever runs the scripts; empty: no overrides exist.
    static OverrideHook overrideHook;

protected:
    // The component's own construction hook; runs before the "ctor" override.
    virtual void OnConstructed() {}

private:
    std::vector<std::shared_ptr<Controller>> controllers_;
    std::vector<IconGear> gears_;
    bool applyingGears_ = false;  // ApplyGears runs: icons set by it are not taken back
};

}  // namespace qor::uikit
