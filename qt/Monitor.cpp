/*
 * TFormMonitor builds its controls from the monitor's layout table, wiring the list and the Clear,
 * Copy and Save buttons through hooks, and serves as the view that model_ reports to: Appended
 * adds a line and scrolls to it, DroppedFront removes the oldest lines, and Cleared empties the
 * list. The model is opened when the window shows and closed when it hides, so lines are listed
 * only while it is visible.
 */
#include "qt/Monitor.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QAbstractButton>
#include <QFileDialog>

#include "qt/Forms.h"
#include "qt/Messages.h"
#include "ui/Layout.h"

namespace tavrelo::qt {

using ui::Control;

TFormMonitor::TFormMonitor(QWidget* parent) : QDialog(parent) {
    const ui::FormLayout& form = ui::MonitorForm();
    NameWindow(this, form);
    setFixedSize(form.clientWidth, form.clientHeight);
    setModal(false);
    FormHooks hooks;
    hooks.list = [this](Control, QListWidget* list) {
        LBFrames = list;
        // Hex lines read best with every character as wide as the next.
        list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        list->setUniformItemSizes(true);
    };
    hooks.button = [this](Control id, QAbstractButton* b) {
        if (id == Control::MonClear) connect(b, &QAbstractButton::clicked, this, [this] { model_.Clear(); });
        if (id == Control::MonCopy)
            connect(b, &QAbstractButton::clicked, this,
                    [this] { QGuiApplication::clipboard()->setText(QString::fromStdString(model_.Text())); });
        if (id == Control::MonSave) connect(b, &QAbstractButton::clicked, this, [this] { SaveLines(); });
    };
    BuildForm(form, this, hooks);
}

void TFormMonitor::SaveLines() {
    const std::string suggested = ui::TFrameMonitor::SuggestedFileName();
    std::string path;
    // When ui::AskSaveSink returns false, the platform's save dialog asks instead; an empty path
    // from either one ends the save.
    if (!ui::AskSaveSink(suggested, path))
        path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить"), QString::fromStdString(suggested),
                                            QStringLiteral("Текст (*.txt);;Все файлы (*)"))
                   .toStdString();
    if (path.empty()) return;  // cancelled
    std::string why;
    if (!model_.SaveTo(path, why)) ShowMessage(this, ui::MessageKind::Error, ui::kAppTitle, why);
}

void TFormMonitor::Appended(const std::string& line) {
    LBFrames->addItem(QString::fromStdString(line));
    LBFrames->scrollToBottom();
}

void TFormMonitor::DroppedFront(std::size_t count) {
    // Stops early when the list holds fewer items than count; takeItem hands over the item, which
    // is why it is deleted here.
    for (std::size_t i = 0; i < count && LBFrames->count() > 0; ++i) delete LBFrames->takeItem(0);
}

void TFormMonitor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    model_.Open();
}

void TFormMonitor::hideEvent(QHideEvent* event) {
    model_.Close();
    QDialog::hideEvent(event);
}

}  // namespace tavrelo::qt
