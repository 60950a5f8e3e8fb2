/*
 * Keeps the element tree consistent: it sums positions up the parent chain, puts children in and
 * takes them out, and ends elements for good. A container owns its children through shared
 * pointers while a child points back with a plain parent pointer, so adding and detaching set both
 * sides together. Dispose runs OnDisposing, then OnDispose, and only then unlinks the element; a
 * container's OnDispose passes the same sequence on to its children.
 */
#include "platform/uikit/Element.h"

#include <algorithm>
#include <stdexcept>

namespace qor::uikit {

// An element at x 5 in a parent at 10, itself inside a parent at 100, gives 115.
int Element::globalX() const noexcept {
    int sum = x;
    for (const Container* p = parent_; p; p = p->parent_) sum += p->x;
    return sum;
}

int Element::globalY() const noexcept {
    int sum = y;
    for (const Container* p = parent_; p; p = p->parent_) sum += p->y;
    return sum;
}

void Element::Dispose() {
    if (disposed_ || disposing_) return;
    // Leaving the component may release the last reference: keep this one alive meanwhile.
    std::shared_ptr<Element> keep = weak_from_this().lock();
    disposing_ = true;
    try {
        OnDisposing();
    } catch (...) {
        disposing_ = false;  // not disposed: a later Dispose tries again
        throw;
    }
    disposing_ = false;
    disposed_ = true;
    OnDispose();
    // Looked up only after both hooks have run, since they may have detached the element.
    if (parent_) {
        std::erase_if(parent_->children_,
                      [this](const std::shared_ptr<Element>& e) { return e.get() == this; });
        parent_ = nullptr;
    }
}

Container::~Container() {
    // The parent link is cleared first, so the child's Dispose does not erase from children_ while
    // this loop walks it.
    for (auto& c : children_) {
        c->parent_ = nullptr;
        c->Dispose();
    }
}

void Container::Add(std::shared_ptr<Element> child) { Insert(std::move(child), children_.size()); }

void Container::Insert(std::shared_ptr<Element> child, std::size_t index) {
    if (!child) throw std::invalid_argument("uikit: cannot add a null element");
    if (child->disposed_)
        throw std::invalid_argument("uikit: cannot add the disposed element \"" + child->name_ +
                                    "\"");
    if (child->parent_)
        throw std::invalid_argument("uikit: \"" + child->name_ + "\" already belongs to \"" +
                                    child->parent_->name_ + "\"");
    // The walk starts at this container, so adding it to itself or adding one of its ancestors is
    // refused; either would make a cycle that globalX would follow forever.
    for (const Element* p = this; p; p = p->parent())
        if (p == child.get())
            throw std::invalid_argument("uikit: \"" + child->name_ + "\" cannot contain itself");
    child->parent_ = this;
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
}

std::shared_ptr<Element> Container::Detach(const Element& child) {
    const std::size_t i = IndexOf(child);
    if (i == children_.size()) return nullptr;
    // Moved out before the erase, so the caller gets the reference the list held.
    std::shared_ptr<Element> out = std::move(children_[i]);
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
    out->parent_ = nullptr;
    return out;
}

std::size_t Container::IndexOf(const Element& child) const noexcept {
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == &child) return i;
    return children_.size();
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
