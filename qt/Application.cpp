#include "qt/Application.h"

#include <QEvent>
#include <QLocale>
#include <QStyleFactory>

#include "qt/Messages.h"
#include "ui/Messages.h"
#include "ui/ValEdit.h"

namespace tavrelo::qt {

namespace {

class ActionEvent : public QEvent {
public:
    static QEvent::Type TypeId() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    explicit ActionEvent(std::function<void()> action) : QEvent(TypeId()), action_(std::move(action)) {}
    void Run() { action_(); }

private:
    std::function<void()> action_;
};

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The title only; a display name would be appended to every window title.
    setApplicationName(QString::fromLatin1(ui::kAppTitle));
    // The layout's coordinates assume group boxes that draw their caption on
    // the frame line, as the classic Windows style does.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) setStyle(style);
    setFont(FormFont());
    ui::SetDecimalSeparatorSource([] {
        const QString sep = QLocale().decimalPoint();
        return sep.isEmpty() ? std::string(".") : sep.toStdString();
    });
}

QFont TApplication::FormFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        if (event->type() == ActionEvent::TypeId()) {
            static_cast<ActionEvent*>(event)->Run();
            return true;
        }
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
        return true;
    }
}

void TApplication::RunAction(QObject* receiver, std::function<void()> action) {
    if (!dynamic_cast<TApplication*>(QCoreApplication::instance())) {
        action();  // no general handler to deliver to
        return;
    }
    ActionEvent event(std::move(action));
    QCoreApplication::sendEvent(receiver, &event);
}

void ShowException(const std::exception& e) {
    ShowMessage(QApplication::activeWindow(), ui::MessageKind::Error, ui::kAppTitle, ui::ExceptionText(e.what()));
}

}  // namespace tavrelo::qt
