#pragma once

#include "base/core/IndentableOutput.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/core/ObjectOutput.h"

#include <vector>

namespace solvane::json_io {

/// The writer of the indented JSON object form.
///
/// An object is `{ class : "<name>(<id>)", object_id : <n>, data : { members } }` laid out one key per line; a
/// member is `"<name>(<id>)" : <value>`; references are `{ object_ref : <n> }` and `{ ext_object_ref : "<text>" }`
/// on one line; typed arrays and maps are wrapped as `{ type : "<type name>", data : ... }`. Every block opener
/// stands on its own line and every indentation level is one tab. Separators are written directly after the value
/// they follow. Numbers are decimal; a real is the shortest decimal text that reads back as exactly the same value
/// (".0" added where it would read as an integer; NaN, Infinity and -Infinity for the non-finite ones), not the
/// six digits of "%g", which would lose precision in every stored document. Strings are quoted with every
/// character above U+00FF escaped.
///
/// The writer trusts its caller to balance the calls; an end without its begin leaves the stacks as they are.
class JSONStreamingObjectOutput final : public io::ObjectOutput {
public:
    /// A writer onto `output` (held counted, never closed by the writer itself).
    explicit JSONStreamingObjectOutput(base::core::IndentableOutput* output);
    /// Releases the output without closing it.
    ~JSONStreamingObjectOutput() override;

    void close() override;
    void flush() override;
    /// False.
    bool isBinary() const override;
    /// Signed decimal: the byte is taken as a signed 8-bit value.
    void writeByte(base::core::uint8 value) override;
    void writeInt16(base::core::int16 value) override;
    void writeInt32(base::core::int32 value) override;
    void writeInt64(base::core::int64 value) override;
    /// `true` or `false`.
    void writeBool(bool value) override;
    /// The real form of the float: the shortest text that reads back as exactly that float.
    void writeFloat(float value) override;
    /// The real form: the shortest exact decimal text, ".0" where needed, NaN, Infinity, -Infinity.
    void writeDouble(double value) override;
    /// A quoted string literal.
    void writeString(base::core::String value) override;
    /// `{ object_ref : <n> }` after the list separator.
    void writeObjectReference(base::core::int32 writeIndex) override;
    /// `{ ext_object_ref : "<text>" }` after the list separator.
    void writeExternalReference(base::core::String reference) override;
    /// The UUID's text as a string literal.
    void writeUUID(const base::core::UUID& value) override;
    /// The object's head up to the `{` of its members.
    void beginObject(base::core::int32 classId, const base::core::String& qualifiedName) override;
    /// The `}` of the members and the object's own `}`.
    void endObject() override;
    /// `null` after the list separator.
    void writeNull() override;
    /// The separator and the member key.
    void beginMember(const base::core::String& name, base::core::int32 memberId) override;
    /// Nothing: the value ends the member.
    void endMember() override;
    void writeByteArray(const std::vector<base::core::uint8>& values) override;
    void writeInt16Array(const std::vector<base::core::int16>& values) override;
    void writeInt32Array(const std::vector<base::core::int32>& values) override;
    void writeInt64Array(const std::vector<base::core::int64>& values) override;
    void writeFloatArray(const std::vector<float>& values) override;
    void writeDoubleArray(const std::vector<double>& values) override;
    void writeStringArray(const std::vector<base::core::String>& values) override;
    void writeBoolArray(const std::vector<bool>& values) override;
    /// `[` on its own line.
    void beginObjectList() override;
    /// `]` on its own line.
    void endObjectList() override;
    /// The map's typed head up to the `{` of its entries.
    void beginMap() override;
    /// The entry separator and the quoted key.
    void writeMapKey(base::core::String key) override;
    /// The `}` of the entries and of the typed wrapper, each followed by a line break.
    void endMap() override;

private:
    /// What is open at the top of mContexts.
    enum Context : base::core::int32 { TOP_LEVEL = 0, OBJECT = 1, OBJECT_LIST = 2, MAP = 3 };

    /// Writes `,` unless this is the first item of the open object list.
    void writeListSeparator();
    /// The head of a typed array up to `data : [`.
    void beginTypedArray(const base::core::String& typeName);
    /// The `]` of a typed array and the wrapper's `}`.
    void endTypedArray();
    /// `<name>(<id>)`, `<name>` for id 0, `<id>` without a name.
    void writeKey(const base::core::String& name, base::core::int32 id);
    /// The elements of a numeric array, each through `format`, separated by `,`.
    template <class T, class Format> void writeElements(const std::vector<T>& values, Format format);
    /// The text and nothing else.
    void write(const base::core::String& text) { mOutput->write(text); }
    /// The text and nothing else.
    void write(const char* text);

    base::core::SmartPtr<base::core::IndentableOutput> mOutput;
    bool mEscapeNonLatin1 = true;
    std::vector<base::core::int32> mContexts{TOP_LEVEL};
    std::vector<bool> mFirstItem;
    std::vector<bool> mFirstMember;
    bool mWriteObjectIds = true;
    base::core::int32 mNextObjectId = 1;
};

} // namespace solvane::json_io
