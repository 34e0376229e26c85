/*
 * Checks the reader from both ends: what a good entry decodes to, and that bad members, bad bytes
 * and bad files are refused with an exception. The tests start from validEntry, encode it with the
 * real writer and pass the result to decode or, through a scratch file, to readFile. Each refusal
 * case departs from that good entry or file in one way, so the fixture has to stay valid for the
 * reasons to mean anything.
 */
#include "app/fulgor/cache/CompilerCacheEntryReader.h"

#include "base/core/Exception.h"
#include "schema/fulgor_cache/Enums.h"
#include "schema/fulgor_cache/FulgorCacheModule.h"
#include "schema/fulgor_cache/FulgorCompilerCacheEntryBase.h"
#include "schema/fulgor_cache/PortInfoBase.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/WriteOptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fulgor::test {
namespace {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;
using base::core::uint8;
using fulgor_cache::FulgorCompilerCacheEntry;
using fulgor_cache::PortInfo;

// The static initialiser runs once per process however many tests call this, and the model is kept
// until exit. Without the registration decode refuses every input, including the valid entry.
void registerCacheModule() {
    static SmartPtr<solvane::core::Model> model = [] {
        SmartPtr<solvane::core::Model> made(new solvane::core::Model());
        fulgor_cache::ensureFulgorCacheModule(*made);
        return made;
    }();
}

// Audio ports are made with event size 0 and event ports with channel count 0. The reader accepts
// this because it checks only the member that belongs to the list's kind.
SmartPtr<PortInfo> port(int32 index, int32 channels, int32 eventSize, fulgor_cache::PortKind* kind) {
    SmartPtr<PortInfo> info(new PortInfo());
    info->bindRelationships();
    info->setIndex(index);
    info->setChannelCount(channels);
    info->setEventSize(eventSize);
    info->setKind(kind);
    info->setIsInput(true);
    info->setIsDoublePrecision(false);
    info->setIsCompressedMask(0);
    info->setName("p");
    return info;
}

/// A valid entry with one audio input, two audio outputs and one event input and output.
SmartPtr<FulgorCompilerCacheEntry> validEntry() {
    // Done here so that a test using this fixture needs no set-up of its own before it encodes or
    // decodes.
    registerCacheModule();
    SmartPtr<FulgorCompilerCacheEntry> entry(new FulgorCompilerCacheEntry());
    entry->bindRelationships();
    entry->setKey("k");
    entry->setName("gain");
    entry->setLlvmIr("define void @p() { ret void }");
    entry->setConstructorSymbol("ctor");
    entry->setDestructorSymbol("dtor");
    entry->setProcessSymbol("process");
    entry->setSizeofSymbol("size");
    entry->setStartSymbol("start");
    entry->setSampleRate(48000);
    entry->setBlockSize(128);
    entry->setIsPolyphonic(false);
    entry->insertAudioInput(port(0, 1, 0, &fulgor_cache::PortKind::AUDIO).get(), 0);
    entry->insertAudioOutput(port(0, 2, 0, &fulgor_cache::PortKind::AUDIO).get(), 0);
    // Index 3 at position 1 is deliberate in effect: a reader that stored the position in place of
    // the port's index would be caught.
    entry->insertAudioOutput(port(3, 1, 0, &fulgor_cache::PortKind::AUDIO).get(), 1);
    entry->insertEventInput(port(1, 0, 24, &fulgor_cache::PortKind::EVENT).get(), 0);
    entry->insertEventOutput(port(1, 0, 16, &fulgor_cache::PortKind::EVENT).get(), 0);
    return entry;
}

// Uses the writer's full options, and the object may be of any model class, which lets a test
// encode a lone port as a wrong top-level object.
std::vector<uint8> encode(solvane::core::ModelObject* object) {
    std::vector<uint8> bytes;
    solvane::core::writeObjectToBuffer(object, bytes, solvane::core::fullWriteOptions());
    return bytes;
}

// An empty result means the action threw nothing. Exceptions outside the base library's hierarchy
// are not caught here and fail the test by themselves.
std::string reasonOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const base::core::Exception& e) {
        return e.getMessage().toStdString();
    }
    return "";
}

