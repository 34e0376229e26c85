/*
 * Fills and offers the note streams that enter the graph. The keyboard drains and
 * readMidiInputBlock write a block's events into their node's own outport, then run the child
 * nodes (LED, latch, arpeggiator) by direct calls. The all-inputs merge copies finished streams
 * between beginMerge and endMerge, so it has to come after those reads. Child nodes are deleted by
 * the source that holds them unless forgetChild has cleared the pointer first. Selectable sources
 * just pass on an outport they are given and tell their destination when it or the channel
 * changes.
 */
#include "engine/slave/model/routing/NoteSourceNodes.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/midiserver/MidiInputRouting.h"
#include "engine/core/midiserver/MidiServices.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/routing/NoteDestinationNodes.h"
#include "engine/slave/model/routing/NoteMerge.h"
#include "engine/slave/model/routing/NoteMidiSender.h"
#include "engine/slave/model/routing/NoteSources.h"

namespace vnl::core {

namespace {

constexpr base::core::uint32 kScriptStreamCapacity = 256;

/// `object`'s node (created when missing), or null.
EngineObjectNode* memberNode(EngineObject* object) {
    return object != nullptr ? object->getOrCreateNode() : nullptr;
}

/// Connects `node`'s input 0 to `input`, makes `parent` its parent and refreshes its routine.
void attach(EngineObjectNode* node, engine::Outport* input, engine::Processable* parent) {
    // Lets callers pass the result of memberNode unchecked: a missing LED, latch or arpeggiator is
    // simply not wired.
    if (node == nullptr)
        return;
    node->connectInput(0, input);
    node->setParent(parent);
    node->activate();
    node->updateProcessCallback();
}

void invokeIfAny(EngineObjectNode* node, engine::ProcessContext& context) noexcept {
    if (node != nullptr && !node->processCallback().isEmpty())
        node->processCallback().invoke(context);
}

/// The note events at the end of `node`'s output 0, when it is an event outport.
engine::EventOutport* eventOutportOf(EngineObjectNode* node) {
    // The cast yields null for a missing port or one of another kind, which callers take as "this
    // stage offers no stream".
    return node != nullptr ? dynamic_cast<engine::EventOutport*>(node->getOutport(0)) : nullptr;
}

} // namespace

// ---- base

NoteSourceNode::NoteSourceNode(NoteSource* source) noexcept : SourceIoBusNode(source) {}

// Default for sources without live input: the latency is ignored. Live sources with a stream
// override this and return the latency itself.
int32 NoteSourceNode::recordingDelay(int32) const noexcept {
    return 0;
}

// ---- keyboards and the all-inputs merge

OwnStreamNoteSourceNode::OwnStreamNoteSourceNode(NoteSource* source, EngineObject* led)
    : NoteSourceNode(source), mOutput(engine::kNoteEventCode, kStreamCapacity), mLed(led) {
    // Offered from construction on, so outport() is valid before initialize has run.
    mOutport = &mOutput;
}

OwnStreamNoteSourceNode::~OwnStreamNoteSourceNode() {
    delete mLedNode;
}

void OwnStreamNoteSourceNode::initialize() {
    NoteSourceNode::initialize();
    EngineObjectNode* led = memberNode(mLed);
    // initialize can run again: the old node is deleted only if the object now yields a different
    // one, else the node about to be attached would be destroyed.
    if (led != mLedNode)
        delete mLedNode;
    mLedNode = led;
    attach(mLedNode, &mOutput, this);
}

bool OwnStreamNoteSourceNode::forgetChild(EngineObjectNode* child) {
    // Clearing the pointer keeps the destructor from deleting the node a second time. Unknown
    // children go to the base class.
    if (child != nullptr && child == mLedNode) {
        mLedNode = nullptr;
        return true;
    }
    return NoteSourceNode::forgetChild(child);
}

void OwnStreamNoteSourceNode::runLed(engine::ProcessContext& context) noexcept {
    invokeIfAny(mLedNode, context);
}

void ComputerKeyboardSourceNode::drainNoteRing(engine::MidiSystem::KeyboardRing& ring,
                                               engine::ProcessContext& context) noexcept {
    // pushEvent appends, so without this the previous block's notes would sound again.
    mOutput.clear();
    // mTaken is as large as the ring, so one call can take a full ring.
    const int32 taken = engine::MidiSystem::drainKeyboardRing(ring, mTaken.data(), static_cast<int32>(mTaken.size()));
    for (int32 i = 0; i < taken; ++i) {
        const engine::NoteEvent& event = mTaken[static_cast<size_t>(i)];
        if (hasRoutableKey(event))
            mOutput.pushEvent(event);
    }
    runLed(context);
}

void OnscreenKeyboardSourceNode::drainNoteRing(engine::MidiSystem::KeyboardRing& ring,
                                               engine::ProcessContext& context) noexcept {
    const int32 taken = engine::MidiSystem::drainKeyboardRing(ring, mTaken.data(), kMaxEventsPerBlock);
    // The queue writes into the stream between bind and endBlock; pushes belong between these two
    // calls.
    mExpressions.bind(*mOutput.buffer(), context);
    // Both start at -1, which no accepted key equals, so an expression ahead of the block's first
    // note on is not taken as part of one.
    engine::EventTime lastNoteOnTime = -1;
    int32 lastNoteOnKey = -1;
    for (int32 i = 0; i < taken; ++i) {
        const engine::NoteEvent& event = mTaken[static_cast<size_t>(i)];
        const int32 key = event.getStoredKey();
        // Applies to every event type here, unlike hasRoutableKey, since the key is also what the
        // queue is addressed by.
        if (key < 0 || key > 127)
            continue;
        const engine::EventTime time = event.getTime();
        switch (event.getEventType()) {
        case engine::NOTE_ON:
            mExpressions.pushNoteOn(time, 0, key, event.getValue());
            lastNoteOnTime = time;
            lastNoteOnKey = key;
            break;
        case engine::NOTE_OFF:
            mExpressions.pushNoteOff(time, 0, key, event.getValue());
            break;
        case engine::TRANSPOSE:
        case engine::TIMBRE:
        case engine::PRESSURE:
            // The last argument tells whether the expression belongs to the latest note on. After
            // a note on for key 60 at time 512, pressure for key 60 at 512 passes true, at 768
            // false. Only the latest note on is remembered, so another key's note on in between
            // also makes it false.
            mExpressions.pushExpression(time, event.getEventType(), 0, key, event.getValue(),
                                        key == lastNoteOnKey && time == lastNoteOnTime);
            break;
        default:
            break;
        }
    }
    mExpressions.endBlock(context);
    runLed(context);
}

// Appends without ordering. Because the later sort is stable, the order of these calls decides
// which source comes first when times are equal.
void OmniNoteSourceNode::appendFrom(const engine::EventOutport* port) noexcept {
    const engine::EventBufferBase* buffer = noteBufferOf(port);
    if (buffer == nullptr)
        return;
    for (base::core::uint32 i = 0; i < buffer->count(); ++i) {
        const auto& event = *static_cast<const engine::NoteEvent*>(buffer->slot(i));
        if (hasRoutableKey(event))
            mOutput.pushEvent(event);
    }
}

void OmniNoteSourceNode::endMerge(engine::ProcessContext& context) noexcept {
    // Sorted before the LED runs, so the LED and later readers see one stream in time order.
    sortNoteEventsByTime(*mOutput.buffer());
    runLed(context);
}

// ---- control scripts

ControlScriptNoteSourceNode::ControlScriptNoteSourceNode(NoteSource* source, int32 inputId,
                                                         bool includeInAllInputs, EngineObject* latch,
                                                         EngineObject* arpeggiator, EngineObject* led)
    : NoteSourceNode(source), mOutput(engine::kNoteEventCode, kScriptStreamCapacity), mInputId(inputId),
      mIncludeInAllInputs(includeInAllInputs), mLatch(latch), mArpeggiator(arpeggiator), mLed(led) {
    mOutport = &mOutput;
}

ControlScriptNoteSourceNode::~ControlScriptNoteSourceNode() {
    // Deleted from the end of the chain backwards, as the LED and arpeggiator may be connected to
    // the outport of a node before them.
    delete mLedNode;
    delete mArpeggiatorNode;
    delete mLatchNode;
}

void ControlScriptNoteSourceNode::initialize() {
    NoteSourceNode::initialize();
    // Swaps in the object's current node and deletes the former one only when it differs, so a
    // repeated initialize keeps nodes that are still in use.
    auto take = [](EngineObjectNode*& slot, EngineObject* object) {
        EngineObjectNode* node = memberNode(object);
        if (node != slot)
            delete slot;
        slot = node;
    };
    take(mLatchNode, mLatch);
    take(mArpeggiatorNode, mArpeggiator);
    take(mLedNode, mLed);
    // stream is the end of the chain so far. A stage with an event outport moves it on; one
    // without is passed over. With no latch, for example, the arpeggiator reads the script notes
    // directly and the LED watches the arpeggiator.
    engine::EventOutport* stream = &mOutput;
    if (mLatchNode != nullptr) {
        attach(mLatchNode, stream, this);
        if (engine::EventOutport* latched = eventOutportOf(mLatchNode))
            stream = latched;
    }
    if (mArpeggiatorNode != nullptr) {
        attach(mArpeggiatorNode, stream, this);
        if (engine::EventOutport* arpeggiated = eventOutportOf(mArpeggiatorNode))
            stream = arpeggiated;
    }
    attach(mLedNode, stream, this);
    mOutport = stream;
}

bool ControlScriptNoteSourceNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr)
        return false;
    bool found = false;
    for (EngineObjectNode** slot : {&mLatchNode, &mArpeggiatorNode, &mLedNode}) {
        if (*slot == child) {
            *slot = nullptr;
            found = true;
        }
    }
    if (!found)
        return NoteSourceNode::forgetChild(child);
    // What is offered must not be the output of a node about to be deleted.
    engine::EventOutport* stream = &mOutput;
    // The same walk as in initialize over the stages that remain: with the arpeggiator gone the
    // latch's output is offered, with both gone the script notes.
    for (EngineObjectNode* stage : {mLatchNode, mArpeggiatorNode}) {
        if (engine::EventOutport* out = eventOutportOf(stage))
            stream = out;
    }
    mOutport = stream;
    return true;
}

void ControlScriptNoteSourceNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kIncludeInAllInputsKey && arguments != nullptr && arguments->count() > 0)
        mIncludeInAllInputs = arguments->boolAt(0);
}

bool ControlScriptNoteSourceNode::isIncludedInAllInputs() const noexcept {
    // The ring test comes before the flag lookup, so an id without a ring never reaches
    // noteInputFlag.
    return mIncludeInAllInputs && engine::NoteInputRings::hasRing(mInputId) &&
           engine::MidiSystem::noteInputFlag(mInputId);
}

void ControlScriptNoteSourceNode::readMidiInputBlock(engine::ProcessContext& context) noexcept {
    if (engine::NoteInputRings::hasRing(mInputId)) {
        // The converter is bound before the first message and closed with endBlock after the last,
        // even when the ring delivered nothing.
        mConverter.bind(mOutput, context);
        const int32 count = engine::MidiSystem::readMidiInputRing(mInputId, mMessages.data(),
                                                                   static_cast<int32>(mMessages.size()), context);
        for (int32 i = 0; i < count; ++i)
            mConverter.convert(mOutput, mMessages[static_cast<size_t>(i)]);
        mConverter.endBlock(context);
    } else {
        // Without a ring nothing rewrites the stream, so it is emptied to keep old notes from
        // being read again.
        mOutput.clear();
    }
    // Run in stream order: each stage reads what the one before it wrote in this same block. They
    // also run on an empty stream.
    invokeIfAny(mLatchNode, context);
    invokeIfAny(mArpeggiatorNode, context);
    invokeIfAny(mLedNode, context);
}

