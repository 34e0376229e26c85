// The compact encoding against bad input, large trees and the generic reader's and writer's bookkeeping. The exact
// bytes are pinned in CompactGoldenBytesTest.

#include "base/core/Exception.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/MemoryStreams.h"
#include "solvane/lib/core/CompactBinaryObjectInput.h"
#include "solvane/lib/core/CompactBinaryObjectOutput.h"
#include "solvane/lib/core/CompactBinarySerializationFormat.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/PropertyException.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/SerializationFormat.h"
#include "solvane/lib/core/WriteInfo.h"
#include "solvane/lib/core/WriteOptions.h"
#include "solvane/lib/core/test/TestModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <typeinfo>

#include <stdlib.h>
#include <unistd.h>

namespace solvane::test {
namespace {

using base::core::EOSException;
using base::core::Exception;
using base::core::VectorInputStream;
using base::core::VectorOutputStream;

// Drives the compact reader and writer with good, damaged, misused and very large input and checks
// which object or exception comes out. The fixture fills one circle; encode() turns it into
// message bytes, decode() reads bytes where a shape is expected, and inputOver() gives a stream
// reader for tests that call it step by step. Some tests patch the encoded bytes at fixed offsets,
// so the circle's values and the member order have to agree with intsCountOffset(). Others watch
// the write index, which has to be back at -1 after a write, whether it succeeded or failed.
class CompactEncodingTest : public ::testing::Test {
protected:
    // Changing these values can move bytes that tests address by position. The label's é forces
    // two bytes per unit, so it takes 4 + 4 * 2 = 12 bytes, and the unset bytes and shorts arrays
    // take only their four-byte counts.
    CompactEncodingTest() : mCircle(static_cast<Circle*>(circleClass()->allocateInstance())) {
        mCircle->setObjectId(42);
        mCircle->setLabel(String(u"caf\u00e9"));
        mCircle->setCount(4);
        mCircle->setLevel(0.25);
        mCircle->setColour(&Colour::BLUE);
        mCircle->getClassDefinition()->getTintDefinition()->set(mCircle.get(), &Colour::RED);
        mCircle->setInts({1, -2, 3});
        mCircle->setStrings({"x", String(u"\u00fc")});
        mCircle->setFlags({true, false, true});
        mCircle->setDoubles({0.5, -0.5});
        mCircle->setRadius(2.0);
    }

    static ShapeClass* shapeClass() { return TestModule::get().getShapeClass(); }
    static CircleClass* circleClass() { return TestModule::get().getCircleClass(); }

    static std::vector<uint8> encode(ModelObject* object,
                                     const core::WriteOptions& options = core::messageWriteOptions()) {
        std::vector<uint8> bytes;
        core::writeObjectToBuffer(object, bytes, options);
        return bytes;
    }

    static SmartPtr<ModelObject> decode(const std::vector<uint8>& bytes,
                                        const core::ReadOptions& options = core::messageReadOptions()) {
        SmartPtr<ModelObject> result;
        core::readObjectFromData(*shapeClass(), result, bytes, options);
        return result;
    }

    /// A compact reader over `bytes` resolving classes in the test model.
    static SmartPtr<core::CompactBinaryObjectInput> inputOver(const std::vector<uint8>& bytes) {
        // The stream gets the vector's address, so pass one that outlives the reader; the callers
        // here use named vectors, not temporaries.
        return new core::CompactBinaryObjectInput(new VectorInputStream(&bytes), &TestModule::get().getTestModel(),
                                                  &core::messageReadOptions());
    }

    /// Replaces the four bytes at `offset` with the big-endian value.
    static void patchInt32(std::vector<uint8>& bytes, std::size_t offset, int32 value) {
        // Shifts by 24, 16, 8 and 0, so 11 becomes 00 00 00 0B. The cast to uint32 makes the shift
        // fill with zeros for negative values too. Four bytes have to exist from the offset on, as
        // the index isn't checked.
        for (int i = 0; i < 4; ++i)
            bytes[offset + static_cast<std::size_t>(i)] =
                static_cast<uint8>(static_cast<base::core::uint32>(value) >> (24 - 8 * i));
    }

