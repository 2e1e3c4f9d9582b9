/*
 * Sends each modal message to the sink set by SetMessageSink. When no sink is set, it builds a
 * plain-text message box, runs it modally and deletes it on return.
 */
#include "app/Messages.h"

#include <QMessageBox>

namespace tavrelo {

namespace {
// A function-local static, created on first use, so every call shares the one sink.
std::function<void(const Message&)>& Sink() {
    static std::function<void(const Message&)> sink;
    return sink;
}
}  // namespace

void ShowMessage(QWidget* parent, MessageKind kind, const QString& caption, const QString& text) {
    if (Sink()) {
        Sink()(Message{kind, caption, text});
        return;
    }
    MakeMessageBox(parent, kind, caption, text)->exec();
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, MessageKind kind, const QString& caption,
                                            const QString& text) {
    auto box = std::make_unique<QMessageBox>(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                                             caption, QString(), QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}

void SetMessageSink(std::function<void(const Message&)> sink) { Sink() = std::move(sink); }

}  // namespace tavrelo
