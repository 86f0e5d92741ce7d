/*
 * Tests four small helpers: fixed-point text, nearest-rank percentile, strict whole-number parsing
 * and dotted IPv4 checking. Each test runs a table of inputs and streams the failing input, so a
 * failure names its case.
 */
#include <halvik/dottedaddress.h>
#include <halvik/numbers.h>
#include <halvik/percentile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

TEST(FixedText, RoundsToTheDecimalsWithAPoint)
{
    // The value -0.125 is exact in binary, and its tie goes to the even digit, giving -0.12.
    const struct
    {
        double value;
        int decimals;
        const char* text;
    } cases[] = {{12.5, 2, "12.50"},   {-0.125, 2, "-0.12"},
                 {2.675, 0, "3"},      {1e20, 1, "100000000000000000000.0"},
                 {0.0005, 3, "0.001"}, {-327.68, 6, "-327.680000"}};
    for (const auto& c : cases) {
        EXPECT_EQ(halvik::fixedText(c.value, c.decimals), c.text) << c.value;
    }
    // The largest double fits: no buffer too small for a value that went wrong upstream.
    EXPECT_EQ(halvik::fixedText(std::numeric_limits<double>::max(), 2).size(), 309u + 3u);
    // Non-finite values print as bare words, with no decimals added.
    EXPECT_EQ(halvik::fixedText(-std::numeric_limits<double>::infinity(), 2), "-inf");
    EXPECT_EQ(halvik::fixedText(std::nan(""), 2), "nan");
}

TEST(Percentile, IsTheNearestRankAndOneOfTheValues)
{
    const std::vector<double> ten = {10, 1, 9, 2, 8, 3, 7, 4, 6, 5};
    // The rank is ceil(fraction × count) over the sorted values, and at least 1. For example, 0.11
    // × 10 = 1.1 gives rank 2 and the value 2, while 0.0 still gives the smallest value.
    const struct
    {
        double fraction;
        double value;
    } cases[] = {{0.0, 1}, {0.1, 1}, {0.11, 2}, {0.5, 5}, {0.95, 10}, {0.99, 10}, {1.0, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(halvik::percentile(ten, c.fraction), c.value) << c.fraction;
    }
    EXPECT_EQ(halvik::percentile({4.5}, 0.99), 4.5);
    // An empty input has no percentile at all, rather than a zero.
    EXPECT_EQ(halvik::percentile({}, 0.5), std::nullopt);
    // p99 of a hundred values is the 99th, not the largest.
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i) {
        hundred.push_back(i);
    }
    EXPECT_EQ(halvik::percentile(hundred, 0.99), 99.0);
}

TEST(WholeNumber, TakesDigitsThatFitTheTypeAndNothingElse)
{
    EXPECT_EQ(halvik::parseWholeNumber<std::uint16_t>("65535"), 65535);
    EXPECT_EQ(halvik::parseWholeNumber<int>("-40"), -40);
    // Signs, spaces, points, hex prefixes, exponents and values past the type's range are all
    // refused. A minus passes only where the type is signed.
    for (const char* text : {"", "65536", "-1", "+1", " 1", "1 ", "1.0", "0x10", "1e3"}) {
        EXPECT_EQ(halvik::parseWholeNumber<std::uint16_t>(text), std::nullopt)
            << '"' << text << '"';
    }
}

TEST(DottedIPv4, OnlyFourDecimalPartsAreAnAddress)
{
    for (const char* text : {"127.0.0.1", "0.0.0.0", "255.255.255.255"}) {
        EXPECT_TRUE(halvik::isDottedIPv4(text)) << text;
    }
    // A port, a host name, a space, a fifth part or a part above 255 each makes the text no
    // address.
    for (const char* text :
         {"", "127.0.1", "127.0.0.1.5", "127.0.0.256", "127.0.0.1:80", "localhost", " 127.0.0.1",
          // Octal to Winsock (8.1.1.1), refused by glibc: never an address that means another.
          "010.1.1.1", "10.01.1.1", "10.1.1.00"}) {
        EXPECT_FALSE(halvik::isDottedIPv4(text)) << '"' << text << '"';
    }
}
