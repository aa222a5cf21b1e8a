/*
 * Defines the predefined scheme types and the service that builds, serves and drops the one global
 * scheme. Each predefined type is built on first request and kept in its own cell, while
 * registration nodes let a scheme build find the types. The first GetScheme() or EnsureScheme()
 * creates a scheme, fills it from the registration list, adds the type providers and publishes it.
 * During a build the thread's building scheme is set, so build procedures can reach the unfinished
 * scheme. RegisterConfigSchemes must run before the free functions that go through the service,
 * and FinalizeConfigSchemes undoes the setup.
 */
#include "config/scheme_service.h"

#include <mutex>
#include <vector>

#include "config/config_tree.h"
#include "core/errors/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Cells.

bool TQZSchemeTypeCell::Publish(const Ref<IQZConfigSchemeType>& type) noexcept {
  // Null marks an empty cell, so it cannot be published as a value.
  if (!type) return false;
  IQZConfigSchemeType* expected = nullptr;
  // The reference is taken before the exchange, so the pointer is already counted when another
  // thread first sees it. If the cell was taken, the reference is given back and false tells the
  // caller that another type won.
  type->AddRef();
  if (fType.compare_exchange_strong(expected, type.get(), std::memory_order_acq_rel)) return true;
  type->Release();
  return false;
}

void TQZSchemeTypeCell::Clear() noexcept {
  // The exchange hands the pointer to a single caller, so the cell's reference is released once.
  // Afterwards the cell can be published to again.
  if (IQZConfigSchemeType* t = fType.exchange(nullptr, std::memory_order_acq_rel)) t->Release();
}

// ---------------------------------------------------------------------------------------
// Global state.

