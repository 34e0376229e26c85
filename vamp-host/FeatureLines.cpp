/*
 * Turns plug-in features into lines of text. writeFeatureLines picks the list of one output,
 * formats each feature through featureLine and adds the line feed itself. Neither function keeps
 * state, so a caller can write block after block to the same stream.
 */
#include "vamp-host/FeatureLines.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/StringBuilder.h"

namespace vamphost {

using Vamp::RealTime;

std::string featureLine(const Vamp::Plugin::Feature& feature, long frame, unsigned int sampleRate) {
    // The frame is only the fallback: frame 22050 at 44100 gives 0.5 seconds.
    const RealTime time = feature.hasTimestamp ? feature.timestamp : RealTime::frame2RealTime(frame, sampleRate);
    std::string line = time.toString();
    if (feature.hasDuration)
        line.append(",").append(feature.duration.toString());
    // Without values the colon is left out too; {1, -3.5} gives ":1.0,-3.5".
    if (!feature.values.empty()) {
        base::core::StringBuilder values;
        values << ':';
        for (size_t i = 0; i < feature.values.size(); ++i) {
            if (i > 0)
                values << ',';
            values << feature.values[i];
        }
        line.append(base::core::String(values).toStdString());
    }
    // The label is the plug-in's own UTF-8 text: passed on byte for byte.
    line.append(" ").append(feature.label);
    return line;
}

void writeFeatureLines(base::core::OutputStream& out, long frame, unsigned int sampleRate, int outputIndex,
                       const Vamp::Plugin::FeatureSet& features) {
    // The set is const, so find is needed; operator[] could insert a list.
    const auto list = features.find(outputIndex);
    if (list == features.end())
        return;
    for (const Vamp::Plugin::Feature& feature : list->second) {
        std::string line = featureLine(feature, frame, sampleRate);
        line.push_back('\n');
        out.write(line.data(), line.size());
    }
}

} // namespace vamphost
