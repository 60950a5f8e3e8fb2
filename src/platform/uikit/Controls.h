// The small controls a component is built of besides loaders and text fields: rich text, text
// input, label, button, list, combo box and tree. They hold what a renderer would draw and what
// the player picked; nothing is drawn or laid out here. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/Element.h"
#include "platform/uikit/Widgets.h"

namespace qor::uikit {

// An element that shows an icon (a "ui://" url or a texture name); icon gears switch it.
class IconHolder {
public:
    virtual ~IconHolder() = default;
    const std::string& icon() const noexcept { return icon_; }
    void SetIcon(std::string icon) { icon_ = std::move(icon); }

private:
    std::string icon_;  // empty: no icon
};

// Text with markup; the markup is kept as written.
class RichText : public TextField {
public:
    explicit RichText(std::string name = {}) : TextField(std::move(name)) {}
};

// One line the player types into. The caret and the selection highlight are shared by every
// input, with the caret's blink time and the clipboard handlers; a reload forgets them all
// (ResetShared).
class TextInput : public TextField {
public:
    explicit TextInput(std::string name = {}) : TextField(std::move(name)) {}

    const std::string& promptText() const noexcept { return promptText_; }
    void SetPromptText(std::string text) { promptText_ = std::move(text); }
    int maxLength() const noexcept { return maxLength_; }
    void SetMaxLength(int length) noexcept { maxLength_ = length < 0 ? 0 : length; }

    // Made on first use.
    static std::shared_ptr<Element> SharedCaret();
    static std::shared_ptr<Element> SharedSelection();
    static double caretBlinkSeconds;                         // one blink of the caret
    static std::function<void(const std::string&)> onCopy;   // empty: copying does nothing
    static std::function<std::string()> onPaste;             // empty: pasting gives nothing
    static void ResetShared();

private:
    std::string promptText_;  // shown while the text is empty
    int maxLength_ = 0;       // characters; 0: no limit
};

class Label : public Element, public IconHolder {
public:
    explicit Label(std::string name = {}) : Element(std::move(name)) {}
    const std::string& title() const noexcept { return title_; }
    void SetTitle(std::string title) { title_ = std::move(title); }

private:
    std::string title_;
};

class Button : public Label {
public:
    explicit Button(std::string name = {}) : Label(std::move(name)) {}
    bool selected() const noexcept { return selected_; }
    void SetSelected(bool selected) noexcept { selected_ = selected; }

    // A press: a submit while the button has the root's focus, or a script. Runs onClick
    // (empty: nothing); a disposed button does nothing.
    void Click();
    std::function<void(Button&)> onClick;  // dropped at Dispose (it may hold the button's script object)

protected:
    void OnDispose() override;

private:
    bool selected_ = false;  // the pressed state of a check or radio button
};

// Texts to pick from, with the index picked (-1: none). Setting items keeps the pick when it is
// still in range.
class ItemPicker {
public:
    virtual ~ItemPicker() = default;
    const std::vector<std::string>& items() const noexcept { return items_; }
    void SetItems(std::vector<std::string> items);
    int selectedIndex() const noexcept { return selectedIndex_; }
    // Out of range: -1.
    void SetSelectedIndex(int index) noexcept;

private:
    std::vector<std::string> items_;
    int selectedIndex_ = -1;
};

// A scrolling list: its item elements are its children, the pick is among their titles.
class List : public Container, public ItemPicker {
public:
    explicit List(std::string name = {}) : Container(std::move(name)) {}
};

// A drop-down choice: the text shown is the picked item's, or empty.
class ComboBox : public Element, public ItemPicker {
public:
    explicit ComboBox(std::string name = {}) : Element(std::move(name)) {}
    std::string text() const { return selectedIndex() < 0 ? std::string() : items()[selectedIndex()]; }
};

// A list shown as a tree: its nodes are child containers, nested.
class Tree : public Container {
public:
    explicit Tree(std::string name = {}) : Container(std::move(name)) {}
};

}  // namespace qor::uikit
