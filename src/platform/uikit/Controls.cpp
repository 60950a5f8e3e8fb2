/*
 * Holds what the controls share or must keep in range. Text inputs draw on one caret and one
 * selection mark until ResetShared drops them, a pick falls back to -1 when the items no longer
 * cover it, and a button's handler runs until disposal clears it.
 */
#include "platform/uikit/Controls.h"

namespace qor::uikit {

namespace {
// The shared caret and selection highlight; made on first use, dropped by ResetShared.
class SharedMark : public Element {
public:
    explicit SharedMark(std::string name) : Element(std::move(name)) {}
};
std::shared_ptr<Element> gCaret;
std::shared_ptr<Element> gSelection;
constexpr double kDefaultBlinkSeconds = 0.5;
}  // namespace

double TextInput::caretBlinkSeconds = kDefaultBlinkSeconds;
std::function<void(const std::string&)> TextInput::onCopy;
std::function<std::string()> TextInput::onPaste;

std::shared_ptr<Element> TextInput::SharedCaret() {
    if (!gCaret) gCaret = std::make_shared<SharedMark>("Caret");
    return gCaret;
}

std::shared_ptr<Element> TextInput::SharedSelection() {
    if (!gSelection) gSelection = std::make_shared<SharedMark>("Selection");
    return gSelection;
}

void TextInput::ResetShared() {
    // Just the references held here go: whoever still holds the old caret keeps it, and the next
    // SharedCaret call makes another.
    gCaret = nullptr;
    gSelection = nullptr;
    caretBlinkSeconds = kDefaultBlinkSeconds;
    onCopy = nullptr;
    onPaste = nullptr;
}

void ItemPicker::SetItems(std::vector<std::string> items) {
    items_ = std::move(items);
    // With pick 3, three new items reset it to -1 and four keep it at 3, though it may now name a
    // different text.
    if (selectedIndex_ >= static_cast<int>(items_.size())) selectedIndex_ = -1;
}

void ItemPicker::SetSelectedIndex(int index) noexcept {
    selectedIndex_ = index >= 0 && index < static_cast<int>(items_.size()) ? index : -1;
}

void Button::Click() {
    if (disposed()) return;
    if (std::function<void(Button&)> call = onClick) call(*this);  // a copy: the handler may replace itself
}

void Button::OnDispose() {
    onClick = nullptr;
    Label::OnDispose();
}

}  // namespace qor::uikit
