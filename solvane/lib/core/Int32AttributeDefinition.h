#pragma once

// Int32AttributeDefinition and its handle Int32Attribute live with the other attribute kinds.
#include "solvane/lib/core/TypedAttributeDefinitions.h"
