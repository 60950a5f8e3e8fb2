// The UI toolkit's state for one engine: the root, the font registry, the table of custom
// component and loader types, the options, the tween runner, the service-object hook and the
// counters that a reload resets. Made on first use (Get) and owned by a hidden, inactive,
// persistent object of the engine, so it ends with the engine; nothing of it outlives the
// engine. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/picture/Texture.h"
#include "platform/engine/scene/Engine.h"
#include "platform/engine/scene/SceneObject.h"
#include "platform/uikit/Package.h"
#include "platform/uikit/Element.h"
#include "platform/uikit/Root.h"
#include "platform/uikit/Timers.h"
#include "platform/uikit/Tween.h"
#include "platform/uikit/Widgets.h"

namespace qor::uikit {

class Component;
class Window;

struct Font {
    std::string name;    // the font's own name
    std::string source;  // where its glyphs come from (a file of the game); empty: built in
};

struct Options {
    bool raiseWindowOnClick = true;  // a click on a window brings it in front of the others
};

using LoaderFactory = std::function<std::shared_ptr<ImageLoader>()>;
using ComponentFactory = std::function<std::shared_ptr<Container>()>;
// Told about each service object right after the toolkit made it (a persistent engine object),
// with the callback that makes the toolkit forget that object and make a fresh one when next
// needed. The program registers the object with whatever destroys persistent objects.
using ServiceObjectHook =
    std::function<void(engine::SceneObject& object, std::function<void()> reset)>;

class Toolkit {
public:
    // The current engine's toolkit, made on first use; std::logic_error without an engine.
    // Making it creates an object, so code that runs while the engine ends (destruction calls)
    // uses Current() instead.
    static Toolkit& Get();
    // The same, or null when it has not been made for the current engine (or there is none).
    static Toolkit* Current() noexcept;

    ~Toolkit();
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;

    engine::Engine& engine() const noexcept { return *engine_; }
    Root& root() noexcept { return root_; }
    Options& options() noexcept { return options_; }
    TweenRunner& tweens() noexcept { return *tweens_; }
    TimerRunner& timers() noexcept { return *timers_; }
    // The loaded UI packages (the game loads them from its packs; the reload's reset keeps them).
    PackageRegistry& packages() noexcept { return packages_; }
    // Loads package file `assetName` through `read` into packages() (PackageRegistry::Load: its
    // errors) and logs as errors what the package needs that is not there (MissingResources),
    // without refusing it: the rest of it works. Its resource files lie beside it among the
    // assets ("UI/Main.uipkg" names "Main_atlas0.png": the asset "UI/Main_atlas0.png"), which
    // `assetExists` looks up.
    std::shared_ptr<const Package> LoadPackage(const engine::AssetReader& read, const std::string& assetName,
                                               const std::function<bool(const std::string& asset)>& assetExists);

    // Fonts by name. Registering a name again replaces its font; an empty name is
    // std::invalid_argument. Find gives null for a name never registered.
    void RegisterFont(std::string name, Font font);
    const Font* FindFont(std::string_view name) const noexcept;

    // Elements, each numbered with the next instance id. CreateComponent uses the factory
    // registered for `type` (a plain Component for any other type), CreateLoader the loader
    // type (a plain ImageLoader without one); a factory that gives null is logged as an error
    // and the plain element is made instead.
    std::shared_ptr<Container> CreateComponent(std::string_view type, std::string name);
    std::shared_ptr<ProgressBar> CreateProgressBar(std::string name);
    std::shared_ptr<TextField> CreateTextField(std::string name);
    std::shared_ptr<ImageLoader> CreateLoader(std::string name);
    std::shared_ptr<Window> CreateWindow(std::string name);

