// The library's one export: the Vamp entry point, offering the onset marker as plug-in 0.

#include "onset-marker/OnsetMarker.h"

#include <vamp-sdk/PluginAdapter.h>
#include <vamp/vamp.h>

namespace {

/// Made when the library is loaded, kept until it is unloaded.
Vamp::PluginAdapter<onsetmarker::OnsetMarker> gOnsetMarkerAdapter;

} // namespace

/// The descriptor of plug-in `index` for a host of Vamp API `version`: the onset marker for index 0 of any version
/// but 0, else null.
extern "C" __attribute__((visibility("default"))) const VampPluginDescriptor*
vampGetPluginDescriptor(unsigned int version, unsigned int index) {
    if (version < 1 || index != 0) {
        return nullptr;
    }
    return gOnsetMarkerAdapter.getDescriptor();
}
