// MPE through a project, run through the document's root node: notes routed into a track whose device turns them
// into MPE MIDI (the note-to-MPE component between the contents' note ports) leave that track through its
// post-effects note source, or the device's note output source, and reach a second track's chain. Each note takes
// a member channel of its own and its tuning bends only that channel. Every block runs on a real-time thread with
// the allocation trap armed.

#include "engine/slave/test/MixerTestSupport.h"

#include "engine/slave/model/NotePort.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/device/ComponentSettings.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/device/DeviceContents.h"
#include "engine/slave/model/device/DeviceNode.h"
#include "engine/slave/model/device/NativeDevice.h"
#include "engine/slave/model/device/ProxyPortComponents.h"
#include "engine/slave/model/notes/NoteToMpeMidiComponent.h"
#include "engine/slave/model/routing/NoteDestinationNodes.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackNode.h"
#include "schema/vantel_core/EngineDeviceNoteSourceBase.h"
#include "schema/vantel_core/TrackNoteSourceBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

namespace vnl::core::test {
namespace {

constexpr int32 kBlock = 64;
constexpr int32 kBendRange = 48;

/// One MIDI message as it left: frame, status, data bytes.
struct Message {
    int32 frame;
    int32 status;
    int32 data1;
    int32 data2;
    bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Message& m) {
    return stream << "{" << m.frame << ", 0x" << std::hex << m.status << std::dec << ", " << m.data1 << ", " << m.data2
                  << "}";
}

/// The MIDI messages a port carries, the MPE configuration (controllers other than 74) left out when asked.
std::vector<Message> messagesOf(engine::Outport* port, bool withConfiguration = false) {
    std::vector<Message> messages;
    const auto* events = static_cast<engine::EventOutport*>(port)->chainEndEventBuffer();
    for (uint32 i = 0; events != nullptr && i < events->count(); ++i) {
        const auto& event = *static_cast<const engine::NoteEvent*>(events->slot(i));
        EXPECT_EQ(event.getEventType(), engine::WRAPPED_MIDI_EVENT);
        const int32 word = event.getMidiMessage();
        const Message m{event.getTime() >> 8, word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF};
        if (withConfiguration || (m.status & 0xF0) != 0xB0 || m.data1 == 74)
            messages.push_back(m);
    }
    return messages;
}

/// The 14-bit bend of a tuning of `semitones` over the range, as (LSB, MSB): 8191 steps up, 8192 down.
std::pair<int32, int32> bendOf(int32 semitones) {
    const int32 steps = semitones * (semitones >= 0 ? 8191 : 8192) / kBendRange;
    const int32 value = std::clamp(steps + 8192, 0, 16383);
    return {value & 127, value >> 7};
}

engine::NoteEvent note(int32 frame, int32 type, int32 key, float value = 1.0F) {
    return engine::NoteEvent(frame * 256, 0, key, type, value, 0);
}

SmartPtr<InportConnection> connection(Component* source, double unconnected) {
    SmartPtr<InportConnection> made = make<InportConnection>();
    made->setProcessableSourceComponent(source);
    made->setUnconnectedValue(unconnected);
    return made;
}

/// A native device whose contents take the device's notes (the second proxy in port) through a note-to-MPE
/// component (enabled, the bend range kBendRange) to the contents' note output.
struct MpeDevice {
    MpeDevice() {
        registeredModel(); // the component is a class of the common-atoms module
        contents = make<DeviceContents>();
        contents->setAllocatedVoices(1);
        contents->setSleepLevelThreshold(-1000.0);
        audioIn = make<ProxyInPortComponent>();
        audioIn->setPort(stereoPort().get());
        audioIn->setSettings(make<ComponentSettings>().get());
        notesIn = make<ProxyInPortComponent>();
        notesIn->setPort(make<NotePort>().get());
        notesIn->setSettings(make<ComponentSettings>().get());
        mpe = make<common_atoms::NoteToMpeMidiComponent>();
        SmartPtr<ComponentSettings> settings = make<ComponentSettings>();
        settings->insertInportConnection(connection(notesIn.get(), 0.0).get(), 0);
        settings->insertInportConnection(connection(nullptr, 1.0).get(), 1);
        settings->insertInportConnection(connection(nullptr, kBendRange).get(), 2);
        mpe->setSettings(settings.get());
        notesOut = make<ProxyOutPortComponent>();
        notesOut->setPort(make<NotePort>().get());
        SmartPtr<ComponentSettings> outSettings = make<ComponentSettings>();
        outSettings->insertInportConnection(connection(mpe.get(), 0.0).get(), 0);
        notesOut->setSettings(outSettings.get());
        contents->insertProxyInPort(audioIn.get(), 0);
        contents->insertProxyInPort(notesIn.get(), 1);
        contents->insertChildComponent(mpe.get(), 0);
        contents->insertProxyOutPort(notesOut.get(), 0);
        contents->setAudioProxyInPort(audioIn.get());
        contents->setNoteProxyInPort(notesIn.get());
        contents->setNoteProxyOutPort(notesOut.get());
        contents->insertComponentToExecute(audioIn.get(), 0);
        contents->insertComponentToExecute(notesIn.get(), 1);
        contents->insertComponentToExecute(mpe.get(), 2);
        contents->insertComponentToExecute(notesOut.get(), 3);
        device = make<NativeDevice>();
        device->setHasNoteInput(true);
        device->setHasNoteOutput(true);
        device->setEffectiveActive(true);
        storeMember(device->getDeviceNoteOutputSourceRelationship(), make<EngineDeviceNoteSource>().get());
        device->setDeviceContents(contents.get());
    }