    // Objects built from the loaded packages' component items (PackageObjects.cpp): by "ui://"
    // url, by package and item name, or from the item. Each component is made by
    // CreateComponent with the item's "ui://" + package id + item id url as its type (so a
    // component type registered under that url makes it) and gets the item's size,
    // controllers, children in order (a child whose source is a component item built the same
    // way; an item of object kind Window without a registered type is made a Window), names, loader urls, fonts, list items, button, label and combo box settings and icon
    // gears, then ConstructionFinished on every component built, children first. Null when
    // nothing of that name is loaded or the item is no component. A damaged description is a
    // DescriptionError naming package and item, and whatever was built of it is disposed.
    std::shared_ptr<Component> CreateObject(std::string_view url);
    std::shared_ptr<Component> CreateObject(std::string_view packageName, std::string_view itemName);
    std::shared_ptr<Component> CreateObject(const PackageItem& item);
    static constexpr int kMaxNesting = 64;  // components inside components, at most
    // Elements one CreateObject may make (components, children, list entries). Nesting alone
    // does not bound the work: components that each hold two children of the next ask for
    // 2^depth elements from a few kilobytes of package. Past the budget the build stops with a
    // DescriptionError naming the package and item, and what was built is disposed. Real screens
    // make hundreds to a few thousand. A component item built inside a build under way (a
    // loader's url naming it) counts against that build's budget and nests below the loader.
    static constexpr std::size_t kMaxObjectElements = 100'000;

    // The table of custom types. A null factory removes the entry.
    void SetLoaderType(LoaderFactory factory);
    void RegisterComponentType(std::string type, ComponentFactory factory);
    void ClearCustomTypes();
    bool hasLoaderType() const noexcept { return static_cast<bool>(loaderFactory_); }
    bool hasComponentType(std::string_view type) const noexcept;

    // Textures, numbered with the texture counter. The empty texture (no pixels) is shared and
    // made on first use.
    std::shared_ptr<UiTexture> WrapTexture(std::shared_ptr<engine::Texture> pixels);
    std::shared_ptr<UiTexture> EmptyTexture();

    // Counters: elements and textures numbered since the last reset.
    std::uint32_t instanceCount() const noexcept { return instanceCount_; }
    std::uint32_t textureCount() const noexcept { return textureCount_; }
    // What a reload resets: the instance counter goes back to 0, the shared empty texture and
    // the texture counter are forgotten, and so are the text input's shared caret, selection,
    // blink time and clipboard handlers. Elements and textures already made keep their numbers.
    void ResetForReload();

    // The stage root: the persistent engine object the root's windows are shown on, made when
    // the root first shows a window (EnsureStageObject); null before, after its reset, or once
    // it is gone. Its reset also disposes the windows on the root. It carries a
    // StageNavigation: select it in the event system to navigate the windows' buttons.
    engine::SceneObject* stageObject() const noexcept { return stage_.get(); }
    engine::SceneObject& EnsureStageObject();

    // Service objects (the stage root, the timer and tween drivers). A hook that throws is logged at exception level; the
    // service object works regardless.
    void SetServiceObjectHook(ServiceObjectHook hook) { serviceHook_ = std::move(hook); }

private:
    friend class DriverSlot;  // makes the runners' driver objects
    friend class ToolkitHolder;

    explicit Toolkit(engine::Engine& engine);

    // Makes a persistent object named `name`, lets `setup` add its components, then tells the hook.
    engine::SceneObject& CreateServiceObject(std::string name,
                                             const std::function<void(engine::SceneObject&)>& setup,
                                             std::function<void()> reset);
    template <class T>
    std::shared_ptr<T> Numbered(std::shared_ptr<T> element, std::string name);

    engine::Engine* engine_;  // the owner, through the holder object
    Root root_;
    Options options_;
    std::shared_ptr<TweenRunner> tweens_;  // shared: the driver and resets hold weak references
    std::shared_ptr<TimerRunner> timers_;  // the same
    engine::Ref<engine::SceneObject> stage_;  // empty: not made, or forgotten by its reset
    std::uint64_t stageSerial_ = 0;           // numbers the stage objects made; the current one's
    std::map<std::string, Font, std::less<>> fonts_;
    PackageRegistry packages_;
    LoaderFactory loaderFactory_;  // empty: plain loaders
    std::map<std::string, ComponentFactory, std::less<>> componentFactories_;
    ServiceObjectHook serviceHook_;  // empty: nobody is told
    std::uint32_t instanceCount_ = 0;      // the last instance id handed out
    std::uint32_t textureCount_ = 0;       // the last texture serial handed out
    std::shared_ptr<UiTexture> emptyTexture_;  // null until first asked for
};

}  // namespace qor::uikit
