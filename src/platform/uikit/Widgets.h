// The three kinds of element the start-up UI is made of: a progress bar (a value in a range
// that can be animated), a text field (one line of styled text) and an image loader (shows a
// texture). Nothing is drawn here; the elements hold what a renderer would draw.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/picture/Texture.h"
#include "platform/uikit/Element.h"

namespace qor::uikit {

class Tween;
class TweenRunner;

class ProgressBar : public Element {
public:
    explicit ProgressBar(std::string name = {}) : Element(std::move(name)) {}

    double value() const noexcept { return value_; }
    // Sets the value at once (it may lie outside the range); stops a running value tween
    // without its completion callback.
    void SetValue(double value);
    double min() const noexcept { return min_; }
    double max() const noexcept { return max_; }
    void SetRange(double min, double max);  // std::invalid_argument when min > max
    // How full the bar is drawn: (value - min) / (max - min), kept within [0, 1]; 0 for an
    // empty range.
    double fraction() const noexcept;

    // Animates the value from where it is to `target` over `seconds` of game time (0 or less:
    // at the next step of the tween driver). Replaces a tween this bar is running, whose
    // callback then never runs. Give the result a callback with OnDone. The bar must be held
    // by a std::shared_ptr (std::logic_error otherwise); needs an engine.
    std::shared_ptr<Tween> AnimateTo(double target, double seconds);
    bool animating() const noexcept;

private:
    friend class TweenRunner;
    void KillTween() noexcept;

    double value_ = 0;
    double min_ = 0;
    double max_ = 100;
    std::weak_ptr<Tween> tween_;  // the value tween started last; may have ended since
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

class TextField : public Element {
public:
    explicit TextField(std::string name = {}) : Element(std::move(name)) {}

    const std::string& text() const noexcept { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }
    Rgba colour() const noexcept { return colour_; }
    void SetColour(Rgba colour) noexcept { colour_ = colour; }
    int fontSize() const noexcept { return fontSize_; }
    void SetFontSize(int pixels);  // std::invalid_argument below 1
    // The registered font the text asks for (Toolkit::FindFont); empty: the default font.
    const std::string& fontName() const noexcept { return fontName_; }
    void SetFontName(std::string name) { fontName_ = std::move(name); }

private:
    std::string text_;
    Rgba colour_;        // opaque black by default
    int fontSize_ = 24;  // pixels of the design resolution
    std::string fontName_;
};

// A texture as the toolkit shows it: the engine's pixels, or none for the shared empty texture.
// Made by the toolkit (Toolkit::WrapTexture, Toolkit::EmptyTexture), which numbers them.
class UiTexture {
public:
    const std::shared_ptr<engine::Texture>& pixels() const noexcept { return pixels_; }
    int width() const noexcept { return pixels_ ? pixels_->width() : 0; }
    int height() const noexcept { return pixels_ ? pixels_->height() : 0; }
    std::uint32_t serial() const noexcept { return serial_; }  // 1, 2, ... since the last reset

private:
    friend class Toolkit;
    UiTexture(std::shared_ptr<engine::Texture> pixels, std::uint32_t serial)
        : pixels_(std::move(pixels)), serial_(serial) {}

    std::shared_ptr<engine::Texture> pixels_;  // null: empty
    std::uint32_t serial_;
};

class Component;

// Shows the content a url names: an item of a loaded UI package ("ui://..."; an image shows its
// sprite's atlas file as the texture name, a component item is built as the content component)
// or a texture handed in from outside (external load). The toolkit makes loaders through its
// loader type (Toolkit::CreateLoader), so a program may derive its own and route the loading
// elsewhere; the steps below are the toolkit's and stay available to such a loader.
class ImageLoader : public Element {
public:
    explicit ImageLoader(std::string name = {}) : Element(std::move(name)) {}
    ~ImageLoader() override;

    const std::shared_ptr<UiTexture>& texture() const noexcept { return texture_; }
    virtual void SetTexture(std::shared_ptr<UiTexture> texture) { texture_ = std::move(texture); }
    bool empty() const noexcept { return !texture_ || !texture_->pixels(); }

    // The content's url; none: never set (an empty url is a set one).
    const std::optional<std::string>& url() const noexcept { return url_; }
    // The toolkit's own setter: a different url clears the content, is stored, is loaded from
    // its package, and the loader's icon gear is told the new url. The same url does nothing.
    virtual void SetUrl(std::optional<std::string> url);

    // The atlas file of the image item shown; empty: none.
    const std::string& textureName() const noexcept { return textureName_; }
    // The component item built as the content; null: none.
    Component* component() const noexcept { return content_.get(); }

    // The toolkit's steps. Load from package: the item `url` names in the toolkit's packages
    // (an image: its atlas file; a component: built, a DescriptionError of a damaged one
    // reaches the caller with nothing shown); a url naming no such item shows nothing and is
    // logged. External load success: shows `texture`. Clearing: drops what is shown.
    void LoadFromPackage(std::string_view url);
    void OnExternalLoadSuccess(std::shared_ptr<UiTexture> texture);
    void ClearContent();
    // Tells the icon gear (type 7) of this loader in its component the url now shown.
    void UpdateGear();

protected:
    void OnDispose() override;  // clears the content
    // Stores the url only (for a derived setter).
    void StoreUrl(std::optional<std::string> url) { url_ = std::move(url); }

private:

    std::shared_ptr<UiTexture> texture_;  // null: nothing shown
    std::optional<std::string> url_;      // none: never set
    std::string textureName_;             // an image item's atlas file; empty: none
    std::shared_ptr<Component> content_;  // a component item built for the url; null: none
};

}  // namespace qor::uikit
