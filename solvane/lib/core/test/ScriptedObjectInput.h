/*
 * Feeds attribute reads from public fields, so a test needs no encoded stream. The test sets the
 * field for the kind it wants to read and passes the object to the reading code. Scalar reads
 * return that field without using it up, so a second read gives the same value again. Array reads
 * add the prepared elements to the caller's vector, while the reads that walk objects, maps and
 * lists throw.
 */
#pragma once

// An ObjectInput that hands out one prepared value per kind, for driving readValue directly.

#include "solvane/lib/core/ObjectInput.h"

#include <stdexcept>
#include <vector>

namespace solvane::test {

/// Each read returns the prepared field of its kind; operations the attribute tests never reach throw.
class ScriptedObjectInput final : public io::ObjectInput {
public:
    void close() override {}
    // A fixed answer: code that branches on the format takes its binary path here.
    bool isBinary() const override { return true; }
    const io::TypeIdentifier* readTypeCode() override { throw unused(); }
    base::core::int8 readByte() override { return mByte; }
    base::core::int16 readInt16() override { return mInt16; }
    base::core::int32 readInt32() override { return mInt32; }
    base::core::int64 readInt64() override { return mInt64; }
    bool readBool() override { return mBool; }
    float readFloat() override { return mFloat; }
    double readDouble() override { return mDouble; }
    base::core::String readString() override { return mString; }
    base::core::int32 readObjectReference() override { throw unused(); }
    base::core::String readExternalReference() override { throw unused(); }
    base::core::UUID readUUID() override { return mUUID; }
    core::ClassKey beginObject() override { throw unused(); }
    void endObject() override { throw unused(); }
    void beginMap() override { throw unused(); }
    void endMap() override { throw unused(); }
    base::core::String readMapKey() override { throw unused(); }
    bool isMapAtEnd() override { throw unused(); }
    bool isAtEndOfMembers() override { throw unused(); }
    core::MemberKey nextMember() override { throw unused(); }
    void endMember() override { throw unused(); }
    void beginObjectList() override { throw unused(); }
    bool isObjectListAtEnd() override { throw unused(); }
    const io::TypeIdentifier* readItemTypeCode() override { throw unused(); }
    void endObjectList() override { throw unused(); }
    // The array reads add to what the vector already holds. With v = {1} and mBytes = {2, 3} the
    // caller ends up with {1, 2, 3}, so pass an empty vector to get just the prepared values.
    void readByteArray(std::vector<base::core::uint8>& v) override { append(v, mBytes); }
    void readInt16Array(std::vector<base::core::int16>& v) override { append(v, mShorts); }
    void readInt32Array(std::vector<base::core::int32>& v) override { append(v, mInts); }
    void readInt64Array(std::vector<base::core::int64>& v) override { append(v, mLongs); }
    void readFloatArray(std::vector<float>& v) override { append(v, mFloats); }
    void readDoubleArray(std::vector<double>& v) override { append(v, mDoubles); }
    void readStringArray(std::vector<base::core::String>& v) override { append(v, mStrings); }
    void readBoolArray(std::vector<bool>& v) override { append(v, mFlags); }

    // A kind the test leaves unset reads as zero, false or an empty array.
    base::core::int8 mByte = 0;
    base::core::int16 mInt16 = 0;
    base::core::int32 mInt32 = 0;
    base::core::int64 mInt64 = 0;
    bool mBool = false;
    float mFloat = 0;
    double mDouble = 0;
    base::core::String mString;
    base::core::UUID mUUID;
    std::vector<base::core::uint8> mBytes;
    std::vector<base::core::int16> mShorts;
    std::vector<base::core::int32> mInts;
    std::vector<base::core::int64> mLongs;
    std::vector<float> mFloats;
    std::vector<double> mDoubles;
    std::vector<base::core::String> mStrings;
    std::vector<bool> mFlags;

private:
    // Returns the exception instead of throwing it, so that the throw stands in the calling
    // method. The compiler then sees that a non-void method ends there and needs no dummy return
    // value.
    static std::logic_error unused() { return std::logic_error("not used by attribute reads"); }
    // Works through iterators, which also suits the packed std::vector<bool>. The target must not
    // be the source itself, because insert does not allow a range taken from the same vector.
    template <class T> static void append(std::vector<T>& target, const std::vector<T>& source) {
        target.insert(target.end(), source.begin(), source.end());
    }
};

} // namespace solvane::test
