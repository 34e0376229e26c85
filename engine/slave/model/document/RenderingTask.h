#pragma once

// The engine class of "rendering_task": one job of the document's render queue. It remembers whether its
// "finished_rendering" went out, so a queue run renders each task once and a later run skips it.

#include "schema/vantel_core/RenderingTaskBase.h"

namespace vnl::core {

/// The engine class of "rendering_task".
class RenderingTask : public RenderingTaskBase {
public:
    RenderingTask() = default;

    /// Queues the call for the application, then marks the task finished.
    void finishedRendering(bool wasSuccessful, const base::core::String& reason) override;
    /// True once "finished_rendering" was sent.
    bool isFinished() const noexcept { return mFinished; }

private:
    bool mFinished = false;
};

} // namespace vnl::core
