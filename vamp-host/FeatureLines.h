#pragma once

// The text lines the host writes for the features of one plug-in output.
//
// One line per feature:  time [ "," duration ] [ ":" value { "," value } ] " " label
// Times are RealTime::toString texts (seconds with nine decimals, a blank before positive times); values are the
// "%g" text of the float with ".0" added where it would not read back as a real number. With one value per feature
// the line carries no separator between values at all.

#include "base/core/Types.h"

#include <vamp-hostsdk/Plugin.h>

#include <string>

namespace base::core {
class OutputStream;
}

namespace vamphost {

/// The line of `feature` without its line feed; a feature without timestamp is placed at `frame` at `sampleRate`.
std::string featureLine(const Vamp::Plugin::Feature& feature, long frame, unsigned int sampleRate);

/// Writes one UTF-8 line for each feature of output `outputIndex` in `features`, in list order; nothing when the
/// set has no list for that output.
void writeFeatureLines(base::core::OutputStream& out, long frame, unsigned int sampleRate, int outputIndex,
                       const Vamp::Plugin::FeatureSet& features);

} // namespace vamphost
