/*
 * Merges several ranked sets of variables into one list and keeps that list in step with them.
 * SetKind turns a kind into a set of pending sources, InitSources looks each one up through the
 * scope, and MergeSource copies its variables in, adding, overwriting or dropping entries by rank.
 * Prepare retries strictly what is still pending and then copies the values again. The user set
 * and the package custom set are merged again when they report a change. fNameKinds remembers
 * which kinds have offered a name, so that FallBack can hand a dropped name to a lower source.
 */
#include "data/variables/model_variables.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/events/delegates.h"
#include "core/platform/sysutils.h"
#include "core/values/enum_registry.h"

namespace qz {

namespace {

// Registered as a bare list with no enum value beside each caption, so the position is the only
// link to TQZModelVariablesKind.
constexpr std::string_view kKindCaptions[] = {"System variables", "Session variables",
                                              "Package variables", "User variables",
                                              "All variables"};

constexpr TQZModelSourceVariablesKinds kPackageKinds = {msvkBasePackage, msvkCurrentPackage,
                                                        msvkBasePackageCustom, msvkPackageCustom};

// Takes an int because the callers count through the kinds; FallBack's counter ends at -1, which
// the uint8_t enum cannot hold.
bool Has(TQZModelSourceVariablesKinds kinds, int kind) noexcept {
  return kinds.Contains(static_cast<TQZModelSourceVariablesKind>(kind));
}

// Sets the flag for the lifetime of the object, also when the body raises.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) noexcept : fFlag(flag) { fFlag = true; }
  // Clears the flag instead of restoring an earlier value, so two guards on one flag must not
  // nest.
  ~TFlagGuard() { fFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& fFlag;
};

// "Service variable editing is forbidden", raised by the set when there is one.
[[noreturn]] void RaiseEditingForbidden(const TQZObject* sender, TQZVariables* vars) {
  if (vars) vars->RaiseError(SServiceVariableEditingForbidden);
  // Reached by a variable or list that belongs to no set; the error then has the object itself as
  // its sender.
  CreateSenderErrorFmt(sender, SServiceVariableEditingForbidden, {})->Raise();
}

// Counts a merge on a list for the lifetime of the object, also when the body raises.
class TMergeGuard {
 public:
  explicit TMergeGuard(TQZModelVariableItems* items) noexcept : fItems(items) {
    if (fItems) fItems->BeginMerge();
  }
  ~TMergeGuard() {
    if (fItems) fItems->EndMerge();
  }
  TMergeGuard(const TMergeGuard&) = delete;
  TMergeGuard& operator=(const TMergeGuard&) = delete;

