// Every concrete core class goes through the compact encoding: an object with its defaults (and the targets that
// its non-nullable relationships need) is written, read back, and written again to the same bytes.

#include "engine/slave/model-schema/test/CompactRoundTrip.h"
#include "engine/slave/model-schema/test/CoreSchemaFixture.h"

#include <gtest/gtest.h>

namespace vnl::core::test {
namespace {

TEST(CoreCompactEncoding, EveryConcreteClassWithItsDefaultsRoundTrips) {
    EXPECT_EQ(expectConcreteClassesRoundTrip("vantel_core"), 316);
}

} // namespace
} // namespace vnl::core::test
