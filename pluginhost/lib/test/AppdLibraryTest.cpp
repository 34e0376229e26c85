// Preset-description libraries: registration checks, the description's stream form with its back references, and
// the parse of preset files through the metadata callbacks, with the in-tree libraries of testing/appd.

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "pluginhost/lib/appd/APPDDynamicLibrary.h"
#include "pluginhost/lib/appd/MetadataSender.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace engine {
namespace {

using base::core::String;

String appdPath(const char* name) { return String(std::string(TEST_APPD_DIR) + "/" + name + ".so"); }

/// The message of the IOException that loading FaultyAppd with `fault` raises.
std::string faultyLoadMessage(const char* fault) {
    ::setenv("APPD_FAULT", fault, 1);
    // The variable is set before the load and removed after it, so each call runs with its own
    // fault only. Environment variables belong to the whole process, so tests that call this
    // cannot share it with parallel threads.
    APPDDynamicLibrary library;
    // This text doubles as the marker for a load that went through. It stays unless the catch
    // below replaces it.
    std::string message = "no failure";
    try {
        library.load(appdPath("FaultyAppd"));
    } catch (const base::core::IOException& failure) {
        message = failure.getMessage().toStdString();
    }
    ::unsetenv("APPD_FAULT");
    // A failed load has to leave the library as if nothing had been registered. The duplicate
    // fault shows why both lists are checked: its message means that one fxp type was already
    // accepted when the second was refused.
    if (message != "no failure") {
        EXPECT_FALSE(library.isLoaded()) << fault;
        EXPECT_TRUE(library.fileTypes().empty() && library.pluginIdSets().empty()) << fault;
    }
    return message;
}

TEST(AppdLibraryTest, AFailedRegistrationFailsTheLoadWithItsMessage) {
    struct Case {
        const char* fault;
        std::string message;
    };
    const Case cases[] = {
        {"vendor", "Plug-in id set vendor name cannot be empty"},
        {"name", "Plug-in id set name cannot be empty"},
        {"duplicate", "Preset file type id fxp already used: The id must be unique"},
        {"extension", "Preset file type extension cannot be empty"},
        {"location", "Preset location with path C:\\p already defined"},
        {"utf8", "Invalid UTF-8 string for argument id: "},
    };
    for (const Case& c : cases) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: 0 for a match, npos otherwise. The utf8 case needs it, as its message goes on
        // after the colon.
        EXPECT_EQ(faultyLoadMessage(c.fault).rfind(c.message, 0), 0u) << c.fault;
    }
    // The same module loads without a fault, which shows that the failures above come from the
    // faults and not from the module or its path.
    EXPECT_EQ(faultyLoadMessage("none"), "no failure");
}

TEST(AppdLibraryTest, AModuleWithoutTheEntryIsRefused) {
    APPDDynamicLibrary library;
    try {
        library.load(String(std::string(TEST_PLUGIN_DIR) + "/NoopPlugin.so"));
        FAIL() << "loaded";
    } catch (const base::core::IOException& failure) {
        EXPECT_EQ(failure.getMessage().toStdString().rfind("Could not find symbol with name appd_init: ", 0), 0u);
    }
    EXPECT_FALSE(library.isLoaded());
    // A fresh object keeps the null check independent of the load that failed before.
    APPDDynamicLibrary attached;
    EXPECT_THROW(attached.attach(nullptr), base::core::IOException);
}

/// Reads the stream form back with a big-endian reader.
class Reader {
public:
    // No byte order is passed here, so the reader relies on the stream's default matching the
    // BigEndian that the tests write with. The vector is handed over by address and has to outlive
    // the reader.
    explicit Reader(const std::vector<base::core::uint8>& bytes) : mIn(&bytes) {}
    int32 i() { return mIn.readInt32(); }
    std::string s() { return mIn.readString().toStdString(); }
    bool b() { return mIn.readBool(); }
    int byte() { return mIn.readByte(); }
    size_t left() { return mIn.available(); }

private:
    base::core::VectorInputStream mIn;
};

