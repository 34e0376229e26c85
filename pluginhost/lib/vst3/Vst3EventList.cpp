#include "pluginhost/lib/vst3/Vst3EventList.h"

namespace engine {

using namespace vst3;

tresult Vst3EventList::getEvent(int32 index, Event& e) {
    if (index < 0 || static_cast<std::size_t>(index) >= mEvents.size()) {
        return kResultFalse;
    }
    e = mEvents[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult Vst3EventList::addEvent(Event& e) {
    if (mEvents.size() == mEvents.capacity()) {
        ++mDropped;
        return kOutOfMemory;
    }
    mEvents.push_back(e);
    return kResultOk;
}

} // namespace engine
