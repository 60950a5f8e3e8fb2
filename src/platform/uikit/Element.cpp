#include "platform/uikit/Element.h"

#include <algorithm>
#include <stdexcept>

namespace qor::uikit {

void Element::Dispose() {
    if (disposed_) return;
    // Leaving the component may release the last reference: keep this one alive meanwhile.
    std::shared_ptr<Element> keep = weak_from_this().lock();
    disposed_ = true;
    OnDispose();
    if (parent_) {
        std::erase_if(parent_->children_,
                      [this](const std::shared_ptr<Element>& e) { return e.get() == this; });
        parent_ = nullptr;
    }
}

Container::~Container() {
    for (auto& c : children_) {
        c->parent_ = nullptr;
        c->Dispose();
    }
}

void Container::Add(std::shared_ptr<Element> child) {
    if (!child) throw std::invalid_argument("uikit: cannot add a null element");
    if (child->disposed_)
        throw std::invalid_argument("uikit: cannot add the disposed element \"" + child->name_ +
                                    "\"");
    if (child->parent_)
        throw std::invalid_argument("uikit: \"" + child->name_ + "\" already belongs to \"" +
                                    child->parent_->name_ + "\"");
    for (const Element* p = this; p; p = p->parent())
        if (p == child.get())
            throw std::invalid_argument("uikit: \"" + child->name_ + "\" cannot contain itself");
    child->parent_ = this;
    children_.push_back(std::move(child));
}

bool Container::Remove(std::string_view name) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [name](const std::shared_ptr<Element>& e) { return e->name() == name; });
    if (it == children_.end()) return false;
    std::shared_ptr<Element> removed = *it;  // alive until disposed
    removed->Dispose();
    return true;
}

Element* Container::Find(std::string_view name) const noexcept {
    for (const auto& c : children_)
        if (c->name() == name) return c.get();
    return nullptr;
}

void Container::OnDispose() {
    // From a copy: each child takes itself out of children_.
    std::vector<std::shared_ptr<Element>> children = children_;
    for (auto& c : children) c->Dispose();
}

}  // namespace qor::uikit
