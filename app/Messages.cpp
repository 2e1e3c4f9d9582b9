#include "app/Messages.h"

#include <QMessageBox>

namespace tavrelo {

namespace {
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
    QMessageBox box(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::Information, caption, text,
                    QMessageBox::Ok, parent);
    box.exec();
}

void SetMessageSink(std::function<void(const Message&)> sink) { Sink() = std::move(sink); }

}  // namespace tavrelo
