/*
 * Disposes the held component when another replaces it or the panel ends; setting the same one
 * again keeps it.
 */
#include "platform/uikit/Panel.h"

namespace qor::uikit {

Panel::~Panel() {
    if (content_) content_->Dispose();
}

void Panel::SetContent(std::shared_ptr<Container> content) {
    if (content_ && content_ != content) content_->Dispose();
    content_ = std::move(content);
}

void Panel::OnDestroying() {
    if (content_) content_->Dispose();
    content_ = nullptr;
}

}  // namespace qor::uikit
