/*
 * Emits the vector classes that Vector.h declares extern; a type added there needs its line here.
 */
#include "base/core/Vector.h"

namespace base::core {

template class Vector<uint8>;
template class Vector<int16>;
template class Vector<int32>;
template class Vector<int64>;
template class Vector<float>;
template class Vector<double>;
template class Vector<bool>;
template class Vector<String>;
template class Vector<SmartPtr<Object>>;

} // namespace base::core
