#include "host/services/Registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace host::services {

TEST(RegistryTest, LookupsFindNothingHere) {
    EXPECT_FALSE(readRegistryString(static_cast<int64>(int32_t(0x80000002)), "SOFTWARE\\JavaSoft", "CurrentVersion"));
}

TEST(RegistryTest, DecodingDropsTheTerminatorAndRefusesValuesLargerThanTheBuffer) {
    struct Case {
        std::size_t bytes;
        std::optional<std::size_t> units;
    };
    // 0 and 1 bytes hold no unit before a terminator: the empty text, never a negative length.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {8, 3}, {1024, 511}, {1025, std::nullopt},
                          {1202, std::nullopt}};
    std::vector<uint8> value(2000);
    for (std::size_t i = 0; i < value.size(); i += 2)
        value[i] = static_cast<uint8>('a' + i / 2 % 26);
    for (const Case& c : cases) {
        const auto text = decodeRegistryString(value.data(), c.bytes);
        ASSERT_EQ(text.has_value(), c.units.has_value()) << c.bytes;
        if (text) {
            EXPECT_EQ(text->size(), *c.units) << c.bytes;
        }
    }
    EXPECT_EQ(*decodeRegistryString(value.data(), 8), u"abc");
}

} // namespace host::services
