// Every concrete core class goes through the JSON object form: an object with its defaults (and the targets that
// its non-nullable relationships need) is written, read back, and written again to the same text.

#include "engine/slave/model-schema/test/CompactRoundTrip.h"

#include <gtest/gtest.h>

namespace vnl::core::test {
namespace {

TEST(CoreJSONEncoding, EveryConcreteClassWithItsDefaultsRoundTrips) {
    EXPECT_EQ(expectConcreteClassesRoundTripAsJSON("vantel_core"), 316);
}

} // namespace
} // namespace vnl::core::test
