// libFuzzer target of the boolean expression parser: any text (inputs up to 1 MiB, so that nesting depth is
// reachable) must parse to a tree that evaluates, or be refused with an exception, never overflow the stack.

#include "base/core/Exception.h"
#include "engine/core/processor/BoolExpression.h"
#include "engine/core/processor/BoolExpressionParser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size); // the parser reads up to the first 0
    const engine::uint8 values[4] = {1, 0, 1, 0};
    try {
        std::unique_ptr<engine::BoolExpression> tree = engine::BoolExpressionParser(text.c_str(), values, 4).parse();
        if (tree != nullptr)
            tree->evaluate();
    } catch (const base::core::Exception&) {
    }
    return 0;
}
