#include "vamp-host/VampAnalysis.h"

#include "base/core/Exception.h"
#include "base/core/FileStreams.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/StringBuilder.h"
#include "engine/core/media/SampleData.h"
#include "engine/core/media/WaveSampleFile.h"
#include "vamp-host/FeatureLines.h"
#include "vamp-host/HostSettings.h"

#include <vamp-hostsdk/PluginInputDomainAdapter.h>
#include <vamp-hostsdk/PluginLoader.h>
#include <vamp-hostsdk/PluginWrapper.h>

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

namespace vamphost {

using base::core::Exception;
using base::core::int64;
using base::core::IOException;
using base::core::OutputStream;
using base::core::SmartPtr;
using base::core::StringBuilder;
using Vamp::Plugin;
using Vamp::RealTime;
using Vamp::HostExt::PluginInputDomainAdapter;
using Vamp::HostExt::PluginLoader;
using Vamp::HostExt::PluginWrapper;

namespace {

/// The failure of a step: its message is logged and the run ends with 1.
class AnalysisFailure : public Exception {
public:
    explicit AnalysisFailure(const String& message) : Exception(message) {}
};

/// The shift the input-domain adapter applies to the timestamps it hands on; zero without one.
RealTime timestampAdjustment(Plugin& plugin) {
    auto* wrapper = dynamic_cast<PluginWrapper*>(&plugin);
    PluginInputDomainAdapter* adapter = wrapper ? wrapper->getWrapper<PluginInputDomainAdapter>() : nullptr;
    return adapter ? adapter->getTimestampAdjustment() : RealTime::zeroTime;
}

/// The channel count both sides accept: the file's, else 1.
int32 negotiateChannels(const Plugin& plugin, int32 fileChannels) {
    const auto minimum = static_cast<int64>(plugin.getMinChannelCount());
    const auto maximum = static_cast<int64>(plugin.getMaxChannelCount());
    const auto accepts = [&](int64 count) { return count >= minimum && count <= maximum; };
    if (accepts(fileChannels))
        return fileChannels;
    if (accepts(1))
        return 1;
    throw AnalysisFailure(StringBuilder("Failed to negotiate a channel-count between input data (")
                          << fileChannels << " channels) and plug-in (min:" << minimum << ", max:" << maximum << ")");
}

/// Hands every parameter with a non-empty setting to the plug-in and logs what it got.
void applyParameters(Plugin& plugin, const HostSettings& settings, OutputStream& log) {
    log.writeLine();
    log.writeLine("Parameters:");
    for (const Plugin::ParameterDescriptor& descriptor : plugin.getParameterDescriptors()) {
        const String identifier(descriptor.identifier);
        const String text = settings.requireSetting(identifier, false);
        if (text.isEmpty()) {
            log.writeLine(StringBuilder(identifier) << " not set, using default.");
            continue;
        }
        const double value = text.toDouble();
        plugin.setParameter(descriptor.identifier, static_cast<float>(value));
        log.writeLine(StringBuilder(identifier) << " : " << value);
    }
}

/// The index of the output named `name` (ASCII case ignored).
int32 findOutput(const Plugin& plugin, const String& name, OutputStream& log) {
    const Plugin::OutputList outputs = plugin.getOutputDescriptors();
    const std::string wanted = name.toStdString();
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (String(outputs[i].identifier).compareToIgnoreCase(wanted.c_str()) == 0) {
            log.writeLine(StringBuilder("Output: ") << String(outputs[i].name) << " (" << name << ")");
            return static_cast<int32>(i);
        }
    }
    throw AnalysisFailure(StringBuilder("Output '") << name << "' not found.");
}

/// Opens `path` for reading and refuses a header that has nothing to analyse, in the reader's words.
void openAudioFile(engine::WaveSampleFile& file, const String& path) {
    // The reader refuses a header it cannot use with a message naming the file and the fault. It accepts a "fmt "
    // chunk without a reachable "data" chunk as a file without frames, and a rate of 0, neither of which describes
    // audio: a run over them would succeed with an empty output.
    file.open(path, 0, engine::SampleFileRead);
    const char* fault = nullptr;
    if (file.getSampleRate() == 0)
        fault = "sample rate 0";
    else if (file.getDataOffset() == 0) // a "data" chunk's samples never start at offset 0
        fault = "no \"data\" chunk";
    if (fault != nullptr)
        throw AnalysisFailure(StringBuilder("Could not read wav File header. ") << path << ": " << fault);
}

/// What the block loop needs to know of a run.
struct BlockLayout {
    int32 mFactor = 1;      ///< File frames per decimated frame.
    uint32 mRate = 0;       ///< Decimated rate.
    int32 mBlockSize = 0;   ///< Decimated frames per block.
    int32 mStepSize = 0;    ///< Decimated frames from one block start to the next.
    int32 mChannels = 0;    ///< Plug-in channels.
    int32 mOutputIndex = 0; ///< The output whose features are written.
    RealTime mAdjustment;   ///< Added to block timestamps for features placed by their block.
};

/// Feeds the first `decimatedLength` decimated frames of the file to the plug-in, block by block, and writes the
/// features of each block.
void processBlocks(Plugin& plugin, engine::WaveSampleFile& file, int64 decimatedLength, const BlockLayout& layout,
                   OutputStream& out) {
    const int64 factor = layout.mFactor;
    const auto blockSize = static_cast<int64>(layout.mBlockSize);
    const auto fileChannels = static_cast<int32>(file.getChannelCount());

    SmartPtr<engine::SampleData> fileFrames = new engine::SampleData(static_cast<engine::uint64>(factor * blockSize),
                                                                     static_cast<engine::uint32>(fileChannels));
    std::vector<std::vector<float>> buffers(static_cast<size_t>(layout.mChannels),
                                            std::vector<float>(static_cast<size_t>(blockSize) + 2));
    std::vector<float*> channelPointers;
    for (std::vector<float>& buffer : buffers)
        channelPointers.push_back(buffer.data());
    const float mixGain = 1.0f / static_cast<float>(fileChannels);

    // The plug-in was initialised with the step size, so consecutive blocks start that far apart.
    for (int64 position = 0; position < decimatedLength; position += layout.mStepSize) {
        const int64 count = std::min(blockSize, decimatedLength - position);
        file.readFrames(position * factor, count * factor, *fileFrames);
        for (int32 c = 0; c < layout.mChannels; ++c) {
            float* target = channelPointers[static_cast<size_t>(c)];
            for (int64 i = 0; i < count; ++i) {
                const auto frame = static_cast<engine::uint64>(i * factor);
                if (layout.mChannels == fileChannels) {
                    target[i] = *fileFrames->getSamples(static_cast<engine::uint32>(c), frame);
                } else {
                    float sum = 0.0f;
                    for (int32 f = 0; f < fileChannels; ++f)
                        sum += *fileFrames->getSamples(static_cast<engine::uint32>(f), frame);
                    target[i] = sum * mixGain;
                }
            }
            std::fill(target + count, target + blockSize, 0.0f);
        }
        const RealTime timestamp = RealTime::frame2RealTime(position, layout.mRate);
        const Plugin::FeatureSet features = plugin.process(channelPointers.data(), timestamp);
        writeFeatureLines(out, RealTime::realTime2Frame(timestamp + layout.mAdjustment, layout.mRate), layout.mRate,
                          layout.mOutputIndex, features);
    }
}

/// The run's steps; every failure is thrown.
void analyse(const String& configPath, const String& audioPath, const String& outputPath, OutputStream& log,
             const PluginFactory& loadPlugin) {
    HostSettings settings;
    if (!settings.readHostConfiguration(configPath, log))
        throw AnalysisFailure("Error parsing configuration file.");
    const String library = settings.requireSetting("library", true);
    const String pluginName = settings.requireSetting("plugin", true);
    const int32 blockSize = settings.requirePositiveSize("block_size");
    const int32 stepSize = settings.requirePositiveSize("step_size");
    log.writeLine();
    log.writeLine(StringBuilder("Library: ") << library);
    log.writeLine(StringBuilder("Plug-in: ") << pluginName);
    log.writeLine(StringBuilder("Block size: ") << blockSize);
    log.writeLine(StringBuilder("Step size: ") << stepSize);

    engine::WaveSampleFile file;
    openAudioFile(file, audioPath);
    const uint32 fileRate = file.getSampleRate();
    const std::string key =
        PluginLoader::getInstance()->composePluginKey(library.toStdString(), pluginName.toStdString());
    log.writeLine(StringBuilder("Sample-rate: ") << static_cast<double>(fileRate));
    log.writeLine(StringBuilder("Channels (file): ") << static_cast<int32>(file.getChannelCount()));

    BlockLayout layout;
    layout.mFactor = decimationFactor(fileRate);
    layout.mRate = decimatedRate(fileRate);
    layout.mBlockSize = blockSize;
    layout.mStepSize = stepSize;
    const std::unique_ptr<Plugin> plugin = loadPlugin(key, static_cast<float>(layout.mRate));
    if (!plugin)
        throw AnalysisFailure(StringBuilder("Failed to load plug-in ") << library << ":" << pluginName);

    layout.mChannels = negotiateChannels(*plugin, static_cast<int32>(file.getChannelCount()));
    log.writeLine(StringBuilder("Channels (plugin): ") << layout.mChannels);
    applyParameters(*plugin, settings, log);
    layout.mOutputIndex = findOutput(*plugin, settings.requireSetting("output", true), log);
    if (!plugin->initialise(static_cast<size_t>(layout.mChannels), static_cast<size_t>(stepSize),
                            static_cast<size_t>(blockSize)))
        throw AnalysisFailure("Failed to initialize plug-in.");

    const SmartPtr<OutputStream> out = base::core::FileOutputStream::open(outputPath);
    log.writeLine();
    log.writeLine("Processing...");
    layout.mAdjustment = timestampAdjustment(*plugin);
    // Frames beyond the last whole group of `factor` frames are not analysed.
    const int64 decimatedLength = file.getFrameCount() / layout.mFactor;
    processBlocks(*plugin, file, decimatedLength, layout, *out);
    log.writeLine("Done.");
    const RealTime end = RealTime::frame2RealTime(decimatedLength, layout.mRate) + layout.mAdjustment;
    writeFeatureLines(*out, RealTime::realTime2Frame(end, layout.mRate), layout.mRate, layout.mOutputIndex,
                      plugin->getRemainingFeatures());
    out->close();
    file.close();
}

} // namespace

