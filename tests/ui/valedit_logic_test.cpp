// The numeric field's rules under both decimal separators: the grammar,
// the limits, the display form, the colours and the change event.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "tests/support/FakeViews.h"
#include "ui/ValEdit.h"

using namespace tavrelo::ui;
using tavrelo::test::FakeField;

namespace {

// The parameter is the decimal separator the fields see. TearDown removes the source so later
// suites do not inherit it.
class ValEditLogic : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        sep = GetParam();
        SetDecimalSeparatorSource([this] { return sep; });
    }
    void TearDown() override { SetDecimalSeparatorSource(nullptr); }
    // `text` with the full stop standing for the separator in use.
    std::string L(std::string text) const {
        // The search resumes past the inserted separator; with "." as separator it would otherwise
        // find its own replacement again. For example, L("1.2.3") under "," gives "1,2,3".
        for (std::size_t i = text.find('.'); i != std::string::npos; i = text.find('.', i + sep.size()))
            text.replace(i, 1, sep);
        return text;
    }
    std::string sep;
    FakeField view;
};

}  // namespace

// A valid value turns the field ButtonFace and an invalid one leaves it White. With the default
// limits 0..0, "0" is the only value that fits.
TEST_P(ValEditLogic, ANewFieldIsEmptyAndWhite) {
    TValEdit e(view);
    EXPECT_EQ(view.text, "");
    EXPECT_EQ(e.Color(), FieldColor::White);
    EXPECT_EQ(view.color, FieldColor::White);
    EXPECT_EQ(e.UpLimit(), 0.0f);
    EXPECT_EQ(e.LoLimit(), 0.0f);
    e.SetText("0");  // limits 0..0
    EXPECT_TRUE(e.IsValid());
    EXPECT_EQ(view.color, FieldColor::ButtonFace);
}

