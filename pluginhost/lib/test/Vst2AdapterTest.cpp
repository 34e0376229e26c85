// The VST 2 adapter against effects written here in test code: the host callback, module loading failures,
// description, bus layout, block processing (channel padding, events, parameter changes, time information, tail),
// editor keys, and presets and banks.

#include "base/core/Exception.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "pluginhost/lib/PluginMetadata.h"
#include "pluginhost/lib/test/Vst2TestSupport.h"
#include "pluginhost/lib/vst2/Vst2PluginMetadata.h"
#include "pluginhost/lib/vst2/Vst2PresetFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;

/// A scriptable effect: the record first, so the dispatcher finds the object from the effect pointer.
struct FakeEffect {
    vst2::Effect mEffect{};
    vst2::HostCallback mHost = nullptr;
    std::string mName = "Fake";
    std::int32_t mCategory = 1;
    std::int32_t mTail = 0;
    bool mPins = false;
    bool mStereoPins = false;
    bool mReceivesMidi = true;
    bool mSendsMidi = false;
    std::vector<float> mParameters = std::vector<float>(10, 0.0f);
    std::vector<std::uint8_t> mChunk;
    std::vector<std::uint8_t> mLoadedChunk;
    // Counts the chunks handed over, so that a test can show that a refused file never got as far
    // as the effect.
    int32 mChunkLoads = 0;
    int32 mProgram = 0;
    std::vector<std::string> mProgramNames = {"One", "Two", "Three", "Four"};
    // Opcodes in order of arrival, noted before they are answered, so the last entry tells which
    // call ended a sequence.
    std::vector<int32> mOpcodes;
    std::vector<vst2::MidiEvent> mEvents;
    int32 mEventBlocks = 0;
    // What the last process saw.
    std::vector<float> mSeenInputs;
    // Holds the output pointers of the last block. Tests that replace the process function also
    // use the first entry to pass it an event block, because a lambda that becomes a plain
    // function pointer cannot capture anything.
    std::vector<const float*> mSeenOutputs;

    FakeEffect(int32 inputs, int32 outputs) {
        mEffect.mMagic = vst2::kEffectMagic;
        mEffect.mDispatcher = &dispatch;
        // at() throws on an index outside the ten parameters instead of touching memory beyond
        // them, so a wrong index from the host shows up at once.
        mEffect.mSetParameter = [](vst2::Effect* e, std::int32_t i, float v) { self(e).mParameters.at(i) = v; };
        mEffect.mGetParameter = [](vst2::Effect* e, std::int32_t i) { return self(e).mParameters.at(i); };
        mEffect.mProcessReplacing = &process;
        mEffect.mProcess = &process;
        mEffect.mInputCount = inputs;
        mEffect.mOutputCount = outputs;
        mEffect.mParameterCount = 10;
        mEffect.mProgramCount = 4;
        mEffect.mFlags = vst2::kFlagCanReplace;
        // The tests expect this number in two forms: in decimal as the id in a listing, and in
        // lower-case hexadecimal as the plug-in id in the metadata.
        mEffect.mUniqueId = 0x46616B65;
        mEffect.mVersion = 7;
    }
    // The cast holds only while mEffect sits at offset zero. A member placed before it, or a
    // virtual function in this struct, would break every callback below.
    static FakeEffect& self(vst2::Effect* e) { return *reinterpret_cast<FakeEffect*>(e); }

    // Writes each input plus one, so a test can tell a processed channel from an untouched one:
    // 0.25 becomes 1.25, and an output without a matching input becomes 1.0. It keeps the last
    // frame of every input, so frames must be at least 1.
    static void process(vst2::Effect* e, float** inputs, float** outputs, std::int32_t frames) {
        FakeEffect& f = self(e);
        f.mSeenInputs.clear();
        f.mSeenOutputs.clear();
        for (int32 c = 0; c < e->mInputCount; ++c) {
            f.mSeenInputs.push_back(inputs[c][frames - 1]);
        }
        for (int32 c = 0; c < e->mOutputCount; ++c) {
            f.mSeenOutputs.push_back(outputs[c]);
            for (int32 i = 0; i < frames; ++i) {
                outputs[c][i] = (c < e->mInputCount ? inputs[c][i] : 0.0f) + 1.0f;
            }
        }
    }
    // Answers from the object's fields, which a test may change between calls. An opcode without a
    // case is still recorded and gets 0.
    static std::intptr_t dispatch(vst2::Effect* e, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                  void* pointer, float) {
        FakeEffect& f = self(e);
        f.mOpcodes.push_back(opcode);
        switch (opcode) {
        case vst2::kSetProgram: f.mProgram = static_cast<int32>(value); return 0;
        case vst2::kGetProgram: return f.mProgram;
        // The name goes to the currently selected program, so whoever restores a bank has to send
        // kSetProgram before each name.
        case vst2::kSetProgramName:
            f.mProgramNames.at(f.mProgram) = static_cast<const char*>(pointer);
            return 0;
        case vst2::kGetProgramNameIndexed:
            std::strncpy(static_cast<char*>(pointer), f.mProgramNames.at(index).c_str(), 24);
            return 1;
        case vst2::kGetEffectName: std::strncpy(static_cast<char*>(pointer), f.mName.c_str(), 63); return 1;
        case vst2::kGetVendorString: std::strcpy(static_cast<char*>(pointer), "Makers"); return 1;
        case vst2::kGetVendorVersion: return 1234;
        case vst2::kGetCategory: return f.mCategory;
        case vst2::kGetTailSize: return f.mTail;
        // Even indexes can be automated, which makes 0, 2, 4, 6 and 8 five of the ten parameters.
        case vst2::kCanBeAutomated: return index % 2 == 0 ? 1 : 0;
        case vst2::kGetInputProperties:
        case vst2::kGetOutputProperties: {
            // Answering 0 says that the effect does not describe its pins, which leaves the host
            // to work out the buses from the channel count.
            if (!f.mPins) {
                return 0;
            }
            auto* pin = static_cast<vst2::PinProperties*>(pointer);
            std::snprintf(pin->mLabel, sizeof pin->mLabel, "Pin %d", index);
            pin->mFlags = f.mStereoPins ? vst2::kPinIsStereo : 0;
            return 1;
        }
        case vst2::kCanDo:
            return (f.mReceivesMidi && std::strcmp(static_cast<const char*>(pointer), "receiveVstMidiEvent") == 0) ||
                   (f.mSendsMidi && std::strcmp(static_cast<const char*>(pointer), "sendVstMidiEvent") == 0);
        case vst2::kGetChunk:
            *static_cast<void**>(pointer) = f.mChunk.data();
            // The caller gets a pointer into mChunk, not a copy, so the bytes are good only until
            // mChunk is changed.
            return static_cast<std::intptr_t>(f.mChunk.size());
        case vst2::kSetChunk: {
            const auto* bytes = static_cast<const std::uint8_t*>(pointer);
            // The value argument is the length in bytes. The bytes are copied because the memory
            // belongs to the caller.
            f.mLoadedChunk.assign(bytes, bytes + value);
            ++f.mChunkLoads;
            return 1;
        }
        case vst2::kProcessEvents: {
            const auto* events = static_cast<const vst2::Events*>(pointer);
            ++f.mEventBlocks;
            for (int32 i = 0; i < events->mCount; ++i) {
                // Each event is read as a MIDI record without looking at its type, so this effect
                // relies on being sent nothing else. The copy outlives the host's block.
                f.mEvents.push_back(*reinterpret_cast<const vst2::MidiEvent*>(vst2::eventAt(events, i)));
            }
            return 1;
        }
        default: return 0;
        }
    }
};

