/*
 * Captures which channels an instance's buses use, along with note flags and latency, and moves
 * that layout through a stream. The constructor queries a live instance, checks the limits and
 * only then has an audio context made, while read rebuilds the plain values and leaves the context
 * null. Both paths reject channel indices outside the context's range. PluginInstance compares two
 * of these layouts to tell a real change from an empty report.
 */
#include "pluginhost/lib/PluginIOState.h"

#include "pluginhost/lib/PluginHostProxyHandler.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginInstance.h"
#include "pluginhost/lib/RecordStreams.h"

#include <algorithm>
#include <string>
#include <utility>

namespace engine {

using base::core::SmartPtr;
using base::core::String;

namespace {

using Buses = std::vector<SmartPtr<PluginAudioBus>>;

void writeBuses(base::core::OutputStream& out, const Buses& buses) {
    out.writeInt32(static_cast<int32>(buses.size()));
    for (const SmartPtr<PluginAudioBus>& bus : buses) {
        out.writeString(bus->mName);
        out.writeInt32(static_cast<int32>(bus->mChannels.size()));
        for (int32 channel : bus->mChannels) {
            out.writeInt32(channel);
        }
    }
}

void readBuses(base::core::InputStream& in, Buses& buses) {
    const int32 count = readRecordCount(in, PluginNativeAudioContext::kMaxChannels);
    for (int32 i = 0; i < count; ++i) {
        String name = in.readString();
        // A count of 0 creates a bus with a name and no channels; the loop below appends the
        // streamed indices, which need not be consecutive.
        SmartPtr<PluginAudioBus> bus(new PluginAudioBus(name, 0, 0));
        const int32 channels = readRecordCount(in, PluginNativeAudioContext::kMaxChannels);
        for (int32 c = 0; c < channels; ++c) {
            const int32 channel = in.readInt32();
            // A host process's layout indexes the channel tables of the audio slot: never past them.
            if (channel < 0 || channel >= PluginNativeAudioContext::kMaxChannels) {
                throw base::core::IOException(String("Invalid channel index " + std::to_string(channel)));
            }
            bus->mChannels.push_back(channel);
        }
        buses.push_back(bus);
    }
}

bool sameLayout(const Buses& a, const Buses& b) {
    // The four-iterator form of std::equal also compares lengths, so a different number of buses
    // counts as a different layout. Channel order matters: {0, 1} and {1, 0} differ.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const SmartPtr<PluginAudioBus>& x, const SmartPtr<PluginAudioBus>& y) {
                          return x->mChannels == y->mChannels;
                      });
}

} // namespace

PluginAudioBus::PluginAudioBus(String name, int32 first, int32 count) : mName(std::move(name)) {
    // For example, first 2 and count 3 give channels 2, 3 and 4; a count of zero or less gives an
    // empty bus.
    for (int32 i = 0; i < count; ++i) {
        mChannels.push_back(first + i);
    }
}

PluginIOState::PluginIOState(PluginInstance& instance) {
    instance.getInputBuses(mInputs);
    instance.getOutputBuses(mOutputs);
    // The check comes before any context is made, so an oversized layout fails while there is
    // nothing to undo.
    checkChannelLimits();
    mHasNoteInput = instance.hasNoteInput();
    mHasNoteOutput = instance.hasNoteOutput();
    mLatency = instance.getLatency();
    if (PluginHostProxyHandler* handler = instance.proxyHandler()) {
        mAudioContext = handler->createAudioContext(instance, *this);
    }
    // This comes after the handler's step because the format attaches to the audio context stored
    // just above. Without a handler mAudioContext is still null here.
    instance.createNativeAudioContext(*this);
}

SmartPtr<PluginIOState> PluginIOState::read(base::core::InputStream& in) {
    SmartPtr<PluginIOState> state(new PluginIOState());
    // The fields carry no tags, so this order must match write exactly; a change to one needs the
    // same change in the other.
    readBuses(in, state->mInputs);
    readBuses(in, state->mOutputs);
    state->mHasNoteInput = in.readBool();
    state->mHasNoteOutput = in.readBool();
    state->mLatency = in.readInt32();
    return state;
}

void PluginIOState::write(base::core::OutputStream& out) const {
    writeBuses(out, mInputs);
    writeBuses(out, mOutputs);
    out.writeBool(mHasNoteInput);
    out.writeBool(mHasNoteOutput);
    out.writeInt32(mLatency);
}

bool PluginIOState::equals(const PluginIOState& other) const {
    return mHasNoteInput == other.mHasNoteInput && mHasNoteOutput == other.mHasNoteOutput &&
           sameLayout(mInputs, other.mInputs) && sameLayout(mOutputs, other.mOutputs);
}

void PluginIOState::checkChannelLimits() const {
    for (const auto& [buses, direction] : {std::pair<const Buses*, const char*>{&mInputs, "input"},
                                           std::pair<const Buses*, const char*>{&mOutputs, "output"}}) {
        for (const SmartPtr<PluginAudioBus>& bus : *buses) {
            for (const int32 channel : bus->mChannels) {
                // A context holds kMaxChannels per direction; one left out would be silently lost.
                if (channel < 0 || channel >= PluginNativeAudioContext::kMaxChannels) {
                    throw PluginException(String("The plugin uses " + std::to_string(channelCount(*buses)) + " audio " +
                                                 direction + " channels; at most " +
                                                 std::to_string(PluginNativeAudioContext::kMaxChannels) +
                                                 " are supported"));
                }
            }
        }
    }
}

int32 PluginIOState::channelCount(const Buses& buses) {
    // Gaps count too: buses with channels {0, 1} and {4, 5} give 6, not 4. Without any channel the
    // result is 0.
    int32 count = 0;
    for (const SmartPtr<PluginAudioBus>& bus : buses) {
        for (int32 channel : bus->mChannels) {
            count = std::max(count, channel + 1);
        }
    }
    return count;
}

} // namespace engine