namespace {
// It has to be recursive: GetScheme() calls EnsureScheme() while holding it, and a build procedure
// may ask for the scheme on the thread that is building.
std::recursive_mutex gBuildLock;  // guards building the global scheme
// Null until a build has finished. A scheme still in its first build is reachable only through
// ThreadBuildingScheme().
std::atomic<TQZInterfacedConfigScheme*> gSchemeObject{nullptr};  // counted
// EnsureScheme() takes this lock while holding gBuildLock, so code that holds it must not ask for
// gBuildLock.
std::mutex gProvidersLock;
// Kept apart from the scheme, so that providers survive a dropped scheme and are handed to the
// next one built.
std::vector<Ref<IQZConfigSchemeTypeProvider>> gProviders;
std::atomic<IQZPublishedConfigSchemeService*> gService{nullptr};  // counted

Ref<TQZInterfacedConfigScheme> BuiltScheme() {
  return Ref<TQZInterfacedConfigScheme>(gSchemeObject.load(std::memory_order_acquire));
}

void DropGlobalScheme() {
  // Waits for a build on another thread to finish before the scheme is taken away.
  std::lock_guard lock(gBuildLock);
  if (TQZInterfacedConfigScheme* s = gSchemeObject.exchange(nullptr, std::memory_order_acq_rel))
    s->Release();
}

// The items of TQZConfigVarType in ordinal order.
const TQZNameList& ConfigVarTypeNames() {
  // A name's position is its value: vrtEmpty is 0, vrtString 15 and vrtVariant 17. Inserting a
  // name in the middle would shift every value after it.
  static const TQZNameList names{
      "vrtEmpty",    "vrtNull",  "vrtSmallint", "vrtInteger",  "vrtSingle",  "vrtDouble",
      "vrtCurrency", "vrtDate",  "vrtBoolean",  "vrtShortInt", "vrtByte",    "vrtWord",
      "vrtLongWord", "vrtInt64", "vrtUInt64",   "vrtString",   "vrtUnknown", "vrtVariant"};
  return names;
}

void ArrayLayout(IQZConfigSchemeTypeBuilder* b, const Ref<IQZConfigSchemeType>& item,
                 std::string_view itemCaption) {
  // The count has a default of 0 and the sequence a minimum of 0, so an array type has no required
  // part and an empty array can be left out.
  b->get_Attributes()->AddNativeIntEx("Count", 0, "Количество");
  b->get_Elements()->AddSequence("I", item.get(), 0, kSchemeSequenceMaxCount, itemCaption);
}

// One predefined type: its cell, its registration and its build procedure.
struct TPredefined {
  TQZSchemeTypeCell Cell;
  // Linked into the registration list by address, so it must stay in place for as long as the list
  // is used. The namespace-scope variables made below meet that.
  TQZSchemeRegistration Registration;
};

// Must be used inside the unnamed namespace: the expansion puts the variable and the build
// procedure there, closes it to define Marker::SchemeType() in qz, and opens it again for the next
// use. Commas in Body must stand inside parentheses, since braces do not shield them from the
// preprocessor. A Body may call SchemeType() of other markers, which builds them on the spot, but
// not of its own marker or in a circle: the cell is set only after Body returns, so the calls
// would never end.
#define QZ_PREDEFINED(Marker, Body)                                                      \
  TPredefined g##Marker;                                                                 \
  void Define##Marker([[maybe_unused]] IQZPublishedConfigSchemeTypeBuilder* b) { Body; } \
  }                                                                                      \
  Ref<IQZConfigSchemeType> Marker::SchemeType() {                                        \
    if (g##Marker.Cell.IsSet()) return g##Marker.Cell.Get();                             \
    return GetClassSchemeType(g##Marker.Cell, {&Define##Marker, Marker::StaticClass()}); \
  }                                                                                      \
  namespace {

// An empty body gives a type without declarations, which is why the builder parameter is marked as
// possibly unused.
QZ_PREDEFINED(TQZAnyConfigSchemeType, )
QZ_PREDEFINED(TQZNullConfigSchemeType, b->SetBaseType(TQZAnyConfigSchemeType::SchemeType().get()))
QZ_PREDEFINED(TQZBooleanElementScheme, b->get_Attributes()->AddBoolean("", "Value"))
QZ_PREDEFINED(TQZDateTimeElementScheme, b->get_Attributes()->AddDateTime("", "Value"))
QZ_PREDEFINED(TQZFloatElementScheme, b->get_Attributes()->AddFloat("", "Value"))
QZ_PREDEFINED(TQZIntegerElementScheme, b->get_Attributes()->AddInt32("", "Value"))
QZ_PREDEFINED(TQZNativeIntElementScheme, b->get_Attributes()->AddNativeInt("", "Value"))
QZ_PREDEFINED(TQZStringElementScheme, b->get_Attributes()->AddString("", "Value"))
QZ_PREDEFINED(TQZVariantElementScheme, {
  // Neither attribute has a default, so both are required, unlike the parts of an array layout.
  auto a = b->get_Attributes();
  a->AddEnum("VarType", ConfigVarTypeNames(), uint8_t{1}, "Тип");
  a->AddVariant("", "Данные");
})
QZ_PREDEFINED(TQZVariantValueElementScheme, b->get_Attributes()->AddVariant("", "Value"))
QZ_PREDEFINED(TQZGuidElementScheme, b->get_Attributes()->AddGuid("", "Value"))
QZ_PREDEFINED(TQZByteElementScheme, b->SetBaseType(TQZNativeIntElementScheme::SchemeType().get()))
QZ_PREDEFINED(TQZBooleanArrayScheme,
              ArrayLayout(b, TQZBooleanElementScheme::SchemeType(), "Элемент"))
QZ_PREDEFINED(TQZDateTimeArrayScheme,
              ArrayLayout(b, TQZDateTimeElementScheme::SchemeType(), "Элемент"))
QZ_PREDEFINED(TQZFloatArrayScheme, ArrayLayout(b, TQZFloatElementScheme::SchemeType(), "Элемент"))
QZ_PREDEFINED(TQZIntegerArrayScheme, ArrayLayout(b, TQZIntegerElementScheme::SchemeType(), "Value"))
QZ_PREDEFINED(TQZNativeIntArrayScheme,
              ArrayLayout(b, TQZNativeIntElementScheme::SchemeType(), "Value"))
QZ_PREDEFINED(TQZStringArrayScheme, ArrayLayout(b, TQZStringElementScheme::SchemeType(), "Элемент"))
QZ_PREDEFINED(TQZVariantArrayValueScheme,
              ArrayLayout(b, TQZVariantValueElementScheme::SchemeType(), "Элемент"))
QZ_PREDEFINED(TQZByteArrayScheme, ArrayLayout(b, TQZByteElementScheme::SchemeType(), "Элемент"))
QZ_PREDEFINED(TQZGuidArrayScheme, ArrayLayout(b, TQZGuidElementScheme::SchemeType(), "Элемент"))
QZ_PREDEFINED(TQZVariantArrayScheme,
              ArrayLayout(b, TQZVariantElementScheme::SchemeType(), "Элемент"))
#undef QZ_PREDEFINED

template <class Marker>
Ref<IQZConfigSchemeType> MarkerGetter(const TClassInfo*) {
  // The class argument is not needed, since each marker gets its own instance of this function,
  // which fits SchemeType() to the signature a registration node expects.
  return Marker::SchemeType();
}

// The node is filled in before it is linked, because a scheme build may call GetType on any node
// it can reach from the head.
template <class Marker>
void RegisterPredefined(TPredefined& p) {
  p.Registration.GetType = &MarkerGetter<Marker>;
  p.Registration.Class = Marker::StaticClass();
  RegisterSchemeClass(p.Registration);
}

// Gives the same object through its public interface with a reference of its own; null stays null.
Ref<IQZConfigScheme> SchemeIntf(const Ref<TQZInterfacedConfigScheme>& s) {
  return Ref<IQZConfigScheme>(s.get());
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Service.

#define QZ_SERVICE_GETTER(Op, Marker) \
  Ref<IQZConfigSchemeType> TQZConfigSchemeServiceImpl::Op() { return Marker::SchemeType(); }
// Service getters and markers share one cell per type, so both ways lead to the same type object.
QZ_SERVICE_GETTER(GetAnySchemeType, TQZAnyConfigSchemeType)
QZ_SERVICE_GETTER(GetNullSchemeType, TQZNullConfigSchemeType)
QZ_SERVICE_GETTER(GetBooleanElementSchemeType, TQZBooleanElementScheme)
QZ_SERVICE_GETTER(GetDateTimeElementSchemeType, TQZDateTimeElementScheme)
QZ_SERVICE_GETTER(GetFloatElementSchemeType, TQZFloatElementScheme)
QZ_SERVICE_GETTER(GetIntegerElementSchemeType, TQZIntegerElementScheme)
QZ_SERVICE_GETTER(GetNativeIntElementSchemeType, TQZNativeIntElementScheme)
QZ_SERVICE_GETTER(GetStringElementSchemeType, TQZStringElementScheme)
QZ_SERVICE_GETTER(GetVariantElementSchemeType, TQZVariantElementScheme)
QZ_SERVICE_GETTER(GetVariantValueElementSchemeType, TQZVariantValueElementScheme)
QZ_SERVICE_GETTER(GetGuidElementSchemeType, TQZGuidElementScheme)
QZ_SERVICE_GETTER(GetBooleanArraySchemeType, TQZBooleanArrayScheme)
QZ_SERVICE_GETTER(GetDateTimeArraySchemeType, TQZDateTimeArrayScheme)
QZ_SERVICE_GETTER(GetFloatArraySchemeType, TQZFloatArrayScheme)
QZ_SERVICE_GETTER(GetIntegerArraySchemeType, TQZIntegerArrayScheme)
QZ_SERVICE_GETTER(GetNativeIntArraySchemeType, TQZNativeIntArrayScheme)
QZ_SERVICE_GETTER(GetStringArraySchemeType, TQZStringArrayScheme)
QZ_SERVICE_GETTER(GetVariantArrayValueSchemeType, TQZVariantArrayValueScheme)
#undef QZ_SERVICE_GETTER

Ref<TQZConfigSchemeTypeBuilder> TQZConfigSchemeServiceImpl::CreateTypeBuilder() {
  return Make<TQZConfigSchemeTypeBuilder>();
}

Ref<TQZInterfacedConfigScheme> TQZConfigSchemeServiceImpl::CreateSchemeObject() {
  return Make<TQZInterfacedConfigScheme>();
}

void TQZConfigSchemeServiceImpl::AfterBuild(TQZConfigSchemeTypeBuilder* builder,
                                            const TQZSchemeBuildProc& proc) {
  // The predefined bodies call no SetName, so they depend on this step to be tied to their
  // marker's class. A procedure that named its type keeps that name.
  if (builder->Type()->Name().empty() && proc.Class) builder->SetClass(proc.Class);
}

Ref<IQZConfigSchemeType> TQZConfigSchemeServiceImpl::GetClassSchemeType(
    TQZSchemeTypeCell& cell, const TQZSchemeBuildProc& proc, bool addToScheme) {
  // Null when this thread is not building a scheme. The type is then built without being attached
  // or added, even if addToScheme is true.
  TQZInterfacedConfigScheme* scheme = ThreadBuildingScheme();
  Ref<IQZConfigSchemeType> type;
  {
    // The inner block releases the builder before the type is published, while the separate
    // reference in type keeps the result alive.
    Ref<TQZConfigSchemeTypeBuilder> builder = CreateTypeBuilder();
    type = builder->get_SchemeType();
    // Attached before the procedure runs, so that the procedure already works with a builder that
    // knows its scheme.
    if (scheme) scheme->AttachBuilder(builder.get());
    if (proc.Code) proc.Code(builder.get());
    AfterBuild(builder.get(), proc);
  }
  cell.Publish(type);
  // Read back from the cell because Publish may have lost. If two threads build the same type and
  // the first publishes, the second drops its own copy and returns the first one's, so all callers
  // share one object.
  Ref<IQZConfigSchemeType> result = cell.Get();
  if (addToScheme && scheme) scheme->AddType(result);
  return result;
}

void TQZConfigSchemeServiceImpl::EnsureScheme() {
  // Fast path without the lock; the check is repeated under the lock because another thread may
  // have finished a build in between.
  if (gSchemeObject.load(std::memory_order_acquire)) return;
  std::lock_guard lock(gBuildLock);
  // Built meanwhile, or this thread is filling it right now (a build procedure asked).
  if (gSchemeObject.load(std::memory_order_acquire) || ThreadBuildingScheme()) return;
  // Held locally until the end, so a failed build frees the partial scheme and publishes nothing.
  // The next call starts again.
  Ref<TQZInterfacedConfigScheme> scheme = CreateSchemeObject();
  SetThreadBuildingScheme(scheme.get());
  try {
    scheme->FillFrom(SchemeRegistrationHead());
    // The list is copied so that gProvidersLock is not held while the providers are added to the
    // scheme.
    std::vector<Ref<IQZConfigSchemeTypeProvider>> providers;
    {
      std::lock_guard plock(gProvidersLock);
      providers = gProviders;
    }
    for (const auto& p : providers)
      if (p) scheme->Types()->AddProvider(p);
  } catch (...) {
    // The marker has to be reset on failure too. Otherwise this thread would go on seeing a freed
    // scheme as the one being built, and later calls would return without building.
    SetThreadBuildingScheme(nullptr);
    throw;
  }
  SetThreadBuildingScheme(nullptr);
  // The reference passes to the global pointer and is released by DropGlobalScheme(). The release
  // store pairs with the acquire loads, so a thread that sees the pointer also sees the filled
  // scheme.
  gSchemeObject.store(scheme.detach(), std::memory_order_release);
}

bool TQZConfigSchemeServiceImpl::IsSchemeBuilt() {
  // Stays false during the first build, even on the building thread, and starts no build itself.
  return gSchemeObject.load(std::memory_order_acquire) != nullptr;
}

Ref<IQZConfigScheme> TQZConfigSchemeServiceImpl::GetScheme() {
  if (auto s = BuiltScheme()) return SchemeIntf(s);
  std::lock_guard lock(gBuildLock);
  // A build procedure that asks for the scheme gets the unfinished one. Without this check
  // EnsureScheme() would return at once and the result would be null. Other threads wait at the
  // lock instead.
  if (TQZInterfacedConfigScheme* building = ThreadBuildingScheme())
    return Ref<IQZConfigScheme>(building);
  EnsureScheme();
  return SchemeIntf(BuiltScheme());
}

Ref<TQZInterfacedConfigScheme> LookupSchemeObject() {
  // Takes the same steps as GetScheme() but returns the object itself. It builds through the
  // registered service, so it raises when there is none and nothing is built yet.
  if (auto s = BuiltScheme()) return s;
  std::lock_guard lock(gBuildLock);
  if (TQZInterfacedConfigScheme* building = ThreadBuildingScheme())
    return Ref<TQZInterfacedConfigScheme>(building);
  SchemeService()->EnsureScheme();
  return BuiltScheme();
}

Ref<IQZConfigScheme> TQZConfigSchemeServiceImpl::CreateScheme(std::string_view rootName,
                                                              IQZConfigSchemeType* rootType) {
  // A separate scheme that belongs to the caller. It gets just the root element: neither the
  // registered types nor the global providers are added, and the global scheme is untouched.
  Ref<TQZInterfacedConfigScheme> scheme = CreateSchemeObject();
  scheme->AddRootElement(std::string(rootName), Ref<IQZConfigSchemeType>(rootType), "");
  return SchemeIntf(scheme);
}

void TQZConfigSchemeServiceImpl::RegisterTypeProvider(IQZConfigSchemeTypeProvider* provider) {
  if (!provider) return;
  std::lock_guard lock(gProvidersLock);
  // Holds a counted reference. The list is read when a scheme is built, and a provider registered
  // twice is stored twice.
  gProviders.emplace_back(provider);
}

void TQZConfigSchemeServiceImpl::UnregisterTypeProvider(IQZConfigSchemeTypeProvider* provider) {
  // Removed from the live scheme as well as from the list, so neither current lookups nor the next
  // build ask it.
  if (auto s = BuiltScheme()) s->Types()->RemoveProvider(provider);
  std::lock_guard lock(gProvidersLock);
  for (auto it = gProviders.begin(); it != gProviders.end(); ++it)
    if (it->get() == provider) {
      // Takes out one entry, so a provider registered twice needs two calls. Returning at once
      // also avoids using the iterator that erase has invalidated.
      gProviders.erase(it);
      return;
    }
}

void RegisterSchemeClassTypes(std::span<TQZSchemeRegistration* const> nodes) {
  // Under the build lock: a build that starts later walks from the new head and meets the
  // nodes; a scheme already built gets their types now, filled on this thread as the first
  // build would be, so types registered together may refer to each other.
  std::lock_guard lock(gBuildLock);
  // New nodes go in front of this head, so the stretch from the new head up to it is just what was
  // added. With head B, registering C and then D gives head D, and FillRange(D, B) covers D and C.
  TQZSchemeRegistration* oldHead = SchemeRegistrationHead();
  for (TQZSchemeRegistration* n : nodes)
    if (n) RegisterSchemeClass(*n);
  TQZSchemeRegistration* newHead = SchemeRegistrationHead();
  // Nothing was linked, for instance because the span was empty or held only null pointers.
  if (newHead == oldHead) return;
  if (TQZInterfacedConfigScheme* building = ThreadBuildingScheme()) {
    // Registered from a build procedure: the running walk began before these nodes.
    for (TQZSchemeRegistration* n : nodes)
      if (n && n->GetType) building->AddType(n->GetType(n->Class));
    return;
  }
  Ref<TQZInterfacedConfigScheme> scheme = BuiltScheme();
  // Without a scheme there is nothing to extend; the first build will find the nodes in the list.
  if (!scheme) return;
  // The finished scheme is set as the one being built, so that GetClassSchemeType() attaches
  // builders to it and can add types to it. It must be reset on both ways out, as in
  // EnsureScheme().
  SetThreadBuildingScheme(scheme.get());
  try {
    scheme->FillRange(newHead, oldHead);
  } catch (...) {
    SetThreadBuildingScheme(nullptr);
    throw;
  }
  SetThreadBuildingScheme(nullptr);
}

void RegisterSchemeClassType(TQZSchemeRegistration& node) {
  // The array lives only for this call, but the node itself is linked into the list and must
  // outlive it.
  TQZSchemeRegistration* nodes[] = {&node};
  RegisterSchemeClassTypes(nodes);
}

// ---------------------------------------------------------------------------------------
// Facade.

void SetSchemeService(IQZPublishedConfigSchemeService* service) {
  // The new service is counted before the old one is released, so setting the current service
  // again cannot free it. Null just removes the service.
  if (service) service->AddRef();
  if (IQZPublishedConfigSchemeService* old = gService.exchange(service)) old->Release();
}

IQZPublishedConfigSchemeService* SchemeService() {
  IQZPublishedConfigSchemeService* s = gService.load(std::memory_order_acquire);
  // Callers get an error in place of null and need no check. The returned pointer is borrowed: no
  // reference is added for the caller.
  if (!s) CreateError("Configuration scheme service not registered")->Raise();
  return s;
}

void EnsureScheme() { SchemeService()->EnsureScheme(); }
Ref<IQZConfigScheme> GetScheme() { return SchemeService()->GetScheme(); }
Ref<IQZConfigScheme> CreateScheme(std::string_view rootName, IQZConfigSchemeType* rootType) {
  return SchemeService()->CreateScheme(rootName, rootType);
}
void RegisterTypeProvider(IQZConfigSchemeTypeProvider* provider) {
  SchemeService()->RegisterTypeProvider(provider);
}
void UnregisterTypeProvider(IQZConfigSchemeTypeProvider* provider) {
  SchemeService()->UnregisterTypeProvider(provider);
}
Ref<IQZConfigSchemeType> GetClassSchemeType(TQZSchemeTypeCell& cell, const TQZSchemeBuildProc& proc,
                                            bool addToScheme) {
  // A type that is already built is returned without a service. With addToScheme the call must go
  // through, because the service is what adds the type to the scheme being built.
  if (!addToScheme && cell.IsSet()) return cell.Get();
  return SchemeService()->GetClassSchemeType(cell, proc, addToScheme);
}
Ref<IQZConfigSchemeType> GetBoundSchemeType(const TQZSchemeTypeInfo& info) {
  return SchemeService()->GetBoundSchemeType(info);
}
Ref<IQZConfigSchemeType> FindBoundSchemeType(const TQZSchemeTypeInfo& info) {
  return SchemeService()->FindBoundSchemeType(info);
}

Ref<IQZConfigSchemeType> ValueSchemeType(TQZDataType dataType) {
  switch (dataType) {
    case dtNone:
      return TQZAnyConfigSchemeType::SchemeType();
    case dtDateTime:
      return TQZDateTimeElementScheme::SchemeType();
    case dtFloat:
      return TQZFloatElementScheme::SchemeType();
    case dtInteger:
      // Integers map to the native-int type, not to TQZIntegerElementScheme.
      return TQZNativeIntElementScheme::SchemeType();
    case dtString:
      return TQZStringElementScheme::SchemeType();
    case dtVariant:
      return TQZVariantElementScheme::SchemeType();
    case dtBoolean:
    // A data type not listed above falls back to the boolean type and raises no error.
    default:
      return TQZBooleanElementScheme::SchemeType();
  }
}

// ---------------------------------------------------------------------------------------
// Module.

namespace {
Ref<IQZConfigScheme> GlobalSchemeForTree() {
  // The configuration tree gets null when no service is set, where GetScheme() would raise.
  if (!gService.load(std::memory_order_acquire)) return nullptr;
  return GetScheme();
}
}  // namespace

void RegisterConfigSchemes() {
  // These calls only link nodes. A type is built when it is first asked for or when a scheme build
  // reaches its node.
  RegisterPredefined<TQZAnyConfigSchemeType>(gTQZAnyConfigSchemeType);
  RegisterPredefined<TQZNullConfigSchemeType>(gTQZNullConfigSchemeType);
  RegisterPredefined<TQZBooleanElementScheme>(gTQZBooleanElementScheme);
  RegisterPredefined<TQZBooleanArrayScheme>(gTQZBooleanArrayScheme);
  RegisterPredefined<TQZDateTimeElementScheme>(gTQZDateTimeElementScheme);
  RegisterPredefined<TQZDateTimeArrayScheme>(gTQZDateTimeArrayScheme);
  RegisterPredefined<TQZByteElementScheme>(gTQZByteElementScheme);
  RegisterPredefined<TQZByteArrayScheme>(gTQZByteArrayScheme);
  RegisterPredefined<TQZIntegerElementScheme>(gTQZIntegerElementScheme);
  RegisterPredefined<TQZIntegerArrayScheme>(gTQZIntegerArrayScheme);
  RegisterPredefined<TQZNativeIntElementScheme>(gTQZNativeIntElementScheme);
  RegisterPredefined<TQZNativeIntArrayScheme>(gTQZNativeIntArrayScheme);
  RegisterPredefined<TQZFloatElementScheme>(gTQZFloatElementScheme);
  RegisterPredefined<TQZFloatArrayScheme>(gTQZFloatArrayScheme);
  RegisterPredefined<TQZStringElementScheme>(gTQZStringElementScheme);
  RegisterPredefined<TQZStringArrayScheme>(gTQZStringArrayScheme);
  RegisterPredefined<TQZGuidElementScheme>(gTQZGuidElementScheme);
  RegisterPredefined<TQZGuidArrayScheme>(gTQZGuidArrayScheme);
  RegisterPredefined<TQZVariantValueElementScheme>(gTQZVariantValueElementScheme);
  RegisterPredefined<TQZVariantArrayValueScheme>(gTQZVariantArrayValueScheme);
  RegisterPredefined<TQZVariantElementScheme>(gTQZVariantElementScheme);
  RegisterPredefined<TQZVariantArrayScheme>(gTQZVariantArrayScheme);
  // SetSchemeService adds its own reference, so the service survives the temporary that created
  // it. The getter follows, once there is a service to ask.
  SetSchemeService(Make<TQZConfigSchemeServiceImpl>().get());
  SetGlobalConfigSchemeGetter(&GlobalSchemeForTree);
}

void FinalizeConfigSchemes() noexcept {
  // Cut off first, so that the tree cannot ask for a scheme, and so start a new build, while
  // things are being taken down.
  SetGlobalConfigSchemeGetter(nullptr);
  // Types that refer to each other (or to themselves) would outlive the scheme: dispose
  // every type of the global scheme, which breaks those cycles.
  try {
    // An exception must not leave this noexcept function, so it is swallowed and the remaining
    // steps still run. If no scheme was built, nothing is disposed here.
    if (Ref<TQZInterfacedConfigScheme> scheme = BuiltScheme())
      for (const auto& t : scheme->Types()->RegisteredTypes()) DisposeObject(t.get(), false);
  } catch (...) {
  }
  DropGlobalScheme();
  {
    std::lock_guard lock(gProvidersLock);
    gProviders.clear();
  }
  // The cells hold references of their own, so dropping the scheme does not release these types. A
  // new predefined type must be added to this list as well as to RegisterConfigSchemes().
  for (TPredefined* p :
       {&gTQZAnyConfigSchemeType,       &gTQZNullConfigSchemeType, &gTQZBooleanElementScheme,
        &gTQZDateTimeElementScheme,     &gTQZFloatElementScheme,   &gTQZIntegerElementScheme,
        &gTQZNativeIntElementScheme,    &gTQZStringElementScheme,  &gTQZVariantElementScheme,
        &gTQZVariantValueElementScheme, &gTQZGuidElementScheme,    &gTQZByteElementScheme,
        &gTQZBooleanArrayScheme,        &gTQZDateTimeArrayScheme,  &gTQZFloatArrayScheme,
        &gTQZIntegerArrayScheme,        &gTQZNativeIntArrayScheme, &gTQZStringArrayScheme,
        &gTQZVariantArrayValueScheme,   &gTQZByteArrayScheme,      &gTQZGuidArrayScheme,
        &gTQZVariantArrayScheme})
    p->Cell.Clear();
  SetSchemeService(nullptr);
}

// Cells, registrations and providers stay, so the next request builds a new scheme object that
// reuses the predefined types already built.
void ResetGlobalSchemeForTesting() { DropGlobalScheme(); }

}  // namespace qz