/// The effect the next entry call answers.
FakeEffect* gNextEffect = nullptr;
vst2::HostCallback gSeenCallback = nullptr;
// Stays at -1 until an entry has run, so an answer of 0 from the host can be told from no call at
// all.
std::intptr_t gShellIdDuringEntry = -1;

// Stands in for a module's exported entry function. It calls the host back before any effect
// exists, which is when a shell has to learn which of its plug-ins to build. With gNextEffect null
// it plays a module that fails to start.
vst2::Effect* fakeEntry(vst2::HostCallback callback) {
    gSeenCallback = callback;
    gShellIdDuringEntry = callback(nullptr, vst2::kHostCurrentId, 0, 0, nullptr, 0.0f);
    if (gNextEffect == nullptr) {
        return nullptr;
    }
    gNextEffect->mHost = callback;
    return &gNextEffect->mEffect;
}

// Keeps effects, modules and file names until the instances are gone. The destructor body destroys
// the instances first, and only then are the members released.
class Vst2AdapterTest : public test::Vst2HostFixture {
protected:
    /// A module at `path` whose entry answers `effect`.
    SmartPtr<Vst2Plugin> module(FakeEffect* effect, const char* path = "/plug-ins/Fake.so") {
        // The entry runs later, when the module is listed or an instance is created, and answers
        // whatever this global holds at that moment. With two modules in one test, the effect set
        // last wins.
        gNextEffect = effect;
        return SmartPtr<Vst2Plugin>(new Vst2Plugin(Vst2PluginApi::instance(), host, String(path), &fakeEntry));
    }
    // Creates and starts an instance, then starts its audio context on the calling thread, so the
    // test's own thread may call process() directly. The effect must be fully set up before this
    // if the host reads the setting while starting.
    Vst2PluginInstance& run(FakeEffect& effect, int32 id = 1) {
        mModules.push_back(module(&effect));
        Vst2PluginInstance& instance = start(mModules.back()->createInstance(id, String()));
        contextOf(instance).start();
        return instance;
    }
    // Only makes a name and marks it for removal; no file is created. The process id keeps test
    // programs that run side by side out of each other's files.
    std::string temporary(const char* name) {
        const std::string path = ::testing::TempDir() + "vst2-" + std::to_string(::getpid()) + "-" + name;
        mFiles.push_back(path);
        return path;
    }
    static std::vector<std::uint8_t> readAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void writeAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes have
        // been handed to the system before the caller opens the file again.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    ~Vst2AdapterTest() override {
        destroyInstances(); // the effects are the tests' locals: gone after the test body
        for (const std::string& file : mFiles) {
            std::remove(file.c_str());
        }
    }
    /// An effect that lives as long as the fixture.
    FakeEffect& fake(int32 inputs, int32 outputs) {
        // The heap object keeps its address when more fakes are added, which matters because the
        // host and the callbacks hold pointers to its effect record.
        mFakes.push_back(std::make_unique<FakeEffect>(inputs, outputs));
        return *mFakes.back();
    }
    // Members are destroyed in reverse order of declaration, so the modules below go before the
    // effects they point to. Moving this line under mModules would turn that round.
    std::deque<std::unique_ptr<FakeEffect>> mFakes;
    std::vector<SmartPtr<Vst2Plugin>> mModules;
    std::vector<std::string> mFiles;
};

// ---- Host callback ---------------------------------------------------------------------------------------------

TEST_F(Vst2AdapterTest, TheCallbackAnswersFromProcessStateWithoutAnInstance) {
    struct Case {
        int32 opcode;
        std::intptr_t answer;
    };
    // Without an effect the answers come from values of the whole process. There is no time
    // information to point to, so kHostGetTime gives 0, as do the three bare numbers at the end,
    // two of them outside the usual range.
    const Case cases[] = {{vst2::kHostVersion, 2400},        {vst2::kHostGetVendorVersion, 3204},
                          {vst2::kHostGetSampleRate, 48000}, {vst2::kHostGetBlockSize, 256},
                          {vst2::kHostGetLanguage, 1},       {vst2::kHostIoChanged, 1},
                          {vst2::kHostGetProcessLevel, 1},   {vst2::kHostGetTime, 0},
                          {47, 0},                           {-1, 0},
                          {100, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Vst2PluginInstance::hostCallback(nullptr, c.opcode, 0, 0, nullptr, 0.0f), c.answer) << c.opcode;
    }
    char text[64] = {};
    EXPECT_EQ(Vst2PluginInstance::hostCallback(nullptr, vst2::kHostGetVendorString, 0, 0, text, 0.0f), 1);
    EXPECT_STREQ(text, "Ostrel");
    EXPECT_EQ(Vst2PluginInstance::hostCallback(nullptr, vst2::kHostGetProductString, 0, 0, text, 0.0f), 1);
    EXPECT_STREQ(text, "Ostrel Suite");
    // The cast only drops const because the callback takes a plain void pointer.
    for (const char* yes : {"sendVstMidiEvent", "receiveVstEvents", "supportShell", "sizeWindow"}) {
        EXPECT_EQ(Vst2PluginInstance::hostCallback(nullptr, vst2::kHostCanDo, 0, 0, const_cast<char*>(yes), 0.f), 1);
    }
    // Names are compared whole and by case: an added "s" or a capital "S" is enough to turn a yes
    // into a no.
    for (const char* no : {"sendVstMidiEvents", "SendVstMidiEvent", "openFileSelector", ""}) {
        EXPECT_EQ(Vst2PluginInstance::hostCallback(nullptr, vst2::kHostCanDo, 0, 0, const_cast<char*>(no), 0.f), 0);
    }
}

