/*
 * Turns WASAPI results and stream formats into text for exceptions. throwWasapiError first asks
 * wasapiErrorText for a known message and falls back to the numeric parts of the result when that
 * comes back empty. The functions keep no state between calls.
 */
#include "engine/slave/model/wasapi/WasapiErrors.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"

#include <cstdio>

namespace vnl::preferences {

using base::core::String;
using base::core::StringBuilder;
using base::core::uint32;
using namespace platform::core_audio;

// Searches the table from the top and returns the text of the first matching code. The empty
// result is what makes throwWasapiError use its numeric message, so adding an entry here also
// changes the message thrown for that code.
String wasapiErrorText(HResult result) {
    static constexpr struct {
        uint32 code;
        const char* text;
    } kTexts[] = {
        {0x88890001u, "Not initialized."},
        {0x88890002u, "Already initialized."},
        {0x88890003u, "Wrong endpoint type"},
        {0x88890004u, "Device invalidated"},
        {0x88890005u, "Not stopped"},
        {0x88890006u, "Buffer too large"},
        {0x88890007u, "Out of order"},
        {0x88890008u, "Unsupported format"},
        {0x88890009u, "Invalid size"},
        {0x8889000Au, "Device in use"},
        {0x8889000Bu, "Buffer operation pending"},
        {0x8889000Cu, "Thread not registered"},
        {0x8889000Eu, "Exclusive mode not allowed"},
        {0x8889000Fu, "Endpoint create failed"},
        {0x88890010u, "Service not running"},
        {0x88890011u, "EVENTHANDLE_NOT_EXPECTED"},
        {0x88890012u, "Exclusive mod only"},
        {0x88890013u, "Buffer duration period not equal."},
        {0x88890014u, "Event handle not set"},
        {0x88890015u, "Incorrect buffer size"},
        {0x88890016u, "Buffer size error"},
        {0x88890017u, "CPU Usage Exceeded"},
        {0x88890018u, "Buffer error"},
        {0x88890019u, "Buffer size not aligned"},
        {0x88890020u, "Invalid device period"},
        {0x88890021u, "Invalid stream flag"},
        {0x88890022u, "ENDPOINT_OFFLOAD_NOT_CAPABLE"},
        {0x88890023u, "OUT_OF_OFFLOAD_RESOURCES"},
        {0x88890024u, "Offload mode only"},
        {0x88890025u, "Non-offlowad mode only"},
        {0x88890026u, "Resources Invalidated"},
        {0x88890027u, "Raw Mode Unsupported"},
        {0x80070490u, "Device not found."},
    };
    // Compared as unsigned, because the table's codes have the top bit set and would be negative
    // as signed 32-bit values.
    for (const auto& entry : kTexts)
        if (static_cast<uint32>(result) == entry.code)
            return entry.text;
    return String();
}

namespace {

// `digits` is a minimum width filled with zeros and cuts nothing off: 3 with 4 digits gives 0003,
// while 0x12345 with 4 digits stays 12345. A 32-bit value needs at most 8 hex digits, and the
// widths passed here are no larger, so 16 characters are enough.
String hex(uint32 value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

} // namespace

void throwWasapiError(const char* call, HResult result, base::core::int32 line, const char* file) {
    const String text = wasapiErrorText(result);
    if (text.length() > 0)
        throw base::core::IOException(StringBuilder("WASAPI error calling ")
                                          .append(call)
                                          .append(" (")
                                          .append(line)
                                          .append(")\n\n")
                                          .append(text));
    // Splits the result into its two parts. For 0x80070005, which has no entry in the table, the
    // low 16 bits give 0x5 and bits 16 to 28 give 0x7, so the message reads "returned error code:
    // 0x5, facility: 0x7".
    const auto bits = static_cast<uint32>(result);
    throw base::core::IOException(StringBuilder(call)
                                      .append(" returned error code: 0x")
                                      .append(hex(bits & 0xFFFFu, 1))
                                      .append(", facility: 0x")
                                      .append(hex((bits >> 16) & 0x1FFFu, 1))
                                      .append("\n in ")
                                      .append(file)
                                      .append(" : ")
                                      .append(line));
}

String describeWaveFormat(const WaveFormat& f) {
    StringBuilder text;
    text.append("wFormatTag: 0x").append(hex(f.wFormatTag, 4)).append("\n");
    text.append("nChannels: ").append(static_cast<base::core::int32>(f.nChannels)).append("\n");
    // Widened to 64 bits so that an unsigned value above 2147483647 is not printed as negative.
    text.append("nSamplesPerSec: ").append(static_cast<base::core::int64>(f.nSamplesPerSec)).append("\n");
    text.append("nAvgBytesPerSec: ").append(static_cast<base::core::int64>(f.nAvgBytesPerSec)).append("\n");
    text.append("nBlockAlign: ").append(static_cast<base::core::int32>(f.nBlockAlign)).append("\n");
    text.append("wBitsPerSample: ").append(static_cast<base::core::int32>(f.wBitsPerSample)).append("\n");
    text.append("cbSize: ").append(static_cast<base::core::int32>(f.cbSize)).append("\n");
    // The fields below belong to the extensible layout and carry no meaning for a plain format
    // tag.
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        text.append("dwChannelMask: 0x").append(hex(f.dwChannelMask, 8)).append("\n");
        // In the Windows structure wSamplesPerBlock and wValidBitsPerSample are two names for one
        // union field, so both lines print the same value.
        text.append("wSamplesPerBlock: ").append(static_cast<base::core::int32>(f.wValidBitsPerSample)).append("\n");
        text.append("wValidBitsPerSample: ").append(static_cast<base::core::int32>(f.wValidBitsPerSample)).append("\n");
        text.append("SubFormat: ").append(base::core::guidToString(f.SubFormat));
    }
    return String(text);
}

} // namespace vnl::preferences
