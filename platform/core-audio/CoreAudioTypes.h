#pragma once

// Aims: the values of our audio-endpoint layer: result codes, wave formats with their sub-format identifiers, data
// flows, roles, endpoint states, stream and buffer flags, and the endpoint properties the engine reads.
//
// Notes:
// - Result codes keep the platform's numbers (a failure has the top bit set), so error texts and the
//   facility/code split of unknown results read as the engine's users know them.
// - WaveFormat is the 40-byte extensible layout; a plain format uses its first 18 bytes and cbSize 0.

#include "base/core/Types.h"
#include "base/core/WindowsHelpers.h"

#include <cstring>
#include <string>

namespace platform::core_audio {

using base::core::int32;
using base::core::int64;
using base::core::uint16;
using base::core::uint32;
using base::core::uint64;
using base::core::uint8;
using Guid = base::core::Guid;

/// A call's result: 0 and other non-negative values succeed.
using HResult = int32;

constexpr HResult hresult(uint32 value) noexcept { return static_cast<HResult>(value); }
constexpr bool failed(HResult result) noexcept { return result < 0; }

constexpr HResult S_OK = 0;
constexpr HResult S_FALSE = 1;
constexpr HResult E_NOTIMPL = hresult(0x80004001u);
constexpr HResult E_NOINTERFACE = hresult(0x80004002u);
constexpr HResult E_POINTER = hresult(0x80004003u);
constexpr HResult E_FAIL = hresult(0x80004005u);
constexpr HResult E_INVALIDARG = hresult(0x80070057u);
constexpr HResult E_OUTOFMEMORY = hresult(0x8007000Eu);
constexpr HResult E_NOTFOUND = hresult(0x80070490u);
constexpr HResult AUDCLNT_E_NOT_INITIALIZED = hresult(0x88890001u);
constexpr HResult AUDCLNT_E_ALREADY_INITIALIZED = hresult(0x88890002u);
constexpr HResult AUDCLNT_E_DEVICE_INVALIDATED = hresult(0x88890004u);
constexpr HResult AUDCLNT_E_NOT_STOPPED = hresult(0x88890005u);
constexpr HResult AUDCLNT_E_BUFFER_TOO_LARGE = hresult(0x88890006u);
constexpr HResult AUDCLNT_E_OUT_OF_ORDER = hresult(0x88890007u);
constexpr HResult AUDCLNT_E_UNSUPPORTED_FORMAT = hresult(0x88890008u);
constexpr HResult AUDCLNT_E_INVALID_SIZE = hresult(0x88890009u);
constexpr HResult AUDCLNT_E_DEVICE_IN_USE = hresult(0x8889000Au);
constexpr HResult AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED = hresult(0x88890019u);
constexpr HResult AUDCLNT_E_INVALID_DEVICE_PERIOD = hresult(0x88890020u);
constexpr HResult AUDCLNT_E_RAW_MODE_UNSUPPORTED = hresult(0x88890027u);

enum class DataFlow : int32 { Render = 0, Capture = 1, All = 2 };
enum class Role : int32 { Console = 0, Multimedia = 1, Communications = 2 };
enum class ShareMode : int32 { Shared = 0, Exclusive = 1 };

constexpr uint32 DEVICE_STATE_ACTIVE = 1;
constexpr uint32 DEVICE_STATE_DISABLED = 2;
constexpr uint32 DEVICE_STATE_NOTPRESENT = 4;
constexpr uint32 DEVICE_STATE_UNPLUGGED = 8;

constexpr uint32 AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
constexpr uint32 AUDCLNT_BUFFERFLAGS_SILENT = 0x2;

constexpr uint16 WAVE_FORMAT_PCM = 1;
constexpr uint16 WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16 WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

constexpr uint32 SPEAKER_FRONT_LEFT = 0x1;
constexpr uint32 SPEAKER_FRONT_RIGHT = 0x2;

constexpr Guid KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr Guid KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

inline bool operator==(const Guid& a, const Guid& b) noexcept {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && std::memcmp(a.data4, b.data4, 8) == 0;
}

#pragma pack(push, 1)
/// A stream format in the extensible layout (40 bytes). Aligned as its sub-format GUID needs: packed alone, a
/// member after a bool would construct that GUID at an odd address.
struct alignas(4) WaveFormat {
    uint16 wFormatTag = 0;
    uint16 nChannels = 0;
    uint32 nSamplesPerSec = 0;
    uint32 nAvgBytesPerSec = 0;
    uint16 nBlockAlign = 0;
    uint16 wBitsPerSample = 0;
    uint16 cbSize = 0;
    /// wValidBitsPerSample and wSamplesPerBlock share these two bytes.
    uint16 wValidBitsPerSample = 0;
    uint32 dwChannelMask = 0;
    Guid SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 40 && alignof(WaveFormat) == 4);

/// Whether the format carries integer samples (plain or extensible).
inline bool isPcmFormat(const WaveFormat& f) noexcept {
    return f.wFormatTag == WAVE_FORMAT_PCM || (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
}
/// Whether the format carries IEEE float samples (plain or extensible).
inline bool isFloatFormat(const WaveFormat& f) noexcept {
    return f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
           (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
}

/// An endpoint property: a format id and a property id.
struct PropertyKey {
    Guid fmtid;
    uint32 pid = 0;
};
inline bool operator==(const PropertyKey& a, const PropertyKey& b) noexcept {
    return a.fmtid == b.fmtid && a.pid == b.pid;
}

constexpr PropertyKey PKEY_Device_FriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
constexpr PropertyKey PKEY_DeviceInterface_FriendlyName = {
    {0x026e516e, 0xb814, 0x414b, {0x83, 0xcd, 0x85, 0x6d, 0x6f, 0xef, 0x48, 0x22}}, 2};
constexpr PropertyKey DEVPKEY_Device_InstanceId = {
    {0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}}, 256};
constexpr PropertyKey DEVPKEY_Device_DriverProvider = {
    {0xa8b865dd, 0x2e3d, 0x4094, {0xad, 0x97, 0xe5, 0x93, 0xa7, 0x0c, 0x75, 0xd6}}, 9};

constexpr uint16 VT_EMPTY = 0;
constexpr uint16 VT_UI4 = 19;
constexpr uint16 VT_LPWSTR = 31;

/// A property value: its type and, for VT_LPWSTR, its text (which may be missing).
struct PropVariant {
    uint16 vt = VT_EMPTY;
    bool hasText = false;
    std::u16string text;
};

/// The interfaces an IUnknown-style object may be asked for.
constexpr Guid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr Guid IID_IMMNotificationClient = {
    0x7991eec9, 0x7e89, 0x4d85, {0x83, 0x90, 0x6c, 0x70, 0x3c, 0xec, 0x60, 0xc0}};

/// The audio category and options of AudioClient2::setClientProperties.
enum class AudioCategory : int32 { Other = 0 };
constexpr uint32 AUDCLNT_STREAMOPTIONS_NONE = 0;
constexpr uint32 AUDCLNT_STREAMOPTIONS_RAW = 1;
struct AudioClientProperties {
    uint32 cbSize = 12;
    bool bIsOffload = false;
    AudioCategory eCategory = AudioCategory::Other;
    uint32 Options = AUDCLNT_STREAMOPTIONS_NONE;
};

} // namespace platform::core_audio
