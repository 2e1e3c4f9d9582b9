// The range-checked numeric field under both decimal separators.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <bit>
#include <cmath>

#include "widgets/ValEdit.h"

using tavrelo::TValEdit;

namespace {

// This comma locale is also what TearDown leaves as the process default, so every parameterised
// test ends with a comma separator whichever locale it ran under.
const QLocale kComma(QLocale::Russian, QLocale::Russia);
const QLocale kDot(QLocale::English, QLocale::UnitedStates);

// The colour the tests expect of a field that holds a valid value, and of any field changed while
// disabled; White is the colour of an enabled field that is empty or invalid.
QColor ButtonFace() { return QApplication::palette().color(QPalette::Button); }
QColor White() { return QColor(Qt::white); }

class ValEditTest : public ::testing::TestWithParam<QLocale> {
protected:
    // The default locale has to be set before DecimalSeparator is read, because the expected texts
    // follow the default locale; each test builds its field only after SetUp.
    void SetUp() override {
        QLocale::setDefault(GetParam());
        sep = TValEdit::DecimalSeparator();
    }
    void TearDown() override { QLocale::setDefault(kComma); }
    // `text` with the full stop standing for the separator in use.
    QString L(const char* text) const { return QString::fromLatin1(text).replace('.', sep); }
    QChar sep;
};

}  // namespace

TEST_P(ValEditTest, ANewFieldIsEmptyAndWhite) {
    TValEdit e;
    EXPECT_EQ(e.text(), "");
    EXPECT_EQ(e.Color(), White());
    EXPECT_EQ(e.UpLimit(), 0.0f);
    EXPECT_EQ(e.LoLimit(), 0.0f);
    // With both limits at their default of 0, the only value in range is 0 itself, so "0" is valid
    // and turns the field from white to button face.
    e.setText("0");  // limits 0..0
    EXPECT_TRUE(e.IsValid());
    EXPECT_EQ(e.Color(), ButtonFace());
}

TEST_P(ValEditTest, ValidityWithinTheLimitsAndTheGrammar) {
    TValEdit e;
    e.SetUpLimit(247);
    e.SetLoLimit(0);
    struct Case {
        QString text;
        bool valid;
        float value;
    };
    // Range and grammar are both checked, e.g. "247.5" is well formed but above 247, and "-1" is
    // below 0; "1e-50" underflows to 0 in single precision and so is in range; spaces at the ends
    // are trimmed but a tab is not.
    const Case cases[] = {
        {"247", true, 247},
        {L("12.5"), true, 12.5f},
        {L("247.5"), false, 0},
        {L("."), true, 0},  // a lone separator reads as 0
        {L(".5"), true, 0.5f},
        {L("5."), true, 5},
        {"  12  ", true, 12},
        {"+5", true, 5},
        {"-0", true, 0},
        {"-1", false, 0},
        {"1e2", true, 100},
        {L("2.47E2"), true, 247},
        {"1E+2", true, 100},
        {"1e-50", true, 0},
        {"1E", false, 0},
        {"E5", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"abc", false, 0},
        {"12a", false, 0},
        {"\t5", false, 0},
        {"5 5", false, 0},
        {L("1.2.3"), false, 0},
        {"+-5", false, 0},
        {"0x10", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
    };
    // Every setText re-evaluates validity and colour; the case text is streamed into each
    // expectation so a failure names its input.
    for (const auto& c : cases) {
        e.setText(c.text);
        EXPECT_EQ(e.IsValid(), c.valid) << c.text.toStdString();
        if (c.valid) {
            EXPECT_EQ(e.GetValue(), c.value) << c.text.toStdString();
        }
        EXPECT_EQ(e.Color(), c.valid ? ButtonFace() : White()) << c.text.toStdString();
    }
    // The other separator is no separator.
    e.setText(sep == ',' ? "12.5" : "12,5");
    EXPECT_FALSE(e.IsValid());
}

// The text is rounded to single precision before it is compared with the limits, so "1.99900001"
// gives the same float as 1.999f and sits exactly on the upper limit; "1e39" is beyond the largest
// float, about 3.4e38, and fails even with that upper limit.
TEST_P(ValEditTest, SinglePrecisionDecidesTheLimitsAndTheRange) {
    TValEdit e;
    e.SetUpLimit(1.999f);
    e.SetLoLimit(0.65f);
    e.setText(L("1.999"));
    EXPECT_TRUE(e.IsValid());
    e.setText(L("1.99900001"));  // rounds to the single 1.999f
    EXPECT_TRUE(e.IsValid());
    e.SetUpLimit(3.4e38f);
    e.setText("3e38");
    EXPECT_TRUE(e.IsValid());
    e.setText("1e39");  // too large for single precision
    EXPECT_FALSE(e.IsValid());
}

// The field is shown so the simulated keys go through its key handling; under the comma locale a
// typed "12.5" therefore reads "12,5".
TEST_P(ValEditTest, TypingAFullStopGivesTheSystemSeparator) {
    TValEdit e;
    e.SetUpLimit(247);
    e.SetLoLimit(0);
    e.show();
    QTest::keyClicks(&e, "12.5");
    EXPECT_EQ(e.text(), L("12.5"));
    EXPECT_TRUE(e.IsValid());
    EXPECT_EQ(e.GetValue(), 12.5f);
    QTest::keyClicks(&e, "x");  // other keys pass untouched
    EXPECT_EQ(e.text(), L("12.5x"));
}

TEST_P(ValEditTest, LimitSettersKeepLoBelowUp) {
    TValEdit e;
    e.SetUpLimit(800);
    e.SetLoLimit(600);
    EXPECT_EQ(e.LoLimit(), 600.0f);
    EXPECT_EQ(e.UpLimit(), 800.0f);
    // A lower limit above the upper one is cut to it: 900 becomes 800.
    e.SetLoLimit(900);
    EXPECT_EQ(e.LoLimit(), 800.0f);
    e.SetUpLimit(100);
    EXPECT_EQ(e.UpLimit(), 800.0f);

    TValEdit wrongOrder;  // the lower limit first is cut to the default upper limit 0
    wrongOrder.SetLoLimit(600);
    wrongOrder.SetUpLimit(800);
    EXPECT_EQ(wrongOrder.LoLimit(), 0.0f);

    // A NaN limit is stored as 0.
    e.SetUpLimit(std::nanf(""));
    EXPECT_EQ(e.UpLimit(), 0.0f);
}

TEST_P(ValEditTest, SetValueShowsSevenDigitsOrLeavesTheFieldEmpty) {
    TValEdit e;
    e.SetUpLimit(247);
    e.SetLoLimit(0);
    e.SetValue(12.5f);
    EXPECT_EQ(e.text(), L("12.5"));
    EXPECT_EQ(e.Color(), ButtonFace());
    // 250 is above the upper limit 247, so the text is cleared and the field turns white; once
    // disabled, the same call gives button face.
    e.SetValue(250);
    EXPECT_EQ(e.text(), "");
    EXPECT_EQ(e.Color(), White());
    e.setEnabled(false);
    e.SetValue(250);
    EXPECT_EQ(e.Color(), ButtonFace());
}

// The colour is worked out only when the text changes, so disabling alone leaves it white until
// the next setText.
TEST_P(ValEditTest, DisablingShowsButtonFaceAtTheNextChange) {
    TValEdit e;
    e.SetUpLimit(10);
    e.setText("99");
    EXPECT_EQ(e.Color(), White());
    e.setEnabled(false);
    EXPECT_EQ(e.Color(), White());  // the colour is not recomputed by disabling
    e.setText("98");
    EXPECT_EQ(e.Color(), ButtonFace());
}

// NaN never compares equal, so the exact bit pattern is checked through bit_cast: all 32 bits set.
TEST_P(ValEditTest, EmptyFieldGivesTheAllOnesNaN) {
    TValEdit e;
    const float v = e.GetValue();
    EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0xFFFFFFFFu);
}

