#include "platform/uikit/Root.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/engine/Engine.h"

namespace qor::uikit {

// A screen side below one pixel would give a zero scale; it counts as one pixel.
int Root::screenWidth() const noexcept { return std::max(1, engine_->screenWidth()); }
int Root::screenHeight() const noexcept { return std::max(1, engine_->screenHeight()); }

void Root::SetDesignResolution(int designWidth, int designHeight, MatchMode match) {
    if (designWidth < 1 || designHeight < 1)
        throw std::invalid_argument("uikit: design resolution " + std::to_string(designWidth) +
                                    " x " + std::to_string(designHeight) + " is empty");
    design_ = Design{designWidth, designHeight, match};
}

double Root::scale() const noexcept {
    if (!design_) return 1.0;
    return design_->match == MatchMode::Width
               ? static_cast<double>(screenWidth()) / design_->width
               : static_cast<double>(screenHeight()) / design_->height;
}

}  // namespace qor::uikit
