#include "solvane/lib/core/PropertyDefinition.h"

#include "solvane/lib/core/Member.h"
#include "solvane/lib/core/ObjectOutput.h"

namespace solvane::core {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;

PropertyDefinition::PropertyDefinition(String name, int32 id, bool transient)
    : MemberDefinition(name, id), mTransient(transient ? 1 : 0), mKey(name, id) {}

bool PropertyDefinition::holdsSingleObject() const {
    return false;
}

bool PropertyDefinition::isTransient() const {
    return mTransient != 0;
}

void PropertyDefinition::write(ModelObject* object, const WriteOptions& options, io::ObjectOutput& output,
                               WriteInfo& info) const {
    output.beginMember(getName(), getId());
    writeValue(object, options, output, info);
    output.endMember();
}

void PropertyDefinition::validate(ModelObject* object) const {
    SmartPtr<Member> member = createMember(object);
    member->validate();
}

} // namespace solvane::core

