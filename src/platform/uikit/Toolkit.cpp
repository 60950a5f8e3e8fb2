/*
 * Makes the toolkit of the running engine on first use and hangs its lifetime on a holder object
 * that the engine owns. The Create methods build elements, with registered factories for
 * components and loaders, and pass them through Numbered, which gives the name and the next id.
 * Service objects such as the stage object come from CreateServiceObject, which offers each one
 * with its reset function to an optional hook. A reset can run late, after the object was replaced
 * or the toolkit ended, so it must look the toolkit up again.
 */
#include "platform/uikit/Toolkit.h"

#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/engine/core/Log.h"
#include "platform/uikit/Component.h"
#include "platform/uikit/Controls.h"
#include "platform/uikit/StageNavigation.h"
#include "platform/uikit/UiSnapshot.h"
#include "platform/uikit/Window.h"

namespace qor::uikit {

// Owns the toolkit of its engine. Its object is inactive (never found by name, never stepped)
// and persistent, so the toolkit lives until the engine destroys its objects at the end. The
// toolkit's root is drawn into the engine's scene pictures while the toolkit lives.
class ToolkitHolder : public engine::Component {
public:
    // The members are initialised in the order they are declared, so the toolkit exists by the
    // time the snapshot layer is added for it.
    explicit ToolkitHolder(engine::Engine& engine)
        : engine_(&engine), toolkit_(new Toolkit(engine)), snapshotLayer_(AddUiSnapshotLayer(*toolkit_)) {}
    ~ToolkitHolder() override;
    Toolkit& toolkit() const noexcept { return *toolkit_; }

private:
    engine::Engine* engine_;  // the toolkit's, which outlives this object
    std::unique_ptr<Toolkit> toolkit_;
    engine::SnapshotLayerId snapshotLayer_;
};

namespace {
Toolkit* gCurrent = nullptr;  // the toolkit of the current engine; cleared when its holder goes
}  // namespace

ToolkitHolder::~ToolkitHolder() {
    // This body runs before toolkit_ is destroyed, so the layer goes while the toolkit it was
    // added for is still alive.
    engine::RemoveSnapshotLayer(*engine_, snapshotLayer_);
    // Another engine's toolkit may have become the current one, and that must stay. Once cleared,
    // Current() gives null while this toolkit is being destroyed.
    if (gCurrent == toolkit_.get()) gCurrent = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Access

Toolkit* Toolkit::Current() noexcept {
    engine::Engine* e = engine::Engine::Current();
    // Null too while a different engine is current, so callers don't reach a toolkit whose objects
    // belong to another engine.
    return gCurrent && e == gCurrent->engine_ ? gCurrent : nullptr;
}

Toolkit& Toolkit::Get() {
    if (Toolkit* t = Current()) return *t;
    engine::Engine& e = engine::Engine::Get();
    engine::SceneObject& holder = e.CreateObject("UiToolkit");
    e.KeepAcrossLoads(holder);
    holder.SetActive(false);
    // Set only after the holder is built: code that runs inside the Toolkit constructor does not
    // get this toolkit from Current().
    gCurrent = &holder.Add<ToolkitHolder>(e).toolkit();
    return *gCurrent;
}

// TimerRunner derives from enable_shared_from_this, so it has to be owned by a shared_ptr. It
// keeps a plain pointer back to the toolkit.
Toolkit::Toolkit(engine::Engine& engine)
    : engine_(&engine), root_(engine), tweens_(std::make_shared<TweenRunner>(*this)),
      timers_(std::make_shared<TimerRunner>(*this)) {}

Toolkit::~Toolkit() = default;

// ---------------------------------------------------------------------------------------------
// Fonts

void Toolkit::RegisterFont(std::string name, Font font) {
    if (name.empty())
        throw std::invalid_argument("uikit: a font needs a name to be registered under");
    // Registering a name again replaces its font.
    fonts_.insert_or_assign(std::move(name), std::move(font));
}

const Font* Toolkit::FindFont(std::string_view name) const noexcept {
    auto it = fonts_.find(name);
    return it == fonts_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// Elements and the custom types

template <class T>
std::shared_ptr<T> Toolkit::Numbered(std::shared_ptr<T> element, std::string name) {
    Element& e = *element;
    e.SetName(std::move(name));
    // One counter serves all kinds of element; the first one made, or the first after
    // ResetForReload, gets 1.
    e.id_ = ++instanceCount_;
    return element;
}

std::shared_ptr<Container> Toolkit::CreateComponent(std::string_view type, std::string name) {
    std::shared_ptr<Container> made;
    if (auto it = componentFactories_.find(type); it != componentFactories_.end()) {
        made = it->second();
        if (!made)
            engine::Log::Error(
                "uikit: the factory of component type \"{}\" made nothing; \"{}\" is a plain "
                "component",
                type, name);
    }
    // Reached without a log line when the type has no factory, and after the error above when the
    // factory gave null; the caller gets a component either way.
    if (!made) made = std::make_shared<Component>();  // the toolkit's own component
    return Numbered(std::move(made), std::move(name));
}

std::shared_ptr<Window> Toolkit::CreateWindow(std::string name) {
    return Numbered(std::make_shared<Window>(), std::move(name));
}

std::shared_ptr<ProgressBar> Toolkit::CreateProgressBar(std::string name) {
    return Numbered(std::make_shared<ProgressBar>(), std::move(name));
}

std::shared_ptr<TextField> Toolkit::CreateTextField(std::string name) {
    return Numbered(std::make_shared<TextField>(), std::move(name));
}

std::shared_ptr<const Package> Toolkit::LoadPackage(const engine::AssetReader& read, const std::string& assetName,
                                                    const std::function<bool(const std::string&)>& assetExists) {
    const std::shared_ptr<const Package> package = packages_.Load(read, assetName);
    // "ui/main/pack" gives "ui/main/". Without a slash, npos + 1 wraps to 0 and the folder is
    // empty.
    const std::string folder = assetName.substr(0, assetName.find_last_of('/') + 1);  // none: ""
    const auto quoted = [](std::string_view s) { return fmt::format("\"{}\"", s); };
    // Only reports: the package is returned even when resources are missing. An entry with a file
    // name is a missing file; one without is a sprite whose atlas is not in the package.
    for (const MissingResource& m :
         MissingResources(*package, [&](const std::string& file) { return assetExists(folder + file); })) {
        const std::string what = "package " + quoted(package->name()) + " item " + quoted(m.item->name);
        if (!m.file.empty())
            engine::Log::Error("uikit.Package.Load: {} needs the resource file {}, which is not in the game's assets: "
                               "add it beside {} or mend the item's file name",
                               what, quoted(folder + m.file), quoted(assetName));
        else
            engine::Log::Error("uikit.Package.Load: {} shows a sprite of atlas {}, which is no atlas item of the "
                               "package: it shows nothing until the package is rebuilt with its atlas",
                               what, quoted(m.atlas));
    }
    return package;
}

std::shared_ptr<ImageLoader> Toolkit::CreateLoader(std::string name) {
    std::shared_ptr<ImageLoader> made;
    if (loaderFactory_) {
        made = loaderFactory_();
        if (!made)
            engine::Log::Error("uikit: the loader type made nothing; \"{}\" is a plain loader",
                               name);
    }
    if (!made) made = std::make_shared<ImageLoader>();
    return Numbered(std::move(made), std::move(name));
}

// An empty factory brings back the plain ImageLoader. Loaders made earlier stay as they are.
void Toolkit::SetLoaderType(LoaderFactory factory) { loaderFactory_ = std::move(factory); }

void Toolkit::RegisterComponentType(std::string type, ComponentFactory factory) {
    // An empty factory unregisters the type, so CreateComponent falls back to the plain component
    // for it.
    if (factory)
        componentFactories_.insert_or_assign(std::move(type), std::move(factory));
    else
        componentFactories_.erase(type);
}

void Toolkit::ClearCustomTypes() {
    loaderFactory_ = nullptr;
    componentFactories_.clear();
}

bool Toolkit::hasComponentType(std::string_view type) const noexcept {
    return componentFactories_.find(type) != componentFactories_.end();
}

// ---------------------------------------------------------------------------------------------
// Textures and counters

std::shared_ptr<UiTexture> Toolkit::WrapTexture(std::shared_ptr<engine::Texture> pixels) {
    return std::shared_ptr<UiTexture>(new UiTexture(std::move(pixels), ++textureCount_));
}

std::shared_ptr<UiTexture> Toolkit::EmptyTexture() {
    // Made on first request and then shared; it has no pixels but takes a number from the same
    // counter as other textures.
    if (!emptyTexture_) emptyTexture_ = WrapTexture(nullptr);
    return emptyTexture_;
}

void Toolkit::ResetForReload() {
    instanceCount_ = 0;
    // Dropped together with the counter: if kept, its old number could turn up again on a texture
    // wrapped after the reload.
    emptyTexture_ = nullptr;
    textureCount_ = 0;
    TextInput::ResetShared();
}

// ---------------------------------------------------------------------------------------------
// Service objects

engine::SceneObject& Toolkit::EnsureStageObject() {
    // Gives null once the object is gone, and then a new stage object is made under a new serial.
    if (engine::SceneObject* stage = stage_.get()) return *stage;
    // Ties the reset below to this one object: if stage 1 is replaced by stage 2, a late reset of
    // stage 1 compares 1 with 2 and leaves the new stage and its windows alone.
    const std::uint64_t serial = ++stageSerial_;
    // The setup function runs before this call returns, so it can capture `this`; the reset may
    // run much later and captures only the serial.
    return CreateServiceObject(
        "UiStage",
        [this](engine::SceneObject& object) {
            object.Add<StageNavigation>();
            stage_ = engine::Ref<engine::SceneObject>(object);
        },
        [serial] {
            // Forgets this stage object only, and only in the toolkit of the engine still
            // running; the windows shown on it end with it.
            Toolkit* t = Current();
            if (!t || t->stageSerial_ != serial) return;
            t->stage_ = nullptr;
            t->root_.CloseAll();
        });
}

engine::SceneObject& Toolkit::CreateServiceObject(
    std::string name, const std::function<void(engine::SceneObject&)>& setup,
    std::function<void()> reset) {
    engine::SceneObject& object = engine_->CreateObject(std::move(name));
    engine_->KeepAcrossLoads(object);
    // Before the hook, so the hook gets an object that already has its components.
    setup(object);
    // `reset` goes only to the hook; with no hook set it is dropped and not called. A hook that
    // throws a std::exception is logged, and the object is still returned.
    if (ServiceObjectHook hook = serviceHook_) {  // a copy: the hook may replace itself
        try {
            hook(object, std::move(reset));
        } catch (const std::exception& e) {
            engine::Log::Exception("uikit: the service object hook failed for \"{}\": {}",
                                   object.name(), e.what());
        }
    }
    return object;
}

}  // namespace qor::uikit
