/*
 * Checks the ways to read an environment variable: as text with an is-set flag, as text with a
 * default, and as a boolean. The tests share one variable of the process, set it with setenv and
 * leave it unset at the end, so they must not run at the same time in one process. Values are
 * decoded from UTF-8 into code points, and broken bytes are replaced instead of raising an error.
 */
#include "base/core/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace base::core;

namespace {

constexpr const char* VARIABLE = "BASE_CORE_ENVIRONMENT_TEST_VARIABLE";

TEST(EnvironmentTest, SetAndUnsetVariables) {
    ::setenv(VARIABLE, "some value", 1);
    // Starts as the opposite of the first expected result, so a call that leaves it untouched is
    // noticed.
    bool isSet = false;
    EXPECT_EQ(getEnvironmentVariable(String(VARIABLE), isSet).toStdString(), "some value");
    EXPECT_TRUE(isSet);
    EXPECT_EQ(getEnvironmentVariable(String(VARIABLE), String("default")).toStdString(), "some value");

    ::setenv(VARIABLE, "", 1);
    EXPECT_TRUE(getEnvironmentVariable(String(VARIABLE), isSet).isEmpty());
    EXPECT_TRUE(isSet);
    EXPECT_TRUE(getEnvironmentVariable(String(VARIABLE), String("default")).isEmpty()) << "set to empty is set";

    ::unsetenv(VARIABLE);
    // The text is as empty as for a variable set to "", so only the flag tells the two apart.
    EXPECT_TRUE(getEnvironmentVariable(String(VARIABLE), isSet).isEmpty());
    EXPECT_FALSE(isSet);
    EXPECT_EQ(getEnvironmentVariable(String(VARIABLE), String("default")).toStdString(), "default");
}

TEST(EnvironmentTest, BoolIsTrueOnlyForExactlyTrue) {
    struct Case {
        const char* value;
        bool expected;
    };
    const Case cases[] = {{"true", true},   {"True", false}, {"TRUE", false}, {" true", false},
                          {"true ", false}, {"1", false},    {"yes", false},  {"", false}};
    for (const Case& c : cases) {
        ::setenv(VARIABLE, c.value, 1);
        EXPECT_EQ(getEnvironmentBool(String(VARIABLE)), c.expected) << '"' << c.value << '"';
    }
    ::unsetenv(VARIABLE);
    EXPECT_FALSE(getEnvironmentBool(String(VARIABLE)));
}

TEST(EnvironmentTest, NonAsciiValuesComeBackAsCodePoints) {
    ::setenv(VARIABLE, "caf\xc3\xa9", 1);
    bool isSet = false;
    const String value = getEnvironmentVariable(String(VARIABLE), isSet);
    // The bytes c3 a9 form one code point, so five bytes give a length of 4.
    ASSERT_EQ(value.length(), 4);
    EXPECT_EQ(value.charAt(3), 0xE9u);
    ::unsetenv(VARIABLE);
}

TEST(EnvironmentTest, BytesThatAreNoUtf8ReadAsReplacementCharacters) {
    // Each byte that cannot be part of a character gives one U+FFFD of its own: the surrogate ed
    // a0 80 gives three, the overlong c0 af two. After c3 the bracket is kept, as it is a valid
    // character itself.
    const struct {
        const char* bytes;
        std::u32string expected;
    } cases[] = {
        {"a\xff", U"a\uFFFD"},                  // a byte that never starts a character
        {"\xc3", U"\uFFFD"},                    // a character cut off at the end
        {"\xc3(b", U"\uFFFD(b"},                // a lead byte without its continuation
        {"\xc0\xaf", U"\uFFFD\uFFFD"},          // an overlong form
        {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"}, // a surrogate
        {"\xe2\x82\xac\x80", U"\u20AC\uFFFD"},  // a stray continuation after a valid character
        {"\xf0\x9d\x84\x9e", U"\U0001D11E"},     // valid beyond U+FFFF
    };
    for (const auto& c : cases) {
        ::setenv(VARIABLE, c.bytes, 1);
        bool isSet = false;
        String value;
        ASSERT_NO_THROW(value = getEnvironmentVariable(String(VARIABLE), isSet)) << c.bytes;
        EXPECT_TRUE(isSet);
        // Compares the raw code points, so the expected text needs no conversion to String that
        // could hide a mistake.
        EXPECT_EQ(std::u32string(value.data(), value.data() + value.length()), c.expected) << c.bytes;
    }
    // A switch holding such bytes is simply not "true".
    ::setenv(VARIABLE, "true\xff", 1);
    EXPECT_FALSE(getEnvironmentBool(String(VARIABLE)));
    ::unsetenv(VARIABLE);
}

} // namespace
