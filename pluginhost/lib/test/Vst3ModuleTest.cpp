/*
 * Exercises the VST 3 loader against small plug-in modules and checks the class id, interface id
 * and format table helpers. The module tests load a bundle through Vst3PluginApi and then query
 * the resulting plugin for its class list, metadata and raw module handle. Where the plugin's own
 * view matters, they call functions exported by the module itself, to count factory references or
 * read back a block of changes and events. The failure tests expect exceptions to pass unchanged
 * through the loader, and the remaining tests need no module on disk.
 */
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginMetadata.h"
#include "pluginhost/lib/vst3/Vst3EventList.h"
#include "pluginhost/lib/vst3/Vst3ParameterChanges.h"
#include "pluginhost/lib/vst3/Vst3Plugin.h"
#include "pluginhost/lib/vst3/Vst3PluginApi.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <string>

using namespace engine;
using base::core::SmartPtr;
using base::core::String;

namespace {

std::string bundle(const char* name) { return std::string(TEST_VST3_DIR) + "/" + name + ".vst3"; }

struct Vst3ModuleTest : ::testing::Test {
    // Exceptions from loadPlugin are passed on, which the broken-module test relies on. If the
    // result were another Plugin type, the cast would give a null pointer, so a caller should
    // assert on it before use.
    SmartPtr<Vst3Plugin> load(const char* name) {
        SmartPtr<Plugin> plugin = Vst3PluginApi::instance().loadPlugin(host, String(bundle(name)));
        return SmartPtr<Vst3Plugin>(dynamic_cast<Vst3Plugin*>(plugin.get()));
    }
    // The host is constructed from this table and members are initialised in declaration order, so
    // the table must stay above the host.
    PluginFormatTable formats;
    PluginHost host{false, formats};
};

TEST_F(Vst3ModuleTest, TheFormatDescribesItself) {
    PluginApi& api = Vst3PluginApi::instance();
    EXPECT_EQ(api.formatNumber(), 1);
    EXPECT_EQ(api.name(), "VST 3");
    EXPECT_EQ(api.presetFileExtension(), "vstpreset");
}

TEST_F(Vst3ModuleTest, ABundleIsEnteredAndOnlyItsAudioClassesAreListed) {
    SmartPtr<Vst3Plugin> plugin = load("KitSynth");
    ASSERT_TRUE(plugin);
    EXPECT_NE(plugin->moduleHandle(), nullptr);
    EXPECT_NE(plugin->factory2(), nullptr);
    EXPECT_NE(plugin->factory3(), nullptr);
    std::vector<String> ids;
    EXPECT_TRUE(plugin->listSubPlugins(ids));
    // A fatal assertion, because ids[0] below would read past the end of an empty list.
    ASSERT_EQ(ids.size(), 1u); // the controller class is not listed
    EXPECT_EQ(ids[0], "0A0B0C0D01020304F0E0D0C000000001");
    EXPECT_EQ(plugin->getClassName(ids[0]), "Kit Synth");
    EXPECT_EQ(plugin->getClassVersion(ids[0]), "1.2.3");
    EXPECT_EQ(plugin->getFactoryVendor(), "Kit Vendor");
    // This id has 17 digits and matches no class; the lookup answers with an empty name instead of
    // throwing.
    EXPECT_EQ(plugin->getClassName(String("11223344556677889")), "");

    // The only class stands in for an empty id.
    SmartPtr<PluginMetadata> metadata = plugin->createMetadata(String());
    EXPECT_EQ(metadata->mPluginId, ids[0]);
    EXPECT_EQ(metadata->mVendor, "Kit Vendor");
    EXPECT_EQ(metadata->mName, "Kit Synth");
    EXPECT_EQ(metadata->mVersion, "1.2.3");
    EXPECT_EQ(metadata->mCategory, "Synth");
    EXPECT_EQ(metadata->mDeviceKinds, std::vector<int32>{1});
    EXPECT_EQ(metadata->mFormat, &Vst3PluginApi::instance());
}

TEST_F(Vst3ModuleTest, SubCategoriesGiveCategoryPathAndDeviceKind) {
    SmartPtr<Vst3Plugin> plugin = load("KitEffects");
    ASSERT_EQ(plugin->getClassIds().size(), 3u);
    // The metadata category and the class category differ in the first row: the path is "Delay /
    // Stereo" without the leading "Fx", while the class category is just "Fx". When "Fx" stands
    // alone, as in the second row, it is kept as the path. The third row has no category and still
    // gets device kind 0.
    const struct {
        const char* id;
        const char* category;
        const char* firstSubCategory;
    } cases[] = {{"E0000001000000000000000000000001", "Delay / Stereo", "Fx"},
                 {"E0000002000000000000000000000002", "Fx", "Fx"},
                 {"E0000003000000000000000000000003", "", ""}};
    for (const auto& c : cases) {
        SmartPtr<PluginMetadata> metadata = plugin->createMetadata(String(c.id));
        EXPECT_EQ(metadata->mCategory, c.category) << c.id;
        EXPECT_EQ(plugin->getClassCategory(String(c.id)), c.firstSubCategory) << c.id;
        EXPECT_EQ(metadata->mDeviceKinds, std::vector<int32>{0}) << c.id;
    }
    // With several classes an empty id stays empty and names no class.
    SmartPtr<PluginMetadata> none = plugin->createMetadata(String());
    EXPECT_TRUE(none->mPluginId.isEmpty());
    EXPECT_TRUE(none->mName.isEmpty());
}

TEST_F(Vst3ModuleTest, AFactoryWithoutExtensionsHasNoExtendedDescriptions) {
    SmartPtr<Vst3Plugin> plugin = load("KitPlain");
    EXPECT_EQ(plugin->factory2(), nullptr);
    EXPECT_EQ(plugin->factory3(), nullptr);
    // The name is still found without the extended factories, but version and category come back
    // empty and the device kind falls back to 0.
    SmartPtr<PluginMetadata> metadata = plugin->createMetadata(String("E0000001000000000000000000000001"));
    EXPECT_EQ(metadata->mName, "Kit Delay");
    EXPECT_TRUE(metadata->mVersion.isEmpty());
    EXPECT_TRUE(metadata->mCategory.isEmpty());
    EXPECT_EQ(metadata->mDeviceKinds, std::vector<int32>{0});
}

TEST_F(Vst3ModuleTest, TheFactoryReferencesAreGivenBack) {
    const std::string module = bundle("KitSynth") + "/Contents/x86_64-linux/KitSynth.so";
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    {
        SmartPtr<Vst3Plugin> plugin = load("KitSynth");
        // RTLD_NOLOAD yields a handle only if the module is already loaded, so this proves that
        // the plugin loaded this very file. It also adds a reference that keeps the module mapped
        // after the plugin is gone, which the second count needs.
        handle = dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        auto references = reinterpret_cast<int (*)()>(dlsym(handle, "kitFactoryReferences"));
        EXPECT_EQ(references(), 3); // the factory and its two extensions
    }
    // The plugin has been destroyed at the end of the block above, so the count must have dropped
    // from 3 to 0.
    auto references = reinterpret_cast<int (*)()>(dlsym(handle, "kitFactoryReferences"));
    EXPECT_EQ(references(), 0);
    dlclose(handle);
}

TEST_F(Vst3ModuleTest, APluginReadsQueuedChangesAndEventsAtTheirOffsets) {
    SmartPtr<Vst3Plugin> plugin = load("KitSynth");
    // The cast is unchecked, so this signature has to match the function exported by the module
    // exactly.
    auto read = reinterpret_cast<int (*)(vst3::IParameterChanges*, vst3::IEventList*, int*, int)>(
        dlsym(plugin->moduleHandle(), "kitReadBlock"));
    ASSERT_NE(read, nullptr);

    Vst3ParameterChanges changes;
    Vst3EventList events;
    vst3::int32 index = 0;
    vst3::int32 at = 0;
    // Parameter 5 is added twice, with 9 in between. Both calls must reach the same queue, which
    // is why the result lists 5 at 0 and 63 before 9 at 17.
    changes.addParameterData(5, index)->addPoint(0, 0.1, at);
    changes.addParameterData(9, index)->addPoint(17, 0.2, at);
    changes.addParameterData(5, index)->addPoint(63, 0.3, at);
    PluginAudioEvent note{};
    note.mSampleOffset = 40;
    // A MIDI note-on on the first channel, with pitch 61 and velocity 90.
    note.mData[0] = 0x90;
    note.mData[1] = 61;
    note.mData[2] = 90;
    // Answers no to each mapping query, so the note takes the plain event route.
    struct NoMapping : Vst3EventTarget {
        bool findMidiMappedParameter(vst3::int16, vst3::int32, vst3::ParamID&) override { return false; }
        void midiMappedParameterChanged(vst3::ParamID, vst3::int32, double) override {}
        void queueProgramChange(vst3::int32, vst3::int32) override {}
        bool volumeExpressionRange(double&, double&, double&) override { return false; }
    } target;
    events.addPluginEvent(target, note);

    int pairs[2 * 8] = {};
    // Three parameter points and one note make four pairs. The array has room for eight, and only
    // the first eight ints are compared.
    ASSERT_EQ(read(&changes, &events, pairs, 8), 4);
    EXPECT_EQ(std::vector<int>(pairs, pairs + 8), (std::vector<int>{5, 0, 5, 63, 9, 17, 61, 40}));
}

TEST_F(Vst3ModuleTest, BrokenModulesFailWithTheirOwnExceptions) {
    EXPECT_THROW(load("KitRefused"), NotAPluginException);
    // Caught by hand because kind and message are checked too; FAIL ends the test if nothing is
    // thrown.
    try {
        load("KitNullFactory");
        FAIL() << "no exception";
    } catch (const PluginException& e) {
        EXPECT_EQ(e.kind(), 0);
        EXPECT_EQ(e.getMessage(), "VST 3 entry function returned a null factory");
    }

    const std::string missing = bundle("Missing");
    try {
        Vst3PluginApi::instance().loadPlugin(host, String(missing));
        FAIL() << "no exception";
    } catch (const PluginException& e) {
        // The message carries the full bundle path, and shows that a missing file already fails
        // while its machine type is being read.
        EXPECT_EQ(e.getMessage(), String("getImageFileMachineForBinary for VST3 plug-in " + missing + " failed."));
    }
}

TEST_F(Vst3ModuleTest, AModuleForAnotherMachineIsRefusedBeforeLoading) {
    // An ELF header that declares a 32-bit x86 object.
    const std::string path = ::testing::TempDir() + "/vst3-i386.so";
    {
        // The inner scope closes the stream, so the header is on disk before the loader opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        // After the four magic bytes, the ones mean 32-bit, little-endian and ELF version 1. The
        // two fields set below are 16 bits wide, so writing their low byte is enough.
        unsigned char header[64] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
        header[16] = 3; // ET_DYN
        header[18] = 3; // EM_386
        out.write(reinterpret_cast<const char*>(header), sizeof(header));
    }
    EXPECT_THROW(Vst3PluginApi::instance().loadPlugin(host, String(path)), WrongPluginArchitectureException);
}

TEST(Vst3ClassIdTest, TextRoundTripsAndRejectsMalformedText) {
    // The casts are needed because values above 0x7F do not fit a signed char and would be
    // rejected as narrowing in a braced list.
    const char cid[16] = {0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x02, 0x03, 0x04,
                          static_cast<char>(0xF0), static_cast<char>(0xE0), static_cast<char>(0xD0),
                          static_cast<char>(0xC0), 0, 0, 0, 1};
    // Two digits for each of the 16 bytes, plus the terminator.
    char text[33];
    vst3::classIdToText(cid, text);
    EXPECT_STREQ(text, "0A0B0C0D01020304F0E0D0C000000001");
    char back[16] = {};
    // Lower-case digits are accepted although the text produced above is upper case.
    ASSERT_TRUE(vst3::classIdFromText("0a0b0c0d01020304f0e0d0c000000001", back));
    EXPECT_EQ(std::memcmp(back, cid, 16), 0);
    // In turn: empty, too short, the right length with a non-hex last digit, and one digit too
    // long.
    for (const char* bad : {"", "0A0B", "0A0B0C0D01020304F0E0D0C00000000G", "0A0B0C0D01020304F0E0D0C0000000011"}) {
        EXPECT_FALSE(vst3::classIdFromText(bad, back)) << bad;
    }
    EXPECT_FALSE(vst3::classIdFromText(nullptr, back));
}

TEST(Vst3AbiTest, IdentifiersAreStoredWordByWordBigEndian) {
    // The first word 0x0007B650 must be stored as 00 07 B6 50, whatever the byte order of the
    // machine.
    const unsigned char factory2[16] = {0x00, 0x07, 0xB6, 0x50, 0xF2, 0x4B, 0x4C, 0x0B,
                                        0xA4, 0x64, 0xED, 0xB9, 0xF0, 0x0B, 0x2A, 0xBB};
    EXPECT_TRUE(vst3::iidEquals(factory2, vst3::IPluginFactory2_iid));
    const unsigned char remoteControls[16] = {0xae, 0x00, 0xef, 0xbd, 0x53, 0x67, 0x46, 0x41,
                                              0xb1, 0x58, 0x7e, 0x9b, 0x13, 0xab, 0xc9, 0x6b};
    EXPECT_TRUE(vst3::iidEquals(remoteControls, vst3::IRemoteControlsListener_iid));
    EXPECT_FALSE(vst3::iidEquals(nullptr, vst3::IPluginFactory_iid));
    EXPECT_TRUE(vst3::iidEquals(nullptr, vst3::makeIid(0, 0, 0, 0)));
    EXPECT_STREQ(vst3::resultName(vst3::kOutOfMemory), "kOutOfMemory");
}

} // namespace

namespace {

// Compares addresses, so the table has to hold the shared instance itself and not another object
// of the same type. The number matches what formatNumber returns.
TEST(Vst3FormatTableTest, TheStandardTableHoldsVst3AsFormatOne) {
    EXPECT_EQ(&getPluginApi(1), &Vst3PluginApi::instance());
}

} // namespace
