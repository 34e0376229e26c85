#include "solvane/lib/core/RelationshipEncoding.h"

#include "base/core/Assert.h"
#include "base/core/StringBuilder.h"

namespace solvane::core {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;

namespace {

[[noreturn]] void notAvailable(const char* step) {
    base::core::StringBuilder message("Illegal state: relationship encoding step not available: ");
    message << step;
    BASE_ABORT(String(message));
}

} // namespace

SmartPtr<ModelObject> readInlineObject(ClassDefinition*, io::ObjectInput&, const ReadOptions&, ReadInfo&) {
    notAvailable("readInlineObject");
}

ModelObject* findObjectRead(ReadInfo&, int32) {
    notAvailable("findObjectRead");
}

ModelObject* resolveExternalReference(const ReadOptions&, RelationshipDefinition*, const String&) {
    notAvailable("resolveExternalReference");
}

void throwUnexpectedObjectType(ClassDefinition*, ClassDefinition*) {
    notAvailable("throwUnexpectedObjectType");
}

bool isExternalObject(const WriteOptions&, ModelObject*, WriteInfo&) {
    notAvailable("isExternalObject");
}

String getExternalReference(const WriteOptions&, ModelObject*, WriteInfo&) {
    notAvailable("getExternalReference");
}

void writeInlineObject(ModelObject*, const WriteOptions&, io::ObjectOutput&, WriteInfo&) {
    notAvailable("writeInlineObject");
}

} // namespace solvane::core
