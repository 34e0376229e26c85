#include "solvane/lib/core/Expression.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "solvane/lib/core/Literal.h"

namespace solvane::core {

using base::core::OutputStream;
using base::core::String;

String Expression::toString() const {
    base::core::StringOutputStream output;
    try {
        writeText(output);
    } catch (const base::core::IOException&) {
        // A string stream only collects code points; a failure here means the stream itself is broken.
        BASE_ABORT("Illegal state: Exception should not be thrown");
    }
    return output.toString();
}

MemberAccess::MemberAccess(Expression* target) : mTarget(target) {
    BASE_FATAL_ASSERT(target != nullptr, "A member access needs a target");
}

MemberAccess::~MemberAccess() = default;

void MemberAccess::writeText(OutputStream& output) const {
    // A numeric literal always gets parentheses: (1).string must not read as the real number 1.string.
    const bool enclose =
        mTarget->getPrecedence() < getPrecedence() || dynamic_cast<const NumericLiteral*>(mTarget.get()) != nullptr;
    if (enclose)
        output.write(static_cast<base::core::char32>('('));
    mTarget->writeText(output);
    if (enclose)
        output.write(static_cast<base::core::char32>(')'));
    output.write(getSeparator());
    output.write(getMemberName());
}

Expression* MemberAccess::getTarget() const {
    return mTarget.get();
}

} // namespace solvane::core