// OnChange fires exactly once for each limit setter, SetValue, Reset, typed key and setText, as
// the running count shows.
TEST_P(ValEditTest, ChangeHandlingRunsOnEveryPath) {
    TValEdit e;
    int calls = 0;
    e.OnChange = [&] { ++calls; };
    e.SetUpLimit(100);
    EXPECT_EQ(calls, 1);
    e.SetLoLimit(1);
    EXPECT_EQ(calls, 2);
    e.SetValue(5);
    EXPECT_EQ(calls, 3);
    e.Reset();
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(e.text(), "");
    e.show();
    QTest::keyClicks(&e, "7");
    EXPECT_EQ(calls, 5);
    e.setText("8");
    EXPECT_EQ(calls, 6);
}

INSTANTIATE_TEST_SUITE_P(Separators, ValEditTest, ::testing::Values(kComma, kDot),
                         [](const ::testing::TestParamInfo<QLocale>& p) {
                             // Each instance is named after its separator, so the two runs are
                             // told apart in test output.
                             return p.param.decimalPoint() == "," ? "Comma" : "FullStop";
                         });

// Seven significant digits with the given separator; the exponent form, written with "E", a minus
// sign when needed and no leading zeros, starts at 1e-5 and at 1e7, e.g. 0.0001 stays fixed but
// 0.00001 is "1E-5", and 123456789 rounds to "1,234568E8".
TEST(ValEditFormat, SevenSignificantDigits) {
    const std::pair<float, const char*> cases[] = {
        {736.0f, "736"},           {0.6799f, "0,6799"},          {0.00001f, "1E-5"},       {1e7f, "1E7"},
        {0.0001f, "0,0001"},       {9999999.0f, "9999999"},      {1234.5678f, "1234,568"}, {-2.5f, "-2,5"},
        {1.5e-7f, "1,5E-7"},       {123456789.0f, "1,234568E8"}, {0.0f, "0"},              {0.0668f, "0,0668"},
        {600.0f, "600"},           {1.999f, "1,999"},            {100.0f, "100"},          {-1e-5f, "-1E-5"},
        {3.4e38f, "3,4E38"},       {0.00012345678f, "0,0001234568"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(TValEdit::FormatNumber(x, ','), text) << x;
    EXPECT_EQ(TValEdit::FormatNumber(0.6799f, '.'), "0.6799");
}

// Limits of ±3.4e38 keep every value in range; EXPECT_FLOAT_EQ allows a few units of last place,
// since seven digits need not pick out a float exactly.
TEST(ValEditFormat, FormattedValuesReadBack) {
    TValEdit e;
    e.SetUpLimit(3.4e38f);
    e.SetLoLimit(-3.4e38f);
    for (float x : {736.0f, 0.6799f, 1e-5f, 1e7f, 1234.568f, -2.5f, 1.5e-7f}) {
        e.SetValue(x);
        EXPECT_FLOAT_EQ(e.GetValue(), x) << x;
    }
}
