/*
 * Stores named values of four kinds and hands them back, converted to the kind a getter asks for.
 * A setter builds a tagged Value and passes it to store, which replaces the whole entry; a getter
 * looks the entry up through find and then goes by its kind tag. A missing or null id gives
 * kResultFalse from a getter and leaves the outputs as they were, while an entry of an unfitting
 * kind succeeds with zero, an empty text or no bytes.
 */
#include "pluginhost/lib/vst3/Vst3AttributeList.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace engine {

using namespace vst3;

const Vst3AttributeList::Value* Vst3AttributeList::find(AttrID id) const {
    if (!id) {
        return nullptr;
    }
    const auto it = mAttributes.find(id);
    return it == mAttributes.end() ? nullptr : &it->second;
}

tresult Vst3AttributeList::store(AttrID id, Value value) {
    if (!id) {
        return kInvalidArgument;
    }
    // The key becomes a std::string, so the caller's id need not outlive the call. Assigning a
    // complete Value leaves nothing of an earlier kind behind.
    mAttributes[id] = std::move(value);
    return kResultOk;
}

tresult Vst3AttributeList::setInt(AttrID id, int64 value) {
    Value v;
    v.kind = Kind::Integer;
    v.integer = value;
    return store(id, std::move(v));
}

tresult Vst3AttributeList::getInt(AttrID id, int64& value) {
    const Value* v = find(id);
    if (!v) {
        return kResultFalse;
    }
    switch (v->kind) {
    case Kind::Integer: value = v->integer; break;
    case Kind::Float: {
        // Rounded half away from zero into the 32-bit range; anything else has no integer meaning.
        const double rounded = std::round(v->real);
        // The range is tested before the cast because casting an out-of-range double is undefined:
        // 2.5 gives 3 and -2.5 gives -3, while 3e9 and not-a-number give 0.
        const bool fits = std::isfinite(rounded) && rounded >= std::numeric_limits<int32>::min() &&
                          rounded <= std::numeric_limits<int32>::max();
        value = fits ? static_cast<int64>(static_cast<int32>(rounded)) : 0;
        break;
    }
    default: value = 0; break;
    }
    return kResultOk;
}

tresult Vst3AttributeList::setFloat(AttrID id, double value) {
    Value v;
    v.kind = Kind::Float;
    v.real = value;
    return store(id, std::move(v));
}

tresult Vst3AttributeList::getFloat(AttrID id, double& value) {
    const Value* v = find(id);
    if (!v) {
        return kResultFalse;
    }
    value = v->kind == Kind::Integer ? static_cast<double>(v->integer) : v->kind == Kind::Float ? v->real : 0.0;
    return kResultOk;
}

tresult Vst3AttributeList::setString(AttrID id, const TChar* string) {
    Value v;
    v.kind = Kind::String;
    if (string) {
        v.text = string;
    }
    return store(id, std::move(v));
}

tresult Vst3AttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes) {
    const Value* v = find(id);
    if (!v) {
        return kResultFalse;
    }
    // The size counts bytes, not characters: 7 bytes make 3 units, so at most 2 characters and the
    // terminating zero are written.
    const uint32 units = sizeInBytes / sizeof(TChar);
    if (units == 0) {
        return kResultOk; // no room for even the terminating zero
    }
    if (!string) {
        return kInvalidArgument;
    }
    std::size_t count = 0;
    if (v->kind == Kind::String) {
        count = std::min<std::size_t>(v->text.size(), units - 1);
        std::memcpy(string, v->text.data(), count * sizeof(TChar));
    }
    string[count] = 0;
    return kResultOk;
}

tresult Vst3AttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
    // A null pointer with size 0 is accepted and stores an empty array, which getBinary reports as
    // null and 0.
    if (!data && sizeInBytes != 0) {
        return kInvalidArgument;
    }
    Value v;
    v.kind = Kind::Binary;
    const auto* bytes = static_cast<const unsigned char*>(data);
    v.bytes.assign(bytes, bytes + sizeInBytes);
    return store(id, std::move(v));
}

tresult Vst3AttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) {
    const Value* v = find(id);
    if (!v) {
        return kResultFalse;
    }
    // The pointer leads into the stored vector, so it holds only until this id is set again or the
    // list is destroyed; adding other ids does not move it, since unordered_map keeps its elements
    // in place.
    if (v->kind == Kind::Binary && !v->bytes.empty()) {
        data = v->bytes.data();
        sizeInBytes = static_cast<uint32>(v->bytes.size());
    } else {
        data = nullptr;
        sizeInBytes = 0;
    }
    return kResultOk;
}

} // namespace engine
