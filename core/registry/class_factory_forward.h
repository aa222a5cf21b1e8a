#pragma once

// A class vendor that also answers a factory interface of its own kind (a descendant of
// IQZClassFactory, such as IQZModelSocketDefFactory): the factory's entry repeats the members
// of IQZClassFactory, and they answer as TQZClassVendor answers them (the type of the objects
// made and a new one), once, for every such vendor:
//
//     class TFooVendor
//         : public TQZClassFactoryForwarding<TQZImplements<TQZClassVendor, IQZFooFactory>> {...};

#include "core/core_intf_forward.h"
#include "core/registry/class_factory.h"

namespace qz {

template <class Impl>
using TQZClassFactoryForwarding =
    TQZForwarding<Impl, TQZForwardTo<TQZClassVendor, IQZClassFactory>>;

}  // namespace qz