TEST_F(Vst2AdapterTest, TheCallbackAnswersForItsInstanceAndNothingOnceClosing) {
    FakeEffect& effect = fake(2, 2);
    Vst2PluginInstance& instance = run(effect);
    vst2::Effect* e = &effect.mEffect;
    EXPECT_EQ(effect.mHost(e, vst2::kHostGetBlockSize, 0, 0, nullptr, 0.0f), 256);
    // The effect receives the address of the instance's own record, not of a copy, so it sees what
    // the instance writes there for later blocks.
    EXPECT_EQ(effect.mHost(e, vst2::kHostGetTime, 0, 0, nullptr, 0.0f),
              reinterpret_cast<std::intptr_t>(&instance.timeInfo()));
    EXPECT_EQ(effect.mHost(e, vst2::kHostSizeWindow, 8, 600, nullptr, 0.0f), 1);
    EXPECT_EQ(effect.mHost(e, vst2::kHostGetProcessLevel, 0, 0, nullptr, 0.0f), 1); // the main thread
    // The order is that of a real shutdown: audio stops, the instance closes, and its state is
    // then set to closed. The effect record itself is still alive, so the callback can be tried
    // once more.
    contextOf(instance).stop();
    instance.close();
    instance.setState(PluginInstance::kClosed);
    // The same question without an effect is answered with 2400. For a closed instance the
    // callback must give 0 and not fall back to that general answer.
    EXPECT_EQ(effect.mHost(e, vst2::kHostVersion, 0, 0, nullptr, 0.0f), 0);
}

// ---- Loading -------------------------------------------------------------------------------------------------

TEST_F(Vst2AdapterTest, AnEntryWithoutAValidEffectFailsToLoad) {
    FakeEffect& badMagic = fake(2, 2);
    badMagic.mEffect.mMagic = 0x12345678;
    // A null effect and one with a wrong magic number must look the same to the user, so both are
    // expected to give the same message. The cast gives both list entries one type.
    for (FakeEffect* answer : {static_cast<FakeEffect*>(nullptr), &badMagic}) {
        SmartPtr<Vst2Plugin> plugin = module(answer);
        try {
            plugin->createInstance(1, String());
            ADD_FAILURE() << "no failure";
        } catch (const PluginException& e) {
            EXPECT_EQ(e.getMessage().toStdString(), "createAEffectInstance returned NULL.");
        }
        std::vector<String> ids;
        // The failed creation must not leave the module looking loaded: listing it afterwards has
        // to fail as well.
        EXPECT_THROW(plugin->listSubPlugins(ids), PluginException);
    }
}

TEST_F(Vst2AdapterTest, FilesThatAreNoModulesOfThisMachineAreRefused) {
    // A shared object without either entry point.
    const char* libm = "/lib/x86_64-linux-gnu/libm.so.6";
    // This library loads without trouble, so the refusal comes from the missing entry points. It
    // has its own exception type, apart from that for a file that cannot be read as a module.
    EXPECT_THROW(host.loadPlugin(0, String(libm)), NotAPluginException);
    // Five bytes are too few for a module header, so the machine type cannot be found and the
    // message names the file.
    const std::string text = temporary("text.so");
    writeAll(text, {'h', 'e', 'l', 'l', 'o'});
    try {
        host.loadPlugin(0, String(text));
        ADD_FAILURE() << "no failure";
    } catch (const PluginException& e) {
        EXPECT_EQ(e.getMessage().toStdString(),
                  "getImageFileMachineForBinary for VST plug-in " + text + " failed.");
    }
    // An ELF header of another machine (x86).
    std::vector<std::uint8_t> elf(64, 0);
    const std::uint8_t head[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(elf.data(), head, sizeof head);
    // Offset 18 is where an ELF header keeps its machine number. The rest stays zero: the header
    // alone must be enough to refuse the file, before any attempt to load it.
    elf[18] = 3;
    const std::string x86 = temporary("x86.so");
    writeAll(x86, elf);
    EXPECT_THROW(host.loadPlugin(0, String(x86)), WrongPluginArchitectureException);
}

TEST_F(Vst2AdapterTest, ListingReusesTheEffectAndShellsListTheirPlugins) {
    FakeEffect& effect = fake(2, 2);
    SmartPtr<Vst2Plugin> plugin = module(&effect);
    std::vector<String> ids;
    // False means that the module is no shell. Its single id is the effect's unique id written in
    // decimal, here "1180789605".
    EXPECT_FALSE(plugin->listSubPlugins(ids));
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].toStdString(), std::to_string(0x46616B65));
    gNextEffect = nullptr; // a second entry call would fail
    SmartPtr<PluginInstance> instance = plugin->createInstance(1, String());
    EXPECT_TRUE(instance->isValid());

    struct Shell : FakeEffect {
        // Adds the listing opcode to the fake and passes every other opcode on to the base
        // dispatcher, so names, counts and category are still answered as usual.
        Shell() : FakeEffect(0, 2) {
            mCategory = vst2::kCategoryShell;
            mEffect.mDispatcher = [](vst2::Effect* e, std::int32_t op, std::int32_t i, std::intptr_t v, void* p,
                                     float o) -> std::intptr_t {
                auto& shell = static_cast<Shell&>(self(e));
                if (op == vst2::kShellGetNextPlugin) {
                    // Gives 1000, 1001 and 1002 and then 0, which ends the list. The counter is
                    // never set back, so this shell can be listed only once.
                    return shell.mNext < 3 ? 1000 + shell.mNext++ : 0;
                }
                return FakeEffect::dispatch(e, op, i, v, p, o);
            };
        }
        int32 mNext = 0;
    } shell;
    SmartPtr<Vst2Plugin> shellPlugin = module(&shell);
    ids.clear();
    EXPECT_TRUE(shellPlugin->listSubPlugins(ids));
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[2].toStdString(), "1002");
    gNextEffect = &shell;
    shellPlugin->createInstance(2, String("1001"));
    // The id passed to createInstance must be what the host answers while the entry runs. A shell
    // therefore needs a new entry call for an instance, unlike the plain effect above, whose
    // listed effect is used again.
    EXPECT_EQ(gShellIdDuringEntry, 1001);
}

