/*
 * Turns reported events, except invalid arguments, into a code byte followed by the event's
 * values, written to the borrowed stream in call order. No order or content is checked here.
 */
#include "pluginhost/lib/appd/MetadataSender.h"

#include "base/core/Log.h"
#include "base/core/StringBuilder.h"

namespace engine {

using base::core::String;

void MetadataSender::sendText(Code code, const String& text) {
    mOut.writeByte(code);
    mOut.writeString(text);
}

// Goes to the local error stream, not to the client; the path tells which preset file is meant.
void MetadataSender::invalidArgument(const String& name, const String& message) {
    base::core::standardErrorStream().writeLine(
        String(base::core::StringBuilder(mPath) << ": Invalid argument " << name << ": " << message));
}

void MetadataSender::error(const String& message) { sendText(kError, message); }

void MetadataSender::markAsBank() { mOut.writeByte(kBank); }

void MetadataSender::markAsContainer() { mOut.writeByte(kContainer); }

// One code covers two strings, so a reader must take both before the next code.
void MetadataSender::beginContainedPreset(const String& path, const String& loadId) {
    sendText(kBeginContainedPreset, path);
    mOut.writeString(loadId);
}

void MetadataSender::setDeviceType(int32 value) {
    mOut.writeByte(kDeviceType);
    mOut.writeInt32(value);
}

void MetadataSender::addTag(const String& tag) { sendText(kTag, tag); }

void MetadataSender::addCreator(const String& creator) { sendText(kCreator, creator); }

void MetadataSender::setDescription(const String& text) { sendText(kDescription, text); }

void MetadataSender::setPluginIdSet(const APPDDynamicLibrary::PluginIdSet& set) {
    mOut.writeByte(kPluginIdSet);
    // write() gives the body without a type id, as the code byte already tells what follows. A new
    // list per call rules out references back to earlier events.
    std::vector<const APPDDynamicLibrary::APPDObject*> unused;
    set.write(mOut, unused);
}

void MetadataSender::end() {
    mOut.writeByte(kEnd);
    mOut.flush();
}

} // namespace engine