TEST(AppdLibraryTest, TheDescriptionWritesEachObjectOnceAndRefersBackAfterwards) {
    APPDDynamicLibrary library;
    library.load(appdPath("ExampleAppd"));
    ASSERT_TRUE(library.isLoaded());
    EXPECT_EQ(library.presetLocations().size(), 2u);
    // The links run both ways: this location lists both file types, and a file type lists its
    // location. Writing objects in full at each mention would therefore repeat the location, which
    // is what the back references avoid.
    EXPECT_EQ(library.presetLocations()[0]->mFileTypes.size(), 2u);
    EXPECT_EQ(library.fileTypes()[0]->mLocations.size(), 1u);
    // Ids are compared with their case: FXP finds the second type although fxp exists too, and Fxp
    // finds neither.
    EXPECT_EQ(library.findFileType(String("FXP")), library.fileTypes()[1].get());
    EXPECT_EQ(library.findFileType(String("Fxp")), nullptr);

    std::vector<base::core::uint8> bytes;
    base::core::VectorOutputStream out(&bytes, base::core::BigEndian);
    library.write(out);
    Reader in(bytes);
    // The stream starts with the number of file types. Each expectation from here on consumes its
    // value, so the order is part of the test and one wrong width shifts all later reads.
    EXPECT_EQ(in.i(), 2);
    // File type "fxp" (position 0), its location (1) and that location's id set (2).
    EXPECT_EQ(in.i(), 1);
    EXPECT_EQ(in.s(), "fxp");
    EXPECT_EQ(in.s(), "Program");
    EXPECT_EQ(in.i(), 1);
    EXPECT_EQ(in.s(), "fxp");
    // True for a type with a parse function; the same field is false for FXP below.
    EXPECT_TRUE(in.b());
    EXPECT_EQ(in.i(), 1);
    EXPECT_EQ(in.i(), 2);
    EXPECT_EQ(in.s(), "C:\\Presets\\Gain");
    EXPECT_EQ(in.byte(), 2);
    EXPECT_TRUE(in.b());
    EXPECT_EQ(in.i(), 0);
    EXPECT_EQ(in.s(), "Test Vendor");
    EXPECT_EQ(in.s(), "Gain");
    EXPECT_TRUE(in.b());
    EXPECT_EQ(in.i(), 1);
    EXPECT_EQ(in.i(), 2);
    EXPECT_EQ(in.i(), 0);
    EXPECT_EQ(in.s(), "47616e31");
    EXPECT_EQ(in.i(), 1);
    EXPECT_EQ(in.s(), "");
    // File type "FXP": empty name, no parse function, the shared location as a reference to position 1.
    EXPECT_EQ(in.i(), 1);
    EXPECT_EQ(in.s(), "FXP");
    EXPECT_EQ(in.s(), "");
    EXPECT_EQ(in.i(), 1);
    EXPECT_EQ(in.s(), "fxb");
    EXPECT_FALSE(in.b());
    EXPECT_EQ(in.i(), 1);
    // The first type had 2 here, followed by the location's fields. Now -1 announces a reference
    // and the next integer is the position, so path and id set are not repeated. Positions count
    // objects of all kinds together, in the order they were first written.
    EXPECT_EQ(in.i(), -1);
    EXPECT_EQ(in.i(), 1);
    EXPECT_EQ(in.left(), 0u);
}

/// Records the receiver calls as text.
class Recorder : public APPDDynamicLibrary::MetadataReceiver {
public:
    void invalidArgument(const String& name, const String& message) override {
        add("invalid " + name.toStdString() + ": " + message.toStdString());
    }
    void error(const String& message) override { add("error " + message.toStdString()); }
    void markAsBank() override { add("bank"); }
    void markAsContainer() override { add("container"); }
    void beginContainedPreset(const String& path, const String& loadId) override {
        add("begin " + path.toStdString() + " " + loadId.toStdString());
    }
    void setDeviceType(int32 value) override { add("device " + std::to_string(value)); }
    void addTag(const String& tag) override { add("tag " + tag.toStdString()); }
    void addCreator(const String& creator) override { add("creator " + creator.toStdString()); }
    // The brackets make an empty description visible in the recorded text.
    void setDescription(const String& text) override { add("description [" + text.toStdString() + "]"); }
    void setPluginIdSet(const APPDDynamicLibrary::PluginIdSet& set) override {
        add("set " + set.mName.toStdString());
    }
    void end() override { add("end"); }

    std::string mCalls;

private:
    // One line per call lets a single string comparison check the calls, their arguments, their
    // order and their number.
    void add(const std::string& call) { mCalls += call + "\n"; }
};