TEST_F(Vst2AdapterTest, MetadataDescribesKindsNamesAndCounts) {
    FakeEffect& synth = fake(0, 2);
    synth.mEffect.mFlags |= vst2::kFlagIsSynth;
    // With an empty effect name the host falls back to the file name and drops only the last
    // extension: "/x/y/Lead.fx.so" becomes "Lead.fx".
    synth.mName = "";
    synth.mCategory = 2;
    SmartPtr<Vst2Plugin> plugin = module(&synth, "/x/y/Lead.fx.so");
    SmartPtr<PluginMetadata> metadata = plugin->createMetadata(String());
    auto& vst2Metadata = static_cast<Vst2PluginMetadata&>(*metadata);
    EXPECT_EQ(metadata->mName.toStdString(), "Lead.fx");
    EXPECT_EQ(metadata->mVendor.toStdString(), "Makers");
    EXPECT_EQ(metadata->mPluginId.toStdString(), "46616b65");
    // The version comes from the effect's answer to kGetVendorVersion, 1234, and not from the
    // mVersion field, which holds 7.
    EXPECT_EQ(metadata->mVersion.toStdString(), "1234");
    EXPECT_EQ(metadata->mCategory.toStdString(), "Synth");
    EXPECT_EQ(metadata->mDeviceKinds, std::vector<int32>{1});
    EXPECT_EQ(vst2Metadata.mInputCount, 0);
    EXPECT_EQ(vst2Metadata.mOutputCount, 2);

    FakeEffect& effect = fake(2, 2);
    // This category has no name of its own in the metadata, so the text becomes "Other"; without
    // the synth flag the device kind is 0.
    effect.mCategory = 12;
    metadata = module(&effect)->createMetadata(String());
    EXPECT_EQ(metadata->mCategory.toStdString(), "Other");
    EXPECT_EQ(metadata->mDeviceKinds, std::vector<int32>{0});
}

// ---- Buses and parameters ------------------------------------------------------------------------------------

TEST_F(Vst2AdapterTest, BusLayoutsFollowPinsOrFallBackToStereoAndMonoOffers) {
    struct Case {
        int32 outputs;
        bool pins;
        std::vector<std::string> names;
    };
    // Without pins, eight outputs are offered twice over the same channels: as four stereo pairs
    // and as eight mono buses, twelve names in all. With stereo pins each described pin takes two
    // channels, so four outputs ask for pins 0 and 2 and skip 1 and 3.
    const Case cases[] = {
        {1, false, {"Mono Out"}},
        {2, false, {"Stereo Out"}},
        {8,
         false,
         {"Stereo Out 1", "Stereo Out 2", "Stereo Out 3", "Stereo Out 4", "Mono Out 1", "Mono Out 2", "Mono Out 3",
          "Mono Out 4", "Mono Out 5", "Mono Out 6", "Mono Out 7", "Mono Out 8"}},
        {4, true, {"Pin 0", "Pin 2"}},
    };
    for (const Case& c : cases) {
        FakeEffect effect(0, c.outputs);
        effect.mPins = c.pins;
        effect.mStereoPins = true;
        // The instance is neither activated nor started: buses have to be known as soon as it
        // exists. It is declared after the effect, so it is released before the effect goes out of
        // scope.
        SmartPtr<PluginInstance> instance = module(&effect)->createInstance(1, String());
        std::vector<SmartPtr<PluginAudioBus>> buses;
        instance->getOutputBuses(buses);
        std::vector<std::string> names;
        for (const auto& bus : buses) {
            names.push_back(bus->mName.toStdString());
            for (int32 channel : bus->mChannels) {
                // Whatever layout was chosen, a bus must not name a channel beyond those the
                // effect declares, since the channel number later picks a buffer.
                EXPECT_LT(channel, c.outputs);
            }
        }
        EXPECT_EQ(names, c.names) << c.outputs;
    }
}

TEST_F(Vst2AdapterTest, OnlyAutomatableParametersAreListedUnlessTheNameStartsWithMda) {
    for (const char* name : {"Fake", "mdaDelay", "mda Delay"}) {
        FakeEffect& effect = fake(2, 2);
        effect.mName = name;
        SmartPtr<PluginInstance> instance = module(&effect)->createInstance(1, String());
        instance->defineParameters();
        // The exception needs "mda" followed by a space. "mdaDelay" is treated like any other name
        // and lists five parameters, while "mda Delay" lists all ten.
        EXPECT_EQ(instance->parameters().size(), std::string(name) == "mda Delay" ? 10u : 5u) << name;
    }
}

// ---- Processing ----------------------------------------------------------------------------------------------

TEST_F(Vst2AdapterTest, ChannelsTheContextLacksArePaddedWithScratchBuffers) {
    FakeEffect& effect = fake(3, 3);
    Vst2PluginInstance& instance = run(effect);
    LocalPluginAudioContext& context = contextOf(instance);
    PluginNativeAudioContext& audio = *context.nativeContext();
    // A context with fewer channels than the plug-in declares (a shared slot bound before the plug-in grew).
    audio.mInputChannelCount = 1;
    // The counts are lowered after the context was built for three channels, so all three buffers
    // still exist and can be checked below for stray reads and writes.
    audio.mOutputChannelCount = 1;
    for (int32 c = 0; c < 3; ++c) {
        // All three inputs hold 0.25, so zeros seen by the effect on channels 1 and 2 prove that
        // it got scratch buffers and not the context's own. The 7.0 marks outputs that nobody
        // should write.
        std::fill(audio.mInputs[c], audio.mInputs[c] + 256, 0.25f);
        std::fill(audio.mOutputs[c], audio.mOutputs[c] + 256, 7.0f);
    }
    base::core::FlushDenormalsGuard denormals;
    denormals.enable();
    EXPECT_EQ(context.process(256, true, true), PluginInstance::kKeepProcessing);
    ASSERT_EQ(effect.mSeenInputs.size(), 3u);
    EXPECT_EQ(effect.mSeenInputs[0], 0.25f);
    EXPECT_EQ(effect.mSeenInputs[1], 0.0f);
    EXPECT_EQ(effect.mSeenInputs[2], 0.0f);
    // Comparing the pointers shows that a channel the context does offer is passed straight
    // through, without a copy.
    EXPECT_EQ(effect.mSeenOutputs[0], audio.mOutputs[0]);
    EXPECT_EQ(audio.mOutputs[0][255], 1.25f);
    // The outputs the context did not offer were not written.
    EXPECT_EQ(audio.mOutputs[1][0], 7.0f);
    EXPECT_EQ(audio.mOutputs[2][255], 7.0f);
    // A plug-in writing into its padded input does not leak into the next block.
    const_cast<float*>(effect.mSeenOutputs[1])[0] = 3.0f;
    context.process(256, true, true);
    // Zero again in the second block: the padding has to be silent in every block, not just in the
    // first one.
    EXPECT_EQ(effect.mSeenInputs[1], 0.0f);
}

