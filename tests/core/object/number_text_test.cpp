// Numbers as text in both directions, independent of the process locale: the
// formatting against printf and the reading against strtod in the C locale,
// then the JSON reader and writer and the literal parser under a
// comma-decimal locale, as a host that calls setlocale(LC_ALL, "") may leave
// the process.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/object/json.h"
#include "core/object/number_text.h"
#include "core/object/value.h"
#include "core/object/value_format.h"
#include "support/test_support.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

const double kValues[] = {0.0,    -0.0,     1.5,     -2.25,      0.1,   1e20,
                          1e-5,   123456,   1234567, 123456789,  1e300, 1.7976931348623157e308,
                          5e-324, 2.5e-310, 0.5,     9.999999e5, -1e-7, std::nan(""),
                          -kInf,  kInf};

// printf in the C locale (the process starts in it) is the oracle.
TEST(NumberText, FormatsAsPrintfInTheCLocale)
{
    char expected[400];
    for (double x : kValues) {
        for (int precision : {0, 1, 6, 17}) {
            std::snprintf(expected, sizeof expected, "%.*g", precision, x);
            EXPECT_STREQ(number_general(x, precision).text, expected) << x << " " << precision;
        }
        for (int precision : {0, 1, 2, 17}) {
            std::snprintf(expected, sizeof expected, "%.*f", precision, x);
            EXPECT_STREQ(number_fixed(x, precision).text, expected) << x << " " << precision;
        }
    }
    EXPECT_STREQ(number_general(1.5).text, "1.5");  // %g by default
}

TEST(NumberText, ReadsAsStrtodInTheCLocale)
{
    const char *texts[] = {"1.5",    "  -2E-2x", "0x1.8p1", "1e999", "-1e999", "1e-400",
                           "4e-320", "inf",      "-nan",    ".5",    "+7.",    "1,5",
                           "",       "e5",       "0x",      "1e+"};
    for (const char *text : texts) {
        char *want_end = nullptr, *got_end = nullptr;
        errno = 0;
        const double want = std::strtod(text, &want_end);
        const int want_errno = errno;
        errno = 0;
        const double got = number_parse(text, &got_end);
        EXPECT_EQ(errno, want_errno) << text;
        EXPECT_EQ(got_end, want_end) << text;
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got)) << text;
        else
            EXPECT_EQ(got, want) << text;
    }
}

// The process under de_DE.UTF-8 for one test: the installed locale, or one
// generated with localedef (Debian package locales) into a private directory
// named by LOCPATH. Back to the C locale afterwards.
class CommaDecimalLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !generate())
            GTEST_SKIP() << "the de_DE.UTF-8 locale is neither installed nor can be generated "
                            "(install the Debian package locales, then run: "
                            "sed -i 's/^# *de_DE.UTF-8/de_DE.UTF-8/' /etc/locale.gen && "
                            "locale-gen)";
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    void TearDown() override
    {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }

private:
    bool generate()
    {
        if (dir_.path().empty())
            return false;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + dir_.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
        // localedef reports warnings with a non-zero status; the locale it
        // wrote is what counts.
        (void)std::system(command.c_str());
        setenv("LOCPATH", dir_.path().c_str(), 1);
        return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    tqtest::TempDir dir_;
};

std::string json_of(const value_t &v)
{
    char text[128];
    value_format(&v, VALUE_STYLE_JSON, text, sizeof text);
    return text;
}

// One test, so that a generated locale is made once.
TEST_F(CommaDecimalLocale, JsonLiteralsAndFormattingKeepTheDecimalPoint)
{
    char error[128] = "";
    value_t doc = val_none();
    ASSERT_TRUE(json_parse("[1.5, -2E-2, 1e3, 0.25]", &doc, error, sizeof error)) << error;
    ASSERT_EQ(doc.kind, VK_LIST);
    ASSERT_EQ(doc.list.count, 4u);
    const double expected[] = {1.5, -0.02, 1000.0, 0.25};
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(doc.list.items[i].kind, VK_FLOAT);
        EXPECT_EQ(doc.list.items[i].f, expected[i]) << i;
    }
    EXPECT_EQ(json_of(doc), "[1.5,-0.02,1000,0.25]");
    value_free(&doc);
    EXPECT_FALSE(json_parse("[1e999]", &doc, error, sizeof error));
    EXPECT_STREQ(error, "JSON: number out of range at offset 1");

    const struct {
        const char *text;
        double value;
    } literals[] = {{"1.5", 1.5}, {"0x1.8p1", 3.0}, {"-2.5e-1", -0.25}, {"1_000.25", 1000.25}};
    for (const auto &c : literals) {
        value_t v = value_parse_literal(c.text, nullptr, 0);
        ASSERT_EQ(v.kind, VK_FLOAT) << c.text;
        EXPECT_EQ(v.f, c.value) << c.text;
        value_free(&v);
    }

    value_t v = val_float(1.5);
    char text[32];
    value_format(&v, VALUE_STYLE_PLAIN, text, sizeof text);
    EXPECT_STREQ(text, "1.5");
    EXPECT_STREQ(number_fixed(1234.5, 2).text, "1234.50");
    EXPECT_STREQ(number_general(1234567.0).text, "1.23457e+06");
    EXPECT_EQ(number_parse("2.5", nullptr), 2.5);
}

}  // namespace
