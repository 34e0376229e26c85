// libFuzzer target of the JSON object reader (see ObjectDecoderFuzzing.h for what every input must do).

#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/fuzz/ObjectDecoderFuzzing.h"
#include "solvane/lib/json-io/JSONSerializationFormat.h"

namespace {

using solvane::json_io::JSONSerializationFormat;

// Pairs a decoder and an encoder, two lambdas without captures that both go through the shared
// JSON format instance. The entry point below hands the pair to the common harness with the raw
// input, and the harness's result becomes libFuzzer's return value.
const solvane::fuzz::ObjectCodec kJson{
    [](const solvane::core::ClassDefinition& expected, base::core::SmartPtr<solvane::core::ModelObject>& result,
       const solvane::fuzz::Bytes& bytes, const solvane::core::ReadOptions& options) {
        solvane::core::readObjectFromBytes(expected, result, bytes, JSONSerializationFormat::instance(), options);
    },
    [](solvane::core::ModelObject* root, solvane::fuzz::Bytes& bytes, const solvane::core::WriteOptions& options) {
        solvane::core::writeObjectToBuffer(root, bytes, JSONSerializationFormat::instance(), options);
    }};

} // namespace

// C linkage matters here: libFuzzer's driver links against this exact unmangled name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return solvane::fuzz::fuzzObjectDecoder(kJson, data, size);
}