TEST_F(Vst2AdapterTest, AnAccumulatingEffectGetsClearedOutputs) {
    FakeEffect& effect = fake(1, 1);
    // Clearing the flags removes kFlagCanReplace, so the host has to use mProcess, whose contract
    // is to add to the output rather than overwrite it.
    effect.mEffect.mFlags = 0;
    effect.mEffect.mProcess = [](vst2::Effect*, float** in, float** out, std::int32_t frames) {
        for (int32 i = 0; i < frames; ++i) {
            out[0][i] += in[0][i];
        }
    };
    Vst2PluginInstance& instance = run(effect);
    PluginNativeAudioContext& audio = *contextOf(instance).nativeContext();
    std::fill(audio.mInputs[0], audio.mInputs[0] + 256, 0.5f);
    std::fill(audio.mOutputs[0], audio.mOutputs[0] + 256, 9.0f);
    contextOf(instance).process(256, true, true);
    // The buffers held 9.0 before the block. Had they not been cleared, adding 0.5 would give 9.5;
    // an output of exactly 0.5 shows that the sum started from zero.
    EXPECT_EQ(audio.mOutputs[0][0], 0.5f);
    EXPECT_EQ(audio.mOutputs[0][255], 0.5f);
}

TEST_F(Vst2AdapterTest, EventsAndParameterChangesAreDeliveredInsideTheBlock) {
    FakeEffect& effect = fake(2, 2);
    Vst2PluginInstance& instance = run(effect);
    PluginNativeAudioContext& audio = *contextOf(instance).nativeContext();
    for (int32 i = 0; i < 256; ++i) {
        PluginAudioEvent& event = audio.mInputEvents[i];
        event = {};
        event.mKind = i == 3 ? 2 : 0; // a note record is no MIDI message
        // The last event gets offset 256. Offsets in a block of 256 frames run from 0 to 255, so
        // this one lies just past the end.
        event.mSampleOffset = static_cast<std::uint16_t>(i == 255 ? 256 : i);
        event.mData[0] = 0x90;
        // The remainder keeps the data byte within the 0 to 127 that MIDI allows, while still
        // telling neighbouring events apart.
        event.mData[1] = static_cast<std::uint8_t>(i % 128);
        event.mData[2] = 100;
    }
    *audio.mInputEventCount = 256;
    // Each entry starts with the value and the parameter index. With a block of 256, the change
    // whose third number is 256 is applied and the one with 257 is left out, so this limit lies
    // one higher than that for events.
    audio.mParameterChanges[0] = {0.75f, 2, 256};
    audio.mParameterChanges[1] = {0.5f, 4, 257};
    *audio.mParameterChangeCount = 2;
    contextOf(instance).process(256, true, true);
    ASSERT_EQ(effect.mEvents.size(), 254u); // not the note record, not the event at the block's end
    // Record 3 was dropped as a note, so everything after it moves up by one: the fourth delivered
    // event is input record 4.
    EXPECT_EQ(effect.mEvents[3].mDeltaFrames, 4);
    EXPECT_EQ(effect.mEvents[3].mMidiData[1], 4);
    EXPECT_EQ(effect.mEvents[0].mByteSize, 32);
    EXPECT_EQ(effect.mParameters[2], 0.75f);
    EXPECT_EQ(effect.mParameters[4], 0.0f);
}

TEST_F(Vst2AdapterTest, EventsFromThePluginAreTakenOnlyOnTheProcessingThread) {
    FakeEffect& effect = fake(2, 2);
    effect.mSendsMidi = true;
    Vst2PluginInstance& instance = run(effect);
    PluginNativeAudioContext& audio = *contextOf(instance).nativeContext();
    vst2::MidiEvent early{};
    early.mType = vst2::kEventMidi;
    // The three offsets lie before, after and within a block of 256 frames. They are sent in this
    // order to show that they are moved into range but not sorted.
    early.mDeltaFrames = -5;
    early.mMidiData[0] = 0x90;
    vst2::MidiEvent late = early;
    late.mDeltaFrames = 1000;
    vst2::MidiEvent inside = early;
    inside.mDeltaFrames = 7;
    // More pointers than the two the block type declares, as plug-ins send them.
    struct {
        std::int32_t mCount;
        std::intptr_t mReserved;
        vst2::Event* mEvents[3];
    } block{3,
            0,
            {reinterpret_cast<vst2::Event*>(&early), reinterpret_cast<vst2::Event*>(&late),
             reinterpret_cast<vst2::Event*>(&inside)}};
    // From the process call itself.
    effect.mEffect.mProcessReplacing = [](vst2::Effect* e, float**, float**, std::int32_t) {
        FakeEffect& f = FakeEffect::self(e);
        f.mHost(e, vst2::kHostProcessEvents, 0, 0, f.mSeenOutputs.empty() ? nullptr : (void*)f.mSeenOutputs[0], 0);
    };
    effect.mSeenOutputs = {reinterpret_cast<const float*>(&block)};
    contextOf(instance).process(256, true, true);
    ASSERT_EQ(*audio.mOutputEventCount, 3);
    // Offsets are limited to the block instead of the event being lost: -5 becomes 0, 1000 becomes
    // 255, and 7 stays as it is.
    EXPECT_EQ(static_cast<int>(audio.mOutputEvents[0].mSampleOffset), 0);
    EXPECT_EQ(static_cast<int>(audio.mOutputEvents[1].mSampleOffset), 255);
    EXPECT_EQ(static_cast<int>(audio.mOutputEvents[2].mSampleOffset), 7);
    EXPECT_EQ(audio.mOutputEvents[1].mData[0], 0x90);
    // From another thread: nothing taken, one report.
    std::thread editor([&] {
        // The effect is still told 1, though nothing is taken. The second call shows that
        // repeating the mistake adds no second report.
        EXPECT_EQ(effect.mHost(&effect.mEffect, vst2::kHostProcessEvents, 0, 0, &block, 0.0f), 1);
        effect.mHost(&effect.mEffect, vst2::kHostProcessEvents, 0, 0, &block, 0.0f);
    });
    editor.join();
    // The report is not sent from the calling thread. It reaches the recorder only after the
    // host's queued actions, the instance's deferred messages and the host's deferred work have
    // run, in that order.
    host.drainActions();
    instance.flushDeferredMessages();
    host.runDeferred();
    int32 reports = 0;
    for (const std::string& text : handler.mRecorder.texts()) {
        // The comparison counts as 1 or 0, so the sum is the number of notifications that contain
        // the phrase.
        reports += text.find("on a thread other than the audio processing thread") != std::string::npos;
    }
    EXPECT_EQ(reports, 1);
}

