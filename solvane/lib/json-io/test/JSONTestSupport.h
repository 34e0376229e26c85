#pragma once

// Writers and readers of the JSON object form over in-memory text, for the tests.

#include "base/core/IndentableOutput.h"
#include "base/core/MemoryStreams.h"
#include "base/core/SmartPtr.h"
#include "solvane/lib/json-io/JSONStreamingObjectInput.h"
#include "solvane/lib/json-io/JSONStreamingObjectOutput.h"

#include <string>
#include <vector>

namespace solvane::json_io::test {

/// A JSON writer into a byte vector, the text readable as UTF-8.
class TextWriter {
public:
    TextWriter()
        : mStream(new base::core::VectorOutputStream(&mBytes, base::core::BigEndian)),
          mOutput(new JSONStreamingObjectOutput(new base::core::IndentableOutput(mStream.get(), nullptr))) {}

    /// The writer.
    JSONStreamingObjectOutput& out() { return *mOutput; }
    /// The text written so far.
    std::string text() const { return std::string(mBytes.begin(), mBytes.end()); }

private:
    std::vector<base::core::uint8> mBytes;
    base::core::SmartPtr<base::core::VectorOutputStream> mStream;
    base::core::SmartPtr<JSONStreamingObjectOutput> mOutput;
};

/// A JSON reader over a copy of the UTF-8 text.
class TextReader {
public:
    explicit TextReader(const std::string& text)
        : mBytes(text.begin(), text.end()), mStream(new base::core::VectorInputStream(&mBytes)),
          mInput(JSONStreamingObjectInput::create(mStream.get())) {}

    /// The reader.
    JSONStreamingObjectInput& in() { return *mInput; }

private:
    std::vector<base::core::uint8> mBytes;
    base::core::SmartPtr<base::core::VectorInputStream> mStream;
    base::core::SmartPtr<JSONStreamingObjectInput> mInput;
};

/// The bytes of a text.
inline std::vector<base::core::uint8> bytesOf(const std::string& text) {
    return std::vector<base::core::uint8>(text.begin(), text.end());
}

/// The text of bytes.
inline std::string textOf(const std::vector<base::core::uint8>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace solvane::json_io::test
