// The real OstrelSuite with the test application: what reaches Java, what comes back, and how failures show.

#include "launcher/test/LauncherTestSupport.h"

#include <gmock/gmock.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace launcher::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the installed copy through run() and then checks the files that run left behind: the record
// of the test application, the dialog texts and the captured output.
class LauncherProgramTest : public LauncherFixture {
protected:
    /// The main arguments the launcher puts before its own.
    std::vector<std::string> prefix() const {
        // The paths are built from this test's own scratch folder. The order counts, because
        // several tests compare the whole argument list and append their own arguments after
        // these.
        const std::string bin = file("install/bin");
        return {"-DexecutableDir=" + bin,
                "-DexecutableDir64=" + bin,
                "-DengineExecutable=" + bin + "/OstrelAudioEngine",
                "-DfactoryLibrary=library",
                "-DresourceLocation=resources",
                "-Dfulgor.include=resources/fulgor/std",
                "-Djava.awt.headless=true"};
    }

    /// The options the JVM reports it was started with.
    std::vector<std::string> jvmOptions() const {
        std::vector<std::string> options;
        // The record mixes several kinds of line, told apart by their first word. Searching
        // backwards from position 0 matches only a line that starts with "jvm ", so "jvm -Xms200m"
        // yields "-Xms200m". Without a record file the result is empty.
        for (const std::string& line : recordLines()) {
            if (line.rfind("jvm ", 0) == 0) {
                options.push_back(line.substr(4));
            }
        }
        return options;
    }
};

