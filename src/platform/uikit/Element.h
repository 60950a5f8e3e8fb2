// UI elements: the common base (name, visibility, instance number) and the component that
// holds named children. Elements are shared objects (make them through the Toolkit, or with
// std::make_shared); a component owns its children, and anything else that keeps one holds a
// pointer or a std::weak_ptr. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qor::uikit {

class Container;

class Element : public std::enable_shared_from_this<Element> {
public:
    virtual ~Element() = default;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    const std::string& name() const noexcept { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    bool visible() const noexcept { return visible_; }
    void SetVisible(bool visible) noexcept { visible_ = visible; }
    // Instance number given by the toolkit when it made the element; 0: made directly.
    std::uint32_t id() const noexcept { return id_; }
    Container* parent() const noexcept { return parent_; }

    // Place and size in design pixels, x and y from the parent's top-left corner (y grows
    // downwards); a package child gets its rectangle from the description.
    int x = 0, y = 0, width = 0, height = 0;
    // The top-left corner from the root's: x and y summed over this element and its ancestors.
    int globalX() const noexcept;
    int globalY() const noexcept;

    // Ends the element for good: it leaves its component, tweens on it are dropped, and a
    // component disposes its children too. Again (also from inside OnDisposing): no-op.
    void Dispose();
    bool disposed() const noexcept { return disposed_; }

protected:
    explicit Element(std::string name) : name_(std::move(name)) {}
    // Called once by Dispose while the element is still whole (disposed() is false): the last
    // look at it as it was, for whoever must be told of the end.
    virtual void OnDisposing() {}
    // Called once by Dispose next, once it counts as disposed, before it leaves its component.
    virtual void OnDispose() {}

private:
    friend class Container;
    friend class Toolkit;

    std::string name_;
    bool visible_ = true;
    bool disposed_ = false;
    bool disposing_ = false;  // inside OnDisposing
    std::uint32_t id_ = 0;         // 0: not made by the toolkit
    Container* parent_ = nullptr;  // the component holding this one; null: none
};

// A UI component: an element made of named children, in order of addition. Names need not be
// unique; lookups give the first match among the direct children.
class Container : public Element {
public:
    explicit Container(std::string name = {}) : Element(std::move(name)) {}
    ~Container() override;  // disposes the children it still holds

    // Appends; std::invalid_argument for null, a disposed element, one that already has a
    // component, or this component or one of its ancestors.
    void Add(std::shared_ptr<Element> child);
    // The same at `index` (past the end: appended).
    void Insert(std::shared_ptr<Element> child, std::size_t index);
    // Takes `child` out without disposing it; null when it is not a child of this component.
    std::shared_ptr<Element> Detach(const Element& child);
    // Where `child` is among the children; childCount() when it is not one.
    std::size_t IndexOf(const Element& child) const noexcept;
    // Disposes and drops the first child with this name; false when there is none.
    bool Remove(std::string_view name);

    // The first child with this name, or null.
    Element* Find(std::string_view name) const noexcept;
    // The same as a T, or null when missing or of another kind.
    template <class T>
    T* FindAs(std::string_view name) const noexcept {
        return dynamic_cast<T*>(Find(name));
    }

    std::size_t childCount() const noexcept { return children_.size(); }
    Element& child(std::size_t index) const { return *children_.at(index); }

protected:
    void OnDispose() override;

private:
    friend class Element;  // a disposed child takes itself out

    std::vector<std::shared_ptr<Element>> children_;  // owned, in order of addition
};

}  // namespace qor::uikit
