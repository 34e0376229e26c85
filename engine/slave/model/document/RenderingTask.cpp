#include "engine/slave/model/document/RenderingTask.h"

namespace vnl::core {

void RenderingTask::finishedRendering(bool wasSuccessful, const base::core::String& reason) {
    RenderingTaskBase::finishedRendering(wasSuccessful, reason);
    mFinished = true;
}

} // namespace vnl::core
