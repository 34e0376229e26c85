/*
 * Supplies the empty default bodies of the notifications that ModelObject sends to listeners, from
 * the changed object up to its root.
 */
#include "solvane/lib/core/ModelChangeListener.h"

namespace solvane::core {

void ModelChangeListener::oneToOneRelationshipChanging(Relationship*, ModelObject*, bool) {}

void ModelChangeListener::itemInserting(Relationship*, ModelObject*, base::core::int32) {}

void ModelChangeListener::itemRemoving(Relationship*, ModelObject*, base::core::int32, bool) {}

void ModelChangeListener::itemsClearing(Relationship*) {}

} // namespace solvane::core
