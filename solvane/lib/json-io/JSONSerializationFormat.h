#pragma once

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/TextEncoding.h"
#include "solvane/lib/core/SerializationFormat.h"

namespace solvane::json_io {

/// The indented JSON object form: JSONStreamingObjectInput and JSONStreamingObjectOutput over byte streams. Holds
/// no mutable state, so one instance serves every thread.
class JSONSerializationFormat final : public io::SerializationFormat {
public:
    /// A format whose text files are opened with `textEncoding` (borrowed; the encodings live for the process).
    explicit JSONSerializationFormat(const base::core::TextEncoding* textEncoding);

    /// JSONStreamingObjectInput::create over the stream.
    base::core::SmartPtr<io::ObjectInput> createObjectInput(base::core::InputStream* stream) override;
    /// A JSONStreamingObjectOutput over a new IndentableOutput with the default settings.
    base::core::SmartPtr<io::ObjectOutput> createObjectOutput(base::core::OutputStream* stream) override;
    /// The encoding JSON text files are opened with.
    const base::core::TextEncoding* getTextEncoding() const override;

    /// The process-wide format with the UTF-8 encoding; made before main runs and kept until the process ends.
    static JSONSerializationFormat& instance();

private:
    const base::core::TextEncoding* mTextEncoding;
};

} // namespace solvane::json_io
