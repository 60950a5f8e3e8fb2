// The engine component that shows one UI component on its object. The scene builder makes
// the UI component with its children (Toolkit::CreateComponent and friends) and hands it to the
// panel; the panel disposes it when it is replaced or when the panel is destroyed, which also
// drops tweens on its elements.
#pragma once

#include <memory>

#include "platform/engine/scene/Component.h"
#include "platform/uikit/Element.h"

namespace qor::uikit {

class Panel : public engine::Component {
public:
    Panel() = default;
    explicit Panel(std::shared_ptr<Container> content) : content_(std::move(content)) {}
    ~Panel() override;

    // The UI component, or null when none was given.
    Container* content() const noexcept { return content_.get(); }
    void SetContent(std::shared_ptr<Container> content);

    void OnDestroying() override;

private:
    std::shared_ptr<Container> content_;  // null: nothing shown
};

}  // namespace qor::uikit
