#include "core/containers/lists.h"

namespace qz {

template class TQZInterfaceList<Ref<IUnknown>>;
template class TQZFloatList<double>;
template class TQZIntegerList<int32_t>;
template class TQZBaseIntList<int64_t>;
template class TQZStringList<std::string>;
template class TQZVariantList<Variant>;
template class TQZPointerList<void*>;
template class TQZObjectList<TQZObject*>;

}  // namespace qz
