/*
 * Tests named shared memory within one process and between processes, down to the exact error
 * texts, and then the client that maps numbered sections and resolves record ids into them. A
 * section can be opened by name until its creator closes it, while openers keep their mapping
 * beyond that. Some tests plant a section with plain POSIX calls, often in a child that is later
 * killed, to see when createShared may replace what it finds: a leftover nobody holds, but not one
 * that is held or belongs to another user.
 */
#include "base/core/SharedMemory.h"

#include "base/core/Exception.h"
#include "base/core/NamedObject.h"
#include "base/core/test/HoldingChild.h"
#include "base/core/test/IoFailure.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace base::core {
namespace {

/// Sections under a prefix of this process, so parallel test runs never meet.
class SharedMemoryTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string prefix = "base-core-shm-" + std::to_string(getpid());
        // The process id is taken before any fork and children inherit the variable, so parent and
        // child resolve a name to the same object.
        setenv(kNamedObjectPrefixVariable, prefix.c_str(), 1);
    }
    void TearDown() override { unsetenv(kNamedObjectPrefixVariable); }
};

using test::ioFailure;

TEST_F(SharedMemoryTest, ASectionCreatedByOneProcessIsReadAndWrittenByAnother) {
    constexpr uint64 size = 65536;
    SmartPtr<SharedMemory> created = SharedMemory::createShared("audio", size);
    EXPECT_FALSE(created->isOpened());
    ASSERT_EQ(created->getSize(), size);
    auto* bytes = static_cast<uint8*>(created->getData());
    bool zero = true;
    for (uint64 i = 0; i < size; ++i)
        zero = zero && bytes[i] == 0;
    EXPECT_TRUE(zero);
    for (uint64 i = 0; i < 256; ++i)
        bytes[i] = static_cast<uint8>(i);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit code tells the parent what went wrong: 99 for an exception, 1 for a section not
        // marked as opened, 2 for a wrong byte.
        int code = 99;
        try {
            SmartPtr<SharedMemory> opened = SharedMemory::openShared("audio", size);
            auto* seen = static_cast<uint8*>(opened->getData());
            code = opened->isOpened() ? 0 : 1;
            for (int i = 0; i < 256; ++i)
                code = seen[i] == i ? code : 2;
            seen[size - 1] = 0xA5;
        } catch (...) {
        }
        // _exit runs no destructors, so the child's copy of `created` cannot remove the section's
        // name, and the child does not go on into the remaining tests.
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(bytes[size - 1], 0xA5);
}

TEST_F(SharedMemoryTest, OpenRefusesAMissingOrTooSmallSection) {
    EXPECT_EQ(ioFailure([] { SharedMemory::openShared("missing", 4096); }),
              "Could not open shared memory with name \"missing\" and size of 4096");
    SmartPtr<SharedMemory> created = SharedMemory::createShared("small", 4096);
    // One byte more than the section holds: the name is found, so the message speaks of mapping,
    // not of opening.
    EXPECT_EQ(ioFailure([] { SharedMemory::openShared("small", 4097); }),
              "Could not map shared memory with name \"small\" and size of 4097");
    EXPECT_EQ(SharedMemory::openShared("small", 4096)->getSize(), 4096u);
    EXPECT_EQ(SharedMemory::openShared("small", 100)->getSize(), 100u);
    EXPECT_EQ(ioFailure([] { SharedMemory::openShared("small", 0); }),
              "Could not map shared memory with name \"small\" and size of 0");
}

TEST_F(SharedMemoryTest, CreateRefusesANameThatExists) {
    SmartPtr<SharedMemory> created = SharedMemory::createShared("taken", 4096);
    static_cast<uint8*>(created->getData())[0] = 7;
    EXPECT_EQ(ioFailure([] { SharedMemory::createShared("taken", 4096); }),
              "Could not create shared memory with name \"taken\" and size of 4096");
    // The refused creator neither cleared nor removed the section.
    EXPECT_EQ(static_cast<uint8*>(SharedMemory::openShared("taken", 4096)->getData())[0], 7);
}

/// How a child holds the section it made.
enum class Holding { DescriptorAndMapping, DescriptorOnly, MappingOnly };

/// Makes the POSIX shared memory object `posixName` of 4096 bytes, holding it as `holding` says, and writes 0x5A
/// into its first byte; for a child process.
bool makeSection(const std::string& posixName, Holding holding) {
    const int object = ::shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (object < 0 || ::ftruncate(object, 4096) != 0)
        return false;
    void* data = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, object, 0);
    if (data == MAP_FAILED)
        return false;
    static_cast<uint8*>(data)[0] = 0x5A;
    if (holding == Holding::DescriptorOnly)
        ::munmap(data, 4096);
    // A mapping stays valid after its descriptor is closed, so the object is then held through the
    // mapping alone.
    if (holding == Holding::MappingOnly)
        ::close(object);
    return true;
}