TEST_F(LauncherProgramTest, RunsTheMainClassWithItsArgumentsAndEndsWithItsExitCode) {
    // Covers a space inside an argument and UTF-8 of two and four bytes; the four-byte character
    // needs a surrogate pair in a Java string.
    const std::vector<std::string> own{"--command-api", "file one.ost", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"};
    std::vector<std::string> arguments = own;
    // The flag goes in at index 1, between two arguments that must survive. The expected list is
    // built from `own`, so the test also proves that the launcher takes "--asserts" out before it
    // calls main.
    arguments.insert(arguments.begin() + 1, "--asserts");
    EXPECT_EQ(run(arguments, {{"LAUNCHER_TEST_EXIT_CODE", "7"}}), 7);

    std::vector<std::string> expected = prefix();
    expected.insert(expected.end(), own.begin(), own.end());
    EXPECT_THAT(recordedArguments(), ElementsAreArray(expected));
    EXPECT_THAT(recordLines(), Contains("main desktop"));
    EXPECT_THAT(recordLines(), Contains("assertions on"));
    // start() sets no working directory for the child, so this value shows that the launcher
    // itself moves to the installation folder.
    EXPECT_THAT(recordLines(), Contains("user.dir " + file("install")));
    EXPECT_THAT(readText(file("run.stdout")), HasSubstr("Assertions enabled\n"));
    EXPECT_TRUE(dialogMessages().empty());
}

TEST_F(LauncherProgramTest, AReturningMainEndsWithZeroAfterTheJvm) {
    EXPECT_EQ(run({"--command-api"}), 0);
    // With no exit code requested the test application leaves main normally, and this line tells
    // that path apart from an explicit exit with 0.
    EXPECT_THAT(recordLines(), Contains("return"));
    EXPECT_THAT(recordLines(), Contains("assertions off"));
    EXPECT_THAT(jvmOptions(), Not(Contains("-ea")));
}

TEST_F(LauncherProgramTest, PassesItsJvmOptionsWithoutFlagsCurrentRuntimesRefuse) {
    EXPECT_EQ(run({"--command-api"}), 0);
    const std::vector<std::string> options = jvmOptions();
    EXPECT_THAT(options, Contains("-Djava.library.path=" + file("install/bin")));
    // The class path is relative, unlike the library path above, so it depends on the working
    // directory being the installation folder.
    EXPECT_THAT(recordLines(), Contains("java.class.path bin/ostrel.jar:bin/libs.jar:bin/lwjgl.jar"));
    EXPECT_THAT(options, Contains("-XX:ErrorFile=" + productFolder() + "/ostrel-suite-jvm-crash.log"));
    EXPECT_THAT(options, Contains("-Xms200m"));
    EXPECT_THAT(options, Contains("-Xmx2048m"));
    // A substring match catches the collector option in whatever form it is spelled, switched on
    // or off.
    EXPECT_THAT(options, Not(Contains(HasSubstr("ConcMarkSweep"))));
}

TEST_F(LauncherProgramTest, HeadlessSelectsTheHeadlessMainClass) {
    EXPECT_EQ(run({"--headless"}), 0);
    EXPECT_THAT(recordLines(), Contains("main headless"));
    // Only the start is compared, so an argument with any handle value would fail the test, a zero
    // one included.
    EXPECT_THAT(recordedArguments(), Not(Contains(StartsWith("-DsplashHWND="))));
}

TEST_F(LauncherProgramTest, AFolderOfTheProgramAndTheJarRunsOnTheDistributionsRuntimeWithoutJavaHome) {
    // The smallest installation: the program, bin/ostrel.jar beside it and Debian's default-java; each main class
    // prints the arguments it was given.
    for (const bool headless : {true, false}) {
        std::vector<std::string> arguments{"hello", "world"};
        if (headless) {
            arguments.insert(arguments.begin(), "--headless");
        }
        // Empty values remove both variables: no Java home is named, and the test application
        // prints its arguments to standard output because it has no record file.
        EXPECT_EQ(run(arguments, {{"JAVA_HOME", ""}, {"LAUNCHER_TEST_RECORD", ""}}), 0) << readText(file("run.stderr"));
        const std::vector<std::string> printed = splitLines(readText(file("run.stdout")));
        std::vector<std::string> expected;
        for (const std::string& argument : prefix()) {
            expected.push_back("arg " + argument);
        }
        // "--headless" is expected among the arguments too: it selects the class but, unlike
        // "--asserts", is still passed on.
        for (const std::string& argument : arguments) {
            expected.push_back("arg " + argument);
        }
        // The splash handle follows the user's arguments, so it must be appended last.
        if (!headless) {
            expected.push_back("arg -DsplashHWND=0x0000000000000000"); // no splash picture in this folder
        }
        EXPECT_EQ(printed, expected) << headless;
    }
}

TEST_F(LauncherProgramTest, AnExceptionLeavingMainIsReportedAndFails) {
    EXPECT_EQ(run({"--command-api"}, {{"LAUNCHER_TEST_THROW", "1"}}), 255);
    // The box carries only the general text; the exception's class and message are looked for on
    // standard error.
    EXPECT_THAT(dialogMessages(), ElementsAre("Java Exception calling void"));
    EXPECT_THAT(readText(file("run.stderr")), HasSubstr("java.lang.IllegalStateException: test failure"));
}

TEST_F(LauncherProgramTest, AMissingApplicationJarIsNamedAfterTheMissingClass) {
    // This deletes only the link made by SetUp(), so the jar it points to stays for the other
    // tests.
    std::filesystem::remove(file("install/bin/ostrel.jar"));
    EXPECT_EQ(run({"--command-api"}), 255);
    // The whole text is one box: dialogMessages() joins its two lines again with a line feed.
    EXPECT_THAT(dialogMessages(),
                ElementsAre("Exception in thread \"main\" java.lang.NoClassDefFoundError: com/ostrel/vnl/app/"
                            "OstrelSuiteMain\nCouldn't find " + file("install/bin/ostrel.jar") + "."));
}

TEST_F(LauncherProgramTest, WithoutTheDialogProgramTheMessageGoesToStandardError) {
    // A missing program named by the variable, and the default one on a PATH that lacks it.
    const std::map<std::string, std::string> missing[] = {{{"MESSAGE_DIALOG_COMMAND", file("no-dialog")}},
                                                          {{"MESSAGE_DIALOG_COMMAND", ""}, {"PATH", file("home")}}};
    // The missing jar is just a sure way to provoke a message whose text is known.
    std::filesystem::remove(file("install/bin/ostrel.jar"));
    for (const auto& environment : missing) {
        // The map is sorted by name, so the trace shows the value of MESSAGE_DIALOG_COMMAND: the
        // missing path in the first round, empty text in the second.
        SCOPED_TRACE(environment.begin()->second);
        EXPECT_EQ(run({"--command-api"}, environment), 255);
        // Each run truncates its output files, so the second round compares only its own text.
        EXPECT_EQ(readText(file("run.stderr")),
                  "Ostrel Suite: Exception in thread \"main\" java.lang.NoClassDefFoundError: com/ostrel/vnl/app/"
                  "OstrelSuiteMain\nCouldn't find " + file("install/bin/ostrel.jar") + ".\n");
        EXPECT_EQ(readText(file("run.stdout")), "");
    }
    EXPECT_TRUE(dialogMessages().empty());
}

TEST_F(LauncherProgramTest, AFailedJvmCreationShowsTheJvmsOwnMessage) {
    // The JVM reads _JAVA_OPTIONS by itself, so the bad option reaches it without passing through
    // the launcher's arguments.
    EXPECT_EQ(run({"--command-api"}, {{"_JAVA_OPTIONS", "-XX:+UseConcMarkSweepGC"}}), 255);
    // The size is asserted, not just expected, because the next line reads element 0.
    ASSERT_EQ(dialogMessages().size(), 1u);
    EXPECT_THAT(dialogMessages()[0], HasSubstr("Unrecognized VM option 'UseConcMarkSweepGC'"));
    // An empty record proves that main was never entered.
    EXPECT_TRUE(recordLines().empty());
}

TEST_F(LauncherProgramTest, TheRuntimeBesideTheProgramComesBeforeJavaHome) {
    const std::string library = file("install/jre/lib/server/libjvm.so");
    // JAVA_HOME still names a working runtime here. A failure that names this file therefore shows
    // that the folder beside the program is tried first and that a broken library there does not
    // lead to a fallback.
    writeText(library, "not a library");
    EXPECT_EQ(run({"--command-api"}), 255);
    ASSERT_EQ(dialogMessages().size(), 1u);
    EXPECT_THAT(dialogMessages()[0], StartsWith("Couldn't load DLL " + library + ".\nERROR: "));
}

TEST_F(LauncherProgramTest, AMissingSplashImageIsReportedAndTheHandleIsZero) {
    // The missing picture is reported but does not stop the program, hence the exit code 0.
    EXPECT_EQ(run({"x.ost"}, {{"DISPLAY", ""}}), 0);
    EXPECT_THAT(dialogMessages(), ElementsAre("Could not load splash screen image."));
    std::vector<std::string> expected = prefix();
    expected.push_back("x.ost");
    expected.push_back("-DsplashHWND=0x0000000000000000");
    EXPECT_THAT(recordedArguments(), ElementsAreArray(expected));
}

TEST_F(LauncherProgramTest, ATestBotNameThatCouldLeaveTheUserFolderIsRefused) {
    for (const char* name : {"../other", "a/b", "a\\b", ".."}) {
        // The dialog script appends to this file, so it is removed before each run; otherwise the
        // second name would find two messages.
        std::filesystem::remove(file("dialogs.txt"));
        EXPECT_EQ(run({"--command-api", "--test-bot", name}), 255) << name;
        ASSERT_EQ(dialogMessages().size(), 1u) << name;
        EXPECT_THAT(dialogMessages()[0], HasSubstr("must not contain path separators")) << name;
    }
    // The record is not cleared in the loop, so this covers all four names: none of them got as
    // far as main.
    EXPECT_TRUE(recordLines().empty());
    EXPECT_FALSE(std::filesystem::exists(file("data/other")));
}

/// A TCP port on the loopback interface that was free a moment ago.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the kernel to choose a free one;
    // getsockname() then reads back its choice.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The socket must be closed before the port is handed out, or the debug agent could not bind
    // it.
    close(fd);
    return ntohs(address.sin_port);
}

