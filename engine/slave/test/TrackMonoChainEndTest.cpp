// A track whose last device plays a mono signal hands the strip that mono buffer, unwidened, only while every reader
// of the chain's end takes it as its widened copy. For a table of readers, every block's buffer of each reader is
// compared, channel count and bits, with what the same reader sees when every switch on the path widens.

#include "engine/slave/test/MixerTestSupport.h"

#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainMeter.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/device/DeviceNode.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/mixer/SendModuleNode.h"
#include "engine/slave/model/oscillator/OscillatorAtoms.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/OscillatorDeviceSupport.h"
#include "engine/slave/test/TrackAloneSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_core/TrackPreFaderAudioSourceBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using base::core::int32;
using base::core::int64;
using base::core::uint32;

constexpr int32 kBlocks = 6;

/// Who reads the chain's end besides the strip.
enum class Reader { kNone, kSend, kOutputMeter, kPreFxTap, kOutputSource };

struct Case {
    const char* name;
    Reader reader;
    /// The reader is connected after the first half of the blocks.
    bool midRun = false;
    /// The last device plays 0 Hz: silence, then its contents sleep.
    bool silent = false;
    /// The devices in order, each a mono oscillator ('m') or a stereo effect that reads both channels of its input
    /// ('s'): a device after a mono one must be handed a stereo buffer.
    const char* devices = "m";
};

/// Channel count, constant flag and the bits of every sample (one frame when constant) of a buffer.
std::vector<uint32> fingerprint(const engine::Outport* port, int32 frames) {
    const engine::AudioBuffer* buffer =
        port == nullptr ? nullptr : static_cast<const engine::AudioOutport*>(port)->chainEndAudioBuffer();
    if (buffer == nullptr)
        return {0xFFFFFFFFU};
    std::vector<uint32> print = {static_cast<uint32>(buffer->channels()), buffer->isConstant() ? 1U : 0U};
    const int32 count = buffer->isConstant() ? 1 : frames;
    for (int32 f = 0; f < count; ++f) {
        for (int32 c = 0; c < buffer->channels(); ++c) {
            const float x = sampleOf(*buffer, f, c);
            uint32 bits = 0;
            std::memcpy(&bits, &x, sizeof(bits));
            print.push_back(bits);
        }
    }
    return print;
}

/// One run of `c`: per block, the fingerprints of the strip's outputs and of every reader of the chain's end.
/// `widening` keeps every switch widening (the permission withdrawn before each block).
std::vector<std::vector<std::vector<uint32>>> run(const Case& c, bool widening, std::vector<int32>& endChannels) {
    ensureModules();
    registeredModel();
    TestWorld world;
    std::vector<SmartPtr<ComponentSettings>> settings;
    std::vector<std::unique_ptr<FilterDevice>> effects;
    SmartPtr<Track> track = plainTrack(0.7, 0.3);
    auto chain = make<DeviceChain>();
    std::vector<SmartPtr<NativeDevice>> devices;
    for (const char* kind = c.devices; *kind != 0; ++kind) {
        if (*kind == 'm') {
            settings.emplace_back();
            devices.push_back(oscillatorDevice(c.silent ? 0.0 : 330.0 + 220.0 * devices.size(), settings.back(), 0.01));
        } else {
            effects.push_back(std::make_unique<FilterDevice>());
            devices.push_back(effects.back()->device);
        }
        const auto at = static_cast<int32>(devices.size() - 1);
        chain->insertDevice(devices.back().get(), at);
        chain->insertPlaybackDevice(devices.back().get(), at);
    }
    SmartPtr<DeviceChainMeter> meter;
    SmartPtr<VuMeterAtom> vu;
    if (c.reader == Reader::kOutputMeter) {
        meter = make<DeviceChainMeter>();
        vu = make<VuMeterAtom>();
        storeFixedTarget(meter->getVuMeterRelationship(), meter.get(), vu.get());
        storeFixedTarget(devices.back()->getOutputMeterRelationship(), devices.back().get(), meter.get());
    }
    storeMember(track->getDeviceChainRelationship(), chain.get());
    if (c.reader == Reader::kOutputSource) {
        auto preFader = makeCoreObject<TrackPreFaderAudioSource>("track_pre_fader_audio_source");
        preFader->setAudioBusType(&AudioBusType::STEREO);
        storeMember(track->getPreFaderSourceRelationship(), preFader.get());
    }
    SmartPtr<SendModule> send = makeSend(0.5, true);
    if (c.reader == Reader::kSend && !c.midRun)
        track->getMixer()->MixerModuleBase::insertSend(send.get(), 0);
    // Published to the running graph as the application's change would be.
    auto connectSend = [&] { track->getMixer()->insertSend(send.get(), 0); };
    const TrackAlone alone = publishAlone(world, track.get());
    TrackNode* node = alone.node;
    DeviceChainNode* chainNode = alone.chainNode;
    if (c.reader == Reader::kPreFxTap)
        chainNode->setPreFxTapRead(true);
    world.tick();
    world.mManager.applyBatches();
    // New contents sleep until their wiring changes; the oscillators have no input to wake them.
    world.change([&] {
        for (const auto& oscillator : settings)
            oscillator->inportConnectionChanged(oscillator->getInportConnection(0));
    });
    world.tick();

    std::vector<std::vector<std::vector<uint32>>> blocks;
    const int32 frames = world.mContext.mFrames;
    for (int32 b = 0; b < kBlocks; ++b) {
        if (c.midRun && b == kBlocks / 2)
            world.change(connectSend);
        world.mManager.applyBatches();
        if (widening)
            chainNode->setOutputMayBeMono(false);
        // Run here, not on a real-time thread: the fingerprints allocate.
        world.mRootNode->processCallback().invoke(world.mContext);
        ++world.mContext.mBlockCounter;
        std::vector<std::vector<uint32>> readers = {fingerprint(node->getOutport(0), frames),
                                                    fingerprint(node->getOutport(1), frames),
                                                    fingerprint(chainNode->getOutport(0), frames)};
        if (c.reader == Reader::kPreFxTap)
            readers.push_back(fingerprint(&chainNode->preFxOutport(), frames));
        if (c.reader == Reader::kOutputSource)
            readers.push_back(fingerprint(node->outputSourceNode(0)->getOutport(0), frames));
        if (c.reader == Reader::kSend && node->mixerNode()->sends().size() > 0)
            readers.push_back(fingerprint(node->mixerNode()->sends().at(0)->tap(), frames));
        for (int64 d = 0; d + 1 < chainNode->devices().size(); ++d)
            readers.push_back(fingerprint(chainNode->devices().at(d)->getOutport(0), frames));
        blocks.push_back(readers);
        endChannels.push_back(
            static_cast<engine::AudioOutport*>(chainNode->getOutport(0))->chainEndAudioBuffer()->channels());
        world.tick();
    }
    return blocks;
}

