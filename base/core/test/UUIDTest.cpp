/*
 * Covers building, comparing, hashing, parsing and formatting 16-byte identifiers, and the quality
 * of the random ones. The fixed-value tests go round between two 64-bit halves, a byte array and
 * the 36-character text, so each form checks the others. The random tests look at version and
 * variant bits, at uniqueness across threads and across a fork, and at the system random source
 * that fills raw buffers.
 */
#include "base/core/UUID.h"
#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace base::core {
namespace {

TEST(UUIDTest, DefaultIsAllZero) {
    const UUID uuid;
    EXPECT_EQ(uuid.getMostSignificantBits(), 0u);
    EXPECT_EQ(uuid.getLeastSignificantBits(), 0u);
    EXPECT_EQ(uuid.toString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUIDTest, HalvesGiveBytesMostSignificantFirst) {
    // The two halves use different digit sequences, so swapped halves or a reversed byte order
    // would show in the bytes and in the text.
    const UUID uuid(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
    const std::array<uint8, 16> expected{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                         0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    EXPECT_EQ(uuid.getBytes(), expected);
    EXPECT_EQ(uuid.getMostSignificantBits(), 0x0123456789abcdefULL);
    EXPECT_EQ(uuid.getLeastSignificantBits(), 0xfedcba9876543210ULL);
    EXPECT_EQ(uuid.toString(), "01234567-89ab-cdef-fedc-ba9876543210");
    EXPECT_EQ(UUID(expected), uuid);
}

TEST(UUIDTest, EqualityAndHashCoverAllSixteenBytes) {
    const UUID base(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
    EXPECT_EQ(base, UUID(0x0123456789abcdefULL, 0xfedcba9876543210ULL));
    EXPECT_EQ(std::hash<UUID>{}(base), std::hash<UUID>{}(UUID(base.getBytes())));
    std::unordered_set<UUID> seen{base};
    for (int i = 0; i < 16; ++i) {
        std::array<uint8, 16> bytes = base.getBytes();
        // Flips one bit in one byte at a time, so a comparison that skipped a byte would call the
        // result equal to base and the insertion would fail. The base and its 16 variants make the
        // 17 entries.
        bytes[i] ^= 0x01;
        const UUID changed(bytes);
        EXPECT_NE(changed, base) << "byte " << i;
        EXPECT_FALSE(changed == base);
        EXPECT_TRUE(seen.insert(changed).second) << "byte " << i;
    }
    EXPECT_EQ(seen.size(), 17u);
    // Looks the base up through a separately built equal value, which is only found if equal
    // identifiers also hash alike.
    EXPECT_EQ(seen.count(UUID(0x0123456789abcdefULL, 0xfedcba9876543210ULL)), 1u);
}

TEST(UUIDTest, ParseAcceptsEitherCaseAndFormatsLowerCase) {
    struct Case {
        const char* text;
        const char* formatted;
    };
    const Case cases[] = {
        {"01234567-89ab-cdef-fedc-ba9876543210", "01234567-89ab-cdef-fedc-ba9876543210"},
        {"01234567-89AB-CDEF-FEDC-BA9876543210", "01234567-89ab-cdef-fedc-ba9876543210"},
        {"aBcDeF01-2345-6789-AbCd-eF0123456789", "abcdef01-2345-6789-abcd-ef0123456789"},
        {"ffffffff-ffff-ffff-ffff-ffffffffffff", "ffffffff-ffff-ffff-ffff-ffffffffffff"},
        {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const UUID uuid = UUID::parse(c.text);
        EXPECT_EQ(uuid.toString(), c.formatted);
        // Parsing the formatted text again must give the same value, even where the input used
        // upper case.
        EXPECT_EQ(UUID::parse(uuid.toString()), uuid);
    }
    EXPECT_EQ(UUID::parse("01234567-89ab-cdef-fedc-ba9876543210"), UUID(0x0123456789abcdefULL, 0xfedcba9876543210ULL));
}

/// The text with the code point at `index` replaced.
String withCodePoint(const char* text, int index, char32 c) {
    // The index must lie inside the text. For index 8 of a 36-character text, 8 characters are
    // copied, then the new one, then the remaining 27, so the length stays 36 and a refusal cannot
    // come from the length.
    const String original(text);
    StringBuilder builder;
    builder.append(original.data(), index);
    builder.append(c);
    builder.append(original.data() + index + 1, original.length() - index - 1);
    return builder;
}

TEST(UUIDTest, ParseRefusesAnyOtherTextWithItsMessage) {
    const char* valid = "01234567-89ab-cdef-fedc-ba9876543210";
    // A valid text has dashes at 8, 13, 18 and 23 and hex digits elsewhere. The replacements hit
    // the first and last positions (0 and 35) and the first and last dashes (8 and 23), where an
    // error in the loop bounds would show.
    const String cases[] = {
        String(),
        String("01234567-89ab-cdef-fedc-ba987654321"),   // 35
        String("01234567-89ab-cdef-fedc-ba98765432100"), // 37
        String("0123456789abcdef0fedcba98765432100000"), // no dashes
        withCodePoint(valid, 8, ' '),                    // blank in place of a dash
        withCodePoint(valid, 23, '_'),
        withCodePoint(valid, 0, 'g'),
        withCodePoint(valid, 35, 'G'),
        withCodePoint(valid, 9, '-'),                   // dash where a digit belongs
        String("0123456-789ab-cdef-fedc-ba9876543210"), // dash moved
        withCodePoint(valid, 4, 0x10030),               // '0' plus a plane: no truncation to 8 or 16 bits
        withCodePoint(valid, 4, 0xFF10),                // full-width digit zero
        withCodePoint(valid, 4, 0),
        String(" 1234567-89ab-cdef-fedc-ba9876543210"),
    };
    for (const String& text : cases) {
        SCOPED_TRACE(text.toStdString());
        try {
            // Reaching the next line means that the text was accepted. Only InvalidUUIDException
            // is caught, so an exception of another type also fails the test.
            UUID::parse(text);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidUUIDException& e) {
            EXPECT_EQ(e.getMessage(), StringBuilder("Invalid UUID: ") << text);
        }
    }
}

void expectVersion4(const UUID& uuid) {
    // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the variant,
    // binary 10.
    EXPECT_EQ(uuid.getBytes()[6] >> 4, 0x4);
    EXPECT_EQ(uuid.getBytes()[8] >> 6, 0x2);
    const String text = uuid.toString();
    // Stops this helper on a wrong length, so the positions read below exist.
    ASSERT_EQ(text.length(), 36);
    // Byte 6 follows 12 digits and 2 dashes, hence position 14; byte 8 follows 16 digits and 3
    // dashes, hence 19. With its top bits at 10, that digit can only be 8, 9, a or b.
    EXPECT_EQ(text.charAt(14), U'4');
    EXPECT_TRUE(String("89ab").indexOf(text.charAt(19)) != String::NOT_FOUND) << text.toStdString();
}

TEST(UUIDTest, RandomUUIDsFromManyThreadsAreDistinctVersion4) {
    constexpr int THREAD_COUNT = 8;
    constexpr int PER_THREAD = 4000;
    // Sized before the threads start, so the outer vector never moves and each thread fills its
    // own element without a lock.
    std::vector<std::vector<UUID>> results(THREAD_COUNT);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREAD_COUNT; ++t) {
        threads.emplace_back([&results, t] {
            results[t].reserve(PER_THREAD);
            for (int i = 0; i < PER_THREAD; ++i)
                results[t].push_back(UUID::randomUUID());
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::unordered_set<UUID> seen;
    for (const std::vector<UUID>& list : results) {
        for (const UUID& uuid : list) {
            EXPECT_TRUE(seen.insert(uuid).second) << uuid.toString().toStdString();
            expectVersion4(uuid);
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(THREAD_COUNT * PER_THREAD));
}

TEST(UUIDTest, RandomBitsOutsideVersionAndVariantAllVary) {
    // The OR collects bits that were ever 1, the AND keeps bits that were never 0. Over 256 draws
    // a free bit ends as 1 in the first and 0 in the second, except with negligible probability.
    std::array<uint8, 16> ored{};
    std::array<uint8, 16> anded;
    anded.fill(0xff);
    for (int i = 0; i < 256; ++i) {
        const std::array<uint8, 16> bytes = UUID::randomUUID().getBytes();
        for (int b = 0; b < 16; ++b) {
            ored[b] |= bytes[b];
            anded[b] &= bytes[b];
        }
    }
    for (int b = 0; b < 16; ++b) {
        SCOPED_TRACE(b);
        // Byte 6 is 0100xxxx, so its OR is 0x4f and its AND 0x40; byte 8 is 10xxxxxx, which gives
        // 0xbf and 0x80.
        EXPECT_EQ(ored[b], b == 6 ? 0x4f : b == 8 ? 0xbf : 0xff);
        EXPECT_EQ(anded[b], b == 6 ? 0x40 : b == 8 ? 0x80 : 0x00);
    }
}

TEST(UUIDTest, RandomUUIDsDifferBetweenForkedProcesses) {
    // A generator with state copied into the child would repeat the parent's identifiers after a fork.
    constexpr int COUNT = 64;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe work in the child: no allocation, raw bytes into the pipe.
        close(fds[0]);
        for (int i = 0; i < COUNT; ++i) {
            const UUID uuid = UUID::randomUUID();
            if (write(fds[1], uuid.getBytes().data(), 16) != 16)
                _exit(2);
        }
        // _exit keeps the child from running the parent's exit handlers and from going on with the
        // remaining tests.
        _exit(0);
    }
    // The parent must close its own write end; otherwise read would never report the end of the
    // data and the loop below would hang.
    close(fds[1]);
    std::vector<UUID> parent;
    for (int i = 0; i < COUNT; ++i)
        parent.push_back(UUID::randomUUID());
    std::vector<UUID> fromChild;
    std::array<uint8, 16> bytes;
    std::size_t filled = 0;
    for (;;) {
        // A read may return less than a whole identifier, so filled carries the partial count over
        // until 16 bytes are together.
        const ssize_t n = read(fds[0], bytes.data() + filled, bytes.size() - filled);
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
        if (filled == bytes.size()) {
            fromChild.emplace_back(bytes);
            filled = 0;
        }
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Exactly 64 identifiers must have arrived, so a child that sent too few cannot pass the
    // comparison by having less to collide.
    ASSERT_EQ(fromChild.size(), static_cast<std::size_t>(COUNT));
    std::unordered_set<UUID> seen(parent.begin(), parent.end());
    for (const UUID& uuid : fromChild)
        EXPECT_TRUE(seen.insert(uuid).second) << uuid.toString().toStdString();
}

TEST(UUIDTest, SystemRandomFillsLargeBuffersCompletely) {
    // One getrandom call returns at most 32 MiB - 1 bytes, so this needs a second round.
    std::vector<uint8> buffer((32u << 20) + 4096, 0);
    fillWithSystemRandomBytes(buffer.data(), buffer.size());
    // The first round can leave 4097 bytes open, so the last 4096 come entirely from a later one.
    // Random bytes hold about 4096 / 256 = 16 zeros there, an unfilled tail 4096.
    const auto tailZeros = std::count(buffer.end() - 4096, buffer.end(), uint8{0});
    EXPECT_LT(tailZeros, 100); // about 16 expected
    // A length of zero must be accepted together with a null pointer; the call only has to return.
    fillWithSystemRandomBytes(nullptr, 0);
}

} // namespace
} // namespace base::core
