// The launcher's pieces on their own: option words, names, JVM settings, folders, the splash path and size, the
// picture scaling and the JVM output hook.

#include "launcher/JavaRuntime.h"
#include "launcher/LauncherFolders.h"
#include "launcher/LauncherOptions.h"
#include "launcher/SplashImage.h"
#include "launcher/SplashWindow.h"
#include "launcher/test/LauncherTestSupport.h"

#include <gmock/gmock.h>

#include <png.h>

#include <cstdlib>

namespace launcher::test {
namespace {

using ::testing::ElementsAre;

std::vector<String> strings(std::initializer_list<const char*> texts) {
    std::vector<String> result;
    for (const char* text : texts) {
        result.emplace_back(text);
    }
    return result;
}

TEST(LauncherOptionsTest, OptionWordsAreComparedWhole) {
    // The first occurrence wins. An option at the end without a value, or one joined to its value
    // by "=", counts as no name.
    EXPECT_EQ(getTestBotName(strings({"a", "--test-bot", "bot1", "--test-bot", "bot2"})), String("bot1"));
    EXPECT_TRUE(getTestBotName(strings({"a", "--test-bot"})).isEmpty());
    EXPECT_TRUE(getTestBotName(strings({"--test-bot=x", "y"})).isEmpty());

    std::vector<String> arguments = strings({"--asserts", "f", "--asserts"});
    EXPECT_TRUE(hasAssertsOption(arguments));
    // The call changes its argument: it removes the first "--asserts" and leaves a later one,
    // which then reaches the application like any other word.
    EXPECT_EQ(arguments, strings({"f", "--asserts"}));
    std::vector<String> none = strings({"--Asserts"});
    EXPECT_FALSE(hasAssertsOption(none));

    // "--headless2" merely begins with an option word, so it must not suppress the splash; both
    // real words below do.
    EXPECT_TRUE(shouldShowSplash(strings({"f", "--headless2"})));
    EXPECT_FALSE(shouldShowSplash(strings({"f", "--command-api"})));
    EXPECT_FALSE(shouldShowSplash(strings({"--headless"})));
    EXPECT_STREQ(selectMainClass(strings({"--command-api"})), kDesktopMainClass);
    EXPECT_STREQ(selectMainClass(strings({"--headless"})), kHeadlessMainClass);
}

TEST(LauncherOptionsTest, NamesThatCouldLeaveAFolderAreUnsafe) {
    // The empty name is accepted because it means that no name was given. A single dot and letters
    // outside ASCII are fine as well.
    for (const char* name : {"", "bot", "beta-2", "a.b", "\xc3\xa9t\xc3\xa9"}) {
        EXPECT_TRUE(isSafeNameComponent(String(name))) << name;
    }
    // Two dots in a row are refused wherever they stand, as in "x..", and so are both kinds of
    // slash and control characters such as tab and carriage return.
    for (const char* name : {"..", "a/b", "a\\b", "../x", "x..", "a\tb", "a\rb"}) {
        EXPECT_FALSE(isSafeNameComponent(String(name))) << name;
    }
}

TEST(LauncherOptionsTest, TheDebugAgentIsBoundToLoopback) {
    struct Case {
        const char* value;
        const char* option;
    };
    // A trailing "w" turns on suspend, and a host before the colon is dropped. 0 and 65536 lie
    // just outside the valid ports. The last value would add a second setting to the agent's
    // comma-separated list if it were passed through.
    const Case cases[] = {
        {"5005", "-agentlib:jdwp=transport=dt_socket,server=y,suspend=n,address=127.0.0.1:5005"},
        {"5005w", "-agentlib:jdwp=transport=dt_socket,server=y,suspend=y,address=127.0.0.1:5005"},
        {"*:5005", "-agentlib:jdwp=transport=dt_socket,server=y,suspend=n,address=127.0.0.1:5005"},
        {"0.0.0.0:8000w", "-agentlib:jdwp=transport=dt_socket,server=y,suspend=y,address=127.0.0.1:8000"},
        {"", ""},
        {"w", ""},
        {"0", ""},
        {"65536", ""},
        {"50a5", ""},
        {"5005,server=n", ""},
    };
    for (const Case& c : cases) {
        String error;
        EXPECT_EQ(makeDebugAgentOption(String(c.value), error), c.option) << c.value;
        // An error is expected exactly when a non-empty value yields no option: "w" gives an
        // error, while "" gives neither option nor error because it means that debugging was not
        // asked for.
        EXPECT_EQ(error.isEmpty(), c.option[0] != 0 || c.value[0] == 0) << c.value;
    }
    EXPECT_EQ(getDebugPortVariable(String()), String("OSTREL_DEBUG_PORT"));
    // Only the instance name is lower-cased; the fixed parts of the variable keep their capitals.
    EXPECT_EQ(getDebugPortVariable(String("My-Bot")), String("OSTREL_my-bot_DEBUG_PORT"));
}

TEST(LauncherOptionsTest, JvmOptionsComeInOrder) {
    JvmOptionSettings settings;
    settings.mAsserts = true;
    settings.mDebugAgentOption = "-agentlib:jdwp=x";
    settings.mBinFolder = String("/opt/os/bin");
    settings.mCrashLogPath = String("/h/Ostrel Suite/ostrel-suite-jvm-crash.log");
    // Each option is a string of its own, so the space in the crash log path needs no quoting.
    EXPECT_THAT(makeJvmOptions(settings),
                ElementsAre("-ea", "-agentlib:jdwp=x", "-Djava.library.path=/opt/os/bin",
                            "-Djava.class.path=bin/ostrel.jar:bin/libs.jar:bin/lwjgl.jar",
                            "-XX:ErrorFile=/h/Ostrel Suite/ostrel-suite-jvm-crash.log", "-Xms200m", "-Xmx2048m"));
    JvmOptionSettings bot;
    bot.mHasInstanceName = true;
    const std::vector<std::string> options = makeJvmOptions(bot);
    // Of the seven options above, "-ea" and the debug agent drop out when they are not set, which
    // leaves five. The instance name changes only the value of the last one.
    EXPECT_EQ(options.size(), 5u);
    EXPECT_EQ(options.back(), "-Xmx1024m");
}

TEST(LauncherFoldersTest, LocalApplicationDataFollowsTheXdgRules) {
    // The values are copied because the calls to setenv() below may invalidate the pointers
    // getenv() returned. `savedData` is later used only to tell whether the variable existed.
    const std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::string savedDataText = savedData != nullptr ? savedData : "";
    setenv("HOME", "/home/u", 1);
    setenv("XDG_DATA_HOME", "/data/u", 1);
    EXPECT_EQ(getLocalApplicationDataFolder(), String("/data/u"));
    // A relative path is not allowed here, so the result is the same as with the variable unset:
    // the default folder under HOME.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(getLocalApplicationDataFolder(), String("/home/u/.local/share"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(getLocalApplicationDataFolder(), String("/home/u/.local/share"));
    setenv("HOME", savedHome.c_str(), 1);
    // The variable is unset at this point and stays so if it was unset before; setting it to empty
    // text would be a different state for later tests.
    if (savedData != nullptr) {
        setenv("XDG_DATA_HOME", savedDataText.c_str(), 1);
    }

    EXPECT_EQ(getParentFolder(String("/opt/ostrel/OstrelSuite")), String("/opt/ostrel"));
    // The parent of a file directly under the root is "/", not empty text; empty is kept for a
    // path without any slash.
    EXPECT_EQ(getParentFolder(String("/OstrelSuite")), String("/"));
    EXPECT_TRUE(getParentFolder(String("OstrelSuite")).isEmpty());
}

TEST(SplashWindowTest, TheSplashFileNamesTheVariant) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("launcher-splash-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string splash = (folder / ".splash").string();
    const String user(folder.string());
    struct Case {
        const char* content;
        const char* path;
    };
    // A null content stands for no file at all. Only the first line is used, and a name that is
    // empty, unsafe or not valid UTF-8 selects the standard picture. In "beta\r\n" the carriage
    // return stays part of the name, which makes it unsafe.
    const Case cases[] = {
        {nullptr, "/resources/splash-ostrel-suite.png"},
        {"", "/resources/splash-ostrel-suite.png"},
        {"beta", "/resources/splash-ostrel-beta.png"},
        {"beta\nsecond line", "/resources/splash-ostrel-beta.png"},
        {"../../etc/x", "/resources/splash-ostrel-suite.png"},
        {"a/b", "/resources/splash-ostrel-suite.png"},
        {"beta\r\n", "/resources/splash-ostrel-suite.png"},
        {"\xff\xfe", "/resources/splash-ostrel-suite.png"},
    };
    for (const Case& c : cases) {
        // Clearing the file first keeps one case from reading the content of the case before it.
        std::filesystem::remove(splash);
        if (c.content != nullptr) {
            writeText(splash, c.content);
        }
        EXPECT_EQ(resolveSplashImagePath(user), String(c.path)) << (c.content ? c.content : "(no file)");
    }
    std::filesystem::remove_all(folder);
}

TEST(SplashWindowTest, TheSizeScalesFromTheReferenceDpi) {
    base::core::uint32 width = 0;
    base::core::uint32 height = 0;
    // The reference is 192 dpi, where the picture keeps its size: 1000 * 96 / 192 = 500.
    computeSplashSize(1000, 600, 96, width, height);
    EXPECT_EQ(width, 500u);
    EXPECT_EQ(height, 300u);
    computeSplashSize(1000, 600, 192, width, height);
    EXPECT_EQ(width, 1000u);
    EXPECT_EQ(height, 600u);
    // Fractions are cut off, not rounded: 1001 * 144 / 192 = 750.75 gives 750, and 450.75 gives
    // 450.
    computeSplashSize(1001, 601, 144, width, height);
    EXPECT_EQ(width, 750u);
    EXPECT_EQ(height, 450u);
}

TEST(SplashImageTest, HalvingAveragesEachBlockOfPremultipliedPixels) {
    SplashImage image;
    EXPECT_FALSE(image.loadPng(String("/nonexistent.png")));
    // A failed load leaves the picture empty, with a width of 0.
    EXPECT_EQ(image.width(), 0u);

    // 2 x 2: opaque red, opaque blue, transparent, half-transparent premultiplied white.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("launcher-image-" + std::to_string(getpid()) + ".png")).string();
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 2;
    png.height = 2;
    png.format = PNG_FORMAT_RGBA;
    // The file holds plain colours, not multiplied by alpha. Loading multiplies them, so white 255
    // with alpha 128 becomes 128 in each channel, 0x80808080 in the order alpha, red, green, blue.
    const unsigned char rgba[] = {255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 255, 128};
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, rgba, 0, nullptr));
    ASSERT_TRUE(image.loadPng(String(path)));
    std::filesystem::remove(path);
    EXPECT_THAT(image.pixels(), ElementsAre(0xffff0000u, 0xff0000ffu, 0u, 0x80808080u));

