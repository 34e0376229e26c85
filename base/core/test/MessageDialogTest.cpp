#include "base/core/MessageDialog.h"

#include "base/core/Process.h"
#include "base/core/test/ForkedChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace base::core {
namespace {

using test::ChildResult;
using test::runInChild;

std::vector<std::string> toStd(const std::vector<String>& strings) {
    std::vector<std::string> result;
    for (const String& s : strings) {
        result.push_back(s.toStdString());
    }
    return result;
}

/// Three buttons with ids 10, 20, 30; "Two" is the default.
MessageDialog threeButtons() {
    MessageDialog dialog;
    dialog.setTitle(String("Choose"));
    dialog.setMessage(String("Pick one"));
    dialog.addButton(String("One"), 10);
    dialog.addButton(String("Two words"), 20);
    dialog.addButton(String("Three"), 30);
    dialog.setDefaultButton(20);
    return dialog;
}

/// The assertion dialog's buttons, default "Break".
MessageDialog assertionButtons() {
    MessageDialog dialog;
    dialog.setMessage(String("text"));
    const char* labels[] = {"Skip", "Skip Always", "Throw", "Abort", "Break"};
    for (int i = 0; i < 5; ++i) {
        dialog.addButton(String(labels[i]), i);
    }
    dialog.setDefaultButton(4);
    return dialog;
}

/// Shows `dialog` in a child whose dialog program is missing; the exit code is the chosen id.
ChildResult consoleChoice(const MessageDialog& dialog, const std::string& input) {
    return runInChild(
        [&] {
            setenv("MESSAGE_DIALOG_COMMAND", "/nonexistent/dialog", 1);
            return showMessageDialog(dialog);
        },
        input);
}

class MessageDialogProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        mDir = std::filesystem::temp_directory_path() / ("dialog-test-" + std::to_string(getCurrentProcessId()));
        std::filesystem::create_directories(mDir);
        mScript = mDir / "dialog";
        mRecord = mDir / "arguments";
        std::ofstream out(mScript);
        out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << mRecord.string() << "'\nexit $DIALOG_EXIT\n";
        out.close();
        std::filesystem::permissions(mScript, std::filesystem::perms::owner_all);
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    /// Shows `dialog` through the script answering with `exitCode`; console input `input`.
    ChildResult choose(const MessageDialog& dialog, int exitCode, const std::string& input = std::string()) {
        std::string script = mScript.string();
        return runInChild(
            [&] {
                setenv("MESSAGE_DIALOG_COMMAND", script.c_str(), 1);
                setenv("DIALOG_EXIT", std::to_string(exitCode).c_str(), 1);
                return showMessageDialog(dialog);
            },
            input);
    }

