/*
 * Writes and reads a preset stream made of a 48-byte header, the state chunks and a closing chunk
 * list that the header points to. Saving puts the chunks first and records where each landed, then
 * writes the list and goes back to fill in its offset. Loading runs the other way: header, list,
 * then the chunks found by id. The component's state is required in both directions, the
 * controller's is optional, and both pass through memory streams rather than the file stream
 * itself.
 */
#include "pluginhost/lib/vst3/Vst3PresetFile.h"

#include "pluginhost/lib/vst3/Vst3MemoryStream.h"

#include <cstring>
#include <strings.h>
#include <vector>

namespace engine {

using namespace vst3;

namespace {

// Four bytes of magic, four of version, 32 of class id text and eight of list offset: 4 + 4 + 32 +
// 8 = 48. The list offset therefore starts at 4 + 4 + 32 = 40.
constexpr int32 kHeaderSize = 48;
constexpr int32 kListOffsetPosition = 40;

// One entry of the chunk list; the offset counts from the start of the stream. On disk an entry
// takes 4 + 8 + 8 = 20 bytes, written field by field, so padding in this struct does not matter.
struct Chunk {
    char id[4];
    int64 offset;
    int64 size;
};

// A short write counts as a failure even when the stream reports success.
bool writeAll(IBStream* stream, const void* data, int32 size) {
    int32 written = 0;
    return stream->write(const_cast<void*>(data), size, &written) == kResultOk && written == size;
}

/// A state call that did its part: plug-ins without a state of that kind answer "not implemented".
bool stateCallDone(tresult result) {
    return result == kResultOk || result == kNotImplemented;
}

bool readAll(IBStream* stream, void* data, int32 size) {
    int32 read = 0;
    return stream->read(data, size, &read) == kResultOk && read == size;
}

// Shifting gives the same byte order on every machine: an int32 of 1 becomes 01 00 00 00.
template <typename T> void appendLittleEndian(std::vector<uint8>& bytes, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes.push_back(static_cast<uint8>(static_cast<uint64>(value) >> (8 * i)));
    }
}

template <typename T> T readLittleEndian(const uint8* bytes) {
    uint64 value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<uint64>(bytes[i]) << (8 * i);
    }
    return static_cast<T>(value);
}

/// Appends one chunk written by `getState` at the stream's position; false when the state is refused.
template <typename Object>
bool writeChunk(IBStream* stream, Object* object, const char* id, std::vector<Chunk>& chunks) {
    // The state is collected in memory first, so a refused one leaves the output stream untouched.
    Vst3MemoryStream* state = new Vst3MemoryStream();
    const bool ok = stateCallDone(object->getState(state)) && state->size() <= 0x7FFFFFFF;
    int64 position = 0;
    // The position has to be taken before the write, as it becomes the chunk's offset in the list.
    bool written = ok && stream->tell(&position) == kResultOk &&
                   writeAll(stream, state->data(), static_cast<int32>(state->size()));
    if (written) {
        Chunk chunk{};
        std::memcpy(chunk.id, id, 4);
        chunk.offset = position;
        chunk.size = static_cast<int64>(state->size());
        chunks.push_back(chunk);
    }
    state->release();
    return written;
}

} // namespace

// The stream must be seekable and stand at position 0, because the list offset is later patched at
// an absolute position. A failure before that patch leaves the offset at 0, which loadPreset
// rejects as lying inside the header.
bool Vst3PresetFile::savePreset(IBStream* stream, const char (&classId)[16], IComponent* component,
                                IEditController* controller) {
    if (!stream || !component) {
        return false;
    }
    char idText[33];
    classIdToText(classId, idText);
    std::vector<uint8> header = {'V', 'S', 'T', '3'};
    appendLittleEndian<int32>(header, 1);
    header.insert(header.end(), idText, idText + 32);
    appendLittleEndian<int64>(header, 0); // the list offset, written at the end
    if (!writeAll(stream, header.data(), kHeaderSize)) {
        return false;
    }
    std::vector<Chunk> chunks;
    if (!writeChunk(stream, component, "Comp", chunks)) {
        return false;
    }
    if (controller && !writeChunk(stream, controller, "Cont", chunks)) {
        return false;
    }
    int64 listOffset = 0;
    if (stream->tell(&listOffset) != kResultOk) {
        return false;
    }
    std::vector<uint8> list = {'L', 'i', 's', 't'};
    appendLittleEndian<int32>(list, static_cast<int32>(chunks.size()));
    for (const Chunk& chunk : chunks) {
        list.insert(list.end(), chunk.id, chunk.id + 4);
        appendLittleEndian<int64>(list, chunk.offset);
        appendLittleEndian<int64>(list, chunk.size);
    }
    std::vector<uint8> offset;
    appendLittleEndian<int64>(offset, listOffset);
    // The list goes out before its offset, and the last seek leaves the stream at its end instead
    // of just behind the patched field.
    return writeAll(stream, list.data(), static_cast<int32>(list.size())) &&
           stream->seek(kListOffsetPosition, IBStream::kIBSeekSet, nullptr) == kResultOk &&
           writeAll(stream, offset.data(), 8) && stream->seek(0, IBStream::kIBSeekEnd, nullptr) == kResultOk;
}