int32 decimationFactor(uint32 fileRate) {
    // The single-precision product keeps 80,000 Hz at factor 2 and 79,999 Hz at factor 1.
    const float product = static_cast<float>(fileRate) * 2.5e-5f;
    return std::max(1, static_cast<int32>(product));
}

uint32 decimatedRate(uint32 fileRate) {
    return fileRate / static_cast<uint32>(decimationFactor(fileRate));
}

std::unique_ptr<Plugin> loadPluginWithSdk(const std::string& key, float sampleRate) {
    return std::unique_ptr<Plugin>(
        PluginLoader::getInstance()->loadPlugin(key, sampleRate, PluginLoader::ADAPT_ALL_SAFE));
}

int32 runVampAnalysis(const String& configPath, const String& audioPath, const String& outputPath) {
    return runVampAnalysis(configPath, audioPath, outputPath, base::core::standardOutputStream(), loadPluginWithSdk);
}

int32 runVampAnalysis(const String& configPath, const String& audioPath, const String& outputPath, OutputStream& log,
                      const PluginFactory& loadPlugin) {
    try {
        analyse(configPath, audioPath, outputPath, log, loadPlugin);
        return 0;
    } catch (const Exception& failure) {
        log.writeLine(failure.getMessage());
    } catch (const std::bad_alloc&) {
        log.writeLine("Out of memory.");
    } catch (const std::exception& failure) {
        // Plug-ins and the SDK may throw standard exceptions of their own.
        log.writeLine(failure.what());
    }
    return 1;
}

} // namespace vamphost
