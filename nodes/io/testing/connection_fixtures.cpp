#include "nodes/io/testing/connection_fixtures.h"

#include "core/registry/scopes.h"

namespace qz::testing {

namespace {

void ResolveFromScope(Ref<IQZFileStorage>& storage, IUnknown* context) {
  storage = nullptr;
  Ref<IQZTypedObjectsLocator> locator = Ref<IUnknown>(context).As<IQZTypedObjectsLocator>();
  if (!locator) return;
  Ref<IQZFileStorage> found;
  if (locator->FindTypedObject(IQZFileStorage::IID, found.put_void())) storage = found;
}

}  // namespace

TScopeStorageResolver::TScopeStorageResolver()
    : fPrevious(SetFileStorageResolver(&ResolveFromScope)) {}

TScopeStorageResolver::~TScopeStorageResolver() { SetFileStorageResolver(fPrevious); }

}  // namespace qz::testing
