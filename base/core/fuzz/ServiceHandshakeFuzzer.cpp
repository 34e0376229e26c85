// libFuzzer target of the service handshake answer, read through the same buffered stream as from a socket: any
// bytes are an acceptance or an IOException, never a read past the input or an allocation the length limit
// should have refused; a refusal's reason written back in the answer's form reads to the same reason.

#include "base/core/BufferedStreams.h"
#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "base/core/Socket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace base::core;

/// The answer's reason, or empty on acceptance; IOException on anything else.
bool readAnswer(const void* data, std::size_t size, String& reason) {
    SmartPtr<BufferedInputStream> input(
        new BufferedInputStream(new MemoryInputStream(data, size), Socket::STREAM_BUFFER_SIZE));
    try {
        Socket::readHandshakeAnswer(*input);
        return true;
    } catch (const EOSException&) {
        throw;
    } catch (const IOException& refused) {
        reason = refused.getMessage();
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    String reason;
    try {
        if (readAnswer(data, size, reason) || size == 0 || data[0] != Socket::HANDSHAKE_REFUSED) {
            return 0;
        }
    } catch (const Exception&) {
        return 0; // cut short
    }
    std::vector<uint8> again;
    VectorOutputStream out(&again, BigEndian);
    out.writeByte(Socket::HANDSHAKE_REFUSED);
    out.writeString(reason);
    String reread;
    if (readAnswer(again.data(), again.size(), reread) || !(reread == reason)) {
        std::abort();
    }
    return 0;
}