TEST_F(LauncherProgramTest, TheDebugAgentListensOnLoopbackWhateverHostTheVariableNames) {
    const std::string port = std::to_string(freePort());
    EXPECT_EQ(run({"--command-api", "--test-bot", "Bot7"}, {{"OSTREL_bot7_DEBUG_PORT", "0.0.0.0:" + port}}), 0);
    EXPECT_THAT(jvmOptions(),
                Contains("-agentlib:jdwp=transport=dt_socket,server=y,suspend=n,address=127.0.0.1:" + port));
    // A named instance gets half the heap of the 2048m used without a name.
    EXPECT_THAT(jvmOptions(), Contains("-Xmx1024m"));
    EXPECT_TRUE(std::filesystem::is_directory(file("data/Ostrel SuiteBot7")));
}

TEST_F(LauncherProgramTest, ADebugPortThatIsNoNumberIsIgnoredWithALogLine) {
    // A bad port costs only the debug agent: the program still runs and ends with 0.
    EXPECT_EQ(run({"--command-api"}, {{"OSTREL_DEBUG_PORT", "50x5"}}), 0);
    EXPECT_THAT(jvmOptions(), Not(Contains(HasSubstr("jdwp"))));
    EXPECT_THAT(readText(file("run.stdout")), HasSubstr("Ignoring debug port \"50x5\""));
}

} // namespace
} // namespace launcher::test
