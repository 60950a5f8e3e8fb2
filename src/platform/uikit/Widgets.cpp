/*
 * Holds the behaviour of the progress bar, the text field's font size and the image loader. A bar
 * keeps a weak link to its current tween, and setting a value or starting another animation ends
 * that tween first. A loader takes its url through SetUrl, which drops the old content, resolves
 * package urls into an atlas name or a built component, and then tells the parent's icon gear.
 */
#include "platform/uikit/Widgets.h"

#include <algorithm>
#include <stdexcept>

#include "platform/engine/core/Log.h"
#include "platform/uikit/Component.h"
#include "platform/uikit/Toolkit.h"
#include "platform/uikit/Tween.h"

namespace qor::uikit {

void ProgressBar::KillTween() noexcept {
    // A finished tween may have been reused for another bar: kill it only if it is still ours.
    if (auto t = tween_.lock(); t && t->bar_.lock().get() == this) t->Kill();
    tween_.reset();
}

void ProgressBar::SetValue(double value) {
    // Without this, the next tween step would overwrite the value just set.
    KillTween();
    value_ = value;
}

void ProgressBar::SetRange(double min, double max) {
    // Checked before anything is stored, so a refused range leaves the old one in place. The value
    // is not clamped here; fraction() does that.
    if (min > max)
        throw std::invalid_argument("uikit: progress range " + std::to_string(min) + " .. " +
                                    std::to_string(max) + " is reversed");
    min_ = min;
    max_ = max;
}

double ProgressBar::fraction() const noexcept {
    // An empty range gives 0 instead of a division by zero. In a range of 50 to 150, the value 75
    // gives 0.25 and 200 gives 1.
    if (!(max_ > min_)) return 0;
    return std::clamp((value_ - min_) / (max_ - min_), 0.0, 1.0);
}

std::shared_ptr<Tween> ProgressBar::AnimateTo(double target, double seconds) {
    // The tween refers to its bar through a weak pointer, so the bar must be owned by a shared
    // pointer.
    auto self = std::static_pointer_cast<ProgressBar>(weak_from_this().lock());
    if (!self)
        throw std::logic_error("uikit: the progress bar \"" + name() +
                               "\" is not held by a std::shared_ptr");
    KillTween();
    std::shared_ptr<Tween> t = Toolkit::Get().tweens().Start(self, target, seconds);
    tween_ = t;
    return t;
}

bool ProgressBar::animating() const noexcept {
    std::shared_ptr<Tween> t = tween_.lock();
    // The bar is compared because a pooled tween may by now be running for another one.
    return t && t->running() && t->bar_.lock().get() == this;
}

void TextField::SetFontSize(int pixels) {
    if (pixels < 1) throw std::invalid_argument("uikit: font size " + std::to_string(pixels));
    fontSize_ = pixels;
}

// ---------------------------------------------------------------------------------------------
// The loader's steps

ImageLoader::~ImageLoader() {
    if (content_) content_->Dispose();
}

void ImageLoader::SetUrl(std::optional<std::string> url) {
    // Setting the same url again does nothing: the content is neither rebuilt nor reloaded.
    if (url == url_) return;
    ClearContent();
    url_ = std::move(url);
    if (url_ && url_->starts_with(kUrlPrefix)) LoadFromPackage(*url_);
    UpdateGear();
}

void ImageLoader::LoadFromPackage(std::string_view url) {
    Toolkit* toolkit = Toolkit::Current();
    const PackageItem* item = toolkit ? toolkit->packages().ItemByURL(url) : nullptr;
    if (item && item->type == ItemType::Image) {
        // An image without an atlas, or whose atlas has no file, falls through to the warning
        // below.
        const PackageItem* atlas = item->owner->AtlasOfSprite(item->id);
        if (atlas && atlas->file) {
            textureName_ = *atlas->file;
            return;
        }
    } else if (item && item->type == ItemType::Component) {
        std::shared_ptr<Component> built = toolkit->CreateObject(*item);
        // SetUrl has already cleared the content; this covers any that was set while the object
        // was being built.
        if (content_) content_->Dispose();
        content_ = std::move(built);
        return;
    }
    engine::Log::Warning("uikit: the loader \"{}\" has nothing to show for {}", name(), url);
}

void ImageLoader::OnExternalLoadSuccess(std::shared_ptr<UiTexture> texture) { SetTexture(std::move(texture)); }

void ImageLoader::ClearContent() {
    texture_ = nullptr;
    textureName_.clear();
    // Moved out first, so content_ is already empty while Dispose runs.
    if (std::shared_ptr<Component> content = std::move(content_)) content->Dispose();
}

void ImageLoader::UpdateGear() {
    if (auto* owner = dynamic_cast<Component*>(parent())) owner->UpdateIconGear(*this, url_.value_or(std::string()));
}

void ImageLoader::OnDispose() { ClearContent(); }

}  // namespace qor::uikit