// ---- direct MIDI input

DirectMidiNoteSourceNode::DirectMidiNoteSourceNode(NoteSource* source, const base::core::String& deviceName,
                                                   int32 deviceIndex)
    : NoteSourceNode(source), mDeviceIndex(deviceIndex) {
    // An index outside the rings opens nothing, and midiInputIndex then reports -1. mInputOpen
    // remembers the reference, so the destructor closes exactly what was opened here.
    if (deviceIndex >= 0 && deviceIndex < engine::NoteInputRings::kRingCount) {
        engine::MidiSystem::openMidiInputRef(deviceName, deviceIndex);
        mInputOpen = true;
    }
}

DirectMidiNoteSourceNode::~DirectMidiNoteSourceNode() {
    if (mInputOpen)
        engine::MidiSystem::closeMidiInputRef(mDeviceIndex);
}

// ---- selectable outputs

SelectableNoteSourceNode::SelectableNoteSourceNode(NoteSource* source, int32 channel, int32 recordingDelay) noexcept
    : NoteSourceNode(source), mChannel(channel & 15), mRecordingDelay(recordingDelay) {}

void SelectableNoteSourceNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() == 0)
        return;
    switch (key) {
    case kChannelKey:
        setChannel(arguments->intAt(0));
        return;
    case kRecordingDelayKey:
        mRecordingDelay = arguments->intAt(0);
        return;
    default:
        return;
    }
}

void SelectableNoteSourceNode::setPulledOutport(engine::EventOutport* port) {
    // Compared before mOutport is overwritten, since the old stream is needed to see a change. A
    // null port counts as a change too; handing over the same port again marks nothing.
    if (mDestination != nullptr && port != mOutport)
        mDestination->markChannelChanged(mChannel);
    mOutport = port;
}

void SelectableNoteSourceNode::setChannel(int32 channel) noexcept {
    if (channel < 0 || channel > 15)
        return;
    // A move from 2 to 5 marks both: 2 loses this source and 5 gains it. Setting the current
    // channel again marks neither.
    if (mDestination != nullptr && channel != mChannel) {
        mDestination->markChannelChanged(mChannel);
        mDestination->markChannelChanged(channel);
    }
    mChannel = channel;
}

} // namespace vnl::core
