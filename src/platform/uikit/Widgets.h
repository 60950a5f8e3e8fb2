// The three kinds of element the start-up UI is made of: a progress bar (a value in a range
// that can be animated), a text field (one line of styled text) and an image loader (shows a
// texture). Nothing is drawn here; the elements hold what a renderer would draw.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/Texture.h"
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

// Shows one texture. The toolkit makes loaders through its loader type (Toolkit::CreateLoader),
// so a program may derive its own.
class ImageLoader : public Element {
public:
    explicit ImageLoader(std::string name = {}) : Element(std::move(name)) {}

    const std::shared_ptr<UiTexture>& texture() const noexcept { return texture_; }
    virtual void SetTexture(std::shared_ptr<UiTexture> texture) { texture_ = std::move(texture); }
    bool empty() const noexcept { return !texture_ || !texture_->pixels(); }

private:
    std::shared_ptr<UiTexture> texture_;  // null: nothing shown
};

}  // namespace qor::uikit