TEST(AppdLibraryTest, ParseForwardsEveryCallbackAndHandlesUndecodableTexts) {
    APPDDynamicLibrary library;
    library.load(appdPath("ExampleAppd"));
    const APPDDynamicLibrary::FileType& type = *library.fileTypes()[0];
    struct Case {
        const char* path;
        std::string calls;
    };
    const std::string plain = "set Gain\ndevice 1\n";
    // An undecodable tag costs only its own callback: bad-tag.fxp reports an invalid argument in
    // place of Warm and goes on to the creator. An undecodable error message still arrives as an
    // error, with a replacement text. Each sequence closes with end, even when nothing else was
    // reported.
    const Case cases[] = {
        {"a.fxp", plain + "tag Warm\ncreator Ann\ndescription []\nerror checked\nend\n"},
        {"bad-tag.fxp", plain + "invalid tag: Invalid UTF8 encoding\ncreator Ann\ndescription []\nerror checked\nend\n"},
        {"bad-error.fxp",
         plain + "tag Warm\ncreator Ann\ndescription []\nerror Invalid UTF-8 string for argument error_message: "
                 "Invalid UTF8 encoding\nend\n"},
        {"empty.fxp", "end\n"},
        {"container.fxp", "container\nbegin first 1\ntag Pad\nbegin second 2\ndevice 2\nend\n"},
    };
    for (const Case& c : cases) {
        // Calls accumulate in the recorder, so each case needs a new one.
        Recorder recorder;
        type.parse(String(c.path), recorder);
        EXPECT_EQ(recorder.mCalls, c.calls) << c.path;
    }
    // An undecodable load id stops the parse: the callbacks after it do nothing, no end, the failure after return.
    Recorder recorder;
    try {
        type.parse(String("bad-load-id-container.fxp"), recorder);
        FAIL() << "parsed";
    } catch (const base::core::IOException& failure) {
        EXPECT_EQ(failure.getMessage().toStdString().rfind("Invalid UTF-8 string for argument presetLoadId: ", 0),
                  0u);
    }
    // What was forwarded before the failure stays with the receiver. The calls match container.fxp
    // up to the first preset's tag, so a receiver cannot count on an end when parse throws.
    EXPECT_EQ(recorder.mCalls, "container\nbegin first 1\ntag Pad\n");
    // A type without a parse function answers an error instead of calling through null.
    Recorder unparsable;
    library.fileTypes()[1]->parse(String("x.fxb"), unparsable);
    EXPECT_EQ(unparsable.mCalls, "error Preset file type FXP has no parse function\nend\n");
}

/// A stream whose writes fail, as a broken connection's do.
class FailingOutputStream : public base::core::OutputStream {
public:
    using OutputStream::write;
    // Overriding this overload would hide the base's other write functions, hence the using
    // declaration above.
    void write(const void*, size_t) override { throw base::core::IOException("Broken pipe"); }
};

TEST(AppdLibraryTest, TheSenderStreamsEventsAndAFailedWriteLeavesTheParseAfterItReturns) {
    APPDDynamicLibrary library;
    library.load(appdPath("ExampleAppd"));
    std::vector<base::core::uint8> bytes;
    base::core::VectorOutputStream out(&bytes, base::core::BigEndian);
    library.fileTypes()[0]->sendMetadata(String("container.fxp"), out);
    Reader in(bytes);
    // An event is a kind byte followed by its arguments without a length, so a reader must know
    // what each kind carries: nothing for a container, two strings for a contained preset, one for
    // a tag, a 32-bit integer for a device type.
    EXPECT_EQ(in.byte(), MetadataSender::kContainer);
    EXPECT_EQ(in.byte(), MetadataSender::kBeginContainedPreset);
    EXPECT_EQ(in.s(), "first");
    EXPECT_EQ(in.s(), "1");
    EXPECT_EQ(in.byte(), MetadataSender::kTag);
    EXPECT_EQ(in.s(), "Pad");
    EXPECT_EQ(in.byte(), MetadataSender::kBeginContainedPreset);
    EXPECT_EQ(in.s(), "second");
    EXPECT_EQ(in.s(), "2");
    EXPECT_EQ(in.byte(), MetadataSender::kDeviceType);
    EXPECT_EQ(in.i(), 2);
    EXPECT_EQ(in.byte(), MetadataSender::kEnd);
    EXPECT_EQ(in.left(), 0u);

    FailingOutputStream broken;
    EXPECT_THROW(library.fileTypes()[0]->sendMetadata(String("a.fxp"), broken), base::core::IOException);
    // The slot is free again: the next parse on this thread works.
    Recorder recorder;
    // A lone end is enough here: it shows that callbacks reach the new recorder and that nothing
    // of the failed parse is left over.
    library.fileTypes()[0]->parse(String("empty.fxp"), recorder);
    EXPECT_EQ(recorder.mCalls, "end\n");
}

} // namespace
} // namespace engine