TEST_F(SharedMemoryTest, ALeftoverOfAKilledProcessDoesNotBlockTheNextCreate) {
    const std::string posixName = toPosixObjectName("leftover");
    test::HoldingChild crashed([&] { return makeSection(posixName, Holding::DescriptorAndMapping); });
    ASSERT_TRUE(crashed.ready());
    // Killing the child drops its descriptor and mapping, but a POSIX name stays until it is
    // unlinked, so a section that nobody holds remains.
    crashed.kill();
    SmartPtr<SharedMemory> created;
    ASSERT_NO_THROW(created = SharedMemory::createShared("leftover", 8192));
    // A new section, not the leftover: zero-filled and of the size asked for.
    EXPECT_EQ(static_cast<uint8*>(created->getData())[0], 0);
    EXPECT_EQ(static_cast<uint8*>(created->getData())[8191], 0);
}

TEST_F(SharedMemoryTest, ASectionThatALiveProcessHoldsIsNeverTakenOver) {
    // Each way of holding must block the create by itself; a test for descriptors alone or
    // mappings alone would miss one of them.
    for (Holding holding : {Holding::DescriptorAndMapping, Holding::DescriptorOnly, Holding::MappingOnly}) {
        SCOPED_TRACE(static_cast<int>(holding));
        const std::string posixName = toPosixObjectName("held");
        test::HoldingChild holder([&] { return makeSection(posixName, holding); });
        ASSERT_TRUE(holder.ready());
        EXPECT_EQ(ioFailure([] { SharedMemory::createShared("held", 4096); }),
                  "Could not create shared memory with name \"held\" and size of 4096");
        EXPECT_EQ(static_cast<uint8*>(SharedMemory::openShared("held", 4096)->getData())[0], 0x5A);
        holder.kill();
        // The same create succeeds once the holder is gone, and dropping its result frees the
        // name, which the O_EXCL of the next round needs.
        EXPECT_NO_THROW(SharedMemory::createShared("held", 4096));
    }
}

TEST_F(SharedMemoryTest, ALeftoverOfAnotherUserIsNotRemoved) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to hand a section to another user";
    const std::string posixName = toPosixObjectName("foreign");
    const int object = ::shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(object, 0);
    ASSERT_EQ(::fchown(object, 65534, 65534), 0);
    ::close(object);
    // No process holds the section by now, so its owner is what keeps it from being replaced like
    // the leftover of the killed child.
    EXPECT_EQ(ioFailure([] { SharedMemory::createShared("foreign", 4096); }),
              "Could not create shared memory with name \"foreign\" and size of 4096");
    // The unlink both proves that the name was still there and cleans it up.
    EXPECT_EQ(::shm_unlink(posixName.c_str()), 0) << "the other user's section is still there";
}

TEST_F(SharedMemoryTest, TheCreatorRemovesTheNameWhileOpenersKeepTheirMapping) {
    SmartPtr<SharedMemory> created = SharedMemory::createShared("temporary", 4096);
    SmartPtr<SharedMemory> opened = SharedMemory::openShared("temporary", 4096);
    static_cast<uint8*>(created->getData())[10] = 3;
    created->close();
    EXPECT_EQ(created->getData(), nullptr);
    EXPECT_EQ(created->getSize(), 0u);
    created->close();
    EXPECT_EQ(ioFailure([] { SharedMemory::openShared("temporary", 4096); }),
              "Could not open shared memory with name \"temporary\" and size of 4096");
    // Removing the name does not end the memory, which POSIX keeps until the last reference to it
    // is gone.
    EXPECT_EQ(static_cast<uint8*>(opened->getData())[10], 3);
    opened.reset();
    // The name is free again, and a failed creation leaves nothing behind.
    EXPECT_NO_THROW(SharedMemory::createShared("temporary", 4096));
    EXPECT_EQ(ioFailure([] { SharedMemory::createShared("empty", 0); }),
              "Could not map shared memory with name \"empty\" and size of 0");
    EXPECT_NO_THROW(SharedMemory::createShared("empty", 4096));
}

TEST_F(SharedMemoryTest, SizesUseAll64Bits) {
    // This is 4294971296 bytes. Cut to 32 bits it would become 4096, a valid size, so lost upper
    // bits would raise no error by themselves and have to be caught by comparing sizes.
    constexpr uint64 size = (uint64(1) << 32) + 4096;
    SmartPtr<SharedMemory> created = SharedMemory::createShared("large", size);
    ASSERT_EQ(created->getSize(), size);
    static_cast<uint8*>(created->getData())[size - 1] = 9;
    SmartPtr<SharedMemory> opened = SharedMemory::openShared("large", size);
    EXPECT_EQ(static_cast<uint8*>(opened->getData())[size - 1], 9);
}

