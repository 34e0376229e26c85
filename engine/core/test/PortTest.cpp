/*
 * Checks the port layer from the bottom up: the integer codes that name a port's kind, the factory
 * that turns a code into an inport or outport, the audio buffer behind an outport, and the
 * connections between ports. Data is pulled: an inport asks its outport for a buffer, and a proxy
 * outport passes the question on to its target until a buffer is found. If the chain leads
 * nowhere, the reader gets shared silence or an empty event buffer instead of null. Audio buffers
 * also have a constant form, in which one frame stands for the whole block.
 */
#include "engine/core/port/Inport.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/port/PortFactory.h"
#include "engine/core/port/PortLayout.h"

#include "engine/core/include/engine/event/Event.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace engine {
namespace {

bool isAligned(const void* address, std::uintptr_t alignment) {
    return reinterpret_cast<std::uintptr_t>(address) % alignment == 0;
}

TEST(PortCodeTest, QueriesClassifyCodes) {
    struct Case {
        int32 code;
        bool audio;
        bool audio64;
        bool event;
        bool parameter;
        int32 channels;
    };
    // Codes 0 to 3 are float audio with 1 << code channels and 4 to 7 the same with doubles. Codes
    // 8 to 23 are events, 24 to 28 events that are also discrete parameters, and 29 and -1 belong
    // to no kind. Generic codes lie above these ranges, and the first argument of makeGenericCode
    // decides whether they count as parameters.
    const Case cases[] = {
        {0, true, false, false, false, 1},      {1, true, false, false, false, 2},
        {3, true, false, false, false, 8},      {4, true, true, false, false, 1},
        {7, true, true, false, false, 8},       {8, false, false, true, false, 0},
        {23, false, false, true, false, 0},     {24, false, false, true, true, 0},
        {28, false, false, true, true, 0},      {29, false, false, false, false, 0},
        {0x8004, false, false, true, false, 0}, {makeGenericCode(1, 4), false, false, true, true, 0},
        {-1, false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAudioCode(c.code), c.audio) << c.code;
        EXPECT_EQ(is64BitAudioCode(c.code), c.audio64) << c.code;
        EXPECT_EQ(isEventCode(c.code), c.event) << c.code;
        EXPECT_EQ(isDiscreteParameterCode(c.code), c.parameter) << c.code;
        EXPECT_EQ(channelCountOfCode(c.code), c.channels) << c.code;
    }
    // The first argument ends up above the lower 16 bits: 0x10000 + 0x8005.
    EXPECT_EQ(makeGenericCode(1, 0x8005), 0x18005);
}

TEST(PortCodeTest, Compatibility) {
    struct Case {
        int32 first;
        int32 second;
        bool compatible;
    };
    // The order of the two codes matters: 12 can feed 8 but 8 cannot feed 12. The generic event
    // code goes with 12 in both directions, yet not with audio, and the two audio codes with
    // different channel counts do not match.
    const Case cases[] = {
        {1, 1, true},   {1, 0, false},   {12, 8, true},      {8, 12, false},     {14, 9, true},      {9, 14, false},
        {24, 13, true}, {13, 24, false}, {0x8004, 12, true}, {12, 0x8004, true}, {0x8004, 1, false}, {1, 8, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(areCodesCompatible(c.first, c.second), c.compatible) << c.first << " -> " << c.second;
    }
}

TEST(PortLayoutTest, HoldsCodesInlineAndBeyondTheFourth) {
    // Six codes exceed the four held inline, so the copy and the move below have to handle the
    // outside storage too.
    PortLayout layout(6);
    for (int64 i = 0; i < 6; ++i) {
        EXPECT_EQ(layout.code(i), 0);
        layout.setCode(i, static_cast<int32>(10 + i));
    }
    PortLayout copy = layout;
    EXPECT_EQ(copy, layout);
    EXPECT_EQ(copy.code(5), 15);
    PortLayout moved = std::move(copy);
    EXPECT_EQ(moved.code(4), 14);
    // Moving must leave the source empty; a count still at 6 would describe codes that now belong
    // to the other layout.
    EXPECT_EQ(copy.count(), 0);

    EXPECT_EQ(PortLayout::fourBoolParameters(), (PortLayout{25, 25, 25, 25}));
}

TEST(PortFactoryTest, CreateInportFollowsTheCode) {
    for (int32 code = 0; code <= 28; ++code) {
        std::unique_ptr<Inport> port = createInport(code);
        ASSERT_NE(port, nullptr) << code;
        EXPECT_FALSE(port->isConnected());
        if (code < 4) {
            auto* audio = dynamic_cast<AudioInport*>(port.get());
            ASSERT_NE(audio, nullptr);
            // The 64-bit ports are audio inports as well, so the cast above would accept them and
            // this one has to rule them out.
            EXPECT_EQ(dynamic_cast<Audio64Inport*>(port.get()), nullptr);
            EXPECT_EQ(audio->channels(), 1 << code);
            EXPECT_TRUE(port->isContinuous());
        } else if (code < 8) {
            EXPECT_NE(dynamic_cast<Audio64Inport*>(port.get()), nullptr) << code;
        } else if (code < 24) {
            EXPECT_NE(dynamic_cast<EventInport*>(port.get()), nullptr) << code;
            // Parameter inports offer the event interface too, so a plain event port is recognised
            // by failing this cast.
            EXPECT_EQ(dynamic_cast<DiscreteParameterInport*>(port.get()), nullptr) << code;
            EXPECT_FALSE(port->isContinuous());
        } else {
            EXPECT_NE(dynamic_cast<DiscreteParameterInport*>(port.get()), nullptr) << code;
            // Parameters count as continuous like audio, although they arrive as events.
            EXPECT_TRUE(port->isContinuous());
        }
    }
    // The port is a temporary that is gone after the statement, so the pointer is only compared.
    EXPECT_EQ(dynamic_cast<DiscreteParameterInport*>(createInport(makeGenericCode(0, 4)).get()), nullptr);
    EXPECT_NE(dynamic_cast<EventInport*>(createInport(makeGenericCode(0, 4)).get()), nullptr);
    EXPECT_NE(dynamic_cast<DiscreteParameterInport*>(createInport(makeGenericCode(1, 4)).get()), nullptr);
    for (int32 code : {29, 0x7FFF, -1}) {
        EXPECT_EQ(createInport(code), nullptr) << code;
    }
}

TEST(PortFactoryTest, CreateOutportFollowsTheCode) {
    auto stereo = createOutport(kStereoAudioCode, 256);
    auto* audio = dynamic_cast<AudioOutport*>(stereo.get());
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(audio->buffer(), nullptr);
    EXPECT_EQ(audio->buffer()->channels(), 2);
    EXPECT_EQ(audio->buffer()->maxFrames(), 256);
    EXPECT_EQ(audio->buffer()->bytesPerSample(), 4);
    EXPECT_TRUE(audio->buffer()->isConstant());

    // Code 6 is the third of the 64-bit codes: 1 << (6 - 4) gives 4 channels.
    auto quad64 = createOutport(6, 100);
    ASSERT_NE(dynamic_cast<Audio64Outport*>(quad64.get()), nullptr);
    EXPECT_EQ(static_cast<AudioOutport*>(quad64.get())->buffer()->bytesPerSample(), 8);
    EXPECT_EQ(static_cast<AudioOutport*>(quad64.get())->buffer()->channels(), 4);

    auto notes = createOutport(kNoteEventCode, 256);
    auto* events = dynamic_cast<EventOutport*>(notes.get());
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(dynamic_cast<DiscreteParameterOutport*>(notes.get()), nullptr);
    // The requested 256 is a frame count and has no effect on event ports, which start with the
    // default capacity.
    EXPECT_EQ(events->buffer()->capacity(), EventOutport::kDefaultCapacity);
    EXPECT_EQ(events->buffer()->eventSize(), 56u);

    EXPECT_NE(dynamic_cast<DiscreteParameterOutport*>(createOutport(kBoolParameterCode, 0).get()), nullptr);
    auto generic = createOutport(makeGenericCode(1, 12), 0);
    ASSERT_NE(dynamic_cast<DiscreteParameterOutport*>(generic.get()), nullptr);
    // The 12 passed to makeGenericCode is not the full slot size; a slot takes 16 bytes.
    EXPECT_EQ(static_cast<EventOutport*>(generic.get())->buffer()->eventSize(), 16u);

    for (int32 code : {30, 29, 0x7FFF, -1}) {
        EXPECT_EQ(createOutport(code, 64), nullptr) << code;
    }
    auto empty = createOutport(kMonoAudioCode, 0);
    // With zero frames the port exists but has no buffer, so buffer() can be null on an outport
    // that the factory made.
    EXPECT_EQ(static_cast<AudioOutport*>(empty.get())->buffer(), nullptr);
}

TEST(AudioBufferTest, StorageIsWholeGroupsPlusTheHeader) {
    struct Case {
        int32 frames;
        int32 channels;
        int32 bytesPerSample;
        std::size_t bytes;
    };
    // Samples are rounded up to whole 32-byte groups, then 32 bytes of header are added. Nine mono
    // floats take 36 bytes, rounded to 64, which gives 96; eight fill one group exactly and give
    // 64. Zero frames leave the header alone.
    const Case cases[] = {
        {256, 2, 4, 32 * 64 + 32},  {1, 1, 4, 64}, {8, 1, 4, 64}, {9, 1, 4, 96}, {0, 1, 4, 32}, {3, 8, 4, 128},
        {256, 2, 8, 32 * 128 + 32}, {1, 8, 8, 96},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AudioBuffer::storageSizeBytes(c.frames, c.channels, c.bytesPerSample), c.bytes)
            << c.frames << "x" << c.channels << "x" << c.bytesPerSample;
    }
    EXPECT_EQ(AudioBuffer::storageSize(9, 1), 96u);
}

TEST(AudioBufferTest, NewBufferIsConstantSilenceOnA32ByteBoundary) {
    for (bool wide : {false, true}) {
        AudioBuffer* buffer = wide ? AudioBuffer::create64(128, 2) : AudioBuffer::create(128, 2);
        EXPECT_TRUE(isAligned(buffer, 32));
        // The samples keep the 32-byte boundary only because the header itself takes a full 32
        // bytes.
        EXPECT_TRUE(isAligned(buffer->samples(), 32));
        EXPECT_EQ(buffer->frameStride(), 0);
        EXPECT_EQ(buffer->maxFrames(), 128);
        EXPECT_EQ(buffer->bytesPerSample(), wide ? 8 : 4);
        for (int32 frame : {0, 64, 127}) {
            EXPECT_EQ(wide ? buffer->sample64(frame, 1) : buffer->sample(frame, 1), 0.0);
        }
        AudioBuffer::destroy(buffer);
    }
    // The supported channel counts divide a group evenly; with 3 a group of eight floats could not
    // hold whole frames.
    EXPECT_THROW(AudioBuffer::create(16, 3), std::invalid_argument);
}

TEST(AudioBufferTest, ConstantFormReplicatesTheFirstFrameOverTheFirstGroup) {
    for (int32 channels : {1, 2, 4, 8}) {
        AudioBuffer* buffer = AudioBuffer::create(64, channels);
        // Leaves the constant form before writing, so that the stride is the channel count and the
        // eight values belong to separate frames.
        buffer->setConstant(false);
        EXPECT_EQ(buffer->frameStride(), channels);
        for (int32 i = 0; i < 8; ++i) {
            buffer->samples()[i] = static_cast<float>(100 + i);
        }
        buffer->setConstant(true);
        EXPECT_TRUE(buffer->isConstant());
        for (int32 i = 0; i < 8; ++i) {
            // The first frame is repeated over the group: with 2 channels the eight floats become
            // 100, 101, 100, 101 and so on, and what the later frames held is lost.
            EXPECT_EQ(buffer->samples()[i], static_cast<float>(100 + i % channels)) << channels << " channels";
        }
        EXPECT_EQ(buffer->sample(50, channels - 1), static_cast<float>(100 + channels - 1));
        buffer->clear();
        EXPECT_TRUE(buffer->isConstant());
        EXPECT_EQ(buffer->sample(50, channels - 1), 0.0f);
        AudioBuffer::destroy(buffer);
    }
}

TEST(AudioBufferTest, ConstantFormOfDoubles) {
    for (int32 channels : {1, 2, 4, 8}) {
        AudioBuffer* buffer = AudioBuffer::create64(16, channels);
        buffer->setConstant(false);
        for (int32 i = 0; i < channels; ++i) {
            buffer->samples64()[i] = 0.5 + i;
        }
        buffer->setConstant(true);
        // A 32-byte group holds four doubles, so up to four channels need one group. Eight
        // channels need two for a single frame, and eight values have to be checked.
        for (int32 i = 0; i < (channels > 4 ? 8 : 4); ++i) {
            EXPECT_EQ(buffer->samples64()[i], 0.5 + i % channels) << channels << " channels";
        }
        EXPECT_EQ(buffer->sample64(15, channels - 1), 0.5 + (channels - 1));
        AudioBuffer::destroy(buffer);
    }
}

/// A buffer-owning outport whose forward and buffer a test may set directly.
class TestAudioOutport : public AudioOutport {
public:
    TestAudioOutport() : AudioOutport(2, 16) {}
    void setNext(Outport* next) { mNext = next; }
    // Takes ownership of the new buffer and destroys the old one. An inport that cached the old
    // pointer must connect again before it reads.
    void replaceBuffer(AudioBuffer* buffer) {
        AudioBuffer::destroy(this->buffer());
        mBuffer = buffer;
    }
};

TEST(OutportTest, ProxyChainLeadsToTheBufferAtItsEnd) {
    AudioOutport c(2, 32);
    ProxyAudioOutport b;
    ProxyAudioOutport a;
    // a forwards to b and b to c, which alone owns a buffer.
    ASSERT_TRUE(b.setTarget(&c));
    ASSERT_TRUE(a.setTarget(&b));

    EXPECT_TRUE(a.hasBuffer());
    EXPECT_TRUE(b.hasBuffer());
    EXPECT_TRUE(c.hasBuffer());
    EXPECT_EQ(a.chainEndBuffer(), c.buffer());
    EXPECT_EQ(a.firstBufferInChain(), c.buffer());
    // The second argument is where the walk starts: c is reached from a, but c forwards to nobody
    // and does not reach a.
    EXPECT_TRUE(Outport::isInChain(&c, &a));
    EXPECT_FALSE(Outport::isInChain(&a, &c));

    AudioInport reader(2);
    EXPECT_TRUE(reader.connect(&a));
    // Only a buffer owned by the connected outport itself is cached. Behind a proxy the reader
    // looks the chain up when asked, so it follows a proxy that is aimed elsewhere.
    EXPECT_EQ(reader.cachedBuffer(), nullptr);
    EXPECT_EQ(reader.buffer(), c.buffer());

    ProxyAudioOutport dangling;
    EXPECT_FALSE(dangling.hasBuffer());
    EXPECT_EQ(dangling.chainEndBuffer(), nullptr);
}

TEST(OutportTest, PortWithABufferThatAlsoForwardsHasNoBuffer) {
    AudioOutport end(2, 16);
    TestAudioOutport forwarding;
    forwarding.setNext(&end);
    EXPECT_FALSE(forwarding.hasBuffer());
    // The three questions differ for such a port. Asked directly, it names its own buffer as the
    // chain's end, whereas a proxy in front of it goes on to the last port; firstBufferInChain
    // stops at the forwarding port in both cases.
    EXPECT_EQ(forwarding.chainEndBuffer(), forwarding.buffer());
    EXPECT_EQ(forwarding.firstBufferInChain(), forwarding.buffer());

    ProxyAudioOutport proxy;
    proxy.setTarget(&forwarding);
    EXPECT_FALSE(proxy.hasBuffer());
    EXPECT_EQ(proxy.chainEndBuffer(), end.buffer());
    EXPECT_EQ(proxy.firstBufferInChain(), forwarding.buffer());
}

TEST(OutportTest, ProxyRefusesATargetThatClosesALoop) {
    ProxyEventOutport a;
    ProxyEventOutport b;
    ASSERT_TRUE(a.setTarget(&b));
    EXPECT_FALSE(b.setTarget(&a));
    EXPECT_FALSE(a.setTarget(&a));
    // A refused target leaves the port as it was, here without a target.
    EXPECT_EQ(b.next(), nullptr);
    EXPECT_TRUE(a.setTarget(nullptr));
}

TEST(OutportTest, AudioProxiesKeepTheirTargetWhenAimedAgainAndRefuseLongerLoops) {
    AudioOutport source(2, 16);
    ProxyAudioOutport a;
    ProxyAudioOutport b;
    ProxyAudioOutport c;
    ASSERT_TRUE(c.setTarget(&source));
    ASSERT_TRUE(b.setTarget(&c));
    ASSERT_TRUE(a.setTarget(&b));
    // Setting the same target again must succeed, so the loop check may not mistake an existing
    // link for a loop.
    for (int32 block = 0; block < 2; ++block) {
        EXPECT_TRUE(a.setTarget(&b)) << "block " << block;
        EXPECT_TRUE(c.setTarget(&source)) << "block " << block;
    }
    EXPECT_EQ(a.chainEndAudioBuffer(), source.buffer());
    EXPECT_FALSE(c.setTarget(&a)) << "a -> b -> c -> a";
    EXPECT_FALSE(b.setTarget(&b));
    // The refusals above must not have cut the links that were already in place.
    EXPECT_EQ(c.next(), &source);
    EXPECT_EQ(b.next(), &c);
    // Once b bypasses c, nothing reachable from a leads back to c, and the link refused before
    // becomes legal.
    EXPECT_TRUE(b.setTarget(&source));
    EXPECT_TRUE(c.setTarget(&a)) << "no longer a loop: c -> a -> b -> source";
    EXPECT_EQ(c.chainEndAudioBuffer(), source.buffer());
    EXPECT_TRUE(c.setTarget(nullptr));
    EXPECT_EQ(c.chainEndAudioBuffer(), nullptr);
}

TEST(InportTest, ConnectReportsNewOutportsAndChangedBuffers) {
    TestAudioOutport source;
    AudioOutport other(2, 16);
    AudioInport input(2);

    // The result of connect means that something changed, not that a connection exists; null on an
    // unconnected input changes nothing.
    EXPECT_FALSE(input.connect(nullptr));
    EXPECT_TRUE(input.connect(&source));
    EXPECT_EQ(input.cachedBuffer(), source.buffer());
    EXPECT_FALSE(input.connect(&source));

    // The outport stays the same and only its buffer changes, which connect has to notice against
    // the cached pointer. The new buffer is created before the old one is destroyed, so the two
    // addresses cannot coincide.
    source.replaceBuffer(AudioBuffer::create(32, 2));
    EXPECT_TRUE(input.connect(&source));
    EXPECT_EQ(input.buffer(), source.buffer());
    EXPECT_FALSE(input.connect(&source));

    EXPECT_TRUE(input.connect(&other));
    EXPECT_EQ(input.buffer(), other.buffer());
    input.disconnect();
    EXPECT_FALSE(input.isConnected());
    EXPECT_EQ(input.cachedBuffer(), nullptr);
}

TEST(InportTest, UnconnectedAudioInputsReadSilenceOfTheirChannelCount) {
    for (int32 code = 0; code < 8; ++code) {
        std::unique_ptr<Inport> port = createInport(code);
        const AudioBuffer* buffer = static_cast<AudioInport*>(port.get())->buffer();
        ASSERT_NE(buffer, nullptr) << code;
        EXPECT_TRUE(buffer->isConstant());
        EXPECT_EQ(buffer->channels(), channelCountOfCode(code));
        EXPECT_EQ(buffer->bytesPerSample(), is64BitAudioCode(code) ? 8 : 4);
        EXPECT_GE(buffer->maxFrames(), AudioOutport::kSilenceFrames);
        int32 last = buffer->channels() - 1;
        // Frame 1000 is readable because silence is constant; the stride of 0 leads back to the
        // first frame.
        EXPECT_EQ(is64BitAudioCode(code) ? buffer->sample64(1000, last) : buffer->sample(1000, last), 0.0);
    }

    // A connected input whose chain ends without a buffer must read silence as well, not null.
    ProxyAudioOutport nowhere;
    AudioInport input(4);
    input.connect(&nowhere);
    EXPECT_EQ(input.buffer(), AudioOutport::silence(4).buffer());
}

TEST(InportTest, SilentOutportsAreZeroEvenWhereReadersIgnoreTheConstantForm) {
    const AudioBuffer* buffer = AudioOutport::silence(8).buffer();
    EXPECT_EQ(buffer->maxFrames(), AudioOutport::kSilenceFrames);
    // Reads the last float of the storage directly, past the first group, because a reader that
    // steps through the frames without looking at the stride must find zeros there too.
    EXPECT_EQ(buffer->samples()[8 * AudioOutport::kSilenceFrames - 1], 0.0f);
    // The silent outport is shared between callers with the same channel count, so it must not be
    // written to.
    EXPECT_EQ(&AudioOutport::silence(2), &AudioOutport::silence(2));
}

TEST(InportDeathTest, SilenceOfAnUnsupportedChannelCountEndsTheProcess) {
    EXPECT_DEATH(AudioOutport::silence(3), "Unreachable");
}

TEST(InportTest, UnconnectedEventInputsReadNoEvents) {
    EventInport input;
    EXPECT_FALSE(input.isConnected());
    EXPECT_EQ(input.eventCount(), 0u);
    EXPECT_TRUE(input.isEmpty());
    EXPECT_EQ(input.lastEvent(), nullptr);
    EXPECT_FALSE(input.hasChangeInBlock());
    // Unconnected readers share one empty buffer, so callers can count and loop without testing
    // for null. Its capacity of 0 means no event can be stored in it for the others to see.
    EXPECT_EQ(input.buffer(), nullOutport().buffer());

    ProxyEventOutport nowhere;
    input.connect(&nowhere);
    EXPECT_EQ(input.eventCount(), 0u);
    EXPECT_EQ(nullOutport().buffer()->capacity(), 0u);
    EXPECT_EQ(nullOutport().buffer()->eventSize(), 56u);
}

TEST(InportTest, EventInputReadsThroughProxies) {
    EventOutport source(kFloatEventCode, 8);
    ProxyEventOutport proxy;
    proxy.setTarget(&source);
    DiscreteParameterInport input;
    input.connect(&proxy);

    // An event at kCarriedOverTime only states the value from before the block, so it does not
    // count as a change.
    ASSERT_TRUE(source.pushEvent(FloatEvent{kCarriedOverTime, 0.25f}));
    EXPECT_FALSE(input.hasChangeInBlock());
    ASSERT_TRUE(source.pushEvent(FloatEvent{4 * kOneFrame, 0.5f}));
    ASSERT_TRUE(source.pushEvent(FloatEvent{9 * kOneFrame, 0.75f}));
    EXPECT_TRUE(input.hasChangeInBlock());
    EXPECT_TRUE(source.hasChangeInBlock());
    ASSERT_EQ(input.eventCount(), 3u);
    EXPECT_EQ(input.eventAt(1), 4 * kOneFrame);
    EXPECT_EQ(static_cast<const FloatEvent*>(input.lastEvent())->mValue, 0.75f);

    // Keeps the newest value for the next block: of the three events only 0.75 remains, moved to
    // index 0 and retimed to kCarriedOverTime, so it no longer counts as a change.
    source.keepLastEvent();
    EXPECT_EQ(input.eventCount(), 1u);
    EXPECT_EQ(input.eventAt(0), kCarriedOverTime);
    EXPECT_EQ(static_cast<const FloatEvent*>(input.eventSlot(0))->mValue, 0.75f);
    EXPECT_FALSE(input.hasChangeInBlock());
    EXPECT_FALSE(source.hasChangeInBlock());

    // A proxy has no storage of its own, and writing through it to the target is refused; events
    // have to be pushed into the source.
    EXPECT_EQ(proxy.append(), nullptr);
    EXPECT_FALSE(proxy.pushEvent(FloatEvent{0, 1.0f}));
}

} // namespace
} // namespace engine
