// The Qt application object and its general error handler, the Qt front
// end's one catch point: an error raised inside any event handler (a text
// that is no number, a file that cannot be read or written, a value that
// cannot become an integer) ends that action, and its message appears in a
// box titled with the application's title.
#pragma once

#include <QApplication>
#include <QFont>
#include <exception>
#include <functional>

namespace tavrelo::qt {

class TApplication : public QApplication {
public:
    // Sets the title, the forms' font and style, and tells the window rules
    // the system's decimal separator.
    TApplication(int& argc, char** argv);

    // The forms' font: "MS Sans Serif" 8 pt at 96 dpi, or its nearest
    // equivalent where it is not installed.
    static QFont FormFont();

    // Delivers every event; an exception that escapes a handler is shown by
    // ShowException and the event counts as handled.
    bool notify(QObject* receiver, QEvent* event) override;

    // Runs `action` as an event of its own through notify, where an error it
    // raises is caught and shown. Event handlers are run this way, so that no
    // exception ever unwinds through the toolkit's own code, which is not
    // built to let one pass.
    static void RunAction(QObject* receiver, std::function<void()> action);
};

// A slot that runs `handler` through RunAction.
template <typename F>
auto Handler(QObject* receiver, F handler) {
    return [receiver, handler]() { TApplication::RunAction(receiver, handler); };
}

// Shows the message of `e` in an error box captioned "Tavrelo", with a full
// stop added when the message ends in a letter or digit.
void ShowException(const std::exception& e);

}  // namespace tavrelo::qt