    // Averages are rounded to the nearest value: alpha 638 / 4 = 159.5 gives 160 (0xa0), red and
    // blue 383 / 4 = 95.75 give 96 (0x60), and green is exactly 32 (0x20).
    const SplashImage half = image.scaled(1, 1);
    // (255 + 255 + 0 + 128) / 4 alpha; red (255 + 128) / 4, green 128 / 4, blue (255 + 128) / 4.
    EXPECT_THAT(half.pixels(), ElementsAre(0xa0602060u));
    // A target size of 0 is raised to 1, so scaling never yields a picture without pixels.
    EXPECT_EQ(image.scaled(0, 0).width(), 1u);
}

TEST(JavaRuntimeTest, TheOutputHookKeepsEverythingAndCutsLongMessages) {
    // The hook takes a va_list, as vfprintf does, so this wrapper turns ordinary arguments into
    // one.
    const auto print = [](const char* format, ...) {
        va_list arguments;
        va_start(arguments, format);
        jvmVfprintfHook(nullptr, format, arguments);
        va_end(arguments);
    };
    // The text is collected for the whole process, so the test compares only what was added after
    // this point.
    const size_t before = getJvmOutputText().size();
    print("Unrecognized VM option '%s'\n", "X");
    print("%s", std::string(3000, 'a').c_str());
    const std::string output = getJvmOutputText().substr(before);
    // Both messages are kept in order, and the 3000 letters of the second are cut to 1023.
    EXPECT_EQ(output, "Unrecognized VM option 'X'\n" + std::string(1023, 'a'));

    // When the JVM printed something, that text is the message and the return code is left out;
    // only empty output brings up the sentence with the code.
    EXPECT_EQ(makeJvmCreationFailureMessage("Error: x\n", -6), String("Error: x\n"));
    // A lone byte 0xe9 is not valid UTF-8 and is read as Latin-1 instead, which gives "é".
    EXPECT_EQ(makeJvmCreationFailureMessage("caf\xe9", -1), String("caf\xc3\xa9"));
    EXPECT_EQ(makeJvmCreationFailureMessage("", -6),
              String("The Java virtual machine could not be created (JNI_CreateJavaVM returned -6)."));
}

} // namespace
} // namespace launcher::test