TEST_F(Vst2AdapterTest, EventsSentWithoutAnEventOutputAreReportedOnceFromTheMainThread) {
    FakeEffect& effect = fake(2, 2);
    Vst2PluginInstance& instance = run(effect);
    PluginNativeAudioContext& audio = *contextOf(instance).nativeContext();
    vst2::MidiEvent note{};
    note.mType = vst2::kEventMidi;
    note.mMidiData[0] = 0x90;
    struct {
        std::int32_t mCount;
        std::intptr_t mReserved;
        vst2::Event* mEvents[1];
    } block{1, 0, {reinterpret_cast<vst2::Event*>(&note)}};
    effect.mEffect.mProcessReplacing = [](vst2::Effect* e, float**, float**, std::int32_t) {
        FakeEffect& f = FakeEffect::self(e);
        f.mHost(e, vst2::kHostProcessEvents, 0, 0, (void*)f.mSeenOutputs[0], 0);
    };
    effect.mSeenOutputs = {reinterpret_cast<const float*>(&block)};
    // With no place for output events in the context, the callback has nowhere to store them and
    // must not write through this pointer.
    audio.mOutputEvents = nullptr;
    {
        // The report is only marked on the audio thread: the trap ends the test on any heap use there.
        base::core::RealtimeScope audioThread;
        // Two blocks run into the same condition, and the messages are flushed twice afterwards,
        // yet a single report is expected: neither a new block nor a new flush may repeat it.
        contextOf(instance).process(256, true, true);
        contextOf(instance).process(256, true, true);
    }
    instance.flushDeferredMessages();
    instance.flushDeferredMessages();
    host.runDeferred();
    int32 reports = 0;
    for (const std::string& text : handler.mRecorder.texts()) {
        reports += text.find("does not have an event output") != std::string::npos;
    }
    EXPECT_EQ(reports, 1);
}

TEST_F(Vst2AdapterTest, TimeInformationReplacesMissingTempoAndSignature) {
    FakeEffect& effect = fake(2, 2);
    Vst2PluginInstance& instance = run(effect);
    Vst2Transport transport;
    transport.mSampleRate = 44100.0;
    transport.mFlags = 1 | 16;
    // The position lies past a cycle from 4 to 8, so it is brought back into it: 9 minus the cycle
    // length of 4 gives 5.
    transport.mQuarterPosition = 9.0;
    transport.mCycleStart = 4.0;
    transport.mCycleEnd = 8.0;
    instance.setTransport(transport);
    contextOf(instance).process(256, true, true);
    const vst2::TimeInfo& time = instance.timeInfo();
    // No tempo or signature was set, so the effect gets 110 and 4/4 to calculate with. The valid
    // flags for both are left out below, so it can still tell that these are not the song's own
    // values.
    EXPECT_EQ(time.mTempo, 110.0);
    EXPECT_EQ(time.mTimeSignatureNumerator, 4);
    EXPECT_EQ(time.mTimeSignatureDenominator, 4);
    EXPECT_EQ(time.mQuarterPosition, 5.0);
    EXPECT_EQ(time.mSampleRate, 44100.0);
    EXPECT_EQ(time.mFlags, (16256 & ~(vst2::kTimeTempoValid | vst2::kTimeSignatureValid)) | vst2::kTimePlaying |
                               vst2::kTimeTransportChanged | vst2::kTimeCycleActive);
    transport.mTempo = 128.0;
    transport.mNumerator = 3;
    transport.mDenominator = 8;
    transport.mFlags = 0;
    instance.setTransport(transport);
    contextOf(instance).process(256, true, true);
    EXPECT_EQ(instance.timeInfo().mTempo, 128.0);
    EXPECT_EQ(instance.timeInfo().mTimeSignatureDenominator, 8);
    // Now that tempo and signature are given, their valid flags are back. With the transport flags
    // at 0, the playing, changed and cycle flags expected before are gone.
    EXPECT_EQ(instance.timeInfo().mFlags, 16256);
}

TEST_F(Vst2AdapterTest, TheDevicesTransportBlockGivesTheSamplePositionNeverBelowZero) {
    FakeEffect& effect = fake(2, 2);
    Vst2PluginInstance& instance = run(effect);
    // The block lies in the slot as the device wrote it: packed, its 64-bit fields 4-byte aligned.
    PluginTransportBlock& block = *contextOf(instance).nativeContext()->mTransport;
    block = {};
    block.mSampleRate = 48000.0;
    block.mTempo = 120.0;
    // A negative play time is given to the effect as 0, and a positive one is passed on unchanged,
    // so 96000 stays 96000.
    const std::pair<std::int64_t, double> cases[] = {{-480, 0.0}, {96000, 96000.0}};
    for (const auto& [written, expected] : cases) {
        // The block is changed in place between two process calls, so the position has to be read
        // anew for every block and not kept from the first.
        block.mPlayTimeSamples = written;
        contextOf(instance).process(256, true, true);
        EXPECT_EQ(instance.timeInfo().mSamplePosition, expected) << written;
    }
}

