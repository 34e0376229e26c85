/*
 * Describes one plug-in parameter and moves the description through a stream. A live parameter is
 * built with its identity first and filled by assign(); one from a stream is complete after
 * construction. The stream constructor and write() must keep the same field order.
 */
#include "pluginhost/lib/PluginParameterInfo.h"

#include <string>

namespace engine {

using base::core::String;

PluginParameterInfo::PluginParameterInfo(PluginInstance* instance, int32 nativeIndex, int32 id)
    : mInstance(instance), mNativeIndex(nativeIndex), mId(id) {}

// Position and edit flag are not in the stream, so they keep their defaults of -1 and false.
PluginParameterInfo::PluginParameterInfo(base::core::InputStream& in) : mInstance(nullptr) {
    mId = in.readInt32();
    mNativeIndex = in.readInt32();
    mName = in.readString();
    mShortName = in.readString();
    mGroup = in.readString();
    mUnits = in.readString();
    mReadOnly = in.readBool();
    mAutomatable = in.readBool();
    mToggle = in.readBool();
    mStepped = in.readBool();
    mMinimum = in.readInt32();
    mMaximum = in.readInt32();
    mDefaultValue = in.readDouble();
}

void PluginParameterInfo::assign(const String& name, const String& shortName, const String& group,
                                 const String& units, bool readOnly, bool automatable, bool toggle, bool stepped,
                                 int32 minimum, int32 maximum, double defaultValue) {
    // An unnamed parameter with id 7 becomes "Param 7"; this uses mId, which the constructor has
    // already set.
    mName = name.isEmpty() ? String("Param " + std::to_string(mId)) : name;
    mShortName = shortName;
    mGroup = group;
    mUnits = units;
    mReadOnly = readOnly;
    mAutomatable = automatable;
    mToggle = toggle;
    mStepped = stepped;
    mMinimum = minimum;
    mMaximum = maximum;
    mDefaultValue = defaultValue;
}

void PluginParameterInfo::write(base::core::OutputStream& out) const {
    // The id goes before the native index, the reverse of the constructor's argument order.
    out.writeInt32(mId);
    out.writeInt32(mNativeIndex);
    out.writeString(mName);
    out.writeString(mShortName);
    out.writeString(mGroup);
    out.writeString(mUnits);
    out.writeBool(mReadOnly);
    out.writeBool(mAutomatable);
    out.writeBool(mToggle);
    out.writeBool(mStepped);
    out.writeInt32(mMinimum);
    out.writeInt32(mMaximum);
    out.writeDouble(mDefaultValue);
}

} // namespace engine
