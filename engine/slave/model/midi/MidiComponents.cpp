/*
 * Connects the attributes of the MIDI components to the nodes that do their work. Each createNode
 * copies attributes as they stand into a new node; after that a setter passes the new value to its
 * base class and then sends it to the node as an argument record under a key. The clock master and
 * the timecode sender also offer their node's outport to the node of the source they pull through,
 * while the clock slave binds its node to a source node and the note latch is linked with an
 * analysis helper node. Enumeration objects are reduced to ordinals here, with a fallback for
 * null.
 */
#include "engine/slave/model/midi/MidiComponents.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/Engine.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/midi/ArpeggiatorComponentNode.h"
#include "engine/slave/model/midi/MidiClockMasterComponentNode.h"
#include "engine/slave/model/midi/MidiClockSlaveComponentNode.h"
#include "engine/slave/model/midi/MidiTimecodeComponentNode.h"
#include "engine/slave/model/midi/NoteLatchComponentNode.h"
#include "engine/slave/model/routing/NoteSources.h"

namespace vnl::core {

namespace {
/// The running engine's sample rate, or a usable default before one runs.
double currentSampleRate() {
    engine::Engine* current = engine::currentEngine();
    const double rate = current != nullptr ? current->context().mSampleRate : 0.0;
    // The greater-than test also turns a negative or NaN rate into 48000, so the node constructors
    // that take this value get a positive rate.
    return rate > 0.0 ? rate : 48000.0;
}

// Reduces an enumeration object to its ordinal so that an unset attribute still gives a defined
// choice. A null timecode rate with fallback 0, for example, ends up as 24 frames per second.
template <typename Enum> int32 ordinalOf(const Enum* value, int32 fallback) noexcept {
    return value != nullptr ? value->getOrdinal() : fallback;
}
} // namespace

// Whether a source can carry pulled output is asked of its node, not of the model object, so the
// source's node is created even when the cast then fails and null is returned.
EngineObjectNode* offerPulledOutport(EngineObject* source, engine::EventOutport* port) {
    if (source == nullptr)
        return nullptr;
    EngineObjectNode* node = source->getOrCreateNode();
    auto* pulled = dynamic_cast<PulledNoteSourceNode*>(node);
    if (pulled == nullptr)
        return nullptr;
    pulled->setPulledOutport(port);
    return node;
}

// ---- clock master

EngineObjectNode* MidiClockMasterComponent::createNode() {
    // The attributes are read before construction, so the node starts with their current values
    // and needs no argument records for them.
    MidiClockMasterSettings settings;
    settings.mOffsetMilliseconds = getOffsetInMilliseconds();
    settings.mSongPositionPointer = getEnableSongPositionPointer();
    settings.mStartStop = getEnableStartStop();
    auto* node = new MidiClockMasterComponentNode(this, settings, currentSampleRate());
    // The node has to exist first, because the address of its own outport is what is offered. The
    // offer gives null when there is no source or its node takes no pulled output.
    node->pulledSource().adopt(offerPulledOutport(getSourceToPull(), &node->outport()), node);
    return node;
}

void MidiClockMasterComponent::setOffsetInMilliseconds(double value) {
    // Comparing first keeps an unchanged value from being sent. It has to happen before the base
    // setter, after which the old value is no longer there to compare with.
    if (value == getOffsetInMilliseconds())
        return;
    // The call must stay qualified with the base class; unqualified it would enter this override
    // again.
    MidiClockMasterComponentBase::setOffsetInMilliseconds(value);
    sendArgumentsToNode(MidiClockMasterComponentNode::kOffsetKey, engine::Arguments::ofDouble(value));
}

void MidiClockMasterComponent::setEnableStartStop(bool value) {
    if (value == getEnableStartStop())
        return;
    MidiClockMasterComponentBase::setEnableStartStop(value);
    sendArgumentsToNode(MidiClockMasterComponentNode::kStartStopKey, engine::Arguments::ofBool(value));
}

void MidiClockMasterComponent::setEnableSongPositionPointer(bool value) {
    if (value == getEnableSongPositionPointer())
        return;
    MidiClockMasterComponentBase::setEnableSongPositionPointer(value);
    sendArgumentsToNode(MidiClockMasterComponentNode::kSongPositionKey, engine::Arguments::ofBool(value));
}

// ---- clock slave

EngineObjectNode* MidiClockSlaveComponent::createNode() {
    auto* node = new MidiClockSlaveComponentNode(this, getOffsetInMilliseconds(), currentSampleRate());
    // Without a selected source the node is returned unbound. A later setSelectedEngineSource can
    // still deliver one under kSourceKey.
    if (DirectMidiNoteSource* source = getSelectedEngineSource())
        node->bindSource(source->getOrCreateNode());
    return node;
}

void MidiClockSlaveComponent::setSelectedEngineSource(DirectMidiNoteSource* value) {
    // Unlike the plain-value setters, this one makes no comparison, so selecting the same source
    // again sends its node again.
    MidiClockSlaveComponentBase::setSelectedEngineSource(value);
    // The source's node is made here when missing, so the record carries the node itself and not
    // the model object. Deselecting is sent as a null pointer.
    EngineObjectNode* sourceNode = value != nullptr ? value->getOrCreateNode() : nullptr;
    sendArgumentsToNode(MidiClockSlaveComponentNode::kSourceKey, engine::Arguments::ofPointer(sourceNode));
}

void MidiClockSlaveComponent::setOffsetInMilliseconds(double value) {
    if (value == getOffsetInMilliseconds())
        return;
    MidiClockSlaveComponentBase::setOffsetInMilliseconds(value);
    sendArgumentsToNode(MidiClockSlaveComponentNode::kOffsetKey, engine::Arguments::ofDouble(value));
}

void MidiClockSlaveComponent::setSmoothness(double value) {
    if (value == getSmoothness())
        return;
    MidiClockSlaveComponentBase::setSmoothness(value);
    sendArgumentsToNode(MidiClockSlaveComponentNode::kSmoothnessKey, engine::Arguments::ofDouble(value));
}

// ---- timecode

EngineObjectNode* MidiTimecodeComponent::createNode() {
    // A null rate counts as ordinal 0 here and in setMidiTimecodeRate, so a node made after the
    // change and one updated by it use the same rate.
    auto* node =
        new MidiTimecodeComponentNode(this, MidiTimecodeFrameRate::ofOrdinal(ordinalOf(getMidiTimecodeRate(), 0)));
    node->pulledSource().adopt(offerPulledOutport(getSourceToPull(), &node->outport()), node);
    return node;
}

void MidiTimecodeComponent::setMidiTimecodeRate(MidiTimecodeRate* value) {
    MidiTimecodeComponentBase::setMidiTimecodeRate(value);
    const MidiTimecodeFrameRate rate = MidiTimecodeFrameRate::ofOrdinal(ordinalOf(value, 0));
    // MidiTimecodeComponentNode::setArguments reads these by position, so the order of the pushes
    // must match it: the double first, then the two integers. Ordinal 2 sends 29.97, 30 and 2; a
    // null value sends 24.0, 24 and 0.
    auto* arguments = new engine::Arguments();
    arguments->pushDouble(rate.mFramesPerSecond);
    arguments->pushInt(rate.mFramesCounted);
    arguments->pushInt(rate.mRateCode);
    sendArgumentsToNode(MidiTimecodeComponentNode::kRateKey, arguments);
}

// ---- note latch

EngineObjectNode* NoteLatchComponent::createNode() {
    NoteLatchSettings settings;
    settings.mEnabled = getEnabled();
    settings.mMode = ordinalOf(getMode(), 0);
    settings.mVelocityThreshold = getVelocityThreshold();
    settings.mMono = getIsMono();
    // Stays null when no helper is set or when its node is of another type; the latch node is
    // built either way.
    EngineSharedMemoryHelperNode* analysis = nullptr;
    if (EngineSharedMemoryHelper* helper = getEngineAnalysisHelper())
        analysis = dynamic_cast<EngineSharedMemoryHelperNode*>(helper->getOrCreateNode());
    // The two nodes refer to each other, which fixes the order: the latch takes the helper's node
    // at construction, and only then can the helper's node be told to forward to the latch.
    auto* node = new NoteLatchComponentNode(this, settings, analysis);
    // The helper's own enabled flag is not the latch's: nothing is forwarded.
    if (analysis != nullptr)
        analysis->forwardTo(node, -1);
    return node;
}

void NoteLatchComponent::setEnabled(bool value) {
    if (value == getEnabled())
        return;
    NoteLatchComponentBase::setEnabled(value);
    sendArgumentsToNode(NoteLatchComponentNode::kEnabledKey, engine::Arguments::ofBool(value));
}

void NoteLatchComponent::setMode(NoteLatchMode* value) {
    // The fallback 0 sent below is the one createNode uses, so a null mode means the same at
    // creation and on a later change.
    NoteLatchComponentBase::setMode(value);
    sendArgumentsToNode(NoteLatchComponentNode::kModeKey, engine::Arguments::ofInt(ordinalOf(value, 0)));
}

void NoteLatchComponent::setVelocityThreshold(int32 value) {
    if (value == getVelocityThreshold())
        return;
    NoteLatchComponentBase::setVelocityThreshold(value);
    sendArgumentsToNode(NoteLatchComponentNode::kThresholdKey, engine::Arguments::ofInt(value));
}

void NoteLatchComponent::setIsMono(bool value) {
    if (value == getIsMono())
        return;
    NoteLatchComponentBase::setIsMono(value);
    sendArgumentsToNode(NoteLatchComponentNode::kMonoKey, engine::Arguments::ofBool(value));
}

void NoteLatchComponent::requestReleaseNotes() {
    // This is a request and not an attribute: nothing is stored, the record is empty and the key
    // alone carries the meaning, so each call sends one.
    sendArgumentsToNode(NoteLatchComponentNode::kReleaseKey, new engine::Arguments());
}

// ---- arpeggiator

void AbstractArpeggiatorComponent::requestReleaseNotes() {
    // The key comes from the abstract node class, so the request is not tied to one concrete
    // arpeggiator.
    sendArgumentsToNode(AbstractArpeggiatorComponentNode::kReleaseKey, new engine::Arguments());
}

EngineObjectNode* NoteSourceArpeggiatorComponent::createNode() {
    NoteSourceArpeggiatorSettings settings;
    settings.mEnabled = getEnabled();
    settings.mShuffle = getShuffle();
    settings.mOverlappingNotes = getEnableOverlappingNotes();
    settings.mTerminateNoteImmediately = getTerminateNoteImmediately();
    settings.mRate = getRate();
    settings.mGateLength = getGateLength();
    settings.mOctaves = getOctaves();
    settings.mUsePressureToVelocity = getUsePressureToVelocity();
    settings.mFreeRunning = getIsFreeRunning();
    settings.mHumanize = getHumanize();
    // The fallback for a null mode is Flow by name, not a bare 0. setMode repeats it, and the two
    // must change together.
    settings.mMode = ordinalOf(getMode(), static_cast<int32>(ArpeggiatorStepOrder::Flow));
    return new NoteSourceArpeggiatorComponentNode(this, settings);
}

// Generates one setter that compares, stores through the base class and sends, in that order. With
// setOctaves(3), a current value of 3 returns at once, while a current value of 2 stores 3 and
// sends ofInt(3) under kOctavesKey.
#define VNL_ARPEGGIATOR_SETTER(Setter, Type, Getter, Key, Make)                                                        \
    void NoteSourceArpeggiatorComponent::Setter(Type value) {                                                          \
        if (value == Getter())                                                                                         \
            return;                                                                                                    \
        NoteSourceArpeggiatorComponentBase::Setter(value);                                                             \
        sendArgumentsToNode(NoteSourceArpeggiatorComponentNode::Key, engine::Arguments::Make(value));                  \
    }

// Type and Make must fit together in each row. Pairing a double attribute with ofInt, say, could
// cut a gate length of 0.5 down to 0 on its way to the node.
VNL_ARPEGGIATOR_SETTER(setEnabled, bool, getEnabled, kEnabledKey, ofBool)
VNL_ARPEGGIATOR_SETTER(setIsFreeRunning, bool, getIsFreeRunning, kFreeRunningKey, ofBool)
VNL_ARPEGGIATOR_SETTER(setOctaves, int32, getOctaves, kOctavesKey, ofInt)
VNL_ARPEGGIATOR_SETTER(setShuffle, bool, getShuffle, kShuffleKey, ofBool)
VNL_ARPEGGIATOR_SETTER(setRate, double, getRate, kRateKey, ofDouble)
VNL_ARPEGGIATOR_SETTER(setGateLength, double, getGateLength, kGateKey, ofDouble)
VNL_ARPEGGIATOR_SETTER(setUsePressureToVelocity, bool, getUsePressureToVelocity, kPressureKey, ofBool)
VNL_ARPEGGIATOR_SETTER(setEnableOverlappingNotes, bool, getEnableOverlappingNotes, kOverlapKey, ofBool)
VNL_ARPEGGIATOR_SETTER(setHumanize, double, getHumanize, kHumanizeKey, ofDouble)
VNL_ARPEGGIATOR_SETTER(setTerminateNoteImmediately, bool, getTerminateNoteImmediately, kTerminateKey, ofBool)

#undef VNL_ARPEGGIATOR_SETTER

void NoteSourceArpeggiatorComponent::setMode(ArpeggiatorMode* value) {
    // Written out by hand because the attribute is an object pointer that has to become an ordinal
    // first, which the macro cannot do.
    NoteSourceArpeggiatorComponentBase::setMode(value);
    sendArgumentsToNode(NoteSourceArpeggiatorComponentNode::kModeKey,
                        engine::Arguments::ofInt(ordinalOf(value, static_cast<int32>(ArpeggiatorStepOrder::Flow))));
}

} // namespace vnl::core
