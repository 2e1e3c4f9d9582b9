/*
 * Builds a fixed-size, modeless dialog from the monitor form's layout: a fixed-pitch list of
 * lines, plus buttons that clear the model or copy its text to the clipboard. Appended adds a line
 * at the bottom and scrolls to it, and DroppedFront removes lines from the top. The model is
 * opened when the dialog is shown and closed when it is hidden, so it is open only while the
 * dialog is visible.
 */
#include "dialogs/Monitor.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPushButton>

#include "ui/Layout.h"

namespace tavrelo {

using ui::Control;
using ui::ControlKind;

TFormMonitor::TFormMonitor(QWidget* parent) : QDialog(parent) {
    const ui::FormLayout& form = ui::MonitorForm();
    setObjectName(QString::fromUtf8(form.name));
    setWindowTitle(QString::fromUtf8(form.caption));
    setFixedSize(form.clientWidth, form.clientHeight);
    setModal(false);
    for (const ui::ControlEntry& c : form.controls) {
        QWidget* w = nullptr;
        // Every control that is not a List becomes a push button; a button whose id is neither
        // MonClear nor MonCopy gets no handler.
        if (c.kind == ControlKind::List) {
            LBFrames = new QListWidget(this);
            // Hex lines read best with every character as wide as the next.
            LBFrames->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            LBFrames->setUniformItemSizes(true);
            w = LBFrames;
        } else {
            auto* b = new QPushButton(QString::fromUtf8(c.text), this);
            // Keeps a focused button from becoming the dialog's default, which Enter would then
            // press.
            b->setAutoDefault(false);
            if (c.id == Control::MonClear) connect(b, &QPushButton::clicked, this, [this] { model_.Clear(); });
            if (c.id == Control::MonCopy)
                connect(b, &QPushButton::clicked, this,
                        [this] { QGuiApplication::clipboard()->setText(QString::fromStdString(model_.Text())); });
            w = b;
        }
        w->setObjectName(QString::fromUtf8(c.name));
        w->setGeometry(c.rect.left, c.rect.top, c.rect.width, c.rect.height);
    }
}

void TFormMonitor::Appended(const std::string& line) {
    LBFrames->addItem(QString::fromStdString(line));
    LBFrames->scrollToBottom();
}

void TFormMonitor::DroppedFront(std::size_t count) {
    // The loop also stops once the list is empty, so a count larger than the list only empties it.
    for (std::size_t i = 0; i < count && LBFrames->count() > 0; ++i) delete LBFrames->takeItem(0);
}

void TFormMonitor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The base handler runs first, and the model opens once the dialog is shown.
    model_.Open();
}

void TFormMonitor::hideEvent(QHideEvent* event) {
    // The model closes before the base handler hides the dialog.
    model_.Close();
    QDialog::hideEvent(event);
}

}  // namespace tavrelo