TEST_F(Vst2AdapterTest, QuietBlocksEndByTheTailSize) {
    struct Case {
        std::int32_t tail;
        std::int32_t delay;
        std::vector<int32> statuses;
    };
    // A tail of 1 means none: the first quiet block already gives 0. A tail of -1 never ends here.
    // A tail of 1000 with a delay of 24 makes 1024 frames, or four blocks of 256, and 0 comes with
    // the third quiet block, the fourth block in all. A tail of 0 is not taken as "no tail":
    // processing goes on.
    const Case cases[] = {{1, 0, {0, 0}}, {-1, 0, {2, 2, 2}}, {1000, 24, {2, 2, 0}}, {0, 0, {2}}};
    for (const Case& c : cases) {
        FakeEffect& effect = fake(2, 2);
        effect.mTail = c.tail;
        effect.mEffect.mInitialDelay = c.delay;
        Vst2PluginInstance& instance = run(effect, static_cast<int32>(10 + &c - cases));
        std::vector<int32> statuses;
        // One block with sound comes first, so the quiet blocks that follow have something to fade
        // out from.
        EXPECT_EQ(contextOf(instance).process(256, true, true), PluginInstance::kKeepProcessing);
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            statuses.push_back(contextOf(instance).process(256, false, true));
        }
        EXPECT_EQ(statuses, c.statuses) << c.tail;
    }
}

TEST(Vst2KeysTest, WindowsKeysAndModifiersMapToVstCodes) {
    // Pairs of a Windows key code and the expected VST code, where 0 means that the key has none,
    // as for 65. The pairs from 96 to 123 keep a distance of 72: 96 gives 24 and 123 gives 51.
    const std::pair<int32, int32> keys[] = {{8, 1},   {13, 4},   {16, 54}, {33, 0},  {34, 8},  {40, 14}, {41, 17},
                                            {96, 24}, {111, 39}, {113, 41}, {114, 42}, {123, 51}, {145, 53}, {65, 0}};
    for (auto [windows, vst] : keys) {
        EXPECT_EQ(Vst2PluginInstance::windowsKeyToVstKey(windows), vst) << windows;
    }
    // The modifier bits are renumbered and not passed through: 8 alone becomes 2, and all four
    // together give 1, 2 and 8, without a 4.
    EXPECT_EQ(Vst2PluginInstance::modifiersToVstModifiers(1 | 2 | 4 | 8), 1 | 2 | 8);
    EXPECT_EQ(Vst2PluginInstance::modifiersToVstModifiers(8), 2);
}

// ---- Presets and banks ---------------------------------------------------------------------------------------

TEST_F(Vst2AdapterTest, ProgramsAndBanksRoundTripByteForByte) {
    FakeEffect& effect = fake(2, 2);
    for (int32 i = 0; i < 10; ++i) {
        // Every parameter gets a different value, so a value written to or read from the wrong
        // place changes the result.
        effect.mParameters[i] = 0.1f * static_cast<float>(i);
    }
    Vst2PluginInstance& instance = run(effect);
    const std::string program = temporary("a.fxp");
    const std::string bank = temporary("a.fxb");
    instance.savePreset(String(program));
    instance.savePreset(String(bank));
    // A program file has a header of 56 bytes followed by ten parameters of 4 bytes each, 96 in
    // all.
    EXPECT_EQ(readAll(program).size(), 56u + 40u);
    // Four such programs take 384 bytes, which leaves 156 for the bank's own header.
    EXPECT_EQ(readAll(bank).size(), 540u); // 4 programs of 10 parameters
    // Saving a whole bank must leave the program that the user had selected as it was.
    EXPECT_EQ(effect.mProgram, 0);

    // Overwrites what was saved, so the value checked after loading can only have come from the
    // file.
    std::fill(effect.mParameters.begin(), effect.mParameters.end(), 0.9f);
    instance.loadPreset(String(program));
    // Compared exactly, since a parameter is stored as the bits of its float and must not be
    // rounded on the way.
    EXPECT_EQ(effect.mParameters[3], 0.3f);
    const std::string again = temporary("b.fxp");
    instance.savePreset(String(again));
    EXPECT_EQ(readAll(again), readAll(program));

    effect.mProgramNames = {"a", "b", "c", "d"};
    instance.loadPreset(String(bank));
    EXPECT_EQ(effect.mProgramNames[2], "Three");
    const std::string bankAgain = temporary("b.fxb");
    instance.savePreset(String(bankAgain));
    EXPECT_EQ(readAll(bankAgain), readAll(bank));
    // Upper-case extensions are banks.
    const std::string upper = temporary("c.FXP");
    instance.savePreset(String(upper));
    EXPECT_EQ(readAll(upper), readAll(bank));
}

TEST_F(Vst2AdapterTest, ChunkProgramsRoundTripAndLittleEndianFilesLoadAlike) {
    FakeEffect& effect = fake(2, 2);
    effect.mEffect.mFlags |= vst2::kFlagProgramChunks;
    effect.mChunk = {1, 2, 3, 4, 5};
    Vst2PluginInstance& instance = run(effect);
    const std::string program = temporary("chunk.fxp");
    instance.savePreset(String(program));
    std::vector<std::uint8_t> bytes = readAll(program);
    // The header is followed by a length of 4 bytes and then the five bytes of the chunk.
    ASSERT_EQ(bytes.size(), 56u + 4u + 5u);
    instance.loadPreset(String(program));
    EXPECT_EQ(effect.mLoadedChunk, effect.mChunk);

    // Every number after the magics byte-swapped.
    std::vector<std::uint8_t> swapped = bytes;
    // The numbers at offsets 0 and 8 keep their order, because they are magics. Offset 56 is the
    // chunk length, which would be huge if it were read in the wrong order.
    for (std::size_t at : {4u, 12u, 16u, 20u, 24u, 56u}) {
        std::reverse(swapped.begin() + static_cast<std::ptrdiff_t>(at),
                     swapped.begin() + static_cast<std::ptrdiff_t>(at) + 4);
    }
    const std::string little = temporary("little.fxp");
    writeAll(little, swapped);
    // Emptied so that the comparison below cannot pass on what the first load left behind.
    effect.mLoadedChunk.clear();
    instance.loadPreset(String(little));
    EXPECT_EQ(effect.mLoadedChunk, effect.mChunk);
}

