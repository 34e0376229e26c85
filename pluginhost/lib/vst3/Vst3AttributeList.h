#pragma once

// The host's IAttributeList: named integers, floats, UTF-16 texts and byte arrays.
//
// Aims
// - Every getter answers whatever kind is stored, converted as plug-ins expect (an integer asked as a text gives an
//   empty text), and never writes past the buffer size it is given.
// Notes
// - Not locked: a list is used by one plug-in thread at a time. A null attribute id is refused with
//   kInvalidArgument, as is a null buffer with a non-zero size.

#include "pluginhost/lib/vst3/Vst3Object.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

class Vst3AttributeList : public Vst3Object<vst3::IAttributeList, vst3::IAttributeList_iid> {
public:
    vst3::tresult setInt(vst3::AttrID id, vst3::int64 value) override;
    vst3::tresult getInt(vst3::AttrID id, vst3::int64& value) override;
    vst3::tresult setFloat(vst3::AttrID id, double value) override;
    vst3::tresult getFloat(vst3::AttrID id, double& value) override;
    vst3::tresult setString(vst3::AttrID id, const vst3::TChar* string) override;
    vst3::tresult getString(vst3::AttrID id, vst3::TChar* string, vst3::uint32 sizeInBytes) override;
    vst3::tresult setBinary(vst3::AttrID id, const void* data, vst3::uint32 sizeInBytes) override;
    vst3::tresult getBinary(vst3::AttrID id, const void*& data, vst3::uint32& sizeInBytes) override;

    /// The number of attributes.
    std::size_t size() const noexcept { return mAttributes.size(); }

private:
    enum class Kind { Integer, Float, String, Binary };
    struct Value {
        Kind kind = Kind::Integer;
        vst3::int64 integer = 0;
        double real = 0.0;
        std::u16string text;
        std::vector<unsigned char> bytes;
    };
    /// Stores `value` under `id`, replacing an earlier attribute; kInvalidArgument for a null id.
    vst3::tresult store(vst3::AttrID id, Value value);
    /// The attribute of `id`, or null.
    const Value* find(vst3::AttrID id) const;

    std::unordered_map<std::string, Value> mAttributes;
};

} // namespace engine
