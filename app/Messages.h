// Where the Qt front end's modal messages go. It shows them in the
// platform's standard message boxes; tests replace the sink with one that
// records them, so that no modal box ever blocks a test.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "ui/Messages.h"

class QMessageBox;
class QWidget;

namespace tavrelo {

using ui::MessageKind;

struct Message {
    MessageKind kind;
    QString caption;
    QString text;
};

// Shows a modal message box with one OK button and returns when it is closed.
void ShowMessage(QWidget* parent, MessageKind kind, const QString& caption, const QString& text);

// The box ShowMessage shows: the platform's standard message box with the
// error or information icon and one OK button. Its text is plain text, never
// read as markup, since it may quote what a user typed or a device sent.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, MessageKind kind, const QString& caption,
                                            const QString& text);

// Replaces where messages go; an empty function restores the message boxes.
void SetMessageSink(std::function<void(const Message&)> sink);

}  // namespace tavrelo
