#pragma once

#include "solvane/lib/client-server/CustomBuffer.h"

#include <vector>

namespace vnl::engine_configuration {

class RelativeHardwareControl;

/// Coalesces the relative movements of hardware controls on their way to the application: consecutive movements
/// of one control in one direction become one "adjusted_from_engine" call with their sum.
class EngineConfigurationRequestBuffer : public solvane::client::CustomBuffer {
public:
    /// One pending call.
    struct Entry {
        RelativeHardwareControl* control; ///< borrowed; the configuration's tree holds it
        double amount;
    };

    /// A buffer of `client` (borrowed; the client's addCustomBuffer registers it).
    explicit EngineConfigurationRequestBuffer(solvane::client::Client* client) : CustomBuffer(client) {}

    /// Adds `amount` to the latest entry of `control` when both point the same way (both above 0, or both not),
    /// else appends a new entry. 0 and NaN are ignored.
    void add(RelativeHardwareControl* control, double amount);
    /// Sends "adjusted_from_engine" with each entry's sum, in order, and empties the list.
    void flush() override;

    /// The pending entries, oldest first.
    const std::vector<Entry>& entries() const { return mEntries; }

protected:
    /// Sends one entry; the control's "adjusted_from_engine" call.
    virtual void send(const Entry& entry);

private:
    std::vector<Entry> mEntries;
};

} // namespace vnl::engine_configuration
