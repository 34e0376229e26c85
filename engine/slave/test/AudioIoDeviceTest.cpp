/*
 * Checks how AudioIoDevice narrows a device's sample rates and block sizes before the application
 * sees them. Two tests call the static filters directly with tables of input lists and expected
 * results. The third drives the setters of a device registered with a change recorder and compares
 * the operations that come out as text, so it covers the filters and the sending together. It
 * needs the model modules, so it calls ensureModules first, whose work runs once per process.
 */
#include "engine/slave/model/AudioIoDevice.h"

#include "engine/slave/test/SentOperationsSupport.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "schema/vantel_preferences/VantelPreferencesModule.h"
#include "solvane/lib/core/Model.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vnl::preferences {
namespace {

using base::core::int32;
using base::core::SmartPtr;

void ensureModules() {
    static const bool done = [] {
        solvane::core::Model* model = nullptr;
        if (core::VantelCoreModule::hasInstance()) {
            model = core::VantelCoreModule::getInstance()->getModel();
        } else {
            // The reference taken here is not given back, so the model stays for the rest of the
            // process.
            model = new solvane::core::Model();
            model->incrementRefCount();
            core::ensureCoreModules(*model);
        }
        ensurePreferencesModule(*model);
        return true;
    }();
    (void)done;
}

TEST(AudioIoDeviceFilterTest, KeepsOnlyRatesOfTheTwoFamilies) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 44100.7 is kept with its fraction while 47999.9 is dropped, which fits a fraction cut off
    // for the test: 44100 belongs to a family, 47999 does not. Zero and -48000 pass too, so the
    // sign plays no part. NaN never equals itself, so a NaN let through would fail the comparison.
    const struct {
        std::vector<double> given;
        std::vector<double> kept;
    } cases[] = {
        {{44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000},
         {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000}},
        {{8000, 11025, 22050, 32000, 44100.7, 47999.9, 50000}, {44100.7}},
        {{96000, 0, 16000, 48000}, {96000, 0, 48000}},
        {{nan, 1e300, -48000}, {-48000}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioIoDevice::supportedSampleRates(c.given), c.kept) << c.given.size();
}

TEST(AudioIoDeviceFilterTest, KeepsRunnableBlockSizesAndPicksAPreferredOne) {
    const struct {
        int32 preferred;
        std::vector<int32> given;
        // A runnable preferred size stays even when the list is empty (2048). Any other is
        // replaced from the kept sizes, or by 256 when none is kept (3840, 31).
        int32 expectedPreferred;
        std::vector<int32> kept;
    } cases[] = {
        // A 10 ms shared-mode period of a 384 kHz endpoint: nothing is runnable.
        {3840, {3840}, 256, {}},
        {480, {480}, 480, {480}},
        // 1,100 splits into 2 × 550; 1,031 is prime; 2,040 = 2 × 1,020; 2,050 is over the top.
        {1031, {16, 32, 1031, 1100, 2040, 2048, 2050}, 1100, {32, 1100, 2040, 2048}},
        // Ascending: the smallest kept size of at least 256.
        {4096, {64, 128, 256, 512, 1024}, 256, {64, 128, 256, 512, 1024}},
        {4096, {64, 128, 300, 512}, 300, {64, 128, 300, 512}},
        // All below 256: the largest.
        {20, {64, 96, 128}, 128, {64, 96, 128}},
        // The walk starts at the back whatever the order.
        {8, {512, 64, 1024, 384}, 1024, {512, 64, 1024, 384}},
        {8, {1024, 512, 64}, 1024, {1024, 512, 64}},
        {2048, {}, 2048, {}},
        {31, {}, 256, {}},
    };
    for (const auto& c : cases) {
        const auto [preferred, kept] = AudioIoDevice::supportedBlockSizes(c.preferred, c.given);
        EXPECT_EQ(preferred, c.expectedPreferred) << c.preferred;
        EXPECT_EQ(kept, c.kept) << c.preferred;
    }
}

TEST(AudioIoDeviceFilterTest, TheApplicationIsOfferedOnlyWhatTheEngineRuns) {
    ensureModules();
    SmartPtr<AudioIoDevice> device = new AudioIoDevice();
    device->bindRelationships();
    test::SentOperations sent;
    solvane::core::ChangeRecorder::registerRoot(device.get(), &sent);
    device->setSupportedBlockSizes(3840, {3840});
    device->setSupportedBlockSizes(4096, {128, 512, 4096});
    device->setSupportedSampleRates({22050, 48000, 384000});
    // sent is declared after device and so destroyed before it; unregistering first ends the
    // recording while both are alive.
    solvane::core::ChangeRecorder::unregisterRoot(device.get());
    EXPECT_EQ(sent.mLines, (std::vector<std::string>{"set_supported_block_sizes(256, )",
                                                     "set_supported_block_sizes(512, 128 512)",
                                                     "set_supported_sample_rates(48000 384000)"}));
}

} // namespace
} // namespace vnl::preferences
