#pragma once

// Offline rendering: the engine's graph driven as fast as it runs, block by block, from the thread that asked for
// it, while the device hears silence (engine state 4).
//
// Aims
// - A render is exact to the frame: each sub-task gets the frames its callback assigns to the render, shifted by
//   the sub-task's own latency, so a source with latency L is written L frames later in the graph's time and lands
//   on the timeline where it belongs.
// - 65,536 frames of pre-roll let the graph settle before the first written frame, and as many of post-roll let
//   its tails decay before the device takes over again.
// - Integer targets are clipped to [-1, 1] and, when asked, get triangular dither of one least significant bit;
//   float targets (bit depth 4) get neither.
//
// Notes
// - Bit depths are the sample-format codes: 0 8-bit, 1 16-bit, 2 24-bit, 3 32-bit, 4 float.
// - The interleaving buffer lives on the stack; blocks are at most kMaxOfflineBlockFrames frames.

#include "base/core/Types.h"
#include "engine/core/core/Engine.h"

#include <vector>

namespace engine {

using base::core::int32;
using base::core::uint32;

class OfflineRenderingTask;

/// The largest block an offline render runs.
constexpr int32 kMaxOfflineBlockFrames = 1024;
/// Frames run and discarded before and after the rendered range.
constexpr int32 kOfflineRollFrames = 65536;
/// Bit depth code of float targets: no clipping, no dither.
constexpr int32 kFloatBitDepth = 4;

/// The half-width a of each of the two uniform dither terms: 2^-8, 2^-16, 2^-24, 2^-32 for bit depths 0 to 3,
/// else 0.
float ditherAmplitude(int32 bitDepth) noexcept;
/// One least significant bit of the bit depth: 2^-7, 2^-15, 2^-23, 2^-31 for bit depths 0 to 3, else 0.
float ditherStep(int32 bitDepth) noexcept;
/// Adds triangular dither to `count` samples: the sum of two independent uniform values in
/// [-ditherAmplitude, ditherAmplitude], drawn from the generator whose state the caller keeps in `state`. Nothing for
/// a bit depth outside 0 to 3. No allocation.
void addDither(float* samples, int32 bitDepth, int32 count, uint32& state) noexcept;

/// Renders the engine's graph offline into `subTasks` (borrowed, in order) while `callback` (borrowed) says which
/// frames of each block belong to the render; clips and dithers by `bitDepth`. Each sub-task is prepared with
/// `sharedState` (the caller's, e.g. the target format). The engine ends in state 3, also when something throws. A
/// sub-task's IOException from write ends the rendering loop; the post-roll and every sub-task's finish still run,
/// then an IOException with the first failure's message is thrown.
void renderOffline(Engine& engine, const std::vector<OfflineRenderingTask*>& subTasks,
                   Engine::RenderFinishedCallback& callback, int32 bitDepth, bool dither, void* sharedState = nullptr);

/// Runs one internal block of min(internal block size, kMaxOfflineBlockFrames) frames in state 4, then enters
/// state 3.
void renderOneOfflineBlock(Engine& engine);

} // namespace engine
