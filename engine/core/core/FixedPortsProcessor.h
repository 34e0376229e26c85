#pragma once

// Processors whose ports are data members.
//
// The derived class lists its ports in order through two member functions returning tuples of references:
//
//     auto inports() { return std::tie(mAudioIn, mNotesIn); }
//     auto outports() { return std::tie(mAudioOut); }
//
// (std::tuple<>() for none). The port counts are the tuple sizes, fixed for the class.

#include "engine/core/core/Processor.h"

#include <tuple>
#include <utility>

namespace engine {

/// A processor of class `Derived` whose ports are members of it.
template <typename Derived> class FixedPortsProcessor : public Processor {
public:
    /// The address of the `index`-th inport member, or null beyond them.
    Inport* inport(uint32 index) override { return portAt<Inport>(derived().inports(), index); }
    /// The address of the `index`-th outport member, or null beyond them.
    Outport* getOutport(uint32 index) override { return portAt<Outport>(derived().outports(), index); }
    /// The number of inport members.
    uint32 inportCount() const override { return fixedInportCount(); }
    /// The number of outport members.
    uint32 outportCount() const override { return fixedOutportCount(); }

private:
    Derived& derived() noexcept { return static_cast<Derived&>(*this); }

    static constexpr uint32 fixedInportCount() {
        return static_cast<uint32>(std::tuple_size_v<decltype(std::declval<Derived&>().inports())>);
    }
    static constexpr uint32 fixedOutportCount() {
        return static_cast<uint32>(std::tuple_size_v<decltype(std::declval<Derived&>().outports())>);
    }

    template <typename Port, typename Tuple> static Port* portAt(Tuple&& ports, uint32 index) noexcept {
        return std::apply(
            [index](auto&... port) -> Port* {
                if constexpr (sizeof...(port) == 0) {
                    return nullptr;
                } else {
                    Port* all[] = {&port...};
                    return index < sizeof...(port) ? all[index] : nullptr;
                }
            },
            std::forward<Tuple>(ports));
    }
};

} // namespace engine