    SmartPtr<DeviceContents> contents;
    SmartPtr<ProxyInPortComponent> audioIn;
    SmartPtr<ProxyInPortComponent> notesIn;
    SmartPtr<common_atoms::NoteToMpeMidiComponent> mpe;
    SmartPtr<ProxyOutPortComponent> notesOut;
    SmartPtr<NativeDevice> device;
};

SmartPtr<Track> plainTrack() {
    auto track = make<Track>();
    track->ChannelBase::setActive(true);
    track->TrackBase::setIsArrangementActive(true);
    track->ChannelBase::setFilterNoteChannel(-1);
    track->ChannelBase::setOverrideNoteChannel(-1);
    storeMember(track->getMixerRelationship(), makeStrip(1.0, 0.0, false).get());
    storeMember(track->getDeviceChainRelationship(), make<DeviceChain>().get());
    storeMember(track->getNoteDestinationRelationship(), make<TrackNoteDestination>().get());
    return track;
}

/// The project: notes from a test stream into the MPE track, whose output (the track's post-effects notes or the
/// device's) the listening track takes in.
class MpeProject {
public:
    explicit MpeProject(bool fromDevice) {
        ensureModules();
        mProject = makeTestProject(120.0);
        mProject.trackGroup->ChannelBase::setActive(true);
        mStreamNode.reset(mStreamObject->getOrCreateNode());
        static_cast<SelectableNoteSourceNode*>(mStreamNode.get())->setPulledOutport(&mStream);

        mMpeTrack = plainTrack();
        storeMember(mMpeTrack->getPostFxNoteSourceRelationship(), make<TrackNoteSource>().get());
        mMpeTrack->getNoteDestination()->insertSource(mStreamObject.get(), 0);
        mMpeTrack->getDeviceChain()->insertDevice(mDevice.device.get(), 0);
        mMpeTrack->getDeviceChain()->insertPlaybackDevice(mDevice.device.get(), 0);

        mListener = plainTrack();
        SourceIoBus* output = fromDevice ? static_cast<SourceIoBus*>(mDevice.device->getDeviceNoteOutputSource())
                                         : static_cast<SourceIoBus*>(mMpeTrack->getPostFxNoteSource());
        mListener->getNoteDestination()->insertSource(output, 0);
        mListener->TrackBase::insertPrerequisiteTrack(mMpeTrack.get(), 0);

        mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(mMpeTrack.get(), 0);
        mProject.trackGroup->TrackGroupBase::insertOwnedMainTrack(mListener.get(), 1);
        mWorld.mContext.setFrames(kBlock);
        mWorld.mContext.setSampleRate(kMixRate);
        mWorld.setRoot(mProject.document.get());
    }
    ~MpeProject() { mWorld.tick(); }