TEST_F(Vst2AdapterTest, MalformedFilesAreRefusedBeforeThePluginSeesThem) {
    FakeEffect& effect = fake(2, 2);
    effect.mEffect.mFlags |= vst2::kFlagProgramChunks;
    effect.mChunk = {1, 2, 3, 4, 5, 6, 7, 8};
    Vst2PluginInstance& instance = run(effect);
    const std::string good = temporary("good.fxp");
    instance.savePreset(String(good));
    // Every bad file except the truncated one is this good one with a single field overwritten, so
    // each refusal can be traced to that field.
    const std::vector<std::uint8_t> bytes = readAll(good);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // Overwrites bytes from an offset on without changing the length, so the replacement has to
    // fit inside the file.
    auto patched = [&](std::size_t at, std::vector<std::uint8_t> with) {
        std::vector<std::uint8_t> copy = bytes;
        std::copy(with.begin(), with.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
        return copy;
    };
    const std::string path = temporary("bad.fxp");
    // Offset 0 is the format magic, 8 the kind of file, 16 the plug-in's id and 56 the chunk
    // length. The length bytes 0, 0, 1, 0 read as 256 while only 8 bytes follow. FF FF FF F0 is
    // -16 as a signed number. Cutting at 30 bytes ends inside the 56-byte header.
    const Case cases[] = {
        {"RIFF", patched(0, {'R', 'I', 'F', 'F'}), "Invalid format id: 1380533830"},
        {"chunk beyond the end", patched(56, {0, 0, 1, 0}), "Data size 256 exceeds the 8 bytes left in the file"},
        {"huge chunk", patched(56, {0x7F, 0xFF, 0xFF, 0xFF}), "Data size 2147483647 exceeds the 8 bytes left"},
        {"negative chunk", patched(56, {0xFF, 0xFF, 0xFF, 0xF0}), "Data size is negative"},
        {"truncated", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 30), "End of stream"},
        {"parameter form", patched(8, {'F', 'x', 'C', 'k'}), "Error loading vst2 bank/preset: " + path},
        {"other plug-in", patched(16, {0, 0, 0, 9}), "Incorrect device id in program"},
    };
    for (const Case& c : cases) {
        writeAll(path, c.bytes);
        // Set back for each case, so a chunk that slips through is blamed on the right file.
        effect.mChunkLoads = 0;
        try {
            instance.loadPreset(String(path));
            ADD_FAILURE() << c.what;
        } catch (const base::core::IOException& e) {
            // Looks for a part of the message only, so the text around it may vary.
            EXPECT_NE(e.getMessage().toStdString().find(c.message), std::string::npos)
                << c.what << ": " << e.getMessage().toStdString();
        }
        // The file has to be checked completely before anything is handed over, or the effect
        // would be left with half a preset.
        EXPECT_EQ(effect.mChunkLoads, 0) << c.what;
    }
    // The program brackets are closed on failure.
    EXPECT_EQ(effect.mOpcodes.back(), vst2::kEndSetProgram);
}

TEST_F(Vst2AdapterTest, BankLoadingStopsAtThePluginsProgramsAndIdsOfOneProductMatch) {
    FakeEffect& effect = fake(2, 2);
    // The effect has two programs and the bank below has three, so the third has nowhere to go.
    effect.mEffect.mProgramCount = 2;
    // This id differs from the one in the bank, yet the file must load: the two numbers count as
    // the same product. Any other mismatch is refused, as the test above shows.
    effect.mEffect.mUniqueId = 0x70727355;
    effect.mProgramNames = {"x", "y"};
    Vst2PluginInstance& instance = run(effect);
    Vst2PresetFile bank;
    // The bank is built by hand, because this effect could never save one with more programs than
    // it has.
    bank.mKind = Vst2PresetFile::kBank;
    bank.mVersion = 2;
    bank.mUniqueId = 0x75685057;
    bank.mCount = 3;
    bank.mCurrentProgram = 1;
    for (int32 i = 0; i < 3; ++i) {
        Vst2PresetFile program;
        program.mUniqueId = bank.mUniqueId;
        program.mCount = 1;
        // The values are 0.25, 0.5 and 0.75, one for each program.
        program.mValues = {0.25f * static_cast<float>(i + 1)};
        std::snprintf(program.mName.data(), program.mName.size(), "P%d", i);
        bank.mPrograms.push_back(program);
    }
    const std::string path = temporary("three.fxb");
    writeAll(path, bank.write());
    instance.loadPreset(String(path));
    EXPECT_EQ(effect.mProgramNames, (std::vector<std::string>{"P0", "P1"}));
    // The fake has one set of parameters for all programs, so it keeps those loaded last. 0.5
    // belongs to the second program; 0.75 would mean that the third had been sent too.
    EXPECT_EQ(effect.mParameters[0], 0.5f);
    // After the programs are filled in, the bank's own current program is selected.
    EXPECT_EQ(effect.mProgram, 1);
}

TEST_F(Vst2AdapterTest, H2pPresetsReachThePluginWithTheScaleLineBlanked) {
    FakeEffect& effect = fake(2, 2);
    Vst2PluginInstance& instance = run(effect);
    const std::string path = temporary("lead.h2p");
    const std::string text = "#name=Lead\nGScale=2\nVCF=1\n";
    writeAll(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    instance.loadPreset(String(path));
    // The eight characters of the scale line become eight spaces, so the length and the line
    // breaks stay the same and the other lines do not move. The text arrives as a chunk even
    // though this effect does not set the chunk flag.
    EXPECT_EQ(std::string(effect.mLoadedChunk.begin(), effect.mLoadedChunk.end()), "#name=Lead\n        \nVCF=1\n");
    try {
        // No such file exists, but the complaint is about its type: the extension is checked
        // before the file is opened.
        instance.loadPreset(String(temporary("lead.txt")));
        ADD_FAILURE();
    } catch (const base::core::IOException& e) {
        EXPECT_EQ(e.getMessage().toStdString(), "Preset file type not understood");
    }
    try {
        // A line break in the path separates a container file from an entry inside it. This is
        // refused with a message of its own instead of being treated as an odd file name.
        instance.loadPreset(String("bank.zip\nlead"));
        ADD_FAILURE();
    } catch (const base::core::IOException& e) {
        EXPECT_EQ(e.getMessage().toStdString(), "Preset container file loading not supported");
    }
}

} // namespace
} // namespace engine
