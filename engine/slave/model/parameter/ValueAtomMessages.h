#pragma once

// The messages a value atom sends its node (ValueAtomNode and its kinds), one view per key: the atom packs it, the
// node reads it back.

#include "engine/core/core/ArgumentsMessage.h"
#include "engine/slave/model/parameter/MidiParameterAtomNode.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"

#include <cmath>
#include <type_traits>

namespace vnl::core {

/// A value the model sets: the value, then whether a preset being assigned set it. `T` is double for a decimal atom
/// (settable ones too), int32 for an integer atom or an indexed atom's index, bool for a boolean atom.
template <typename T> struct ValueMessage {
    /// The key the message travels under.
    static constexpr int32 kKey = ValueAtomNode::kValueKey;

    /// The new value.
    T mValue{};
    /// Whether a preset being assigned set it (the node then reports it as a preset's or an input's value).
    bool mAssigningPreset = false;

    /// A new record: the value, then the flag.
    engine::Arguments* pack() const {
        auto* record = new engine::Arguments();
        if constexpr (std::is_same_v<T, double>)
            record->pushDouble(mValue);
        else if constexpr (std::is_same_v<T, int32>)
            record->pushInt(mValue);
        else
            record->pushBool(mValue);
        record->pushBool(mAssigningPreset);
        return record;
    }

    /// The message in `message`; false for a null record, one of fewer than two entries or a decimal that is not
    /// finite, which the node refuses.
    static bool read(const engine::Arguments* arguments, ValueMessage& message) noexcept {
        static_assert(std::is_same_v<T, double> || std::is_same_v<T, int32> || std::is_same_v<T, bool>);
        if (arguments == nullptr || arguments->count() < 2)
            return false;
        if constexpr (std::is_same_v<T, double>) {
            if (!std::isfinite(arguments->doubleAt(0)))
                return false;
            message.mValue = arguments->doubleAt(0);
        } else if constexpr (std::is_same_v<T, int32>) {
            message.mValue = arguments->intAt(0);
        } else {
            message.mValue = arguments->boolAt(0);
        }
        message.mAssigningPreset = arguments->boolAt(1);
        return true;
    }
};

/// A decimal (or settable decimal) atom's value.
using DecimalValueMessage = ValueMessage<double>;
/// An integer atom's value, or an indexed atom's index.
using IntegerValueMessage = ValueMessage<int32>;
/// A boolean atom's value.
using BooleanValueMessage = ValueMessage<bool>;

/// A decimal type's lowest value.
using DecimalMinMessage = engine::OneValueMessage<ValueAtomNode::kMinKey, double>;
/// A decimal type's highest value.
using DecimalMaxMessage = engine::OneValueMessage<ValueAtomNode::kMaxKey, double>;
/// A decimal type's default value (no node takes it).
using DecimalDefaultValueMessage = engine::OneValueMessage<ValueAtomNode::kDefaultValueKey, double>;
/// A decimal type's domain, an ordinal.
using DecimalDomainMessage = engine::OneValueMessage<ValueAtomNode::kDomainKey, int32>;
/// A decimal type's engine domain, an ordinal.
using DecimalEngineDomainMessage = engine::OneValueMessage<ValueAtomNode::kEngineDomainKey, int32>;
/// A decimal type's value origin, an ordinal.
using DecimalValueOriginMessage = engine::OneValueMessage<ValueAtomNode::kValueOriginKey, int32>;

/// Whether the track's automation drives the atom.
using TrackAutomationMessage = engine::OneValueMessage<ValueAtomNode::kTrackAutomationKey, bool>;
/// Whether the atom may be automated at all.
using AllowAutomationMessage = engine::OneValueMessage<ValueAtomNode::kAllowAutomationKey, bool>;
/// The atom's alignment delay, in frames.
using ValueAlignmentDelayMessage = engine::OneValueMessage<ValueAtomNode::kAlignmentDelayKey, int32>;
/// Whether someone observes the atom's value.
using ObservedMessage = engine::OneValueMessage<ValueAtomNode::kObservedKey, bool>;
/// The node of the track the atom records automation for (an EngineObjectNode, borrowed), or null.
using RecordingTrackNodeMessage = engine::OneValueMessage<ValueAtomNode::kTrackNodeKey, void*>;

/// The user began adjusting the value.
using StartedAdjustingMessage = engine::SignalMessage<ValueAtomNode::kStartedAdjustingKey>;
/// The user stopped adjusting the value.
using FinishedAdjustingMessage = engine::SignalMessage<ValueAtomNode::kFinishedAdjustingKey>;
/// Automation takes the value over again.
using RestoreAutomationMessage = engine::SignalMessage<ValueAtomNode::kRestoreAutomationKey>;

/// A MIDI parameter's channel.
using MidiParameterChannelMessage = engine::OneValueMessage<MidiParameterAtomNode::kChannelKey, int32>;
/// A MIDI parameter's kind, the MidiParameterType ordinal (0 without one).
using MidiParameterKindMessage = engine::OneValueMessage<MidiParameterAtomNode::kKindKey, int32>;
/// A MIDI parameter's controller number (the type's parameter).
using MidiParameterControllerMessage = engine::OneValueMessage<MidiParameterAtomNode::kControllerKey, int32>;

} // namespace vnl::core