 private:
  TQZModelVariableItems* fItems;
};

}  // namespace

TQZModelSourceVariablesKinds SourceKindsOf(TQZModelVariablesKind kind) noexcept {
  switch (kind) {
    case mvkSystem:
      return {msvkSystem};
    case mvkSession:
      return {msvkSessionToken, msvkSession};
    case mvkPackage:
      return kPackageKinds;
    case mvkUser:
      return {msvkUser};
    case mvkCombined:
      // All eight bits, kinds 0 to 7, so msvkUser is included although InitSources does not merge
      // it.
      return TQZModelSourceVariablesKinds::FromBits(0xFF);
  }
  // A value outside the enum has no sources.
  return {};
}

// ---------------------------------------------------------------------------------------
// TQZModelVariable

void TQZModelVariable::CheckWritable() const {
  // Only AssignFrom sets the flag, so a merge running on the list is not enough to write a value.
  // The base class's own check applies as well.
  if (!fAssigning) RaiseEditingForbidden(this, Variables());
  TQZVariable::CheckWritable();
}

// Looser than CheckWritable: a merge counted on the owning list is enough, even for a variable
// that AssignFrom is not writing just then. A variable outside such a list has only the flag.
void TQZModelVariable::CheckDescriptionWritable() const {
  if (fAssigning) return;
  const auto* items = dynamic_cast<const TQZModelVariableItems*>(Collection());
  if (!items || !items->Merging()) RaiseEditingForbidden(this, Variables());
}

// Here and in the setters below the check comes first, so a refused call raises before the base
// class changes anything.
void TQZModelVariable::SetName(std::string_view value) {
  CheckDescriptionWritable();
  TQZVariable::SetName(value);
}

void TQZModelVariable::SetDisplayName(std::string_view value) {
  CheckDescriptionWritable();
  TQZVariable::SetDisplayName(value);
}

void TQZModelVariable::SetDefaultUsageType(TQZUsageType value) {
  CheckDescriptionWritable();
  TQZVariable::SetDefaultUsageType(value);
}

void TQZModelVariable::SetUsageType(TQZUsageType value) {
  CheckDescriptionWritable();
  TQZVariable::SetUsageType(value);
}

void TQZModelVariable::SetIndex(int32_t value) {
  CheckDescriptionWritable();
  TQZVariable::SetIndex(value);
}

void TQZModelVariable::set_OriginType(TQZItemOriginType value) {
  CheckDescriptionWritable();
  TQZVariable::set_OriginType(value);
}

void TQZModelVariable::AssignFrom(TQZModelSourceVariablesKind kind, IQZVariable* source,
                                  std::string_view key, bool keepValue) {
  TFlagGuard assigning(fAssigning);
  fSourceKind = kind;
  SetName(key);
  const std::string display = source->get_DisplayName();
  // The key arrives with its prefix from KeyOf, but the display name is the source's own and gets
  // it here: "Rate" of the current package is shown as "DerivedRate".
  SetDisplayName(kind == msvkCurrentPackage ? std::string(kDerivedVariablePrefix) + display
                                            : display);
  // A value held for another source is no value of this one: a change of type drops it
  // rather than converting it (a text need not convert to the new type).
  const TQZDataType dataType = source->get_DataType();
  // A source of type dtNone leaves the present type in place.
  if (dataType != DataType() && dataType != dtNone) {
    Clear();
    SetDataType(dataType);
  }
  // fSource is left alone too: an existing variable keeps the source it had, and a newly added one
  // has none until a merge without keepValue.
  if (keepValue) return;
  // When a user variable takes over a name without a change of type, the old value therefore stays
  // visible until Prepare.
  if (kind != msvkUser) SetValue(source->get_Value()->get_AsVariant());
  fSource = Ref<IQZVariable>(source);
}

void TQZModelVariable::AssignValueFromSource() {
  if (!fSource) return;
  // A plain copy: the source set need not be open (a user set that was edited is configured
  // only), and no writer check or change notice belongs to it.
  AssignValueFrom(fSource.get());
}

// ---------------------------------------------------------------------------------------
// TQZModelVariableItems

void TQZModelVariableItems::CheckChange() const {
  if (!Merging()) RaiseEditingForbidden(this, Variables());
  TQZVariableItems::CheckChange();
}

// ---------------------------------------------------------------------------------------
// TQZModelVariables

std::string TQZModelVariables::KeyOf(TQZModelSourceVariablesKind kind,
                                     std::string_view sourceName) {
  if (kind != msvkCurrentPackage) return std::string(sourceName);
  return std::string(kDerivedVariablePrefix) + std::string(sourceName);
}

// Undoes KeyOf by removing one prefix: "DerivedRate" gives "Rate", and a source variable itself
// called "DerivedRate" comes back intact from "DerivedDerivedRate".
std::string TQZModelVariables::SourceNameOf(TQZModelSourceVariablesKind kind,
                                            std::string_view key) {
  if (kind == msvkCurrentPackage && StartsText(kDerivedVariablePrefix, key))
    key.remove_prefix(kDerivedVariablePrefix.size());
  return std::string(key);
}

void TQZModelVariables::SetKind(TQZModelVariablesKind kind) {
  if (kind > mvkCombined)  // no caption: the number stands for it
    RaiseErrorFmt(SInvalidVariableType, {std::to_string(static_cast<int>(kind))});
  if (kind == mvkUser) RaiseErrorFmt(SInvalidVariableType, {GetEnumValueCaption(kind)});
  fKind = kind;
  // Replaces whatever an earlier kind left pending. For mvkCombined this includes msvkUser, which
  // only a merge of the user set clears, so SetUserVariables has to follow SetKind and precede
  // Prepare.
  fPendingSources = SourceKindsOf(kind);
  InitSources(false, false);
}

// False has two meanings, told apart by noBasePackage. When it is true, the package context exists
// but has no base package, which a strict InitSources accepts. When it is false, the context or
// the base package's scope was not found, and the source counts as missing.
bool TQZModelVariables::FindBasePackageScope(Ref<IQZClassObjectsLocator>& scope,
                                             bool& noBasePackage) {
  noBasePackage = false;
  Ref<IQZModelPackageContext> context;
  if (!ScopeFindObject(GetScope(), context)) return false;
  Ref<IUnknown> package;
  if (!context->FindBasePackage(package) || !package) {
    noBasePackage = true;
    return false;
  }
  Ref<IQZInterfacesScopeContainer> container = package.As<IQZInterfacesScopeContainer>();
  Ref<IQZInterfacesScope> packageScope = container ? container->get_Scope() : nullptr;
  scope = packageScope ? packageScope.As<IQZClassObjectsLocator>() : nullptr;
  return scope != nullptr;
}

bool TQZModelVariables::GetSourceVariables(TQZModelSourceVariablesKind kind,
                                           Ref<IQZVariables>& variables) {
  variables.reset();
  // The pointer argument only carries the interface type for the lookup; it is null and is not
  // used.
  const auto inScope = [this, &variables]<class I>(I*) {
    Ref<I> found;
    if (ScopeFindObject(GetScope(), found)) variables = found.template As<IQZVariables>();
  };
  const auto inBasePackage = [this, &variables]<class I>(I*) {
    Ref<IQZClassObjectsLocator> scope;
    bool noBase = false;
    if (!FindBasePackageScope(scope, noBase)) return;
    Ref<IUnknown> found;
    if (scope->FindObject(I::IID, found) && found) variables = found.As<IQZVariables>();
  };
  switch (kind) {
    case msvkSystem:
      inScope(static_cast<IQZSystemVariables*>(nullptr));
      break;
    case msvkSessionToken:
      inScope(static_cast<IQZTokenVariables*>(nullptr));
      break;
    case msvkSession:
      inScope(static_cast<IQZSessionVariables*>(nullptr));
      break;
    case msvkBasePackage:
      inBasePackage(static_cast<IQZPackageVariables*>(nullptr));
      break;
    case msvkCurrentPackage:
      inScope(static_cast<IQZPackageVariables*>(nullptr));
      break;
    case msvkBasePackageCustom:
      inBasePackage(static_cast<IQZPackageCustomVariables*>(nullptr));
      break;
    case msvkPackageCustom:
      inScope(static_cast<IQZPackageCustomVariables*>(nullptr));
      break;
    case msvkUser:
      break;
  }
  return variables != nullptr;
}

bool TQZModelVariables::FallBack(TQZModelVariable* variable, TQZModelSourceVariablesKind kind,
                                 bool keepValue) {
  // Names dropped by the kinds below the custom ones are not handed down; the caller deletes them.
  // The record exists only once a package or combined merge has filled it.
  if (kind < msvkBasePackageCustom || !fNameKinds) return false;
  const std::string key = variable->Name();
  auto it = fNameKinds->find(key);
  if (it == fNameKinds->end()) return false;
  it->second.Exclude(kind);
  // Walks down from the next lower rank. If msvkPackageCustom (6) drops "Rate" and msvkBasePackage
  // (3) is recorded for it, the search starts at 5 and looks into the set of kind 3.
  for (int lower = kind - 1; lower >= 0; --lower) {
    if (!Has(it->second, lower)) continue;
    const auto lowerKind = static_cast<TQZModelSourceVariablesKind>(lower);
    Ref<IQZVariables> source;
    if (!GetSourceVariables(lowerKind, source)) return false;
    Ref<IQZVariableItems> elements = source->get_Elements();
    Ref<IQZVariable> found =
        elements ? elements->FindVariableItem(SourceNameOf(lowerKind, key)) : nullptr;
    // The record only says that the kind once offered the name, since a lower source can drop it
    // while a higher one holds it. The set itself decides, and the search goes on when the name is
    // gone.
    if (found) {
      variable->AssignFrom(lowerKind, found.get(), key, keepValue);
      return true;
    }
  }
  return false;
}

void TQZModelVariables::MergeSource(TQZModelSourceVariablesKind kind, IQZVariables* source,
                                    bool clearPending, bool keepValue, bool inEdit) {
  // Lives until the function ends, so the count covers Edit, the changes and Post, on the failure
  // path too.
  const TMergeGuard merging(ModelItems());
  // With inEdit the caller's edit is already open, and neither Edit nor Post is called here.
  if (!inEdit) Edit();
  try {
    TQZModelVariableItems* items = ModelItems();
    // User variables are not recorded: FallBack only searches below the dropped kind, so the
    // highest rank is never its target.
    const bool keepNameKinds = kind != msvkUser && (fKind == mvkPackage || fKind == mvkCombined);
    std::set<std::string> seen;
    const int32_t count = source->get_Count();
    for (int32_t i = 0; i < count; ++i) {
      Ref<IQZVariable> from = source->VariableItemAt(i);
      const std::string key = KeyOf(kind, from->get_Name());
      seen.insert(key);
      // A variable of a higher-ranked source keeps the name.
      if (TQZModelVariable* variable = items->FindModelVariable(key); !variable) {
        auto* added = static_cast<TQZModelVariable*>(items->AddVariable());
        try {
          added->AssignFrom(kind, from.get(), key, keepValue);
        } catch (...) {
          // Removes the half-filled variable, so that a failed copy leaves no entry behind.
          items->Delete(added->GetIndex());
          throw;
        }
      } else if (variable->SourceKind() <= kind) {
        // An equal rank refreshes the source's own variable, and a higher one takes the name over.
        // With "Rate" held by kind 6, a merge of kind 3 changes nothing here, but the name is
        // still recorded below for a later fallback.
        variable->AssignFrom(kind, from.get(), key, keepValue);
      }
      if (keepNameKinds) {
        if (!fNameKinds)
          fNameKinds = std::make_unique<std::map<std::string, TQZModelSourceVariablesKinds>>();
        (*fNameKinds)[key].Include(kind);
      }
    }
    // Drops what this source no longer offers. Runs backwards so that a deletion does not shift
    // the entries still to be visited.
    for (int32_t i = items->get_Count() - 1; i >= 0; --i) {
      TQZModelVariable* variable = items->ModelVariableAt(i);
      if (variable->SourceKind() != kind || seen.contains(variable->Name())) continue;
      if (!FallBack(variable, kind, keepValue)) items->Delete(i);
    }
  } catch (...) {
    // Closes the edit opened above, keeping the variables merged so far. The source stays pending,
    // because the exclusion at the end is not reached.
    if (!inEdit) Post(false);
    throw;
  }
  if (!inEdit) Post(false);
  // A source merged without its values stays pending, so that a later InitSources fetches them.
  if (clearPending && !keepValue) fPendingSources.Exclude(kind);
}

void TQZModelVariables::InitSources(bool strict, bool inEdit) {
  // Rising rank lets each later source take over names from the earlier ones. The loop stops
  // before msvkUser.
  for (int k = 0; k < msvkUser; ++k) {
    if (!Has(fPendingSources, k)) continue;
    const auto kind = static_cast<TQZModelSourceVariablesKind>(k);
    Ref<IQZVariables> source;
    if (GetSourceVariables(kind, source)) {
      MergeSource(kind, source.get(), true, false, inEdit);
      continue;
    }
    if (!strict) continue;
    bool optional = kind == msvkSessionToken;
    if (kind == msvkBasePackage || kind == msvkBasePackageCustom) {
      Ref<IQZClassObjectsLocator> scope;
      bool noBasePackage = false;
      FindBasePackageScope(scope, noBasePackage);
      optional = noBasePackage;
    }
    // Dropping an optional source from the pending set keeps it from raising below, and later
    // calls no longer look for it.
    if (optional) fPendingSources.Exclude(kind);
  }
  if (strict && !fPendingSources.IsEmpty())
    RaiseErrorFmt(SFailedToInitializeVariables, {GetEnumValueCaption(fKind)});
}

void TQZModelVariables::Prepare() {
  TQZVariables::Prepare();
  // Comes before the loop, so that variables merged here are refreshed as well. The loop is also
  // where user variables first get their values.
  if (!fPendingSources.IsEmpty()) InitSources(true, false);
  TQZModelVariableItems* items = ModelItems();
  for (int32_t i = 0; i < items->get_Count(); ++i)
    items->ModelVariableAt(i)->AssignValueFromSource();
}

void TQZModelVariables::SetUserVariables(IQZVariables* variables) {
  // The old subscription ends before the set is replaced, so the previous set can no longer
  // trigger a merge.
  if (fUserCookie) UnadviseCookie(fUserCookie, true);
  fUserVariables = Ref<IQZVariables>(variables);
  if (fUserVariables) {
    // If an edit is open the merge joins it and leaves its Post to whoever began it.
    MergeSource(msvkUser, fUserVariables.get(), true, false, State() == vsEdit);
    AdviseMethod(fUserVariables->get_OnChange().get(),
                 MakeNotifyMethod<&TQZModelVariables::UserVariablesChanged>(this), fUserCookie);
  }
  RefreshPackageCustomVariables();
}

// Only moves the subscription and merges nothing; the variables come in through InitSources or
// with the next change notice.
void TQZModelVariables::RefreshPackageCustomVariables() {
  if (fPackageCustomCookie) UnadviseCookie(fPackageCustomCookie, true);
  fPackageCustomVariables.reset();
  Ref<IQZPackageCustomVariables> custom;
  if (ScopeFindObject(GetScope(), custom)) {
    fPackageCustomVariables = custom.As<IQZVariables>();
    AdviseMethod(fPackageCustomVariables->get_OnChange().get(),
                 MakeNotifyMethod<&TQZModelVariables::PackageCustomVariablesChanged>(this),
                 fPackageCustomCookie);
  }
}

void TQZModelVariables::UserVariablesChanged() {
  if (fUserVariables) MergeSource(msvkUser, fUserVariables.get(), true, false, State() == vsEdit);
}

void TQZModelVariables::PackageCustomVariablesChanged() {
  if (State() == vsEdit) {
    // However many changes arrive during an edit, the flag leads to a single merge in DoPost.
    fChangePending = true;
    return;
  }
  if (!fPackageCustomVariables) return;
  MergeSource(msvkPackageCustom, fPackageCustomVariables.get(), false, false, false);
  // MergeSource posts without a notice, so the listeners are told here.
  NotifyChange();
}

void TQZModelVariables::DoPost(bool notify) {
  TQZVariables::DoPost(notify);
  // The flag is cleared before the merge, because MergeSource posts an edit of its own and would
  // otherwise find the change still pending.
  if (!std::exchange(fChangePending, false) || !fPackageCustomVariables) return;
  MergeSource(msvkPackageCustom, fPackageCustomVariables.get(), false, false, false);
  NotifyChange();
}

void TQZModelVariables::Unsubscribe() noexcept {
  if (fUserCookie) UnadviseCookie(fUserCookie, true);
  if (fPackageCustomCookie) UnadviseCookie(fPackageCustomCookie, true);
  fUserVariables.reset();
  fPackageCustomVariables.reset();
}

void TQZModelVariables::DoDispose() {
  // The subscriptions are bound to this object, so they end before the base class takes it apart.
  Unsubscribe();
  TQZVariables::DoDispose();
}

void RegisterModelVariables() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterEnumDescriptions(EnumInfoOf<TQZModelVariablesKind>(), "Type of Workflow Variables",
                             kKindCaptions);
  });
}

}  // namespace qz
