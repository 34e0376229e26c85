#pragma once

// An IBStream over a C file, for preset files: the host closes it explicitly to see a failed close, and the last
// release closes it without a check when that did not happen.

#include "base/core/String.h"
#include "pluginhost/lib/vst3/Vst3Object.h"

#include <cstdio>

namespace engine {

class FileStreamWithCloseMethod : public Vst3Object<vst3::IBStream, vst3::IBStream_iid> {
public:
    /// A stream writing `path` ("wb"); IOException "Could not open " + path + " for writing: errno = " + errno.
    static FileStreamWithCloseMethod* openForWriting(const base::core::String& path);
    /// A stream reading `path` ("rb"), or null when it cannot be opened.
    static FileStreamWithCloseMethod* openForReading(const base::core::String& path);
    ~FileStreamWithCloseMethod() override;

    vst3::tresult read(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesRead) override;
    vst3::tresult write(void* buffer, vst3::int32 numBytes, vst3::int32* numBytesWritten) override;
    vst3::tresult seek(vst3::int64 pos, vst3::int32 mode, vst3::int64* result) override;
    vst3::tresult tell(vst3::int64* pos) override;

    /// Closes the file; IOException "Could not close " + path + ": errno = " + errno, keeping the handle.
    void close();

private:
    FileStreamWithCloseMethod(std::FILE* file, base::core::String path) : mFile(file), mPath(std::move(path)) {}

    std::FILE* mFile;
    base::core::String mPath;
};

} // namespace engine
