/*
 * Turns an atom's model state into the configuration its node runs on. Changes of polyphony, voice
 * count, channel count or oversampling lead to sendConfigurationToNode, which sends the voice
 * count first, then builds a layout record from the ports, builds processors from that record and
 * sends both together. Subclasses steer this through virtual hooks; without a creator from them
 * the processor array stays empty. mMostProcessorsBuilt links one send to the next: it never
 * shrinks, and it sizes the room for processors that a later voice count drops.
 */
#include "engine/slave/model/Atom.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/AtomNode.h"
#include "engine/slave/model/Port.h"
#include "solvane/lib/core/ClassDefinition.h"

#include <algorithm>
#include <exception>

namespace vnl::core {

EngineObjectNode* Atom::createNode() {
    return new AtomNode(this);
}

void Atom::polyphonyChanged(bool) {
    if (getNode() != nullptr) {
        sendConfigurationToNode();
    }
}

void Atom::updateVoiceCount() {
    // Comparing with the count sent last avoids rebuilding every processor when nothing changed.
    if (getNode() != nullptr && computeVoiceCount() != mSentVoiceCount) {
        sendConfigurationToNode();
    }
}

void Atom::setChannelCount(ChannelCount* value) {
    // The value must be stored first, because the configuration is computed from the atom's
    // current state.
    AtomBase::setChannelCount(value);
    if (getNode() != nullptr) {
        sendConfigurationToNode();
    }
}

void Atom::setOversampling(Oversampling* value) {
    AtomBase::setOversampling(value);
    if (getNode() != nullptr) {
        sendConfigurationToNode();
    }
}

const engine::ProcessorCreatorSingletonBase* Atom::getProcessorCreator() {
    return nullptr;
}

void Atom::configurationSent() {}

bool Atom::createsProcessors() {
    return true;
}

bool Atom::supportsVoices() {
    return true;
}

void Atom::adjustPortLayouts(engine::ProcessorConstructionRecord&) {}

void Atom::sendConfigurationToNode() {
    mSentVoiceCount = computeVoiceCount();
    // The maximum is read before the build below can raise it, so it covers the arrays sent so
    // far. Going from 8 voices to 4 with one processor per voice, the record carries 4 and has
    // room for 8.
    sendArgumentsToNode(engine::Arguments::kChannelCountKey,
                        new AtomVoiceCountArguments(mSentVoiceCount, mMostProcessorsBuilt));
    if (!createsProcessors()) {
        return;
    }
    std::unique_ptr<engine::ProcessorConstructionRecord> layouts = buildPortLayouts();
    std::unique_ptr<ProcessorArray> processors = buildProcessors(*layouts);
    // Ownership passes to the record here, which deletes whatever it still holds when it is
    // destroyed.
    auto* record = new AtomConfigurationArguments(layouts.release(), processors.release());
    sendArgumentsToNode(engine::Arguments::kPortLayoutKey, record);
    configurationSent();
}

namespace {

/// The layout codes of a port list, in list order.
template <typename Count, typename At> engine::PortLayout layoutOf(Count count, At at) {
    engine::PortLayout layout(count);
    for (int32 i = 0; i < count; ++i) {
        const Port* port = at(i);
        // A missing port still gets a code, so that code i keeps matching port i.
        layout.setCode(i, port == nullptr ? Port::kNoLayout : port->getLayoutCode());
    }
    return layout;
}

/// Logs that `atom`'s processors could not be built, and why; an empty array of `capacity`.
std::unique_ptr<ProcessorArray> refuseProcessors(const Atom& atom, int32 capacity, const base::core::String& reason) {
    base::core::standardErrorStream().writeLine(base::core::StringBuilder("Atom ")
                                                << atom.getClassDefinition()->getName() << " " << atom.getObjectId()
                                                << " has no processor: " << reason);
    return std::make_unique<ProcessorArray>(capacity);
}

} // namespace

std::unique_ptr<engine::ProcessorConstructionRecord> Atom::buildPortLayouts() {
    const Oversampling* oversampling = getOversampling();
    auto record = std::make_unique<engine::ProcessorConstructionRecord>(
        oversampling == nullptr ? 0 : oversampling->getOrdinal(), getProcessorCreator(),
        layoutOf(getInPortsCount(), [this](int32 i) { return getInPort(i); }),
        layoutOf(getOutPortsCount(), [this](int32 i) { return getOutPort(i); }));
    adjustPortLayouts(*record);
    // Set after the hook, so a hook cannot replace the atom.
    record->mAtom = this;
    return record;
}

std::unique_ptr<ProcessorArray> Atom::buildProcessors(const engine::ProcessorConstructionRecord& record) {
    // A voice count of 0 still builds one processor.
    const int32 voices = std::max(computeVoiceCount(), 1);
    const int32 count = supportsVoices() ? voices : 1;
    auto processors = std::make_unique<ProcessorArray>(count);
    if (record.mCreator != nullptr) {
        // Port shapes and values come from the application; a processor that refuses them leaves this node
        // without processors (silent, its ports unconnected) rather than failing the change that built it.
        try {
            for (int32 i = 0; i < count; ++i) {
                processors->push(record.mCreator->create(record, engine::ProcessorVoice{voices, i}));
            }
        } catch (const std::exception& error) {
            // The assignment deletes the processors already built: if the third of four throws,
            // the first two go and an empty array with room for four remains.
            processors = refuseProcessors(*this, count, base::core::String(error.what()));
        } catch (const base::core::Exception& error) {
            processors = refuseProcessors(*this, count, error.getMessage());
        }
    }
    mMostProcessorsBuilt = std::max(mMostProcessorsBuilt, count);
    return processors;
}

} // namespace vnl::core
