// What the Qt views' tests share beyond the toolkit-free window fixture:
// the locale they read numbers in, every message recorded instead of shown,
// and finding a widget by its object name.
#pragma once

#include <QAbstractButton>
#include <QLocale>
#include <QTest>
#include <QWidget>
#include <vector>

#include "tests/support/AdapterWindowTest.h"
#include "ui/Layout.h"
#include "ui/Messages.h"

namespace tavrelo::test {

class QtWindowTest : public AdapterWindowTest {
protected:
    QtWindowTest() {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        ui::SetMessageSink([this](const ui::Message& m) { messages.push_back(m); });
    }

    // The widget named `name` below `root`; a test failure when there is none.
    template <typename T>
    static T* FindIn(const QObject* root, const char* name) {
        T* w = root->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // A menu's text as the menu shows it, its mnemonic marker taken out.
    static std::string Shown(const QString& text) { return ui::WithoutMnemonic(text.toStdString()); }

    std::vector<ui::Message> messages;
};

}  // namespace tavrelo::test
