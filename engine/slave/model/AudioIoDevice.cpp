/*
 * Keeps an audio device model and the engine device that serves it in step. Bus insertions and
 * removals go through the generated base first and are then reported to the engine device, if one
 * is set. Sample rates and block sizes pass through static filters before the base receives them.
 */
#include "engine/slave/model/AudioIoDevice.h"

#include "engine/slave/model/AudioBus.h"
#include "engine/slave/model/AudioHostApiIoDevice.h"
#include "schema/vantel_preferences/UserDefinedAudioBusBase.h"

namespace vnl::preferences {

using base::core::int32;
using base::core::int64;

void AudioIoDevice::insertUserDefinedAudioInputBus(UserDefinedAudioBus* item, int32 index) {
    AudioIoDeviceBase::insertUserDefinedAudioInputBus(item, index);
    if (mEngineDevice != nullptr)
        mEngineDevice->inputBusAdded(item);
}

void AudioIoDevice::removeUserDefinedAudioInputBus(UserDefinedAudioBus* item, int32 index, bool deleted) {
    // The removal may release the last reference; the hook still reads the bus's mapping.
    base::core::SmartPtr<UserDefinedAudioBus> keep = item;
    AudioIoDeviceBase::removeUserDefinedAudioInputBus(item, index, deleted);
    if (mEngineDevice != nullptr)
        mEngineDevice->inputBusRemoved(item);
}

void AudioIoDevice::insertUserDefinedAudioOutputBus(UserDefinedAudioBus* item, int32 index) {
    AudioIoDeviceBase::insertUserDefinedAudioOutputBus(item, index);
    if (mEngineDevice != nullptr)
        mEngineDevice->outputBusAdded(item);
}

void AudioIoDevice::removeUserDefinedAudioOutputBus(UserDefinedAudioBus* item, int32 index, bool deleted) {
    // As for inputs, this reference keeps the bus alive across the base call, so outputBusRemoved
    // still gets a valid object.
    base::core::SmartPtr<UserDefinedAudioBus> keep = item;
    AudioIoDeviceBase::removeUserDefinedAudioOutputBus(item, index, deleted);
    if (mEngineDevice != nullptr)
        mEngineDevice->outputBusRemoved(item);
}

void AudioIoDevice::setSupportedSampleRates(const std::vector<double>& sampleRates) {
    AudioIoDeviceBase::setSupportedSampleRates(supportedSampleRates(sampleRates));
}

void AudioIoDevice::setSupportedBlockSizes(int32 preferredSize, const std::vector<int32>& blockSizes) {
    const auto [preferred, kept] = supportedBlockSizes(preferredSize, blockSizes);
    AudioIoDeviceBase::setSupportedBlockSizes(preferred, kept);
}

std::vector<double> AudioIoDevice::supportedSampleRates(const std::vector<double>& rates) {
    std::vector<double> kept;
    for (double rate : rates) {
        // Out of range (or not a number) cannot be a rate of either family.
        if (!(rate > -9.2e18 && rate < 9.2e18))
            continue;
        // The range test has to come first, since converting a double that int64 cannot hold is
        // undefined. The cast drops the fraction: 44100.5 is tested as 44100 but kept unchanged.
        const auto whole = static_cast<int64>(rate);
        // 96000 passes as a multiple of 48000; 32000 is a multiple of neither and is dropped.
        if (whole % 44100 == 0 || whole % 48000 == 0)
            kept.push_back(rate);
    }
    return kept;
}

namespace {

// A block the engine can split into 1..15 equal internal blocks of 32..1,024 frames.
bool runnableBlockSize(int32 size) {
    if (size < 32 || size > 2048)
        return false;
    if (size <= 1024)
        return true;
    // 2048 passes as 2 x 1024 and 1536 as 2 x 768, while the prime 1031 has no such split and is
    // refused.
    for (int32 parts = 1; parts <= 15; ++parts)
        if (size % parts == 0 && size / parts >= 32 && size / parts <= 1024)
            return true;
    return false;
}

} // namespace

std::pair<int32, std::vector<int32>> AudioIoDevice::supportedBlockSizes(int32 preferredSize,
                                                                        const std::vector<int32>& sizes) {
    std::vector<int32> kept;
    for (int32 size : sizes)
        if (runnableBlockSize(size))
            kept.push_back(size);
    // A runnable preferred size wins as it is; the list decides only when that size cannot run.
    if (runnableBlockSize(preferredSize))
        return {preferredSize, kept};
    if (kept.empty())
        return {256, kept};
    // From the last size towards the front while the next one is still at least 256.
    std::size_t at = kept.size() - 1;
    // With 64, 128, 256, 512 the walk ends on 256, because 128 before it is too small. With 64,
    // 128 it never moves and the last size, 128, is chosen.
    while (at > 0 && kept[at - 1] >= 256)
        --at;
    return {kept[at], kept};
}

void AudioIoDevice::forgetEngineDevice(AudioHostApiIoDevice* device) {
    // The comparison matters after setEngineDevice has installed a replacement: a late call from
    // the old device then leaves the new pointer alone.
    if (mEngineDevice == device)
        mEngineDevice = nullptr;
}

} // namespace vnl::preferences
