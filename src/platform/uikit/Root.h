// The root of the UI: scales all content from a design resolution to the screen. Its current
// size is the engine's screen size (from the engine's configuration); one of the two design
// sides is matched to the screen and the other follows, so the logical size (the screen in
// design units) keeps the screen's proportions.
#pragma once

#include <optional>

namespace qor::engine {
class Engine;
}

namespace qor::uikit {

enum class MatchMode {
    Width,   // the design width fills the screen width
    Height,  // the design height fills the screen height
};

class Root {
public:
    explicit Root(const engine::Engine& engine) : engine_(&engine) {}

    // The current size in screen pixels.
    int screenWidth() const noexcept;
    int screenHeight() const noexcept;

    // std::invalid_argument unless both design sides are at least 1.
    void SetDesignResolution(int designWidth, int designHeight, MatchMode match);
    bool hasDesign() const noexcept { return design_.has_value(); }
    int designWidth() const noexcept { return design_ ? design_->width : 0; }
    int designHeight() const noexcept { return design_ ? design_->height : 0; }
    MatchMode match() const noexcept { return design_ ? design_->match : MatchMode::Width; }

    // Screen pixels per design unit: screen width / design width (match width) or screen
    // height / design height (match height); 1 before a design resolution is set.
    double scale() const noexcept;
    // The screen in design units (screen size / scale).
    double logicalWidth() const noexcept { return screenWidth() / scale(); }
    double logicalHeight() const noexcept { return screenHeight() / scale(); }

private:
    struct Design {
        int width;
        int height;
        MatchMode match;
    };

    const engine::Engine* engine_;  // the toolkit's engine; outlives the root
    std::optional<Design> design_;  // none: content is not scaled
};

}  // namespace qor::uikit
