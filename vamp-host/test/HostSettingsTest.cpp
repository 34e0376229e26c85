/*
 * Feeds small configuration texts to HostSettings and checks which key and value pairs come back.
 * Each test starts with an empty object, fills it through parse or through a file in a scratch
 * folder, then looks keys up. The flag of requireSetting decides whether an absent key throws or
 * answers an empty string. Messages and log text are compared exactly, so rewording them breaks
 * these tests.
 */
#include "vamp-host/HostSettings.h"

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "vamp-host/test/TestSupport.h"

#include <gtest/gtest.h>

namespace vamphost {
namespace {

using base::core::Exception;
using base::core::IOException;

TEST(HostSettingsTest, LinesAreSplitAtTheFirstEqualsSignAndKeptUntrimmed) {
    HostSettings settings;
    settings.parse(
        "library=a=b\r\n library=blank\nno separator here\nplugin=one\nplugin=two \nempty=\n=keyless\nlast=x");
    EXPECT_EQ(settings.requireSetting("library", true), String("a=b"));
    EXPECT_EQ(settings.requireSetting(" library", true), String("blank"));
    // The later of two lines with the same key wins, and its trailing space survives.
    EXPECT_EQ(settings.requireSetting("plugin", true), String("two "));
    // A key that is present without a value satisfies the mandatory check; only absence throws.
    EXPECT_TRUE(settings.requireSetting("empty", true).isEmpty());
    EXPECT_EQ(settings.requireSetting("", true), String("keyless"));
    EXPECT_EQ(settings.requireSetting("last", true), String("x"));
    EXPECT_TRUE(settings.requireSetting("no separator here", false).isEmpty());
    EXPECT_TRUE(settings.requireSetting("Library", false).isEmpty());
}

TEST(HostSettingsTest, OnlyOneCarriageReturnIsDropped) {
    HostSettings settings;
    settings.parse("key=value\r\r\n");
    EXPECT_EQ(settings.requireSetting("key", true), String("value\r"));
}

TEST(HostSettingsTest, AMissingMandatorySettingNamesTheKey) {
    HostSettings settings;
    try {
        settings.requireSetting("library", true);
        FAIL() << "no exception";
    } catch (const IOException& failure) {
        EXPECT_EQ(failure.getMessage(), String("Mandatory setting 'library' missing."));
    }
}

TEST(HostSettingsTest, InvalidUtf8IsRefused) {
    HostSettings settings;
    // The bytes 0xFF and 0xFE occur in no valid UTF-8 text.
    EXPECT_THROW(settings.parse("key=\xff\xfe\n"), base::core::TextDecodingException);
}

TEST(HostSettingsTest, SizesMustBePositiveIntegers) {
    struct Case {
        const char* text;
        int32 size; // 0: refused
    };
    // 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits, so it must be refused by
    // range. Blanks around 512 are tolerated here although parse keeps them.
    const Case cases[] = {{"1024", 1024}, {" 512 ", 512}, {"1", 1},          {"0", 0}, {"-4", 0},
                          {"abc", 0},     {"12x", 0},     {"4294967297", 0}, {"", 0},  {"1.5", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HostSettings settings;
        settings.parse(std::string("block_size=") + c.text + "\n");
        if (c.size > 0) {
            EXPECT_EQ(settings.requirePositiveSize("block_size"), c.size);
            continue;
        }
        try {
            settings.requirePositiveSize("block_size");
            ADD_FAILURE() << "accepted";
        } catch (const Exception& failure) {
            EXPECT_EQ(failure.getMessage(),
                      String(std::string("Setting 'block_size' must be a positive integer, not '") + c.text + "'."));
        }
    }
}

TEST(HostSettingsTest, ReadingAFileLogsAndAnUnopenableFileAnswersFalse) {
    test::ScratchFolder folder;
    test::writeText(folder.file("host.cfg"), "library=lib\nplugin=p\n");
    std::string log;
    base::core::StdStringOutputStream logStream(&log);
    HostSettings settings;
    EXPECT_TRUE(settings.readHostConfiguration(String(folder.file("host.cfg")), logStream));
    EXPECT_EQ(log, "Reading configuration file...\nDone.\n");
    EXPECT_EQ(settings.requireSetting("plugin", true), String("p"));

    // The stream still writes into this string, so clearing it leaves only the failed reads, which
    // log no "Done."
    log.clear();
    HostSettings missing;
    EXPECT_FALSE(missing.readHostConfiguration(String(folder.file("absent.cfg")), logStream));
    EXPECT_FALSE(missing.readHostConfiguration(String(folder.file("")), logStream)); // a directory
    EXPECT_EQ(log, "Reading configuration file...\nReading configuration file...\n");
}

} // namespace
} // namespace vamphost
