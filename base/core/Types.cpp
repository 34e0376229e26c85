#include "base/core/Types.h"
