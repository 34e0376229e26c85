#pragma once

// Atoms of the common-atoms module made with audio ports, so that their nodes build real processors.

#include "engine/slave/model/Port.h"
#include "engine/slave/model/SignalPort.h"
#include "engine/slave/test/RegisteredModelSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace vnl::core::test {

/// A new `name` atom of the common-atoms module with audio ports of the given channel counts.
template <typename A>
base::core::SmartPtr<A> atomWithPorts(const char* name, std::initializer_list<ChannelCount*> inputs,
                                      std::initializer_list<ChannelCount*> outputs) {
    base::core::SmartPtr<A> atom(dynamic_cast<A*>(allocate("vantel_common_atoms", name).get()));
    EXPECT_NE(atom.get(), nullptr) << name;
    for (ChannelCount* channels : inputs) {
        base::core::SmartPtr<solvane::core::ModelObject> port = allocate("vantel_core", "audio_port");
        dynamic_cast<SignalPort*>(port.get())->setChannelCount(channels);
        atom->insertInPort(dynamic_cast<Port*>(port.get()), atom->getInPortsCount());
    }
    for (ChannelCount* channels : outputs) {
        base::core::SmartPtr<solvane::core::ModelObject> port = allocate("vantel_core", "audio_port");
        dynamic_cast<SignalPort*>(port.get())->setChannelCount(channels);
        atom->insertOutPort(dynamic_cast<Port*>(port.get()), atom->getOutPortsCount());
    }
    return atom;
}

} // namespace vnl::core::test
