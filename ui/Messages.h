// The program's modal messages and the texts of errors, as every front end
// shows them.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tavrelo::ui {

enum class MessageKind { Error, Information };

// The application's title, the caption of the general error handler's box.
inline constexpr const char* kAppTitle = "Tavrelo";

// Where a form's modal messages go: a message box with one OK button, shown
// by the front end; tests record them instead.
class IMessageView {
public:
    virtual ~IMessageView() = default;
    // Shows the message and returns when it is closed. UTF-8 texts, shown as
    // plain text.
    virtual void ShowMessage(MessageKind kind, const std::string& caption, const std::string& text) = 0;
};

// A modal message as a front end shows it.
struct Message {
    MessageKind kind;
    std::string caption;
    std::string text;
};

// Where every front end's modal messages go instead of a box, when one is
// set: tests set one that records them, so that no modal box ever blocks a
// test. An empty function restores the boxes.
void SetMessageSink(std::function<void(const Message&)> sink);

// Hands the message to the sink, if one is set. Returns whether it did; a
// front end shows its box only when not.
bool SendToSink(MessageKind kind, const std::string& caption, const std::string& text);

// Where a front end's "save as" dialog goes instead, when a sink is set:
// tests answer it with a path (or nothing, for Cancel), so that no dialog
// ever blocks a test. An empty function restores the dialogs.
using SaveDialogSink = std::function<std::optional<std::string>(const std::string& suggestedName)>;
void SetSaveDialogSink(SaveDialogSink sink);

// Asks the sink, if one is set: true with its answer in `path` ("" for
// Cancel). False when none is set; the front end shows its dialog then.
bool AskSaveSink(const std::string& suggestedName, std::string& path);

// The general error handler's text for an error: its message, with a full
// stop added when it ends in a letter or digit.
std::string ExceptionText(const char* what);

// The general error handler: shows `e` in an error box captioned with the
// application's title. Every front end calls it from its one catch point.
void ShowException(IMessageView& view, const std::exception& e);

}  // namespace tavrelo::ui
