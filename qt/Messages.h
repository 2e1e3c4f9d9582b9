// The Qt front end's modal messages: the platform's standard message
// boxes, or the sink ui::SetMessageSink sets (tests record them there, so
// that no modal box ever blocks a test).
#pragma once

#include <memory>
#include <string>

#include "ui/Messages.h"

class QMessageBox;
class QWidget;

namespace tavrelo::qt {

// Shows a modal message box with one OK button over `parent` and returns
// when it is closed. The texts are UTF-8.
void ShowMessage(QWidget* parent, ui::MessageKind kind, const std::string& caption, const std::string& text);

// The box ShowMessage shows: the platform's standard message box with the
// error or information icon and one OK button. Its text is plain text, never
// read as markup, since it may quote what a user typed or a device sent.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, ui::MessageKind kind, const std::string& caption,
                                            const std::string& text);

}  // namespace tavrelo::qt
