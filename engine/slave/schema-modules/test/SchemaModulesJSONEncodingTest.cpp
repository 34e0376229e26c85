// Every concrete class of the six modules goes through the JSON object form: an object with its defaults (and the
// targets that its non-nullable relationships need) is written, read back, and written again to the same text.

#include "engine/slave/model-schema/test/CompactRoundTrip.h"
#include "engine/slave/schema-modules/test/SchemaModulesFixture.h"

#include <gtest/gtest.h>

namespace vnl::schema_modules::test {
namespace {

TEST(SchemaModulesJSONEncoding, EveryConcreteClassWithItsDefaultsRoundTrips) {
    modulesModel();
    const struct {
        const char* module;
        base::core::int32 concrete;
    } modules[] = {{"vantel_preferences", 18},   {"vantel_engine_configuration", 18},
                   {"vantel_common_atoms", 130}, {"fulgor", 4},
                   {"fulgor_cache", 3},          {"fulgor_test", 3}};
    for (const auto& row : modules)
        EXPECT_EQ(vnl::core::test::expectConcreteClassesRoundTripAsJSON(row.module), row.concrete) << row.module;
}

} // namespace
} // namespace vnl::schema_modules::test
