#include "solvane/lib/json-io/JSONSerializationFormat.h"

#include "base/core/IndentableOutput.h"
#include "solvane/lib/json-io/JSONStreamingObjectInput.h"
#include "solvane/lib/json-io/JSONStreamingObjectOutput.h"

namespace solvane::json_io {

using base::core::SmartPtr;

namespace {

// Made during static initialisation; the accessor also serves callers that run earlier.
[[maybe_unused]] JSONSerializationFormat& sInstance = JSONSerializationFormat::instance();

} // namespace

JSONSerializationFormat::JSONSerializationFormat(const base::core::TextEncoding* textEncoding)
    : mTextEncoding(textEncoding) {}

SmartPtr<io::ObjectInput> JSONSerializationFormat::createObjectInput(base::core::InputStream* stream) {
    return JSONStreamingObjectInput::create(stream);
}

SmartPtr<io::ObjectOutput> JSONSerializationFormat::createObjectOutput(base::core::OutputStream* stream) {
    SmartPtr<base::core::IndentableOutput> output(
        new base::core::IndentableOutput(stream, base::core::IndentationSettings::getDefault()));
    return new JSONStreamingObjectOutput(output.get());
}

const base::core::TextEncoding* JSONSerializationFormat::getTextEncoding() const {
    return mTextEncoding;
}

JSONSerializationFormat& JSONSerializationFormat::instance() {
    static JSONSerializationFormat& format = []() -> JSONSerializationFormat& {
        auto* created = new JSONSerializationFormat(&base::core::TextEncoding::utf8());
        created->incrementRefCount();
        return *created;
    }();
    return format;
}

} // namespace solvane::json_io
