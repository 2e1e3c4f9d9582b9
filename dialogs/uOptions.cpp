#include "dialogs/uOptions.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QScreen>

#include "app/Application.h"
#include "app/Messages.h"

namespace tavrelo {

TFOptions::TFOptions(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FOptions"));
    setWindowTitle(QStringLiteral("Опции проверки"));
    // A resizable frame with a caption but no system menu and no buttons on it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    resize(kOuterWidth, kOuterHeight);

    EPb = Row(28, "Panel1", QStringLiteral("Барометрическое давление, мм.рт.ст."), "EPb", 600, 800);
    ECO2 = Row(56, "Panel2", QStringLiteral("Молярная доля CO2, мол %"), "ECO2", 0, 16);
    EN2 = Row(84, "Panel3", QStringLiteral("Молярная доля N2, мол %"), "EN2", 0, 16);
    ERoN = Row(112, "Panel4", QStringLiteral("Плотность природного газа при с.у., кг/м.куб"), "ERoN", 0.65f, 1.999f);

    Button1 = new QPushButton(QStringLiteral("Установить по умолчанию"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(12, 152, 249, 25);
    Button1->setAutoDefault(false);
    Button2 = new QPushButton(QStringLiteral("OK"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(264, 152, 149, 25);
    Button2->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, Handler(this, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, Handler(this, [this] { Button2Click(); }));

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(kOuterWidth / 2, kOuterHeight / 2));
}

void TFOptions::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FitOuterSize();
    // A window manager may add its frame only after the window is mapped.
    QTimer::singleShot(0, this, [this] { FitOuterSize(); });
}

void TFOptions::FitOuterSize() {
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize client = QSize(kOuterWidth, kOuterHeight) - frame;
    if (size() != client) resize(client);
}

TValEdit* TFOptions::Row(int top, const char* panelName, const QString& label, const char* name, float lo, float up) {
    auto* panel = new QFrame(this);
    panel->setObjectName(QString::fromLatin1(panelName));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setGeometry(12, top, 401, 27);
    auto* l = new QLabel(label, panel);
    l->setGeometry(8, 6, 268, 15);
    auto* field = new TValEdit(panel);
    field->setObjectName(QString::fromLatin1(name));
    field->setGeometry(401 - 121 - 3, 3, 121, 21);
    // The upper limit first: the lower one is never allowed above it.
    field->SetUpLimit(up);
    field->SetLoLimit(lo);
    return field;
}

void TFOptions::FormCreate() { LoadSettings(); }

void TFOptions::LoadDefaults() {
    ERoN->SetValue(0.6799f);
    ECO2->SetValue(0.0668f);
    EN2->SetValue(0.8858f);
    EPb->SetValue(736.0f);
}

void TFOptions::LoadSettings() {
    LoadDefaults();
    TValEdit* const bySlot[] = {ERoN, ECO2, EN2, EPb};
    for (int slot = 0; slot < 4; ++slot) {
        float value = 0;
        if (ReadSetting(slot, value)) bySlot[slot]->SetValue(value);
    }
}

QString TFOptions::RangeMessage(const TValEdit* field) {
    const QString name = field->objectName();
    QString description;
    if (name == QLatin1String("ERoN"))
        description = QStringLiteral("плотности природного газа при с.у.");
    else if (name == QLatin1String("EN2"))
        description = QStringLiteral("молярной доли N2");
    else if (name == QLatin1String("ECO2"))
        description = QStringLiteral("молярной доли CO2");
    else if (name == QLatin1String("EPb"))
        description = QStringLiteral("барометроического давления");
    const QChar sep = TValEdit::DecimalSeparator();
    return QStringLiteral("Значение ") + description + QStringLiteral(" вне диапазона: ") +
           TValEdit::FormatNumber(field->LoLimit(), sep) + QStringLiteral("-") +
           TValEdit::FormatNumber(field->UpLimit(), sep);
}

void TFOptions::CheckValues() {
    TValEdit* invalid = nullptr;
    for (TValEdit* field : {ERoN, EN2, ECO2, EPb})
        if (!field->IsValid()) invalid = field;
    if (!invalid) {
        accept();
        return;
    }
    ShowMessage(this, MessageKind::Error, QStringLiteral("Ошибка"), RangeMessage(invalid));
    invalid->setFocus();
}

}  // namespace tavrelo
