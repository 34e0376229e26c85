/*
 * Builds the process-wide pools, rings and lookup tables into one heap object, published through a
 * plain pointer without a lock. createProcessObjects fills a local object and moves it into the
 * pointer last, so an exception on the way leaves processObjects returning null and a later call
 * can try again. The mapped members own their pages, so dropping the object unmaps them.
 */
#include "engine/slave/ProcessObjects.h"

#include "base/core/Clock.h"
#include "engine/core/core/ParallelComponentExecutor.h"
#include "engine/core/port/Outport.h"

#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace engine {

namespace {

std::unique_ptr<ProcessObjects> gProcessObjects;

} // namespace

ZeroPages::ZeroPages(std::size_t bytes) : mSize(bytes) {
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null. A size of 0 ends here too, since mmap rejects
    // it.
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    mData = static_cast<base::core::uint8*>(pages);
}

ZeroPages::~ZeroPages() {
    if (mData != nullptr)
        munmap(mData, mSize);
}

ZeroPages::ZeroPages(ZeroPages&& other) noexcept
    : mData(std::exchange(other.mData, nullptr)), mSize(std::exchange(other.mSize, 0)) {}

ZeroPages& ZeroPages::operator=(ZeroPages&& other) noexcept {
    // Without this test a self-move would unmap the pages and keep a pointer to them.
    if (this != &other) {
        if (mData != nullptr)
            munmap(mData, mSize);
        mData = std::exchange(other.mData, nullptr);
        mSize = std::exchange(other.mSize, 0);
    }
    return *this;
}

void computeOscillatorInterpolationTable(OscillatorInterpolationTable& table) {
    // The single-precision constants widened to double, as the oscillators were tuned with them.
    const double a0 = static_cast<double>(0.3822f);
    const double a1 = static_cast<double>(0.455f);
    const double a2 = static_cast<double>(0.0728f);
    const double scale = static_cast<double>(0.91f);
    const double pi = 3.14159265358979323846;
    constexpr int32 taps = OscillatorInterpolationTable::kTaps;
    for (int32 j = 0; j < OscillatorInterpolationTable::kRows; ++j) {
        for (int32 i = 0; i < taps; ++i) {
            // x runs from -6 to 6, and the window falls to about 0 at both ends. Row 0, tap 5 has
            // x = 0 and y = -6, so the window is 0.3822 + 0.455 + 0.0728 = 0.91 and the entry is
            // 0.91.
            const double x = 5.0 - i + j / 256.0;
            const double y = x - 6.0;
            const double window = a0 - a1 * std::cos(y * (pi / 6.0)) + a2 * std::cos(y * (pi / 3.0));
            const double s = scale * x;
            const double sinc = s == 0.0 ? 1.0 : std::sin(pi * s) / (pi * s);
            table.entry[j][i] = static_cast<float>(window * sinc);
            table.entry[j][taps + i] = 0.0f;
        }
    }
    // A second pass, because a step needs the next row's finished taps. The step is per 1/65536 of
    // a row: 32768 steps add half the difference. The last row has no successor and keeps the zero
    // steps set above.
    for (int32 j = 0; j + 1 < OscillatorInterpolationTable::kRows; ++j)
        for (int32 i = 0; i < taps; ++i)
            table.entry[j][taps + i] = (table.entry[j + 1][i] - table.entry[j][i]) * (1.0f / 65536.0f);
}

void computePitchTables(PitchTables& tables) {
    const float twelfth = 1.0f / 12.0f;
    for (int32 i = 0; i < PitchTables::kSize; ++i) {
        // Index 256 gives 1, 268 gives 2 and 244 gives 0.5.
        tables.ratio[i] = std::pow(2.0f, static_cast<float>(i - 256) * twelfth);
        tables.reciprocal[i] = 1.0f / tables.ratio[i];
    }
}

void createProcessObjects() {
    if (gProcessObjects != nullptr)
        return;
    auto objects = std::make_unique<ProcessObjects>();
    objects->sampleWriterTasks = ZeroPages(static_cast<std::size_t>(ProcessObjects::kSampleWriterTaskBlocks) *
                                           ProcessObjects::kSampleWriterTaskBlockSize);
    objects->sampleWriterTaskBits = ZeroPages(ProcessObjects::kSampleWriterTaskBlocks / 8);
    objects->midiInputRings =
        ZeroPages(static_cast<std::size_t>(ProcessObjects::kMidiPorts) * ProcessObjects::kMidiInputRingBytes);
    objects->midiOpenCounts = ZeroPages(2 * ProcessObjects::kMidiPorts * sizeof(int32));
    for (ZeroPages& ring : objects->keyboardNoteRings) {
        ring = ZeroPages(static_cast<std::size_t>(ProcessObjects::kKeyboardNoteCount) * ProcessObjects::kNoteEventBytes);
        // Every record starts as 9 in its second 32-bit field and 1 in its last 16-bit field.
        const int32 nine = 9;
        const base::core::int16 one = 1;
        for (int32 n = 0; n < ProcessObjects::kKeyboardNoteCount; ++n) {
            base::core::uint8* record = ring.data() + static_cast<std::size_t>(n) * ProcessObjects::kNoteEventBytes;
            // Records lie 50 bytes apart, so record 1 has this field at byte 54, which is not a
            // multiple of 4; memcpy avoids a misaligned write.
            std::memcpy(record + 4, &nine, sizeof(nine));
            std::memcpy(record + ProcessObjects::kNoteEventBytes - 2, &one, sizeof(one));
        }
    }
    objects->mediaTimeStampMillis = base::core::currentTimeMillis();
    computeOscillatorInterpolationTable(objects->oscillatorTable);
    computePitchTables(objects->pitchTables);
    ApplyComponentTaskPool::instance();
    for (int32 channels : {1, 2, 4, 8})
        AudioOutport::silence(channels);
    gProcessObjects = std::move(objects);
}

ProcessObjects* processObjects() {
    return gProcessObjects.get();
}

// Pointers taken from processObjects dangle after this, so their users must have stopped.
void destroyProcessObjects() {
    gProcessObjects = nullptr;
}

} // namespace engine
