// OstrelPluginHost's command line and its server against a stand-in for the engine: the argument checks and exit
// codes, the option word, and the frames on "main" and "async-replies".

#include "base/core/MemoryStreams.h"
#include "base/core/NamedPipe.h"
#include "plugin-host/PluginHostProgram.h"
#include "plugin-host/test/HostRun.h"
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"

#include <gtest/gtest.h>

#include <string>


namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;

std::vector<String> strings(const std::vector<std::string>& words) {
    std::vector<String> result;
    for (const std::string& word : words) {
        result.emplace_back(word);
    }
    return result;
}

// Eleven words with the program name, the shortest form that is accepted; one option word may
// follow. Tests overwrite the words by index, 7 for the DPI word and 8 for the audio device kind,
// so the order here must stay.
std::vector<std::string> hostWords(const std::string& pipeBase) {
    return {PLUGIN_HOST_PROGRAM, "host", "group", "48000", "128", pipeBase, "2", "not-dpi-aware", "3", "In", "Out"};
}

TEST(HostProgramTest, AnUnknownAudioDeviceKindIsSkipped) {
    // One past the highest kind accepted below, a negative number, a word and a number too large
    // for 32 bits all give -1, while the command line as a whole still parses.
    for (const char* text : {"9", "-1", "cards", "99999999999"}) {
        std::vector<std::string> words = hostWords("1-0");
        words[8] = text;
        std::optional<HostArguments> parsed = parseHostArguments(strings(words));
        // An ASSERT is needed here because the next line dereferences the optional.
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->mAudioDeviceKind, -1) << text;
    }
    EXPECT_EQ(parseAudioDeviceKind(String("8")), 8);
    EXPECT_EQ(parseAudioDeviceKind(String("0")), 0);
}

TEST(HostProgramTest, HostArgumentsAndTheirOptionWord) {
    std::vector<std::string> words = hostWords("1-0");
    // Dropping the last word leaves ten, one too few.
    EXPECT_FALSE(parseHostArguments(strings(std::vector<std::string>(words.begin(), words.end() - 1))));
    std::optional<HostArguments> plain = parseHostArguments(strings(words));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->mSampleRate, 48000);
    EXPECT_EQ(plain->mBlockSize, 128);
    EXPECT_EQ(plain->mWorkerCount, 2);
    EXPECT_EQ(plain->mAudioDeviceKind, 3);
    EXPECT_FALSE(plain->mTrace || plain->mDebug || plain->mDpiAware);
    EXPECT_EQ(hostProcessName(*plain).toStdString(), "OstrelPluginHost32-group");
    struct Case {
        const char* option;
        bool trace, debug;
    };
    // The option word is searched for "trace" and "debug" as parts, with regard to case. So
    // "debug-trace" turns on both, "nodebugging" still turns on debug, and "TRACE" turns on
    // nothing yet is not refused.
    for (const Case& c : {Case{"debug-trace", true, true}, Case{"trace", true, false}, Case{"debug", false, true},
                          Case{"nodebugging", false, true}, Case{"TRACE", false, false}}) {
        // Each case works on its own copy, so options do not pile up and the original is still
        // eleven words long after the loop.
        std::vector<std::string> optioned = words;
        optioned.push_back(c.option);
        std::optional<HostArguments> parsed = parseHostArguments(strings(optioned));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->mTrace, c.trace) << c.option;
        EXPECT_EQ(parsed->mDebug, c.debug) << c.option;
    }
    // Two more words make thirteen, one past the single option word allowed, even though the first
    // is a valid option.
    words.push_back("trace");
    words.push_back("extra");
    EXPECT_FALSE(parseHostArguments(strings(words)));
    // Only the exact lower-case word turns awareness on; a different case counts as not aware
    // instead of failing the parse.
    for (const char* dpi : {"dpi-aware", "DPI-aware", "not-dpi-aware"}) {
        std::vector<std::string> dpiWords = hostWords("1-0");
        dpiWords[7] = dpi;
        EXPECT_EQ(parseHostArguments(strings(dpiWords))->mDpiAware, std::string(dpi) == "dpi-aware") << dpi;
    }
}

TEST(HostProgramTest, AWrongArgumentCountEndsWithMinusOneAndNoExitLine) {
    // Ten and thirteen words lie just outside the accepted lengths of eleven and twelve.
    std::vector<std::string> ten = hostWords("1-0");
    ten.pop_back();
    std::vector<std::string> thirteen = hostWords("1-0");
    thirteen.insert(thirteen.end(), {"trace", "more"});
    for (const auto& words : {ten, thirteen}) {
        HostRun run(words);
        // A process hands only the low eight bits of its exit code to its parent, so -1 arrives as
        // 255.
        EXPECT_EQ(run.waitForExit(), 255);
        EXPECT_NE(run.err().find("Expecting 10 arguments to the host action"), std::string::npos);
        EXPECT_EQ(run.out().find("exiting with code"), std::string::npos);
    }
    // With no arguments after the action the usage goes to standard output, whereas the wrong
    // counts above are reported on standard error.
    HostRun usage({PLUGIN_HOST_PROGRAM, "host"});
    EXPECT_EQ(usage.waitForExit(), 255);
    EXPECT_NE(usage.out().find("Usage:"), std::string::npos);
}

