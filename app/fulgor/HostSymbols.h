#pragma once

// The only host functions compiled Fulgor code may call: the 40 maths functions in their double, float and long
// double names (long double is double here), the memory functions LLVM lowers loops to, and the compiler helpers
// its code generator calls for operations the processor lacks. Nothing outside this table resolves.

#include <span>
#include <string_view>

namespace fulgor {

/// One name and the host function it resolves to.
struct HostSymbol {
    const char* name;
    void* address;
};

/// The whole table: the 120 maths names first (double, float, long double per function, in alphabetical order of
/// the functions), then the memory functions and compiler helpers.
std::span<const HostSymbol> hostSymbols();

/// The address of `name`, null when the table does not hold it.
void* findHostSymbol(std::string_view name);

} // namespace fulgor
