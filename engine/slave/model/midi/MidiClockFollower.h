#pragma once

// Aims: the transport following an external MIDI clock. While the transport's sync source is MIDI clock and its
// clock slave is bound to an open input, the slave runs first in each block; its tempo curve becomes the
// transport's tempo per frame, its running state starts and stops the transport, and a song position it reports
// moves the transport there (ahead of a start in the same block).
//
// Notes:
// - Audio thread, before the transport's block steps; nothing happens with another sync source or no slave.
// - While a render drives the position the clock is not followed: the render plays its range at the project's
//   tempo.

namespace engine {
class ProcessContext;
}

namespace vnl::core {

class TransportNode;

/// One block of following (see the notes above).
void followMidiClock(TransportNode& transport, engine::ProcessContext& context) noexcept;

} // namespace vnl::core
