#pragma once

// One analysis run: a Vamp plug-in over a WAV file, the features of one of its outputs written to a text file.
//
// The plug-in sees the audio at a decimated rate below 80,000 Hz: every factor-th frame, no filtering. Blocks of
// block_size decimated frames start step_size frames apart, from frame 0 while the start lies before the end of the
// decimated audio; the last blocks are padded with zeros. A plug-in that accepts neither the file's channel count
// nor one channel is refused; one plug-in channel gets the mean of all file channels.
//
// Progress and every failure are written as lines to the log; a run answers 0 when complete, 1 on any failure.

#include "base/core/String.h"
#include "base/core/Types.h"

#include <vamp-hostsdk/Plugin.h>

#include <functional>
#include <memory>
#include <string>

namespace base::core {
class OutputStream;
}

namespace vamphost {

using base::core::int32;
using base::core::String;
using base::core::uint32;

/// Makes the plug-in of a plug-in key at an input rate; null when it cannot be loaded.
using PluginFactory = std::function<std::unique_ptr<Vamp::Plugin>(const std::string& key, float sampleRate)>;

/// Frames of the file per frame the plug-in sees: max(1, integer part of rate x 2.5e-5), in single precision.
int32 decimationFactor(uint32 fileRate);
/// The rate the plug-in sees: the file rate divided by its decimation factor (integer division).
uint32 decimatedRate(uint32 fileRate);

/// Loads through the Vamp host SDK's plug-in loader (search path VAMP_PATH) with input-domain and channel-count
/// adaptation.
std::unique_ptr<Vamp::Plugin> loadPluginWithSdk(const std::string& key, float sampleRate);

/// The whole run with the configuration, audio and output paths: 0 on success, 1 on every failure. Logs to the
/// standard-output log and loads through loadPluginWithSdk.
int32 runVampAnalysis(const String& configPath, const String& audioPath, const String& outputPath);
/// The same with the log and the plug-in loading given.
int32 runVampAnalysis(const String& configPath, const String& audioPath, const String& outputPath,
                      base::core::OutputStream& log, const PluginFactory& loadPlugin);

} // namespace vamphost