bool Vst3PresetFile::loadPreset(IBStream* stream, const char (&classId)[16], IComponent* component,
                                IEditController* controller) {
    if (!stream || !component) {
        return false;
    }
    int64 fileSize = 0;
    if (stream->seek(0, IBStream::kIBSeekEnd, &fileSize) != kResultOk ||
        stream->seek(0, IBStream::kIBSeekSet, nullptr) != kResultOk || fileSize < kHeaderSize) {
        return false;
    }
    uint8 header[kHeaderSize];
    if (!readAll(stream, header, kHeaderSize) || std::memcmp(header, "VST3", 4) != 0) {
        return false;
    }
    char idText[33];
    classIdToText(classId, idText);
    // The id in the header has no terminator, so exactly 32 characters are compared; hexadecimal
    // digits match in either case.
    if (strncasecmp(reinterpret_cast<const char*>(header + 8), idText, 32) != 0) {
        return false;
    }
    const int64 listOffset = readLittleEndian<int64>(header + kListOffsetPosition);
    uint8 listHead[8];
    // The list may not overlap the header and needs room for its own 8-byte head.
    if (listOffset < kHeaderSize || listOffset > fileSize - 8 ||
        stream->seek(listOffset, IBStream::kIBSeekSet, nullptr) != kResultOk || !readAll(stream, listHead, 8) ||
        std::memcmp(listHead, "List", 4) != 0) {
        return false;
    }
    const int32 count = readLittleEndian<int32>(listHead + 4);
    // Checked before the vector is sized, so a bogus count cannot cause a huge allocation. With
    // 1000 bytes and the list at 900, (1000 - 900 - 8) / 20 gives room for 4 entries, and a count
    // of 5 is refused.
    if (count < 0 || count > kMaxChunks || (fileSize - listOffset - 8) / 20 < count) {
        return false;
    }
    std::vector<Chunk> chunks(static_cast<std::size_t>(count));
    for (Chunk& chunk : chunks) {
        uint8 entry[20];
        if (!readAll(stream, entry, 20)) {
            return false;
        }
        std::memcpy(chunk.id, entry, 4);
        chunk.offset = readLittleEndian<int64>(entry + 4);
        chunk.size = readLittleEndian<int64>(entry + 12);
        // Comparing the size with the remaining bytes avoids the sum of offset and size, which
        // could overflow.
        if (chunk.offset < 0 || chunk.size < 0 || chunk.offset > fileSize || chunk.size > fileSize - chunk.offset) {
            return false;
        }
    }
    // With duplicate ids the first entry in the list wins; an absent id gives false.
    auto readChunk = [&](const char* id, std::vector<uint8>& bytes) {
        for (const Chunk& chunk : chunks) {
            if (std::memcmp(chunk.id, id, 4) == 0) {
                bytes.resize(static_cast<std::size_t>(chunk.size));
                return stream->seek(chunk.offset, IBStream::kIBSeekSet, nullptr) == kResultOk &&
                       readAll(stream, bytes.data(), static_cast<int32>(chunk.size));
            }
        }
        return false;
    };
    std::vector<uint8> bytes;
    if (!readChunk("Comp", bytes)) {
        return false;
    }
    Vst3MemoryStream* state = new Vst3MemoryStream(bytes.data(), bytes.size());
    bool ok = stateCallDone(component->setState(state));
    if (ok && controller) {
        // The component has moved the read position, so the controller needs the stream rewound to
        // see the same state.
        state->seek(0, IBStream::kIBSeekSet, nullptr);
        // Not examined: some controllers refuse a state they read to its very end.
        controller->setComponentState(state);
    }
    state->release();
    // The controller's own state comes after the component state, so it has the last word. Without
    // a readable chunk of its own the result stays that of the component.
    if (ok && controller && readChunk("Cont", bytes)) {
        Vst3MemoryStream* controllerState = new Vst3MemoryStream(bytes.data(), bytes.size());
        ok = stateCallDone(controller->setState(controllerState));
        controllerState->release();
    }
    return ok;
}

} // namespace engine
