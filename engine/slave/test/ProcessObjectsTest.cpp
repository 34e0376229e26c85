#include "engine/slave/EngineCommandLine.h"
#include "engine/slave/PluginAudioMemory.h"
#include "engine/slave/ProcessObjects.h"

#include "base/core/Exception.h"
#include "base/core/Process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace engine {
namespace {

TEST(PitchTablesTest, EdgeValues) {
    auto tables = std::make_unique<PitchTables>();
    computePitchTables(*tables);
    EXPECT_FLOAT_EQ(tables->ratio[256], 1.0f);
    EXPECT_FLOAT_EQ(tables->ratio[268], 2.0f);
    EXPECT_FLOAT_EQ(tables->reciprocal[244], 2.0f);
    EXPECT_FLOAT_EQ(tables->ratio[244], 0.5f);
}

TEST(OscillatorInterpolationTableTest, CentreTapAndSteps) {
    auto table = std::make_unique<OscillatorInterpolationTable>();
    computeOscillatorInterpolationTable(*table);
    // x = 0: window 0.3822 + 0.455 + 0.0728 with a sinc of 1.
    EXPECT_NEAR(table->entry[0][5], 0.91f, 1e-6f);
    // The step columns lead to the next row, scaled for a 16-bit fraction; the last row has none.
    EXPECT_FLOAT_EQ(table->entry[0][12 + 5], (table->entry[1][5] - table->entry[0][5]) / 65536.0f);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(table->entry[256][12 + i], 0.0f);
    // Row 256 is row 0 moved by one tap.
    EXPECT_NEAR(table->entry[256][6], table->entry[0][5], 1e-6f);
}

TEST(ProcessObjectsTest, RingsStartWithTheirMarks) {
    destroyProcessObjects();
    createProcessObjects();
    ProcessObjects* objects = processObjects();
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->sampleWriterTasks.size(), 16777216u);
    EXPECT_EQ(objects->midiInputRings.size(), 512u * 16392u);
    for (const ZeroPages& ring : objects->keyboardNoteRings) {
        for (int n : {0, 1023}) {
            const base::core::uint8* record = ring.data() + n * 50;
            int nine = 0;
            short one = 0;
            std::memcpy(&nine, record + 4, 4);
            std::memcpy(&one, record + 48, 2);
            EXPECT_EQ(nine, 9);
            EXPECT_EQ(one, 1);
            EXPECT_EQ(record[0], 0);
        }
    }
    createProcessObjects();
    EXPECT_EQ(processObjects(), objects);
    destroyProcessObjects();
    EXPECT_EQ(processObjects(), nullptr);
}

TEST(PluginAudioMemoryTest, SizedPerProcessorZeroedAndRemovedAtRelease) {
    EXPECT_EQ(pluginAudioMemorySize(8), 8u * 1587824u + 15u);
    createPluginAudioMemory();
    ASSERT_NE(pluginAudioMemory(), nullptr);
    const PluginAudioSlots slots = pluginAudioSlots();
    EXPECT_GT(slots.count, 0);
    EXPECT_EQ(pluginAudioMemory()->getSize(), pluginAudioMemorySize(slots.count));
    const auto* bytes = static_cast<const base::core::uint8*>(slots.base);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[pluginAudioMemory()->getSize() - 1], 0);
    // A second section of the same process cannot be made while the first exists.
    base::core::SharedMemory other;
    EXPECT_THROW(other.create(pluginAudioMemoryName(base::core::getCurrentProcessId()), 16), base::core::IOException);
    releasePluginAudioMemory();
    EXPECT_EQ(pluginAudioSlots().count, 0);
    // The name is gone, so a new start of the same process id succeeds.
    createPluginAudioMemory();
    releasePluginAudioMemory();
}

struct CommandLineCase {
    std::vector<const char*> arguments;
    int port;
    bool portGiven;
    bool render;
    int id;
    bool dpiAware;
};

TEST(EngineCommandLineTest, Forms) {
    const CommandLineCase cases[] = {
        {{}, 1234, false, false, -1, false},
        {{"4000"}, 4000, true, false, -1, false},
        {{"4000", "7"}, 4000, true, false, 7, false},
        {{"4000", "7", "dpi-aware"}, 4000, true, false, 7, true},
        {{"4000", "7", "DPI-AWARE"}, 4000, true, false, 7, false},
        {{"4000", "7", "dpi-aware "}, 4000, true, false, 7, false},
        {{"1234", "--render", "5", "48000", "512", "a", "b"}, 1234, true, true, 5, false},
    };
    for (const CommandLineCase& c : cases) {
        std::vector<base::core::String> arguments(c.arguments.begin(), c.arguments.end());
        const EngineCommandLine line = EngineCommandLine::parse(arguments, false);
        EXPECT_EQ(line.port, c.port);
        EXPECT_EQ(line.portGiven, c.portGiven);
        EXPECT_EQ(line.renderMode, c.render);
        EXPECT_EQ(line.id, c.id);
        EXPECT_EQ(line.dpiAware, c.dpiAware);
    }
    const EngineCommandLine render = EngineCommandLine::parse({"1234", "--render", "5", "48000", "512", "a", "b"}, true);
    EXPECT_EQ(render.sampleRate, 48000);
    EXPECT_EQ(render.blockSize, 512);
    EXPECT_EQ(render.pluginHost32, base::core::String("a"));
    EXPECT_EQ(render.pluginHost64, base::core::String("b"));
    EXPECT_TRUE(render.dpiAware);
    // Six arguments are normal mode, where "--render" is no number.
    EXPECT_THROW(EngineCommandLine::parse({"1234", "--render", "5", "48000", "512", "a"}, false),
                 base::core::NumberFormatException);
    EXPECT_THROW(EngineCommandLine::parse({"port"}, false), base::core::NumberFormatException);
}

} // namespace
} // namespace engine
