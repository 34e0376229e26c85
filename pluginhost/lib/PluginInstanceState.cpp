/*
 * Copies what the engine needs to know of a live plug-in instance into plain data and carries that
 * data through a stream. The constructor taking an instance queries it once; read() rebuilds the
 * same object elsewhere with no instance behind it. The stream has no field tags, so each read()
 * must take the fields in exactly the order and width its write() puts them, and a change to one
 * side needs the same change to the other. Lists go as a count followed by their items, optional
 * parts as a bool followed by the part.
 */
#include "pluginhost/lib/PluginInstanceState.h"

#include "pluginhost/lib/PluginInstance.h"
#include "pluginhost/lib/RecordStreams.h"

namespace engine {

using base::core::SmartPtr;
using base::core::String;


SmartPtr<NotAutomatableParameterValues> NotAutomatableParameterValues::read(base::core::InputStream& in) {
    SmartPtr<NotAutomatableParameterValues> values(new NotAutomatableParameterValues());
    const int32 count = readRecordCount(in);
    for (int32 i = 0; i < count; ++i) {
        Entry entry;
        entry.mParameterIndex = in.readInt32();
        entry.mValue = in.readFloat();
        values->mEntries.push_back(entry);
    }
    return values;
}

void NotAutomatableParameterValues::write(base::core::OutputStream& out) const {
    out.writeInt32(static_cast<int32>(mEntries.size()));
    for (const Entry& entry : mEntries) {
        out.writeInt32(entry.mParameterIndex);
        out.writeFloat(entry.mValue);
    }
}

PluginInstanceState::PluginInstanceState() = default;

PluginInstanceState::PluginInstanceState(PluginInstance& instance) {
    // A named local, so it lasts until the constructor ends and covers all the queries below; an
    // unnamed temporary would be gone after this statement.
    PluginInstance::NotificationSuppression suppressed(instance);
    for (const SmartPtr<PluginParameterInfo>& info : instance.parameters()) {
        const double value = instance.getParameterValue(info->mNativeIndex, info->mId);
        // Value and text are held by the snapshot itself, but the info is the same object that
        // parameters() yields, so a later assign() on it shows here too.
        mParameters.push_back(SmartPtr<PluginParameterState>(
            new PluginParameterState(value, instance.getParameterText(*info), info)));
    }
    mNotAutomatable = instance.getNotAutomatableParameterValues();
    const int32 programs = instance.getProgramCount();
    for (int32 i = 0; i < programs; ++i) {
        mPrograms.push_back(instance.getProgramName(i));
    }
    // Sized up front to 16 * 128 = 2048 empty strings, so unnamed keys need no entry of their own.
    mNoteNames.resize(kChannels * kKeys);
    for (int32 channel = 0; channel < kChannels; ++channel) {
        for (int32 key = 0; key < kKeys; ++key) {
            String name = instance.getNoteName(channel, key);
            if (!name.isEmpty()) {
                mHasNoteNames = true;
                // Channel-major index: channel 2, key 60 lands at 2 * 128 + 60 = 316.
                mNoteNames[channel * kKeys + key] = std::move(name);
            }
        }
    }
    mSupportsMpe = instance.supportsMpe();
    mSupportsNoteExpressions = instance.supportsNoteExpressions();
}

SmartPtr<PluginInstanceState> PluginInstanceState::read(base::core::InputStream& in) {
    SmartPtr<PluginInstanceState> state(new PluginInstanceState());
    const int32 parameters = readRecordCount(in);
    for (int32 i = 0; i < parameters; ++i) {
        const double value = in.readDouble();
        String text = in.readString();
        // Consumes the info's own fields from the same stream, so it has to come after value and
        // text. The resulting info has a null instance.
        SmartPtr<PluginParameterInfo> info(new PluginParameterInfo(in));
        state->mParameters.push_back(SmartPtr<PluginParameterState>(new PluginParameterState(value, text, info)));
    }
    if (in.readBool()) {
        state->mNotAutomatable = NotAutomatableParameterValues::read(in);
    }
    const int32 programs = readRecordCount(in);
    for (int32 i = 0; i < programs; ++i) {
        state->mPrograms.push_back(in.readString());
    }
    // Done before the flag is looked at, so the table has its 2048 entries even when no names
    // follow.
    state->mNoteNames.resize(kChannels * kKeys);
    state->mHasNoteNames = in.readBool();
    if (state->mHasNoteNames) {
        for (String& name : state->mNoteNames) {
            name = in.readString();
        }
    }
    state->mSupportsMpe = in.readBool();
    state->mSupportsNoteExpressions = in.readBool();
    return state;
}

void PluginInstanceState::write(base::core::OutputStream& out) const {
    out.writeInt32(static_cast<int32>(mParameters.size()));
    for (const SmartPtr<PluginParameterState>& parameter : mParameters) {
        out.writeDouble(parameter->mValue);
        out.writeString(parameter->mText);
        parameter->mInfo->write(out);
    }
    // The pointer may be null, so its presence goes first; on false the reader leaves its own
    // pointer null.
    out.writeBool(static_cast<bool>(mNotAutomatable));
    if (mNotAutomatable) {
        mNotAutomatable->write(out);
    }
    out.writeInt32(static_cast<int32>(mPrograms.size()));
    for (const String& program : mPrograms) {
        out.writeString(program);
    }
    out.writeBool(mHasNoteNames);
    // Without names the whole table costs one bool instead of 2048 empty strings.
    if (mHasNoteNames) {
        for (int32 i = 0; i < kChannels * kKeys; ++i) {
            // A default-constructed state has an empty table. Padding with empty strings keeps the
            // number written at 2048, which the reader expects once the flag is true.
            out.writeString(i < static_cast<int32>(mNoteNames.size()) ? mNoteNames[i] : String());
        }
    }
    out.writeBool(mSupportsMpe);
    out.writeBool(mSupportsNoteExpressions);
}

} // namespace engine