// The process id keeps test processes that run at the same time out of each other's files.
std::string scratchPath(const std::string& name) {
    return ::testing::TempDir() + "fulgor-entry-" + std::to_string(::getpid()) + "-" + name;
}

void writeFile(const std::string& path, const std::vector<uint8>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(CompilerCacheEntryReaderTest, DecodesEveryMemberTheCompilerReads) {
    // The two members set below are not part of the fixture; they show that an optional name and a
    // flag that defaults to false are really copied.
    SmartPtr<FulgorCompilerCacheEntry> entry = validEntry();
    entry->setMonoSizeofSymbol("msize");
    entry->setParallelVoiceProcessing(true);
    JitEntry read = CompilerCacheEntryReader::decode(encode(entry.get()));
    EXPECT_EQ(read.name, "gain");
    EXPECT_EQ(read.llvmIr, "define void @p() { ret void }");
    EXPECT_EQ(read.constructorSymbol, "ctor");
    EXPECT_EQ(read.processSymbol, "process");
    EXPECT_EQ(read.startSymbol, "start");
    // The fixture never sets the stop name, so this also shows that the reader accepts an entry
    // without one.
    EXPECT_EQ(read.stopSymbol, "");
    EXPECT_EQ(read.monoSizeofSymbol, "msize");
    EXPECT_EQ(read.sampleRate, 48000);
    EXPECT_EQ(read.blockSize, 128);
    EXPECT_FALSE(read.isPolyphonic);
    EXPECT_TRUE(read.parallelVoiceProcessing);
    // ASSERT rather than EXPECT, since the lines below index the vector and must not run when it
    // is too short.
    ASSERT_EQ(read.audioOutputs.size(), 2u);
    EXPECT_EQ(read.audioOutputs[0].channelCount, 2);
    EXPECT_EQ(read.audioOutputs[1].index, 3);
    ASSERT_EQ(read.eventInputs.size(), 1u);
    EXPECT_EQ(read.eventInputs[0].eventSize, 24);
    EXPECT_EQ(read.eventOutputs[0].eventSize, 16);
}

// Each case changes one member of a fresh valid entry, and its text is a part of the expected
// message. Besides the limits themselves, the texts pin the list name and position that the reader
// reports.
TEST(CompilerCacheEntryReaderTest, RefusesMalformedEntriesWithTheirReason) {
    struct Case {
        const char* name;
        std::function<void(FulgorCompilerCacheEntry&)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"empty IR", [](FulgorCompilerCacheEntry& e) { e.setLlvmIr(""); }, "IR text is empty"},
        {"no process symbol", [](FulgorCompilerCacheEntry& e) { e.setProcessSymbol(""); }, "process symbol"},
        {"no sizeof symbol", [](FulgorCompilerCacheEntry& e) { e.setSizeofSymbol(""); }, "sizeof symbol"},
        {"zero sample rate", [](FulgorCompilerCacheEntry& e) { e.setSampleRate(0); }, "sample rate 0"},
        {"negative block size", [](FulgorCompilerCacheEntry& e) { e.setBlockSize(-128); }, "block size -128"},
        {"huge block size", [](FulgorCompilerCacheEntry& e) { e.setBlockSize(1 << 30); }, "block size"},
        {"negative port index",
         [](FulgorCompilerCacheEntry& e) { e.getAudioInput(0)->setIndex(-1); }, "audio inputs[0] index -1"},
        {"port index too large",
         [](FulgorCompilerCacheEntry& e) { e.getEventOutput(0)->setIndex(1 << 20); }, "event outputs[0] index"},
        {"zero channels",
         [](FulgorCompilerCacheEntry& e) { e.getAudioOutput(1)->setChannelCount(0); },
         "audio outputs[1] channel count 0"},
        {"too many channels",
         [](FulgorCompilerCacheEntry& e) { e.getAudioOutput(0)->setChannelCount(100000); }, "channel count"},
        {"zero event size",
         [](FulgorCompilerCacheEntry& e) { e.getEventInput(0)->setEventSize(0); }, "event inputs[0] event size 0"},
        {"negative event size",
         [](FulgorCompilerCacheEntry& e) { e.getEventOutput(0)->setEventSize(-8); }, "event size -8"},
        {"more audio inputs than mask bits",
         [](FulgorCompilerCacheEntry& e) {
             // The fixture already has one audio input at position 0, so adding positions 1 to 64
             // gives 65, one above the limit. The added ports are valid, which leaves the count as
             // the only reason to refuse.
             for (int32 i = 1; i <= CompilerCacheEntryReader::kMaximumAudioPorts; ++i)
                 e.insertAudioInput(port(0, 1, 0, &fulgor_cache::PortKind::AUDIO).get(), i);
         },
         "the number of audio inputs 65"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one case's damage cannot reach the next.
        SmartPtr<FulgorCompilerCacheEntry> entry = validEntry();
        c.spoil(*entry);
        const std::vector<uint8> bytes = encode(entry.get());
        // If decode accepts the entry, the message is empty, the expected text is not found in it
        // and the case fails. The second decode only supplies the message for the failure output.
        EXPECT_NE(reasonOf([&bytes] { CompilerCacheEntryReader::decode(bytes); }).find(c.reason), std::string::npos)
            << reasonOf([&bytes] { CompilerCacheEntryReader::decode(bytes); });
    }
}

TEST(CompilerCacheEntryReaderTest, RefusesBytesThatAreNoEntry) {
    // The full encoding is the source of the cuts below, which have sizes 1, 8, 15 and so on,
    // always shorter than the whole.
    const std::vector<uint8> valid = encode(validEntry().get());
    // Three inputs that are not cuts: no bytes, five bytes of 0xff, and a well-formed object of
    // another class. The last one shows that being decodable is not enough.
    std::vector<std::vector<uint8>> inputs = {{}, {0xff, 0xff, 0xff, 0xff, 0xff}, encode(port(0, 1, 0, nullptr).get())};
    // Every cut of a valid entry: lengths inside it then point beyond the end.
    for (std::size_t size = 1; size < valid.size(); size += 7)
        inputs.emplace_back(valid.begin(), valid.begin() + std::ptrdiff_t(size));
    for (const std::vector<uint8>& bytes : inputs) {
        SCOPED_TRACE(bytes.size());
        // The exception type matters as much as the refusal: a decoder error or a failed
        // allocation that got out unconverted would fail here.
        EXPECT_THROW(CompilerCacheEntryReader::decode(bytes), base::core::IOException);
    }
}

TEST(CompilerCacheEntryReaderTest, ReadsOnlyRegularFilesUnderTheCap) {
    const std::string good = scratchPath("good");
    writeFile(good, encode(validEntry().get()));
    // Shows first that a good scratch file is read, so the refusals below cannot come from the
    // location or the way the files are written.
    EXPECT_EQ(CompilerCacheEntryReader::readFile(String(good)).processSymbol, "process");

    const std::string directory = scratchPath("dir");
    ::mkdir(directory.c_str(), 0700);
    const std::string fifo = scratchPath("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = scratchPath("huge");
    writeFile(huge, encode(validEntry().get()));
    // Extends the file to 67108865 bytes, one over the cap, without writing them. It still begins
    // with a valid entry, so the size is what gets it refused.
    ASSERT_EQ(::truncate(huge.c_str(), CompilerCacheEntryReader::kMaximumFileBytes + 1), 0);
    const std::string garbage = scratchPath("garbage");
    writeFile(garbage, {1, 2, 3});

    // Each path pairs with the stage expected to stop it: opening, the file type, the size or
    // decoding. The climbing path is tested for being refused, not for a particular wording.
    const std::pair<std::string, const char*> cases[] = {
        {scratchPath("missing"), "Could not open"},
        {directory, "not a regular file"},
        {fifo, "not a regular file"}, // opened without blocking, so no writer is needed to get here
        {huge, "larger than"},
        {garbage, "Invalid compiler-cache entry"},
        {"/a/../../etc/passwd", ""},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        const std::string got = reasonOf([&path] { CompilerCacheEntryReader::readFile(String(path)); });
        // A path that was read successfully gives an empty message and is caught here.
        EXPECT_FALSE(got.empty());
        EXPECT_NE(got.find(reason), std::string::npos) << got;
    }
    for (const std::string& path : {good, fifo, huge, garbage})
        std::remove(path.c_str());
    ::rmdir(directory.c_str());
}

} // namespace
} // namespace fulgor::test
