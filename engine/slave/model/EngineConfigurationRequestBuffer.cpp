/*
 * Merges control movements into a pending list and hands each sum to its control on flush.
 */
#include "engine/slave/model/EngineConfigurationRequestBuffer.h"

#include "engine/slave/model/hardware/HardwareControls.h"

#include <cmath>

namespace vnl::engine_configuration {

void EngineConfigurationRequestBuffer::add(RelativeHardwareControl* control, double amount) {
    if (amount == 0.0 || std::isnan(amount))
        return;
    for (auto entry = mEntries.rbegin(); entry != mEntries.rend(); ++entry) {
        if (entry->control != control)
            continue;
        if ((entry->amount > 0.0) == (amount > 0.0)) {
            entry->amount += amount;
            return;
        }
        // Only a control's newest entry may grow: +0.5, -0.2, +0.1 stay three entries, keeping the
        // reversals in order.
        break;
    }
    mEntries.push_back({control, amount});
}

void EngineConfigurationRequestBuffer::flush() {
    std::vector<Entry> entries;
    // Swapped out first, so an add during sending fills a fresh list, not the one being walked.
    entries.swap(mEntries);
    for (const Entry& entry : entries)
        send(entry);
}

void EngineConfigurationRequestBuffer::send(const Entry& entry) {
    entry.control->adjustedFromEngine(entry.amount);
}

} // namespace vnl::engine_configuration