TEST_P(ValEditLogic, ValidityWithinTheLimitsAndTheGrammar) {
    TValEdit e(view);
    e.SetUpLimit(247);
    e.SetLoLimit(0);
    struct Case {
        std::string text;
        bool valid;
        float value;
    };
    // The grammar takes a sign, a lone or leading or trailing separator, an exponent with an
    // optional sign, and surrounding spaces. It refuses tabs, inner spaces, hex, inf, nan and
    // full-width digits. 1e-50 underflows to 0 and stays valid; -1 falls below the lower limit 0.
    const Case cases[] = {
        {"247", true, 247},      {L("12.5"), true, 12.5f}, {L("247.5"), false, 0}, {L("."), true, 0},
        {L(".5"), true, 0.5f},   {L("5."), true, 5},       {"  12  ", true, 12},   {"+5", true, 5},
        {"-0", true, 0},         {"-1", false, 0},         {"1e2", true, 100},     {L("2.47E2"), true, 247},
        {"1E+2", true, 100},     {"1e-50", true, 0},       {"1E", false, 0},       {"E5", false, 0},
        {"", false, 0},          {" ", false, 0},          {"abc", false, 0},      {"12a", false, 0},
        {"\t5", false, 0},       {"5 5", false, 0},        {L("1.2.3"), false, 0}, {"+-5", false, 0},
        {"0x10", false, 0},      {"inf", false, 0},        {"nan", false, 0},      {"１２", false, 0},
    };
    for (const auto& c : cases) {
        e.SetText(c.text);
        EXPECT_EQ(e.IsValid(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(e.GetValue(), c.value) << c.text;
        }
        EXPECT_EQ(view.color, c.valid ? FieldColor::ButtonFace : FieldColor::White) << c.text;
    }
    // The other separator is no separator.
    e.SetText(sep == "," ? "12.5" : "12,5");
    EXPECT_FALSE(e.IsValid());
}

TEST_P(ValEditLogic, SinglePrecisionDecidesTheLimitsAndTheRange) {
    TValEdit e(view);
    e.SetUpLimit(1.999f);
    e.SetLoLimit(0.65f);
    e.SetText(L("1.999"));
    EXPECT_TRUE(e.IsValid());
    // The range check is in single precision, so text just above 1.999 rounds to 1.999f and does
    // not exceed the upper limit.
    e.SetText(L("1.99900001"));  // rounds to the single 1.999f
    EXPECT_TRUE(e.IsValid());
    e.SetUpLimit(3.4e38f);
    e.SetText("3e38");
    EXPECT_TRUE(e.IsValid());
    // 1e39 is above the float maximum of about 3.4e38, so it is refused even under a limit of
    // 3.4e38.
    e.SetText("1e39");  // too large for single precision
    EXPECT_FALSE(e.IsValid());
}

TEST_P(ValEditLogic, ATypedFullStopBecomesTheSystemSeparator) {
    // Only the full-stop key is mapped to the active separator; a typed comma stays a comma under
    // either separator.
    EXPECT_EQ(TValEdit::TypedText("."), sep);
    EXPECT_EQ(TValEdit::TypedText("x"), "x");  // other keys pass untouched
    EXPECT_EQ(TValEdit::TypedText(","), ",");
}

TEST_P(ValEditLogic, LimitSettersKeepLoBelowUp) {
    TValEdit e(view);
    e.SetUpLimit(800);
    e.SetLoLimit(600);
    EXPECT_EQ(e.LoLimit(), 600.0f);
    EXPECT_EQ(e.UpLimit(), 800.0f);
    // Each setter clamps against the other limit: a lower limit of 900 becomes 800, and an upper
    // limit of 100 becomes 800.
    e.SetLoLimit(900);
    EXPECT_EQ(e.LoLimit(), 800.0f);
    e.SetUpLimit(100);
    EXPECT_EQ(e.UpLimit(), 800.0f);

    FakeField other;
    // The default upper limit is 0, so setting the lower limit first clamps it to 0.
    TValEdit wrongOrder(other);  // the lower limit first is cut to the default upper limit 0
    wrongOrder.SetLoLimit(600);
    wrongOrder.SetUpLimit(800);
    EXPECT_EQ(wrongOrder.LoLimit(), 0.0f);

    e.SetUpLimit(std::nanf(""));
    EXPECT_EQ(e.UpLimit(), 0.0f);
}

TEST_P(ValEditLogic, SetValueShowsSevenDigitsOrLeavesTheFieldEmpty) {
    TValEdit e(view);
    e.SetUpLimit(247);
    e.SetLoLimit(0);
    e.SetValue(12.5f);
    EXPECT_EQ(view.text, L("12.5"));
    EXPECT_EQ(view.color, FieldColor::ButtonFace);
    // 250 is outside 0..247, so the field is emptied and turns White.
    e.SetValue(250);
    EXPECT_EQ(view.text, "");
    EXPECT_EQ(view.color, FieldColor::White);
    e.SetEnabled(false);
    EXPECT_FALSE(view.enabled);
    // A disabled field shows ButtonFace even for a refused value.
    e.SetValue(250);
    EXPECT_EQ(view.color, FieldColor::ButtonFace);
}

TEST_P(ValEditLogic, DisablingShowsButtonFaceAtTheNextChange) {
    TValEdit e(view);
    e.SetUpLimit(10);
    e.SetText("99");
    EXPECT_EQ(view.color, FieldColor::White);
    e.SetEnabled(false);
    EXPECT_EQ(view.color, FieldColor::White);  // the colour is not recomputed by disabling
    e.SetText("98");
    EXPECT_EQ(view.color, FieldColor::ButtonFace);
}

TEST_P(ValEditLogic, EmptyFieldGivesTheAllOnesNaN) {
    TValEdit e(view);
    const float v = e.GetValue();
    EXPECT_TRUE(std::isnan(v));
    // Every bit set, not a default quiet NaN.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0xFFFFFFFFu);
}

TEST_P(ValEditLogic, ChangeHandlingRunsOnEveryPath) {
    TValEdit e(view);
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
    EXPECT_EQ(view.text, "");
    // This simulates typing: the view's text changes first, then the control is told.
    view.text = "7";  // the user typed
    e.TextChanged();
    EXPECT_EQ(calls, 5);
    e.SetText("8");
    EXPECT_EQ(calls, 6);
    // Only paths that touch the text or the limits run OnChange.
    e.SetEnabled(false);  // no change of text: nothing runs
    EXPECT_EQ(calls, 6);
}

INSTANTIATE_TEST_SUITE_P(Separators, ValEditLogic, ::testing::Values(std::string(","), std::string(".")),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             // Gives the instances readable names instead of numbered ones.
                             return p.param == "," ? "Comma" : "FullStop";
                         });

