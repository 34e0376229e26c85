// libFuzzer target of the plug-in host protocol's frames: the first byte picks what the rest is read as (a
// request frame as the host reads "main", a notification batch frame, or the reply body of one request kind as the
// engine reads "async-replies"). Any bytes must be read or refused with an exception; what was read must write
// back and read again to the same bytes.

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "pluginhost/lib/protocol/ProtocolMessages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<base::core::uint8>;
using namespace engine::protocol;

/// Reads `input`, writes what was read, reads that and writes it again: both writes must agree.
void roundTrip(const Bytes& input, const std::function<void(base::core::InputStream&, base::core::OutputStream&)>& copy) {
    Bytes first;
    try {
        base::core::VectorInputStream in(&input, base::core::LittleEndian);
        base::core::VectorOutputStream out(&first, base::core::LittleEndian);
        copy(in, out);
    } catch (const base::core::Exception&) {
        return;
    }
    Bytes second;
    base::core::VectorInputStream in(&first, base::core::LittleEndian);
    base::core::VectorOutputStream out(&second, base::core::LittleEndian);
    copy(in, out);
    if (first != second) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int selector = data[0];
    const Bytes input(data + 1, data + size);
    if (selector < kRequestTypeCount) {
        // The reply body of request kind `selector`.
        roundTrip(input, [selector](base::core::InputStream& in, base::core::OutputStream& out) {
            base::core::SmartPtr<ProtocolRequest> request(new ProtocolRequest(selector));
            base::core::SmartPtr<engine::PluginHostReply> reply = request->readReply(in);
            if (reply) {
                static_cast<const ProtocolReply&>(*reply).write(out);
            }
        });
    } else if (selector % 2 == 0) {
        roundTrip(input, [](base::core::InputStream& in, base::core::OutputStream& out) {
            ProtocolRequest::readFrame(in)->writeFrame(out);
        });
    } else {
        // A whole batch frame: its id 0 first.
        roundTrip(input, [](base::core::InputStream& in, base::core::OutputStream& out) {
            if (in.readInt32() != 0) {
                throw base::core::IOException(base::core::String("not a batch"));
            }
            writeNotificationBatch(*readNotificationBatch(in), out);
        });
    }
    return 0;
}
