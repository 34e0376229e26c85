// libFuzzer target of the compact decoder (see ObjectDecoderFuzzing.h for what every input must do).

#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/fuzz/ObjectDecoderFuzzing.h"

namespace {

// Lambdas without captures convert to the plain function pointers of ObjectCodec. An exception
// thrown while reading passes through to readAny, which takes it as a refusal.
const solvane::fuzz::ObjectCodec kCompact{
    [](const solvane::core::ClassDefinition& expected, base::core::SmartPtr<solvane::core::ModelObject>& result,
       const solvane::fuzz::Bytes& bytes, const solvane::core::ReadOptions& options) {
        solvane::core::readObjectFromData(expected, result, bytes, options);
    },
    [](solvane::core::ModelObject* root, solvane::fuzz::Bytes& bytes, const solvane::core::WriteOptions& options) {
        solvane::core::writeObjectToBuffer(root, bytes, options);
    }};

} // namespace

// The result is 0 for accepted and refused bytes alike; a failed round trip traps inside
// fuzzObjectDecoder and does not return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return solvane::fuzz::fuzzObjectDecoder(kCompact, data, size);
}