TEST(ValEditFormat, SevenSignificantDigits) {
    // Seven significant digits, so 1234.5678 shows as 1234,568 and 123456789 as 1,234568E8. Plain
    // form is kept from 0.0001 up to 9999999; outside it, the exponent form has no plus sign and
    // no leading zeros.
    const std::pair<float, const char*> cases[] = {
        {736.0f, "736"},           {0.6799f, "0,6799"},          {0.00001f, "1E-5"},       {1e7f, "1E7"},
        {0.0001f, "0,0001"},       {9999999.0f, "9999999"},      {1234.5678f, "1234,568"}, {-2.5f, "-2,5"},
        {1.5e-7f, "1,5E-7"},       {123456789.0f, "1,234568E8"}, {0.0f, "0"},              {0.0668f, "0,0668"},
        {600.0f, "600"},           {1.999f, "1,999"},            {100.0f, "100"},          {-1e-5f, "-1E-5"},
        {3.4e38f, "3,4E38"},       {0.00012345678f, "0,0001234568"},
    };
    for (const auto& [x, text] : cases) EXPECT_EQ(TValEdit::FormatNumber(x, ","), text) << x;
    EXPECT_EQ(TValEdit::FormatNumber(0.6799f, "."), "0.6799");
    // A separator of more than one byte, as some locales have.
    EXPECT_EQ(TValEdit::FormatNumber(2.5f, "٫"), "2٫5");
    double v = 0;
    ASSERT_TRUE(TValEdit::ParseNumber("2٫5", "٫", v));
    EXPECT_EQ(v, 2.5);
}

TEST(ValEditFormat, FormattedValuesReadBack) {
    SetDecimalSeparatorSource([] { return std::string(","); });
    FakeField view;
    TValEdit e(view);
    e.SetUpLimit(3.4e38f);
    e.SetLoLimit(-3.4e38f);
    // The limits cover the whole float range, so every value is accepted. EXPECT_FLOAT_EQ allows
    // the last-digit rounding of seven-digit text.
    for (float x : {736.0f, 0.6799f, 1e-5f, 1e7f, 1234.568f, -2.5f, 1.5e-7f}) {
        e.SetValue(x);
        EXPECT_FLOAT_EQ(e.GetValue(), x) << x;
    }
    // This runs even after a failed EXPECT, so later tests see no source.
    SetDecimalSeparatorSource(nullptr);
}

TEST(ExceptionTexts, GetAFullStopAfterALetterOrDigit) {
    // A full stop is added only after a final letter or digit, Cyrillic letters included. A
    // closing quote, an ellipsis or an existing full stop is left alone, and empty text stays
    // empty.
    EXPECT_EQ(ExceptionText("Unable to write to /x/y.ini"), "Unable to write to /x/y.ini.");
    EXPECT_EQ(ExceptionText("'abc' is not a valid integer value"), "'abc' is not a valid integer value.");
    EXPECT_EQ(ExceptionText("Code 7"), "Code 7.");
    EXPECT_EQ(ExceptionText("Done."), "Done.");
    EXPECT_EQ(ExceptionText("Value: '12x'"), "Value: '12x'");
    EXPECT_EQ(ExceptionText("Доступ запрещён"), "Доступ запрещён.");
    EXPECT_EQ(ExceptionText("Подождите…"), "Подождите…");
    EXPECT_EQ(ExceptionText(""), "");
}
