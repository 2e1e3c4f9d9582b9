/*
 * A QGroupBox of radio buttons that keeps its own item index in step with the checked button and
 * reports each change through OnClick. It lays the buttons out in equal cells, filled column by
 * column, when the box is built and whenever it is resized.
 */
#include "widgets/RadioGroup.h"

namespace tavrelo {

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), columns_(columns < 1 ? 1 : columns) {
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        b->setObjectName(QStringLiteral("%1_%2").arg(objectName()).arg(i));
        connect(b, &QRadioButton::toggled, this, [this, i](bool on) {
            // Only the button being turned on counts, and only when it is a new index, so
            // unchecking the previous button or re-checking the current one runs nothing.
            if (on && index_ != i) {
                index_ = i;
                if (OnClick) OnClick();
            }
        });
        buttons_.push_back(b);
    }
    Layout();
}

void TRadioGroup::SetItemIndex(int index) {
    if (index == index_ || index < -1 || index >= static_cast<int>(buttons_.size())) return;
    if (index == -1) {
        // index_ cannot be -1 here, because that case returned above as an unchanged index;
        // unchecking fires only toggled(false), which the handler ignores, so OnClick has to run
        // here.
        SetRadioChecked(buttons_[static_cast<std::size_t>(index_)], false);
        index_ = -1;
        if (OnClick) OnClick();
        return;
    }
    buttons_[static_cast<std::size_t>(index)]->setChecked(true);  // runs OnClick through toggled
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    Layout();
}

void TRadioGroup::Layout() {
    // Like a classic radio group: the items share the area below the caption
    // in equal columns and rows.
    const int top = 16, left = 8, bottom = 4;
    const int rows = (static_cast<int>(buttons_.size()) + columns_ - 1) / columns_;
    const int colWidth = (width() - left) / columns_;
    const int rowHeight = rows > 0 ? (height() - top - bottom) / rows : 0;
    for (std::size_t k = 0; k < buttons_.size(); ++k) {
        // Items fill each column from top to bottom: 5 items in 2 columns give 3 rows, so item 3
        // lands at column 1, row 0.
        const int col = static_cast<int>(k) / rows, row = static_cast<int>(k) % rows;
        buttons_[k]->setGeometry(left + col * colWidth, top + row * rowHeight, colWidth - 4, rowHeight);
    }
}

void SetRadioChecked(QRadioButton* button, bool checked) {
    if (button->isChecked() == checked) return;
    if (checked) {
        button->setChecked(true);
        return;
    }
    // An exclusive group refuses to uncheck its checked button.
    const bool exclusive = button->autoExclusive();
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(exclusive);
}

}  // namespace tavrelo