    /// One block with `notes` entering the MPE track; the messages the listening track's chain takes.
    std::vector<Message> block(const std::vector<engine::NoteEvent>& notes, bool withConfiguration = false) {
        mStream.clear();
        for (const engine::NoteEvent& event : notes)
            mStream.pushEvent(event);
        mWorld.runBlocks(1);
        mWorld.tick();
        auto* listener = static_cast<TrackNode*>(mListener->getNode());
        return messagesOf(listener->deviceChainNode()->getOutport(1), withConfiguration);
    }

    TestWorld mWorld;
    TestProject mProject;
    SmartPtr<SelectableNoteSource> mStreamObject = (ensureModules(), make<SelectableNoteSource>());
    std::unique_ptr<EngineObjectNode> mStreamNode;
    engine::EventOutport mStream{engine::kNoteEventCode, 32};
    MpeDevice mDevice;
    SmartPtr<Track> mMpeTrack;
    SmartPtr<Track> mListener;
};

TEST(TrackNoteOutputMpe, EachNoteTakesAMemberChannelAndBendsOnlyItsOwn) {
    for (const bool fromDevice : {false, true}) {
        SCOPED_TRACE(fromDevice ? "the device's note output" : "the track's post-effects notes");
        MpeProject project(fromDevice);
        // The first block carries the configuration: the zone, then the bend range on the manager and member 1.
        const std::vector<Message> configuration = project.block({}, true);
        ASSERT_FALSE(configuration.empty());
        EXPECT_EQ(configuration.front(), (Message{0, 0xB0, 100, 6}));
        EXPECT_EQ(configuration.back(), (Message{0, 0xB1, 38, 0}));
        EXPECT_NE(std::find(configuration.begin(), configuration.end(), Message{0, 0xB0, 6, kBendRange}),
                  configuration.end());

        // Two notes of one source channel take two member channels.
        EXPECT_EQ(project.block({note(3, engine::NOTE_ON, 60, 1.0F), note(17, engine::NOTE_ON, 64, 0.0F)}),
                  (std::vector<Message>{{3, 0x91, 60, 127}, {17, 0x92, 64, 1}}));
        // Each note's tuning bends its own channel, at the next block's update.
        EXPECT_TRUE(
            project.block({note(0, engine::TRANSPOSE, 60, 12.0F), note(0, engine::TRANSPOSE, 64, -24.0F)}).empty());
        const auto up = bendOf(12);
        const auto down = bendOf(-24);
        EXPECT_EQ(project.block({}),
                  (std::vector<Message>{{0, 0xE1, up.first, up.second}, {0, 0xE2, down.first, down.second}}));
        // The first note ends and frees its channel; a new note takes a member channel again.
        EXPECT_EQ(project.block({note(5, engine::NOTE_OFF, 60, 0.0F)}), (std::vector<Message>{{5, 0x81, 60, 1}}));
        const std::vector<Message> next = project.block({note(9, engine::NOTE_ON, 67, 1.0F)});
        ASSERT_FALSE(next.empty());
        EXPECT_EQ(next.back().frame, 9);
        EXPECT_EQ(next.back().status & 0xF0, 0x90);
        EXPECT_NE(next.back().status & 0x0F, 2) << "the channel of the sounding note stays its own";
        EXPECT_NE(next.back().status & 0x0F, 0) << "notes never go out on the manager channel";
    }
}

} // namespace
} // namespace vnl::core::test
