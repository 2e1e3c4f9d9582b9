// TRadioGroup: a captioned group of exclusive choices laid out in columns,
// with an item index. Changing the index, by a click or in code, runs the
// group's click handler once; setting the index it already has runs nothing.
#pragma once

#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>
#include <functional>
#include <vector>

namespace tavrelo {

class TRadioGroup : public QGroupBox {
    Q_OBJECT

public:
    // Lays `items` out in `columns` columns of equal width.
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent = nullptr);

    int ItemIndex() const { return index_; }
    // Checks item `index` (-1 checks none); runs OnClick when it changes.
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }

    std::function<void()> OnClick;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Layout();
    std::vector<QRadioButton*> buttons_;
    int columns_;
    int index_ = -1;
};

// Checks or unchecks a radio button as code would: checking one that was not
// checked unchecks the others of its group and fires its toggled(true), so
// that its handler runs; unchecking leaves the group with none checked.
void SetRadioChecked(QRadioButton* button, bool checked);

}  // namespace tavrelo
