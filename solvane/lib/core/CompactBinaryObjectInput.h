#pragma once

#include "base/core/InputStream.h"
#include "base/core/SmartPtr.h"
#include "solvane/lib/core/ClassKey.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ObjectInput.h"
#include "solvane/lib/core/ReadOptions.h"

#include <array>
#include <vector>

namespace solvane::core {

class ClassDefinition;
class PropertyDefinition;

/// The reader of the compact binary encoding (see CompactBinaryObjectOutput for the layout).
///
/// The encoding names nothing, so the reader walks each object's class: a member cursor per open object steps
/// through the class's properties that the read options admit, and the codes of single-object values and list
/// items are read one ahead. Everything taken from the input is bounded before it is used: negative counts are
/// refused, array reservations are capped, and objects, lists and maps nest at most MAX_NESTING_DEPTH deep.
/// Data that ends early raises the stream's EOSException; data no writer produces raises a
/// SerializationException (CorruptEncodingException, UnknownClassIDException, ...). Nothing aborts.
///
/// Over bytes in memory the reader takes its values straight from the span, one bounds check per value and no
/// call through the stream interface; the results and the exceptions are those of a big-endian memory stream.
class CompactBinaryObjectInput final : public io::ObjectInput {
public:
    /// The deepest nesting of objects, object lists and maps the reader accepts.
    static constexpr std::size_t MAX_NESTING_DEPTH = 512;

    /// A reader of the stream (held counted) resolving classes in `model` and selecting members with the
    /// predicate of `readOptions` (each held counted; null options select what the message options select).
    CompactBinaryObjectInput(base::core::InputStream* stream, Model* model, const ReadOptions* readOptions);
    /// A reader of `size` bytes at `data` (borrowed; they outlive the reader), otherwise as above.
    CompactBinaryObjectInput(const base::core::uint8* data, std::size_t size, Model* model,
                             const ReadOptions* readOptions);
    /// Releases the stream, the model and the options.
    ~CompactBinaryObjectInput() override;

    void close() override;
    bool isBinary() const override;
    /// For a single-object member: reads its code (null, reference, external reference or a class code, kept for
    /// beginObject); for any other member: the property's own identifier, reading nothing.
    const io::TypeIdentifier* readTypeCode() override;
    base::core::int8 readByte() override;
    base::core::int16 readInt16() override;
    base::core::int32 readInt32() override;
    base::core::int64 readInt64() override;
    /// Any non-zero byte is true.
    bool readBool() override;
    float readFloat() override;
    double readDouble() override;
    base::core::String readString() override;
    /// The index; inside a list the next item's code is read ahead.
    base::core::int32 readObjectReference() override;
    /// The text; inside a list the next item's code is read ahead.
    base::core::String readExternalReference() override;
    base::core::UUID readUUID() override;
    /// The class code (read now at the top level and in maps, ahead otherwise), resolved in the model.
    ClassKey beginObject() override;
    /// Leaves the object; inside a list the next item's code is read ahead, inside a map the next marker.
    void endObject() override;
    void beginMap() override;
    void endMap() override;
    base::core::String readMapKey() override;
    bool isMapAtEnd() override;
    bool isAtEndOfMembers() override;
    /// The key of the property at the cursor; the cursor moves to the next admitted property.
    MemberKey nextMember() override;
    void endMember() override;
    /// Enters the list and reads the first item's code.
    void beginObjectList() override;
    bool isObjectListAtEnd() override;
    const io::TypeIdentifier* readItemTypeCode() override;
    void endObjectList() override;
    void readByteArray(std::vector<base::core::uint8>& values) override;
    void readInt16Array(std::vector<base::core::int16>& values) override;
    void readInt32Array(std::vector<base::core::int32>& values) override;
    void readInt64Array(std::vector<base::core::int64>& values) override;
    void readFloatArray(std::vector<float>& values) override;
    void readDoubleArray(std::vector<double>& values) override;
    void readStringArray(std::vector<base::core::String>& values) override;
    /// The elements packed eight to a byte, the first in the most significant bit.
    void readBoolArray(std::vector<bool>& values) override;

    /// The model classes are resolved in; may be null.
    Model* getModel() const { return mModel.get(); }
    /// The read options; may be null.
    const ReadOptions* getReadOptions() const { return mReadOptions.get(); }

private:
    /// What the reader is inside of.
    enum Context : base::core::int32 { TOP_LEVEL = 0, OBJECT = 1, OBJECT_LIST = 2, MAP = 3 };

    /// The position among the admitted properties of one open object.
    struct MemberCursor {
        std::size_t mIndex = 0;
        const ClassDefinition* mClass = nullptr;
        ReadOptions::Predicate mPredicate = nullptr;
    };

    /// A stack whose first N entries live inside the reader; deeper ones go to the heap.
    template <class T, std::size_t N> class InlineStack {
    public:
        std::size_t size() const { return mSize; }
        T& top() { return mSize <= N ? mInline[mSize - 1] : mOverflow.back(); }
        void push(const T& value) {
            if (mSize < N)
                mInline[mSize] = value;
            else
                mOverflow.push_back(value);
            ++mSize;
        }
        void pop() {
            if (mSize > N)
                mOverflow.pop_back();
            --mSize;
        }

    private:
        std::array<T, N> mInline{};
        std::vector<T> mOverflow;
        std::size_t mSize = 0;
    };

    /// The context now current.
    Context currentContext() { return static_cast<Context>(mContextStack.top()); }
    /// Enters a context, refusing nesting beyond MAX_NESTING_DEPTH.
    void pushContext(Context context);
    /// Leaves `expected`, refusing calls out of order.
    void popContext(Context expected);
    /// Reads the next item code ahead when the current context is a list.
    void readAheadInList();
    /// The cursor of the innermost open object; refuses calls outside any object.
    MemberCursor& topCursor();
    /// Moves the cursor to the first property from its index on that its predicate admits.
    static void skipToAdmitted(MemberCursor& cursor);
    /// An array's element count, refusing a negative one.
    std::size_t readCount();
    /// Appends count numbers read big-endian, in blocks.
    template <class T> void readNumbers(std::vector<T>& values);
    /// The next `size` bytes of the span; EOSException when fewer are left.
    const base::core::uint8* take(std::size_t size) {
        if (static_cast<std::size_t>(mLimit - mCursor) < size)
            throwEndOfData();
        const base::core::uint8* bytes = mCursor;
        mCursor += size;
        return bytes;
    }
    [[noreturn]] static void throwEndOfData();
    /// A big-endian number from the span or the stream.
    template <class T> T readNumber();
    /// Exactly `size` bytes from the span or the stream.
    void readRaw(void* buffer, std::size_t size);
    /// The stream form of a String taken from the span.
    base::core::String takeString();

    ClassKey mClassKey;
    /// Null when the reader takes its bytes from the span.
    base::core::SmartPtr<base::core::InputStream> mStream;
    const base::core::uint8* mCursor = nullptr;
    const base::core::uint8* mLimit = nullptr;
    InlineStack<base::core::int32, 32> mContextStack;
    InlineStack<MemberCursor, 16> mMemberIterators;
    base::core::SmartPtr<Model> mModel;
    base::core::SmartPtr<ReadOptions> mReadOptions;
    const PropertyDefinition* mCurrentProperty = nullptr;
    base::core::int32 mLookaheadCode = 0;
    bool mMapAtEnd = false;
};

} // namespace solvane::core
