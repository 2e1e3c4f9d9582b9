// The Qt edit control of the numeric field: what only a real widget shows.
// The field's rules themselves are tested without a toolkit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QTest>

#include "ui/ValEdit.h"
#include "qt/ValEdit.h"

using tavrelo::qt::TValEdit;

namespace {

QColor ButtonFace() { return QApplication::palette().color(QPalette::Button); }

class ValEditWidget : public ::testing::TestWithParam<QLocale> {
protected:
    void SetUp() override { QLocale::setDefault(GetParam()); }
    void TearDown() override { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
};

}  // namespace

TEST_P(ValEditWidget, TypingAFullStopGivesTheSystemSeparatorAndRunsTheRules) {
    TValEdit widget;
    tavrelo::ui::TValEdit field(widget);
    field.SetUpLimit(247);
    field.SetLoLimit(0);
    int changes = 0;
    field.OnChange = [&] { ++changes; };
    widget.OnUserChange = [&] { field.TextChanged(); };
    widget.show();
    QTest::keyClicks(&widget, "12.5");
    const QString sep = QLocale().decimalPoint();
    EXPECT_EQ(widget.text(), "12" + sep + "5");
    EXPECT_EQ(changes, 4);  // a change a key
    EXPECT_TRUE(field.IsValid());
    EXPECT_EQ(field.GetValue(), 12.5f);
    EXPECT_EQ(widget.Color(), ButtonFace());
    EXPECT_EQ(widget.palette().color(QPalette::Disabled, QPalette::Base), ButtonFace());
    QTest::keyClicks(&widget, "x");  // other keys pass untouched
    EXPECT_EQ(widget.text(), "12" + sep + "5x");
    EXPECT_EQ(widget.Color(), QColor(Qt::white));

    // A text set in code is the rules' own: it reports nothing back.
    changes = 0;
    widget.SetText("7");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(widget.text(), "7");
}

INSTANTIATE_TEST_SUITE_P(Separators, ValEditWidget,
                         ::testing::Values(QLocale(QLocale::Russian, QLocale::Russia),
                                           QLocale(QLocale::English, QLocale::UnitedStates)),
                         [](const ::testing::TestParamInfo<QLocale>& p) {
                             return p.param.decimalPoint() == "," ? "Comma" : "FullStop";
                         });

TEST(ValEditWidget, TheSystemSeparatorIsTheLocalesOwn) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(tavrelo::ui::DecimalSeparator(), ",");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(tavrelo::ui::DecimalSeparator(), ".");
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}
