/*
 * Implements a VST 3 stream on a C file handle that is opened either for reading or for writing.
 * The handle is shared by the transfer and position methods, and a null handle marks the stream as
 * closed, after which they answer kResultFalse. close() reports a failed close by exception, while
 * the destructor closes a handle that is still there and ignores the outcome.
 */
#include "pluginhost/lib/vst3/FileStreamWithCloseMethod.h"

#include "base/core/Exception.h"

#include <cerrno>
#include <string>

namespace engine {

using namespace vst3;
using base::core::IOException;
using base::core::String;

FileStreamWithCloseMethod* FileStreamWithCloseMethod::openForWriting(const String& path) {
    // Mode wb empties an existing file at once, before anything is written.
    std::FILE* file = std::fopen(path.toStdString().c_str(), "wb");
    if (!file) {
        throw IOException(String("Could not open " + path.toStdString() + " for writing: errno = " +
                                 std::to_string(errno)));
    }
    return new FileStreamWithCloseMethod(file, path);
}

FileStreamWithCloseMethod* FileStreamWithCloseMethod::openForReading(const String& path) {
    std::FILE* file = std::fopen(path.toStdString().c_str(), "rb");
    return file ? new FileStreamWithCloseMethod(file, path) : nullptr;
}

FileStreamWithCloseMethod::~FileStreamWithCloseMethod() {
    if (mFile) {
        std::fclose(mFile);
    }
}

tresult FileStreamWithCloseMethod::read(void* buffer, int32 numBytes, int32* numBytesRead) {
    if (!mFile || numBytes < 0 || (!buffer && numBytes > 0)) {
        return kResultFalse;
    }
    int32 total = 0;
    if (numBytesRead) {
        *numBytesRead = 0;
    }
    // fread may deliver less than asked, so the loop goes on until it returns 0 at the end of the
    // file or on an error. Asking for 100 bytes with 60 left returns kResultFalse with
    // numBytesRead at 60.
    while (total < numBytes) {
        const std::size_t got = std::fread(static_cast<char*>(buffer) + total, 1,
                                           static_cast<std::size_t>(numBytes - total), mFile);
        if (got == 0) {
            break;
        }
        total += static_cast<int32>(got);
        if (numBytesRead) {
            *numBytesRead = total;
        }
    }
    return total == numBytes ? kResultOk : kResultFalse;
}

tresult FileStreamWithCloseMethod::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
    if (!mFile || numBytes < 0 || (!buffer && numBytes > 0)) {
        return kResultFalse;
    }
    int32 total = 0;
    if (numBytesWritten) {
        *numBytesWritten = 0;
    }
    while (total < numBytes) {
        const std::size_t put = std::fwrite(static_cast<char*>(buffer) + total, 1,
                                            static_cast<std::size_t>(numBytes - total), mFile);
        if (put == 0) {
            // The count written so far has already been reported through numBytesWritten. A
            // request for zero bytes skips the loop and succeeds, even with a null buffer.
            return kResultFalse;
        }
        total += static_cast<int32>(put);
        if (numBytesWritten) {
            *numBytesWritten = total;
        }
    }
    return kResultOk;
}

tresult FileStreamWithCloseMethod::seek(int64 pos, int32 mode, int64* result) {
    // Indexed by the IBStream seek modes 0, 1 and 2, so the order must follow that enum.
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!mFile || mode < 0 || mode > 2 || std::fseek(mFile, static_cast<long>(pos), kWhence[mode]) != 0) {
        return kResultFalse;
    }
    if (result) {
        *result = std::ftell(mFile);
    }
    return kResultOk;
}

tresult FileStreamWithCloseMethod::tell(int64* pos) {
    if (!mFile) {
        return kResultFalse;
    }
    if (!pos) {
        return kInvalidArgument;
    }
    *pos = std::ftell(mFile);
    return kResultOk;
}

void FileStreamWithCloseMethod::close() {
    if (!mFile) {
        return;
    }
    // Closing flushes the buffered bytes, so a full disk may show up here although the earlier
    // writes succeeded.
    if (std::fclose(mFile) != 0) {
        // fclose frees the handle whatever it answers; keeping it would close it twice.
        mFile = nullptr;
        throw IOException(String("Could not close " + mPath.toStdString() + ": errno = " + std::to_string(errno)));
    }
    mFile = nullptr;
}

} // namespace engine