TEST_F(SharedMemoryTest, ClientOpensDoublingChunksAndResolvesRecordIds) {
    SharedMemoryClient client("meters", 256, 4);
    // Chunks 0 and 1 have the 4 blocks given to the constructor, and each later chunk doubles the
    // one before: number n has 4 * 2^(n-1), so 10 gives 4 * 512 = 2048 and 62 gives 2^63. Number
    // 63 would need 2^64, which does not fit, and gives 0.
    const struct {
        int32 number;
        uint64 blocks;
    } counts[] = {{0, 4}, {1, 4}, {2, 8}, {3, 16}, {10, 2048}, {62, uint64(1) << 63}, {63, 0}};
    for (const auto& c : counts)
        EXPECT_EQ(client.getBlockCount(c.number), c.blocks) << c.number;

    // The top byte of an id is the chunk and the lower 24 bits are the offset, so this is offset 0
    // of chunk 1, whose size is 4 blocks of 256 bytes. The failure must not stick: the same id
    // resolves once the section exists.
    EXPECT_EQ(ioFailure([&] { client.resolve(0x01000000); }),
              "Could not open shared memory with name \"meters-1\" and size of 1024");
    SmartPtr<SharedMemory> first = SharedMemory::createShared("meters-1", 1024);
    EXPECT_EQ(client.resolve(0x01000000), client.getChunk(1)->getData() + 8);

    // The client maps the section at an address of its own; the bytes are the same.
    SmartPtr<SharedMemory> second = SharedMemory::createShared("meters-2", 2048);
    // Offset 0x10 plus the 8 bytes of the record header gives 0x18.
    static_cast<uint8*>(second->getData())[0x18] = 0x5A;
    uint8* record = client.resolve(0x02000010);
    SmartPtr<SharedMemoryChunk> chunk = client.getChunk(2);
    EXPECT_EQ(record, chunk->getData() + 0x18);
    EXPECT_EQ(*record, 0x5A);
    EXPECT_EQ(client.getChunk(2), chunk);
    EXPECT_EQ(chunk->getNumber(), 2);
    EXPECT_EQ(chunk->getSize(), 2048u);
    EXPECT_EQ(chunk->getClient(), &client);
    EXPECT_EQ(chunk->address(0x10), record);
}

TEST_F(SharedMemoryTest, RecordIdsAndSizesFromAPeerAreCheckedAgainstTheChunk) {
    SharedMemoryClient client("records", 256, 4);
    SmartPtr<SharedMemory> second = SharedMemory::createShared("records-2", 2048);
    uint8* data = client.getChunk(2)->getData();
    // A record fits when offset + 8 + bytes is at most 2048: 16 + 8 + 2024 just fits, 2025 does
    // not. With ~uint64(0) that sum would wrap round to 23, so the last case catches a check that
    // ignores overflow.
    const struct {
        uint32 id;
        uint64 bytes;
        bool inside;
    } cases[] = {
        {0x02000000, 2040, true}, {0x02000000, 2041, false}, {0x020007F8, 0, true},     {0x020007F9, 0, false},
        {0x02FFFFFF, 0, false},   {0x02000010, 2024, true},  {0x02000010, 2025, false}, {0x02000010, ~uint64(0), false},
    };
    for (const auto& c : cases) {
        const std::string failure = ioFailure([&] { client.resolve(c.id, c.bytes); });
        if (c.inside) {
            EXPECT_EQ(failure, "no exception") << std::hex << c.id;
            EXPECT_EQ(client.resolve(c.id, c.bytes), data + (c.id & 0xFFFFFF) + 8);
        } else {
            EXPECT_EQ(failure, "Shared memory offset " + std::to_string(c.id & 0xFFFFFF) + " with " +
                                   std::to_string(c.bytes) + " bytes lies outside chunk 2 of 2048 bytes")
                << std::hex << c.id;
        }
    }
    EXPECT_EQ(ioFailure([&] { client.getChunk(2)->address(-1); }),
              "Shared memory offset -1 with 0 bytes lies outside chunk 2 of 2048 bytes");
    // A chunk number whose size cannot exist is refused before any name is opened.
    EXPECT_EQ(ioFailure([&] { client.resolve(0xFF000000); }), "Shared memory chunk 255 of \"records\" is too large");
    // An id yields chunk numbers from 0 to 255, so a negative one can come only from a direct
    // call.
    EXPECT_EQ(ioFailure([&] { client.getChunk(-1); }), "Invalid shared memory chunk number -1");
}

TEST_F(SharedMemoryTest, RecordHeaderOperations) {
    EXPECT_EQ(SharedMemoryClient::getChunkNumber(0x2A123456), 0x2A);
    EXPECT_EQ(SharedMemoryClient::getChunkOffset(0x2A123456), 0x123456);
    uint8 record[16] = {0x56, 0x34, 0x12, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 1, 2, 3, 4};
    uint8* data = record + 8;
    EXPECT_EQ(SharedMemoryClient::getRecordHeader(data), record);
    // The value is the low three bytes, lowest first: 56 34 12 reads as 0x123456, and the FF after
    // them is masked off.
    EXPECT_EQ(SharedMemoryClient::getRecordHeaderValue(data), 0x123456u);
    SharedMemoryClient::clearRecordHeaderFlags(data);
    // Clearing keeps the three value bytes and zeroes the other five of the header; comparing all
    // 16 bytes also catches a write into the data behind it.
    const uint8 cleared[16] = {0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(record, cleared, sizeof(record)), 0);
}

} // namespace
} // namespace base::core
