/*
 * ShowMessage first offers the message to ui::SendToSink and builds and runs a box only when that
 * call returns false; MakeMessageBox makes the box, and exec blocks until it is closed.
 */
#include "qt/Messages.h"

#include <QMessageBox>

namespace tavrelo::qt {

void ShowMessage(QWidget* parent, ui::MessageKind kind, const std::string& caption, const std::string& text) {
    if (ui::SendToSink(kind, caption, text)) return;
    MakeMessageBox(parent, kind, caption, text)->exec();
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, ui::MessageKind kind, const std::string& caption,
                                            const std::string& text) {
    // Error gets the critical icon; every other kind gets the information icon.
    auto box = std::make_unique<QMessageBox>(
        kind == ui::MessageKind::Error ? QMessageBox::Critical : QMessageBox::Information, QString::fromStdString(caption),
        QString(), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(text));
    return box;
}

}  // namespace tavrelo::qt
