/*
 * Turns the general sample writer into one for recorded takes: each file is signed 24-bit, gets a
 * warp marker at beat 0 when it starts and, if its end beat is known, another just before it
 * closes. Failures and finished files are passed to the observer. The open, write and close steps
 * can each throw a simulated error before the base class acts.
 */
#include "engine/slave/model/recording/TrackRecorderSampleBackgroundWriter.h"

#include "engine/slave/model/recording/RecordedWaveFile.h"

namespace vnl::core {

using base::core::IOException;
using base::core::String;

void TrackRecorderSampleBackgroundWriter::startRecordingFile(int32 audioFileId, const String& name,
                                                             int32 recordingNumber, int32 sampleRate,
                                                             int32 channelCount, int32 skipFrames) noexcept {
    // The frames skipped at the start are owed again as a tail after the stop: 480 skipped give a
    // tail of 480, a negative count gives none.
    mTailFrames = skipFrames > 0 ? skipFrames : 0;
    startFile(audioFileId, name, recordingNumber,
              engine::SampleFileFormat{0, engine::SampleFormat::Signed24, static_cast<uint32_t>(channelCount),
                                       static_cast<uint32_t>(sampleRate)},
              skipFrames);
    postWarpMarker(0.0, 0.0);
}

// The beat comes back through finishingBeatTime() in closeOutputFile; a negative one leaves the
// file without an end marker.
void TrackRecorderSampleBackgroundWriter::finishAt(double endBeatTime) noexcept {
    finishFileAt(endBeatTime);
}

void TrackRecorderSampleBackgroundWriter::onWriteError(const String& path, const base::core::Exception& error) {
    // With no observer set the failure is dropped here.
    if (mObserver != nullptr)
        mObserver->recordingFileFailed(path, error.getMessage());
}

void TrackRecorderSampleBackgroundWriter::onFileFinished(int32 audioFileId, int64 frameCount,
                                                         const String& errorMessage) {
    if (mObserver != nullptr)
        mObserver->recordingFileFinished(audioFileId, frameCount, errorMessage);
}

void TrackRecorderSampleBackgroundWriter::openOutputFile(RecordedWaveFile& file, const String& path) {
    if (mErrorSimulation.load() == 1)
        throw IOException("Simulated error opening file for recording");
    SampleBackgroundWriter::openOutputFile(file, path);
}

void TrackRecorderSampleBackgroundWriter::writeBlock(const float* const* blocks, int32 channels, int32 frames) {
    if (mErrorSimulation.load() == 2)
        throw IOException("Simulated error writing audio data");
    SampleBackgroundWriter::writeBlock(blocks, channels, frames);
}

// The end marker must be added before the base class closes the file. With 96000 frames handed
// over at 48000 Hz and an end beat of 4, beat 4 is pinned to 2.0 seconds.
void TrackRecorderSampleBackgroundWriter::closeOutputFile(RecordedWaveFile& file) {
    if (mErrorSimulation.load() == 3)
        throw IOException("Simulated error closing written audio file");
    // The end beat travels with the finish, so a next recording started at once cannot change it.
    const double endBeat = finishingBeatTime();
    // At the length the take was given: a file cut short by a fault ends on the beat its last frame falls on.
    if (endBeat >= 0.0 && file.getSampleRate() != 0)
        file.addWarpMarker(endBeat,
                           static_cast<double>(framesHandedOver()) / static_cast<double>(file.getSampleRate()));
    SampleBackgroundWriter::closeOutputFile(file);
}

} // namespace vnl::core