/// The engine's side of the pipes, without the proxy: raw frames.
class FakeEngine {
public:
    // The base name is declared before the pipes and so is initialised first, which the pipe names
    // depend on.
    FakeEngine()
        : mBase(protocol::RemotePluginHostProxy::nextPipeBaseName()),
          mMain(base::core::NamedServerPipe::create(protocol::RemotePluginHostProxy::pipeName(mBase, "main"), true)),
          mAsync(base::core::NamedServerPipe::create(
              protocol::RemotePluginHostProxy::pipeName(mBase, "async-replies"), false)) {}
    std::string base() const { return mBase.toStdString(); }
    // Has to run after the child was started and before any send or reply, since those use the
    // pipes set here.
    void connect() {
        mMainPipe = mMain->waitForClient(10000, {});
        mAsyncPipe = mAsync->waitForClient(10000, {});
    }
    // The flush pushes the bytes out at once; without it a request could stay in a buffer while
    // the test waits for its answer.
    void send(const std::vector<base::core::uint8>& bytes) {
        mMainPipe->getOutputStream()->write(bytes.data(), bytes.size());
        mMainPipe->getOutputStream()->flush();
    }
    base::core::InputStream& replies() { return *mAsyncPipe->getInputStream(); }
    // Ends the request stream without a shutdown byte, which is how the host sees a lost engine.
    void closeMain() { mMainPipe->getOutputStream()->close(); }
    void closeReplies() { mAsyncPipe->getInputStream()->close(); }

private:
    String mBase;
    SmartPtr<base::core::NamedServerPipe> mMain;
    SmartPtr<base::core::NamedServerPipe> mAsync;
    SmartPtr<base::core::NamedPipe> mMainPipe;
    SmartPtr<base::core::NamedPipe> mAsyncPipe;
};

TEST(HostProgramTest, APingIsAnsweredAndAShutdownByteEndsWithZero) {
    FakeEngine engine;
    std::vector<std::string> words = hostWords(engine.base());
    words.push_back("trace");
    HostRun run(words);
    engine.connect();
    // Request 15 is the ping, followed by the number 42 as four bytes, lowest first. The answer
    // repeats the number and adds a true.
    engine.send({15, 42, 0, 0, 0});
    EXPECT_EQ(engine.replies().readInt32LittleEndian(), 42);
    EXPECT_TRUE(engine.replies().readBool());
    // The shutdown request is the single byte 14, with nothing after it.
    engine.send({14});
    EXPECT_EQ(run.waitForExit(), 0);
    const std::string out = run.out();
    EXPECT_NE(out.find("PluginHost: >>>> Ping\n"), std::string::npos) << out;
    EXPECT_NE(out.find("PluginHost: Exiting due to shutdown\nPluginHost: exiting with code 0"), std::string::npos)
        << out;
}

TEST(HostProgramTest, AReplyMeetingTheEnginesClosedEndBeforeItsShutdownStillEndsWithZero) {
    // The engine sends its shutdown and closes its ends at once; the host may still be answering a request then.
    FakeEngine engine;
    HostRun run(hostWords(engine.base()));
    engine.connect();
    // Closing before the ping is sent makes sure that the answer meets a closed end. Ping and
    // shutdown then go out in one write, so the shutdown can still be read after the answer has
    // failed.
    engine.closeReplies();
    engine.send({15, 42, 0, 0, 0, 14});
    EXPECT_EQ(run.waitForExit(), 0) << run.out();
    EXPECT_EQ(run.out().find("Client died"), std::string::npos) << run.out();
}

TEST(HostProgramTest, AnUnknownRequestTypeOrALostEngineEndsWithOne) {
    {
        FakeEngine engine;
        HostRun run(hostWords(engine.base()));
        engine.connect();
        // No request has type 23, and the message names the number, so the rest of the stream is
        // not interpreted.
        engine.send({23});
        EXPECT_EQ(run.waitForExit(), 1);
        EXPECT_NE(run.out().find("PluginHost: Client died: Error reading requests: Unknown request type 23\n"
                                 "PluginHost: exiting with code 1"),
                  std::string::npos)
            << run.out();
    }
    {
        FakeEngine engine;
        HostRun run(hostWords(engine.base()));
        engine.connect();
        // The same end of the connection that gives 0 after byte 14 gives 1 without it.
        engine.closeMain();
        EXPECT_EQ(run.waitForExit(), 1);
        // Only the start of the message is compared; the read error that follows it is left open.
        EXPECT_NE(run.out().find("PluginHost: Client died: Error reading requests: "), std::string::npos);
    }
}

} // namespace
} // namespace engine
