// libFuzzer target of the JSON scanner: any bytes, scanned token by token to the end of the stream, must end there
// or in an exception, never in a crash, a hang or a sanitizer report. Marks and resets along the way make the
// look-ahead list replay what it recorded.

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "base/json-scanner/JSONScanner.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace base;
    try {
        core::SmartPtr<json_scanner::JSONScanner> scanner =
            new json_scanner::JSONScanner(new core::MemoryInputStream(data, size));
        // Every token consumes at least one character, so the input's size bounds the token count.
        for (std::size_t tokens = 0; tokens <= size + 1; ++tokens) {
            if (dynamic_cast<json_scanner::EOSToken*>(scanner->getCurrentToken().get()) != nullptr) {
                return 0;
            }
            if (tokens % 7 == 3) {
                scanner->mark();
                scanner->nextToken();
                scanner->reset();
            }
            scanner->nextToken();
        }
        __builtin_trap(); // more tokens than characters: the scanner did not advance
    } catch (const core::Exception&) {
    }
    return 0;
}