    std::string recordedArguments() const {
        std::ifstream in(mRecord);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path mDir;
    std::filesystem::path mScript;
    std::filesystem::path mRecord;
};

TEST(MessageDialogTest, StartsEmptyWithTheDefaultSize) {
    MessageDialog dialog;
    EXPECT_TRUE(dialog.mTitle.isEmpty());
    EXPECT_TRUE(dialog.mMessage.isEmpty());
    EXPECT_TRUE(dialog.mButtonLabels.empty());
    EXPECT_EQ(dialog.mWidth, 400);
    EXPECT_EQ(dialog.mHeight, 300);
    EXPECT_FALSE(dialog.mHasDefaultButton);
    EXPECT_EQ(dialog.getDefaultButtonIndex(), 0);
    dialog.setLargeSize();
    EXPECT_EQ(dialog.mWidth, 800);
    EXPECT_EQ(dialog.mHeight, 400);
}

TEST(MessageDialogTest, DefaultButtonIndexIsTheFirstMatchingId) {
    MessageDialog dialog;
    dialog.addButton(String("a"), 5);
    dialog.addButton(String("b"), 7);
    dialog.addButton(String("c"), 7);
    const struct {
        int32 id;
        int32 index;
    } cases[] = {{5, 0}, {7, 1}, {9, 0}};
    for (const auto& c : cases) {
        dialog.setDefaultButton(c.id);
        EXPECT_TRUE(dialog.mHasDefaultButton);
        EXPECT_EQ(dialog.getDefaultButtonIndex(), c.index) << c.id;
    }
}

TEST(MessageDialogTest, ProgramArguments) {
    EXPECT_EQ(toStd(getMessageDialogArguments(String("qmessage"), threeButtons())),
              (std::vector<std::string>{"qmessage", "-geometry", "400x300", "-title", "Choose", "-buttons",
                                        "One,Two words,Three", "-default", "Two words", "Pick one"}));
    MessageDialog plain;
    plain.setMessage(String("m"));
    plain.addButton(String("OK"), 1);
    plain.setLargeSize();
    EXPECT_EQ(toStd(getMessageDialogArguments(String("d"), plain)),
              (std::vector<std::string>{"d", "-geometry", "800x400", "-buttons", "OK", "m"}));
}

TEST_F(MessageDialogProgramTest, ExitCodeChoosesTheButton) {
    const struct {
        int exitCode;
        int chosen;
    } cases[] = {{101, 10}, {102, 20}, {103, 30}};
    for (const auto& c : cases) {
        ChildResult result = choose(threeButtons(), c.exitCode);
        EXPECT_EQ(result.exitCode(), c.chosen) << c.exitCode;
        EXPECT_EQ(result.mOutput, "") << c.exitCode;
    }
    EXPECT_EQ(recordedArguments(),
              "-geometry\n400x300\n-title\nChoose\n-buttons\nOne,Two words,Three\n-default\nTwo words\nPick one\n");
}

TEST_F(MessageDialogProgramTest, BadExitCodeFallsBackToTheConsole) {
    for (int exitCode : {100, 104, 0}) {
        ChildResult result = choose(threeButtons(), exitCode, "3\n");
        EXPECT_EQ(result.exitCode(), 30) << exitCode;
        EXPECT_EQ(result.mError, mScript.string() + " returned a bad exit code\n") << exitCode;
        EXPECT_EQ(result.mOutput, "Choose\n\nPick one\n    1: One\n    2: Two words\n    3: Three\n") << exitCode;
    }
}

TEST(MessageDialogTest, MissingProgramFallsBackToTheConsole) {
    ChildResult result = consoleChoice(threeButtons(), "1\n");
    EXPECT_EQ(result.exitCode(), 10);
    EXPECT_EQ(
        result.mError.rfind("Error invoking /nonexistent/dialog: Could not spawn process: /nonexistent/dialog", 0), 0u)
        << result.mError;
}

TEST(MessageDialogTest, ConsoleAnswers) {
    const std::string buttons = "    1: Skip\n    2: Skip Always\n    3: Throw\n    4: Abort\n    5: Break\n";
    const struct {
        const char* input;
        int chosen;
        std::string output;
    } cases[] = {
        {"\n", 4, "text\n" + buttons},
        {"", 4, "text\n" + buttons}, // end of input: the default
        {"2\n", 1, "text\n" + buttons},
        {" 5 \n", 4, "text\n" + buttons},
        {"6\n\n", 4, "text\n" + buttons + "Please enter a valid choice\n" + buttons},
        {"0\n-1\n1\n", 0,
         "text\n" + buttons + "Please enter a valid choice\n" + buttons + "Please enter a valid choice\n" + buttons},
        {"abc\n3\n", 2, "text\n" + buttons + "Invalid choice: Invalid number: abc\n" + buttons},
        // Bytes that are no UTF-8 are an invalid choice like any other text, and the dialog asks again.
        {"\xff\n3\n", 2, "text\n" + buttons + "Invalid choice: Invalid number: \xef\xbf\xbd\n" + buttons},
        {"2\xc3\n\n", 4, "text\n" + buttons + "Invalid choice: Invalid number: 2\xef\xbf\xbd\n" + buttons},
    };
    for (const auto& c : cases) {
        ChildResult result = consoleChoice(assertionButtons(), c.input);
        EXPECT_EQ(result.exitCode(), c.chosen) << '"' << c.input << '"';
        EXPECT_EQ(result.mOutput, c.output) << '"' << c.input << '"';
    }
}

TEST(MessageDialogTest, ConsoleWithoutDefaultRejectsAnEmptyAnswer) {
    MessageDialog dialog;
    dialog.setMessage(String("m"));
    dialog.addButton(String("A"), 11);
    dialog.addButton(String("B"), 12);
    const std::string buttons = "    1: A\n    2: B\n";

    ChildResult answered = consoleChoice(dialog, "\n2\n");
    EXPECT_EQ(answered.exitCode(), 12);
    EXPECT_EQ(answered.mOutput.rfind("m\n" + buttons + "Invalid choice: ", 0), 0u) << answered.mOutput;
    EXPECT_EQ(answered.mOutput.substr(answered.mOutput.size() - buttons.size()), buttons);

    // Once the input has ended the first button is the answer, instead of asking forever.
    ChildResult ended = consoleChoice(dialog, "x\n");
    EXPECT_EQ(ended.exitCode(), 11);
}

TEST(MessageDialogTest, ConsoleWithOneButtonWaitsForEnter) {
    MessageDialog one;
    one.setTitle(String("Note"));
    one.setMessage(String("done"));
    one.addButton(String("OK"), 42);
    ChildResult result = runInChild([&] { return showConsoleMessageDialog(one); }, "anything\n");
    EXPECT_EQ(result.exitCode(), 42);
    EXPECT_EQ(result.mOutput, "Note\n\ndone\nPress enter to continue\n");

    MessageDialog none;
    none.setMessage(String("bare"));
    ChildResult noButton = runInChild([&] { return showConsoleMessageDialog(none); }, "\n");
    EXPECT_EQ(noButton.exitCode(), 0);
    EXPECT_EQ(noButton.mOutput, "bare\nPress enter to continue\n");
}

} // namespace
} // namespace base::core
