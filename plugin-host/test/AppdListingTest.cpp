// The actions "appd-list" and "appd-scan" on the in-tree preset-description libraries: the listing's texts, the
// scan's checks and counts, and the exit codes.

#include "plugin-host/test/HostRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace engine {
namespace {

// Runs the host program as a child process on the in-tree libraries and compares its exit code and
// captured text with expected pieces. A test sets the environment variables its library needs,
// starts the child, waits for its exit and only then reads the output files, since they may be
// incomplete while the child runs. The child inherits the environment at the fork, so a variable
// set after the start would not reach it.
std::string appdPath(const char* name) { return std::string(TEST_APPD_DIR) + "/" + name + ".so"; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(AppdListingTest, TheListingPrintsEveryRegistration) {
    HostRun run({PLUGIN_HOST_PROGRAM, "appd-list", appdPath("ExampleAppd")});
    EXPECT_EQ(run.waitForExit(), 0);
    const std::string out = run.out();
    // The pieces are searched one by one, so their order in the output is not checked, but the
    // line breaks and indentation inside a piece are.
    for (const char* part : {
             "Successfully loaded APPD library ",
             "\n\n\nPlug-in id sets:\n\n   vendor: \"Test Vendor\" name: \"Gain\" default device type: Audio Effect\n"
             "      VST 2: \"47616e31\"\n      VST 3: \"\"\n",
             "\n\n\nFile types:\n\n   id: \"fxp\" name: \"Program\" extensions: [\"fxp\"]"
             "   id: \"FXP\" name: \"\" extensions: [\"fxb\" (no parse function)]\n\nPreset locations:\n\n",
             "   path: \"C:\\Presets\\Gain\" (user-presets)\n      File type: fxp\n      File type: FXP\n"
             "   path: \"C:\\Unreached\"\n",
         }) {
        EXPECT_TRUE(contains(out, part)) << part << "\n---\n" << out;
    }
    // The word belongs to the scan's output, so its absence shows that listing does not go on to
    // look at presets.
    EXPECT_FALSE(contains(out, "Scanning"));
}

TEST(AppdListingTest, ALibraryThatCannotBeLoadedEndsWithOne) {
    ::setenv("APPD_FAULT", "duplicate", 1);
    // The fault has to be in the environment before this constructor forks. Clearing it after the
    // wait keeps it from children started later in this test process.
    HostRun faulty({PLUGIN_HOST_PROGRAM, "appd-scan", appdPath("FaultyAppd")});
    EXPECT_EQ(faulty.waitForExit(), 1);
    ::unsetenv("APPD_FAULT");
    EXPECT_TRUE(contains(faulty.err(), "Error loading APPD library " + appdPath("FaultyAppd") +
                                           ": Preset file type id fxp already used: The id must be unique"));
    // This module is a plug-in without the entry symbol, so it fails at the symbol lookup and not
    // at a registration, with the same exit code.
    HostRun plain({PLUGIN_HOST_PROGRAM, "appd-list", std::string(TEST_PLUGIN_DIR) + "/NoopPlugin.so"});
    EXPECT_EQ(plain.waitForExit(), 1);
    EXPECT_TRUE(contains(plain.err(), "Could not find symbol with name appd_init: ")) << plain.err();
}

TEST(AppdListingTest, TheScanChecksEachPresetAndCountsTheFailures) {
    // The process id keeps the folders of test runs going on at the same time apart.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("appd-scan-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "sub");
    for (const char* name : {"a.fxp", "b.FXP", "c.fxb", "empty.fxp", "sub/container.fxp",
                             "sub/bad-load-id-container.fxp"}) {
        // The temporary stream closes at the end of the statement, so the file is on disk before
        // the child starts. All six files hold the same text, empty.fxp included; they differ only
        // in name and place.
        std::ofstream(folder / name) << "preset";
    }
    ::setenv("APPD_PRESET_DIR", folder.c_str(), 1);
    HostRun run({PLUGIN_HOST_PROGRAM, "appd-scan", appdPath("ExampleAppd")});
    const int exitCode = run.waitForExit();
    ::unsetenv("APPD_PRESET_DIR");
    const std::string out = run.out();
    const std::string err = run.err();
    const std::string dir = folder.string();
    // Failed: a.fxp (its library reports an error), c.fxb (no parse function), the container's second preset
    // (no plug-in id set) and the first preset of the undecodable container. empty.fxp and the container's first
    // preset succeed on the location's set and its default device type; b.FXP is not looked at.
    EXPECT_EQ(exitCode, 4) << out << err;
    EXPECT_TRUE(contains(out, "\n\nScanning preset location \"" + dir + "\"...\n")) << out;
    // The details of a.fxp are printed although it ends among the failures: an error reported for
    // a preset does not suppress its metadata.
    EXPECT_TRUE(contains(out, "   Found preset file \"" + dir + "/a.fxp\"\n      Plug-in: Test Vendor / Gain\n"
                              "      Device Type: Audio Effect\n      Creators: \"Ann\"\n      Tags: \"Warm\"\n"))
        << out;
    // Extensions are matched with regard to case: "fxp" is registered, "FXP" as an extension is
    // not.
    EXPECT_FALSE(contains(out, "b.FXP"));
    // Presets are counted, not files: the five files looked at give six results, because
    // container.fxp adds one success and one failure.
    EXPECT_TRUE(contains(out, "\n2 preset files succussfully parsed\n4 preset files had errors\n")) << out;
    EXPECT_TRUE(contains(out, "\n4 preset files had errors:\n"));
    // The last entry is about a location, not a preset. It is reported as an error too, but the
    // count and the exit code stay at four.
    for (const std::string& line : {
             dir + "/a.fxp: checked",
             dir + "/c.fxb: Preset file type FXP has no parse function",
             dir + "/sub/container.fxp: No plug-in id set defined",
             dir + "/sub/bad-load-id-container.fxp: Invalid UTF-8 string for argument presetLoadId: ",
             std::string("/Presets/Gain is not a file or directory"),
         }) {
        EXPECT_TRUE(contains(err, line)) << line << "\n---\n" << err;
    }
    // Failed EXPECT checks do not leave the test, so the folder is removed after them as well.
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace engine
