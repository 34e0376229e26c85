/*
 * Converts result codes to names and 16-byte class identifiers to and from text, with
 * classIdFromText() reversing classIdToText().
 */
#include "pluginhost/lib/vst3/Vst3Abi.h"

#include <cstring>

namespace vst3 {

const char* resultName(tresult result) {
    // kResultTrue has no case of its own: it equals kResultOk, and a duplicate label would not
    // compile.
    switch (result) {
    case kNoInterface: return "kNoInterface";
    case kResultOk: return "kResultOk";
    case kResultFalse: return "kResultFalse";
    case kInvalidArgument: return "kInvalidArgument";
    case kNotImplemented: return "kNotImplemented";
    case kInternalError: return "kInternalError";
    case kNotInitialized: return "kNotInitialized";
    case kOutOfMemory: return "kOutOfMemory";
    default: return "unknown";
    }
}

void classIdToText(const char (&cid)[16], char (&text)[33]) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        // Made unsigned first, since a negative char would shift to a negative index. Byte 0xAE
        // gives the digits A and E.
        const auto byte = static_cast<uint8>(cid[i]);
        text[2 * i] = digits[byte >> 4];
        text[2 * i + 1] = digits[byte & 0x0F];
    }
    text[32] = 0;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}
} // namespace

bool classIdFromText(const char* text, char (&cid)[16]) {
    if (!text || std::strlen(text) != 32) {
        return false;
    }
    // Parsed into a local copy so that cid stays unchanged when a later digit is bad. Lower-case
    // digits are accepted too.
    char parsed[16];
    for (int i = 0; i < 16; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        parsed[i] = static_cast<char>(high * 16 + low);
    }
    std::memcpy(cid, parsed, 16);
    return true;
}

} // namespace vst3