TEST(TrackMonoChainEnd, EveryReaderOfAMonoChainEndSeesExactlyTheWidenedSignal) {
    const Case cases[] = {
        {"no other reader", Reader::kNone},
        {"a pre-fader send", Reader::kSend},
        {"a send connected mid-run", Reader::kSend, true},
        {"the last device's output meter", Reader::kOutputMeter},
        {"the pre-fx tap", Reader::kPreFxTap},
        {"output source 0", Reader::kOutputSource},
        {"a silent device", Reader::kNone, false, true},
        {"a stereo device", Reader::kNone, false, false, "s"},
        {"a mono device after a stereo one", Reader::kNone, false, false, "sm"},
        {"a second mono device after the first", Reader::kNone, false, false, "mm"},
        {"a stereo effect after a mono device", Reader::kNone, false, false, "ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32> endChannels;
        std::vector<int32> widenedEndChannels;
        const auto seen = run(c, false, endChannels);
        const auto widened = run(c, true, widenedEndChannels);
        ASSERT_EQ(seen.size(), widened.size());
        for (const int32 channels : widenedEndChannels)
            ASSERT_EQ(channels, 2) << "the reference widens in every block";
        for (size_t b = 0; b < seen.size(); ++b) {
            SCOPED_TRACE("block " + std::to_string(b));
            ASSERT_EQ(seen[b].size(), widened[b].size());
            // The strip's outputs first, then the chain's end itself (every other reader's view of it), then the
            // reader of the case. Only where the strip is the one reader may the end stay mono.
            const bool stripOnly = c.reader == Reader::kNone || (c.midRun && b < kBlocks / 2);
            for (size_t r = 0; r < seen[b].size(); ++r) {
                if (r == 2 && stripOnly && endChannels[b] == 1)
                    continue;
                SCOPED_TRACE("reader " + std::to_string(r));
                EXPECT_EQ(seen[b][r], widened[b][r]);
            }
        }
        // The saving is real where nothing else reads: a playing mono device's signal reaches the strip unwidened.
        if (c.reader == Reader::kNone && !c.silent && c.devices[std::strlen(c.devices) - 1] == 'm') {
            EXPECT_EQ(endChannels.back(), 1);
        }
        if (c.midRun) {
            EXPECT_EQ(endChannels[kBlocks / 2 - 1], 1) << "mono before the send came";
            EXPECT_EQ(endChannels[kBlocks / 2], 2) << "widened in the send's first block";
        }
    }
}

} // namespace
} // namespace vnl::core::test