    /// Where the count of the "ints" array starts in a message circle with the fixture's values.
    static std::size_t intsCountOffset() {
        // class, visible, count, offset, gain, level, label (4 + 8 wide units), identity, colour, tint, bytes, shorts
        return 4 + 1 + 4 + 8 + 4 + 8 + (4 + 8) + 16 + 4 + 4 + 4 + 4;
    }

    SmartPtr<Circle> mCircle;
};

// The fixture's object id is 42 but messages don't carry it, so the copy has 0.
TEST_F(CompactEncodingTest, RoundTripKeepsEveryMessageMemberAndDefaultsTheTransientOnes) {
    const std::vector<uint8> bytes = encode(mCircle.get());
    SmartPtr<ModelObject> copy = decode(bytes);
    ASSERT_NE(copy, nullptr);
    auto& circle = static_cast<Circle&>(*copy);
    EXPECT_EQ(circle.getObjectId(), 0);
    EXPECT_EQ(circle.getLabel(), mCircle->getLabel());
    EXPECT_EQ(circle.getCount(), 4);
    EXPECT_EQ(circle.getLevel(), 0.25);
    EXPECT_EQ(circle.getColour(), &Colour::BLUE);
    EXPECT_EQ(circle.getTint(), &Colour::RED);
    EXPECT_EQ(circle.getInts(), mCircle->getInts());
    EXPECT_EQ(circle.getStrings(), mCircle->getStrings());
    EXPECT_EQ(circle.getFlags(), mCircle->getFlags());
    EXPECT_EQ(circle.getDoubles(), mCircle->getDoubles());
    EXPECT_EQ(circle.getRadius(), 2.0);
    EXPECT_TRUE(circle.mSetterCalls.empty()) << "decoding stores plainly, it does not play the peer";
    // Covers members that aren't compared one by one above, such as offset, gain and identity.
    EXPECT_EQ(encode(copy.get()), bytes);
}

// An index of -1 marks an object no running write has registered. With a leftover index the next
// write could take the circle for already written and emit a reference to it, so the bytes are
// compared as well as the index.
TEST_F(CompactEncodingTest, WritingTwiceGivesTheSameBytesAndLeavesNoWriteIndex) {
    const std::vector<uint8> first = encode(mCircle.get());
    EXPECT_EQ(mCircle->getWriteIndex(), -1);
    EXPECT_EQ(encode(mCircle.get()), first);
    EXPECT_EQ(mCircle->getWriteIndex(), -1);
}

TEST_F(CompactEncodingTest, MembersTheReaderDoesNotAdmitAreSkippedInPlace) {
    // Document data (every member present) read with the message options: the object id and the note are taken
    // from the input and dropped, everything after them still lands in the right member.
    mCircle->getClassDefinition()->getNoteDefinition()->set(mCircle.get(), "memo");
    const std::vector<uint8> bytes = encode(mCircle.get(), core::fullWriteOptions());
    // The format's document options say which members the bytes contain, while the message options
    // passed to the read decide which are stored. Were the bytes taken for message data, the
    // object id's four bytes would be read as visible and part of count, and everything behind
    // them would shift.
    SmartPtr<core::CompactBinarySerializationFormat> format(
        new core::CompactBinarySerializationFormat(&TestModule::get().getTestModel(), &core::documentReadOptions()));
    SmartPtr<ModelObject> copy;
    core::readObjectFromBytes(*shapeClass(), copy, bytes, *format, core::messageReadOptions());
    ASSERT_NE(copy, nullptr);
    auto& circle = static_cast<Circle&>(*copy);
    EXPECT_EQ(circle.getObjectId(), 0);
    EXPECT_EQ(circle.getNote(), String());
    EXPECT_EQ(circle.getTint(), &Colour::RED);
    EXPECT_EQ(circle.getRadius(), 2.0);
}

// Even a prefix that lacks only the last byte cuts into the eight bytes of radius, and length 0
// fails at the class code. The full length is left out of the loop because it decodes.
TEST_F(CompactEncodingTest, EveryTruncationIsAnErrorTheCallerCatches) {
    const std::vector<uint8> bytes = encode(mCircle.get());
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<uint8> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(decode(prefix), EOSException) << "length " << length;
    }
}

// Passes when each decode returns or throws something derived from Exception; another exception
// type escapes the catch and fails the test. The values aren't checked, since a changed byte in a
// double, say, still gives a double.
TEST_F(CompactEncodingTest, EveryCorruptByteEndsInAValueOrAnException) {
    const std::vector<uint8> bytes = encode(mCircle.get());
    for (std::size_t position = 0; position < bytes.size(); ++position) {
        for (uint8 value : {uint8{0x00}, uint8{0x80}, uint8{0xFF}}) {
            std::vector<uint8> corrupt = bytes;
            corrupt[position] = value;
            try {
                decode(corrupt);
            } catch (const Exception&) {
            }
        }
    }
}

TEST_F(CompactEncodingTest, ReadingBytesInMemoryAgreesWithReadingAStream) {
    // The reader over bytes in memory takes its values from the span, the reader over a stream through the stream:
    // every truncation and every corrupt byte must end in the same object or the same exception text.
    auto outcome = [](const std::function<SmartPtr<ModelObject>()>& read) -> std::string {
        try {
            SmartPtr<ModelObject> result = read();
            // Re-encoding makes two objects comparable as bytes. If this step throws, the
            // exception is caught below and becomes part of the outcome too.
            const std::vector<uint8> again = encode(result.get());
            return "object of " + std::to_string(again.size()) + " bytes " + std::string(again.begin(), again.end());
        } catch (const Exception& error) {
            return std::string(typeid(error).name()) + ": " + error.getMessage().toStdString();
        }
    };
    const std::vector<uint8> bytes = encode(mCircle.get());
    std::vector<std::vector<uint8>> inputs;
    for (std::size_t length = 0; length <= bytes.size(); ++length)
        inputs.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    for (std::size_t position = 0; position < bytes.size(); ++position) {
        // As the first byte of an array count, 0x7F gives at least 2,130,706,432, a huge positive
        // number that runs out of data, while 0x80 and 0xFF make the count negative.
        for (uint8 value : {uint8{0x00}, uint8{0x7F}, uint8{0x80}, uint8{0xFF}}) {
            inputs.push_back(bytes);
            inputs.back()[position] = value;
        }
    }
    for (const std::vector<uint8>& input : inputs) {
        const std::string fromSpan = outcome([&] { return decode(input); });
        const std::string fromStream = outcome([&] {
            SmartPtr<ModelObject> result;
            core::readObject(*shapeClass(), result, *inputOver(input), core::messageReadOptions());
            return result;
        });
        ASSERT_EQ(fromSpan, fromStream) << "input of " << input.size() << " bytes";
    }
}

TEST_F(CompactEncodingTest, ArrayCountsAreCheckedBeforeAnythingIsAllocated) {
    std::vector<uint8> bytes = encode(mCircle.get());
    // The offset is 73, so byte 76 is the lowest byte of the big-endian count. If the fixture or
    // layout moves, this stops the test before it patches some other member.
    ASSERT_EQ(bytes[intsCountOffset() + 3], 3) << "the fixture's ints array starts here";
    struct Case {
        int32 mCount;
        bool mCorrupt; // true: CorruptEncodingException, false: the data ends first
    };
    // A negative count is wrong whatever follows it. A positive one could be right, but 1 << 28
    // ints need 1,073,741,824 bytes and the circle has far fewer, so the count has to be held
    // against the remaining data before memory is reserved.
    for (const Case& c : {Case{-1, true}, Case{std::numeric_limits<int32>::min(), true},
                          Case{std::numeric_limits<int32>::max(), false}, Case{1 << 28, false}}) {
        std::vector<uint8> patched = bytes;
        patchInt32(patched, intsCountOffset(), c.mCount);
        if (c.mCorrupt)
            EXPECT_THROW(decode(patched), io::CorruptEncodingException) << c.mCount;
        else
            EXPECT_THROW(decode(patched), EOSException) << c.mCount;
    }
}

TEST_F(CompactEncodingTest, NestingBeyondTheLimitIsRefused) {
    // Lists inside lists never occur in a tree, but the reader bounds its contexts whatever drives it.
    std::vector<uint8> bytes(4 * (core::CompactBinaryObjectInput::MAX_NESTING_DEPTH + 2), 0x05);
    SmartPtr<core::CompactBinaryObjectInput> input = inputOver(bytes);
    // Opens as many lists as the limit allows and closes none; these calls may not throw. The next
    // one is too many, and a map counts against the same limit.
    for (std::size_t depth = 0; depth < core::CompactBinaryObjectInput::MAX_NESTING_DEPTH; ++depth)
        input->beginObjectList();
    EXPECT_THROW(input->beginObjectList(), io::CorruptEncodingException);
    EXPECT_THROW(input->beginMap(), io::CorruptEncodingException);
}

TEST_F(CompactEncodingTest, DecodedValuesOutsideTheBoundsAreRefusedAndNothingIsReturned) {
    std::vector<uint8> bytes = encode(mCircle.get());
    patchInt32(bytes, 5, 11); // count, bounds 0..10
    // Starts non-null on purpose, so the null check at the end shows that the failed read cleared
    // it.
    SmartPtr<ModelObject> result = mCircle.get();
    EXPECT_THROW(core::readObjectFromData(*shapeClass(), result, bytes, core::messageReadOptions()),
                 core::ValueOutOfRangeException);
    EXPECT_EQ(result, nullptr);
}

// No object or list has been begun, so each call lacks the context it works on. Sixteen bytes are
// present so that the refusal doesn't come from missing data.
TEST_F(CompactEncodingTest, CallsOutOfOrderAreRefusedNotTrusted) {
    const std::vector<uint8> bytes(16, 0);
    SmartPtr<core::CompactBinaryObjectInput> input = inputOver(bytes);
    EXPECT_THROW(input->isAtEndOfMembers(), base::core::IOException);
    EXPECT_THROW(input->nextMember(), base::core::IOException);
    EXPECT_THROW(input->readTypeCode(), base::core::IOException);
    EXPECT_THROW(input->endObject(), base::core::IOException);
    EXPECT_THROW(input->endObjectList(), base::core::IOException);
}

TEST_F(CompactEncodingTest, AReaderWithoutAModelRefusesObjects) {
    const std::vector<uint8> bytes = encode(mCircle.get());
    SmartPtr<VectorInputStream> stream(new VectorInputStream(&bytes));
    // The format from instance() has no model, unlike those built with getTestModel(). The same
    // bytes decode with a model; here the class code has nothing to be looked up in.
    SmartPtr<io::ObjectInput> input =
        core::CompactBinarySerializationFormat::instance().createObjectInput(stream.get());
    SmartPtr<ModelObject> result;
    EXPECT_THROW(core::readObject(*shapeClass(), result, *input), io::CorruptEncodingException);
}

TEST_F(CompactEncodingTest, WriteIndexesBeyondSixteenBitsStayExact) {
    // 70,000 objects: past 32,767 (the last index an object's own field holds) and past 65,535 (where a 16-bit
    // index would read as "not written").
    constexpr int32 COUNT = 70000;
    std::vector<SmartPtr<ModelObject>> objects;
    objects.reserve(COUNT);
    for (int32 i = 0; i < COUNT; ++i)
        objects.emplace_back(circleClass()->allocateInstance());
    {
        // The inner block ends this object's life, and the checks after it see the indexes reset.
        // Numbering starts at 1 in the order of registerWritten(), so objects[0] has index 1 and
        // objects[69999] has 70000.
        core::WriteInfo info(objects[0].get());
        EXPECT_EQ(info.writeIndexOf(objects[0].get()), -1);
        for (const SmartPtr<ModelObject>& object : objects)
            info.registerWritten(object.get());
        for (int32 index : {1, 32767, 32768, 65535, 65536, COUNT})
            EXPECT_EQ(info.writeIndexOf(objects[static_cast<std::size_t>(index - 1)].get()), index);
    }
    for (int32 index : {1, 32768, 65535, COUNT})
        EXPECT_EQ(objects[static_cast<std::size_t>(index - 1)]->getWriteIndex(), -1) << "reset when the write ends";
}

TEST_F(CompactEncodingTest, AFailedWriteStillResetsTheWriteIndexes) {
    // Eight bytes take the class code, visible and three of the count's four bytes, so the circle
    // can't fit.
    std::vector<uint8> buffer(8);
    SmartPtr<base::core::MemoryOutputStream> stream(new base::core::MemoryOutputStream(buffer.data(), buffer.size()));
    core::CompactBinaryObjectOutput output(stream.get());
    EXPECT_THROW(core::writeObject(mCircle.get(), output), base::core::IOException);
    EXPECT_EQ(mCircle->getWriteIndex(), -1);
}

TEST_F(CompactEncodingTest, TreesBeyondSixteenBitWriteIndexesRoundTrip) {
    // 40,000 children with a shape each: the last child is object 80,001, and the root's friend refers to it.
    constexpr int32 CHILDREN = 40000;
    GroupClass* groupClass = TestModule::get().getGroupClass();
    SmartPtr<Group> root(static_cast<Group*>(groupClass->allocateInstance()));
    root->bindRelationships();
    root->setMain(static_cast<Shape*>(circleClass()->allocateInstance()));
    // Numbers follow the order of writing: root 1, its shape 2, then child i gets 3 + 2 * i and
    // its shape the next one. The last child gets 3 + 2 * 39999 = 80001, which is 0x13881 in the
    // expected tail.
    for (int32 i = 0; i < CHILDREN; ++i) {
        SmartPtr<Group> child(static_cast<Group*>(groupClass->allocateInstance()));
        child->bindRelationships();
        child->setMain(static_cast<Shape*>(circleClass()->allocateInstance()));
        root->insertChild(child.get(), i);
    }
    // Friends are written after the children, so this child already has its number and goes out as
    // a reference.
    root->insertFriend(root->getChild(CHILDREN - 1), 0);

    const std::vector<uint8> bytes = encode(root.get());
    const std::vector<uint8> reference = {0, 0, 0, 1, 0, 1, 0x38, 0x81, 0, 0, 0, 3}; // object 80,001, list end
    ASSERT_GE(bytes.size(), reference.size());
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), bytes.end() - 12));

    SmartPtr<ModelObject> copy;
    core::readObjectFromData(*groupClass, copy, bytes, core::messageReadOptions());
    ASSERT_NE(copy, nullptr);
    auto* group = static_cast<Group*>(copy.get());
    ASSERT_EQ(group->getChildrenCount(), CHILDREN);
    ASSERT_EQ(group->getFriendsCount(), 1);
    EXPECT_EQ(group->getFriend(0), group->getChild(CHILDREN - 1));
    EXPECT_EQ(root->getChild(CHILDREN - 1)->getWriteIndex(), -1);
}

TEST_F(CompactEncodingTest, FilesAreReadThroughTheFormat) {
    // Has to be a writable array, because mkdtemp() replaces the X characters in place.
    char directory[] = "/tmp/compact-encoding-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string native = std::string(directory) + "/circle.bin";
    base::core::LocalFileSystem& files = base::core::LocalFileSystem::instance();
    const base::core::Path path = base::core::LocalFileSystem::fromNativePath(String(native.c_str()));
    {
        SmartPtr<base::core::OutputStream> stream = files.createOutputStream(path);
        // Closed before the file is read back, so that no bytes are still pending.
        core::CompactBinaryObjectOutput output(stream.get());
        core::writeObject(mCircle.get(), output);
        output.close();
    }
    SmartPtr<core::CompactBinarySerializationFormat> format(
        new core::CompactBinarySerializationFormat(&TestModule::get().getTestModel(), &core::messageReadOptions()));
    SmartPtr<ModelObject> copy;
    core::readObjectFromFile(*shapeClass(), copy, path, *format);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<Circle&>(*copy).getLabel(), mCircle->getLabel());
    // The file goes first, as rmdir() removes only an empty directory.
    files.deleteFile(path);
    rmdir(directory);
}

} // namespace
} // namespace solvane::test
