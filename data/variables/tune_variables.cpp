/*
 * Gives each variable of a set a value that comes from a linked variable of an incoming set, from
 * the variable's own default, or from an override laid on top. A link is kept together with its
 * source's name, so a link that is lost can be found again by name when the source is next asked
 * for. Reads fill the value when needed and hold a shared lock while it is in use; relinking,
 * preparing and closing clear the synced flag, so the next read fills again. The set synchronises
 * its list with the incoming one and works out its state from which names still resolve. Source
 * link, value and extension each have a lock of their own.
 */
#include "data/variables/tune_variables.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "config/persist_helpers.h"
#include "config/typed_var_config.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/threads/atomics.h"
#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"
#include "data/table/item_infos.h"
#include "data/variables/output_variables.h"
#include "data/variables/tune_variable_mapping.h"
#include "data/variables/variable_extensions.h"

namespace qz {

namespace {

// The writer of a tuned variable's override value: an object of its own (the variable's
// IQZValueWriter writes the value itself), holding the variable weakly.
class TQZTuneOverrideWriter : public TImplements<TCustomInterfacedObject, IQZOverrideValueWriter> {
  QZ_CLASS(TQZTuneOverrideWriter, TCustomInterfacedObject)

 public:
  explicit TQZTuneOverrideWriter(Ref<IQZVariableReference> variable)
      : fVariable(std::move(variable)) {}

  // The type is asked of the live variable each time, so a type change shows at once; dtNone means
  // the variable is gone.
  TQZDataType get_DataType() override {
    Ref<IQZVariable> v = fVariable->GetVariableTarget();
    return v ? v->get_DataType() : dtNone;
  }
  // Each setter wraps its argument in a Variant and goes through Write; the conversion to the
  // variable's data type happens in OverrideWrite.
  void set_AsBoolean(bool value) override { Write(Variant(value)); }
  void set_AsDateTime(double value) override { Write(Variant::Date(value)); }
  void set_AsFloat(double value) override { Write(Variant(value)); }
  void set_AsInteger(int64_t value) override { Write(Variant(value)); }
  void set_AsString(std::string_view value) override { Write(Variant(std::string(value))); }
  void set_AsVariant(const Variant& value) override { Write(value); }
  // A cleared override is still an override: it hides the source or default value behind a null.
  // Only ResetOverride lets that value through again.
  void Clear() override { Write(Variant::Null()); }
  void ResetOverride() override {
    Ref<IUnknown> hold;
    if (TQZTuneVariable* v = Live(hold)) v->ResetOverride();
  }

 private:
  // Resolves the weak reference for one call. The returned pointer is plain, so the caller must
  // keep hold in scope for as long as it uses it. Null means the variable is gone or is of another
  // class, and the writers then do nothing.
  TQZTuneVariable* Live(Ref<IUnknown>& hold) {
    Ref<IQZVariable> v = fVariable->GetVariableTarget();
    hold = v ? Ref<IUnknown>(v.get()) : nullptr;
    return v ? dynamic_cast<TQZTuneVariable*>(v.get()) : nullptr;
  }
  void Write(const Variant& value) {
    Ref<IUnknown> hold;
    if (TQZTuneVariable* v = Live(hold)) v->OverrideWrite(value);
  }

  Ref<IQZVariableReference> fVariable;
};

Ref<IQZVariable> AsVariable(IQZVariableInfo* info) {
  return info ? Ref<IUnknown>(info).As<IQZVariable>() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZTuneVariable

TQZTuneVariable::TQZTuneVariable() : fDefaultValue(CreateTypedVariableContainer(DataType())) {
  fDefaultValue->Clear();
}

TQZTuneVariable::~TQZTuneVariable() = default;

// Null when the variable is in no list or in a list of another class. Vendor and TuneVariables
// pass that null on, so their callers must test for it.
TQZTuneVariableItems* TQZTuneVariable::TuneItems() const noexcept {
  return dynamic_cast<TQZTuneVariableItems*>(VariableInfos());
}

TQZTuneVariables* TQZTuneVariable::TuneVariables() const noexcept {
  TQZTuneVariableItems* items = TuneItems();
  return items ? items->TuneVariables() : nullptr;
}

IQZTuneVariablesVendor* TQZTuneVariable::Vendor() const noexcept {
  TQZTuneVariableItems* items = TuneItems();
  return items ? items->TuneVendor() : nullptr;
}

bool TQZTuneVariable::IsCompatibleSource(IQZVariableInfo* source) const {
  return source && DerivedTypesPass(DataType(), source->get_DataType(), false);
}

// hadLink tells two null results apart: false means nothing was linked, true means a link exists
// but its target is gone. get_SourceVariable uses this to decide whether a search by name is
// worthwhile.
Ref<IQZVariable> TQZTuneVariable::LinkedSource(bool& hadLink) const {
  std::shared_lock lock(fSourceLock);
  hadLink = fSourceLink || fSourceHeld;
  if (fSourceHeld) return fSourceHeld;
  return fSourceLink ? fSourceLink->GetVariableTarget() : nullptr;
}

// The caller must hold fSourceLock exclusively. At most one of the two fields is set afterwards:
// the reference when the source offers one, otherwise the source itself, held strongly. A null
// source empties both; the stored name is left to the caller.
void TQZTuneVariable::StoreLink(IQZVariable* source) {
  Ref<IQZVariableReference> link =
      source ? Ref<IUnknown>(source).As<IQZVariableReference>() : nullptr;
  fSourceLink = std::move(link);
  fSourceHeld = source && !fSourceLink ? Ref<IQZVariable>(source) : nullptr;
}

// Drops the present link and searches the incoming variables for the stored name. If nothing fits,
// the variable stays unlinked but keeps its name, so a later call can still succeed;
// roKillUnrestored forgets the name instead. A failure is reported only with roCanRaiseError.
void TQZTuneVariable::UpdateSourceVariable(TQZReviveOptions options) {
  // A live link first records its source's current name: a source renamed since it was
  // linked is found again under its new name, not lost under the old one.
  RefreshSourceName();
  std::string name;
  Ref<IQZVariable> found;
  {
    std::unique_lock lock(fSourceLock);
    StoreLink(nullptr);
    // A variable without a name has no source to look for, which is not an error even under
    // roCanRaiseError.
    if (fSourceVariableName.empty()) return;
    name = fSourceVariableName;
    TQZTuneVariables* vars = TuneVariables();
    Ref<IQZVariableItems> incoming = vars ? vars->SourceElements() : nullptr;
    found = incoming ? incoming->FindVariableItem(name) : nullptr;
    if (found && IsCompatibleSource(found.get())) {
      StoreLink(found.get());
    } else if (options.Contains(roKillUnrestored)) {
      fSourceVariableName.clear();
    }
  }
  // fSourceLock has been released by now. Taking over extensions and raising errors call out of
  // this class, and anything that came back to get_SourceVariable would need that lock.
  if (found && IsCompatibleSource(found.get())) {
    AssignChainedExtensions(found.get(), 3);
    return;
  }
  if (!options.Contains(roCanRaiseError)) return;
  // A variable found at this point was refused for its type, so it gets the type error; the other
  // error is for a name that matched nothing.
  if (found)
    CreateSenderErrorFmt(this, SVariableTypeNotCompatible, {Name(), found->get_Name()})->Raise();
  CreateSenderErrorFmt(this, SSourceVariableNotFound, {name, Name()})->Raise();
}

// Returns a live, compatible source, searching by name at most once per call and never raising for
// a failed search. For example, after the incoming set is replaced, a variable named "Rate" has no
// link but still has its name, so hadLink is false, named is true and the search runs. A live
// source whose type no longer fits gives null without a search.
Ref<IQZVariable> TQZTuneVariable::get_SourceVariable() {
  bool hadLink = false;
  Ref<IQZVariable> source = LinkedSource(hadLink);
  if (source) return IsCompatibleSource(source.get()) ? source : nullptr;
  bool named = false;
  {
    std::shared_lock lock(fSourceLock);
    named = !fSourceVariableName.empty();
  }
  if (!hadLink && !named) return nullptr;
  UpdateSourceVariable({});
  source = LinkedSource(hadLink);
  return source && IsCompatibleSource(source.get()) ? source : nullptr;
}

// The name survives, which is what lets get_SourceVariable link again later. The value came
// through the old link, so it has to be filled anew.
void TQZTuneVariable::DropSourceLink() {
  {
    std::unique_lock lock(fSourceLock);
    StoreLink(nullptr);
  }
  ClearValueSynced();
}

std::string TQZTuneVariable::get_SourceVariableName() {
  std::shared_lock lock(fSourceLock);
  return fSourceVariableName;
}

// Must be called without fSourceLock held, as it takes the lock twice: shared inside LinkedSource,
// then exclusively to store. The source is asked for its name between the two. Without a live
// source the stored name stays as it was.
void TQZTuneVariable::RefreshSourceName() {
  bool hadLink = false;
  Ref<IQZVariable> source = LinkedSource(hadLink);
  if (!source) return;
  std::string name = source->get_Name();
  std::unique_lock lock(fSourceLock);
  fSourceVariableName = std::move(name);
}

// Gives the name to be saved: the live source's current one, so a rename is saved even before
// RefreshSourceName has run, or else the last stored one.
std::string TQZTuneVariable::StoredSourceVariableName() const {
  bool hadLink = false;
  Ref<IQZVariable> source = LinkedSource(hadLink);
  if (source) return source->get_Name();
  std::shared_lock lock(fSourceLock);
  return fSourceVariableName;
}

// A null source removes both the link and the name. Nothing is reported when neither changes.
void TQZTuneVariable::LinkSource(IQZVariable* source) {
  bool hadLink = false;
  Ref<IQZVariable> current = LinkedSource(hadLink);
  const std::string name = source ? source->get_Name() : std::string();
  {
    std::unique_lock lock(fSourceLock);
    const bool same = SameInterfaceInstance(current.get(), source);
    // Both tests are needed. If the old source cannot be found and null is passed, the instances
    // match as null, yet the stored name still has to be erased; likewise a renamed source is the
    // same instance under a new name.
    if (same && fSourceVariableName == name) return;
    StoreLink(source);
    fSourceVariableName = name;
  }
  // Cleared before Changed, so a listener that reads the value in response gets it from the new
  // source.
  fValueSynced.store(false, std::memory_order_release);
  Changed(false);
}

void TQZTuneVariable::SetSourceVariable(IQZVariable* source, uint8_t mode) {
  // Checked before anything is altered, so a refused source leaves the present link and extensions
  // as they were. Null passes the check and unlinks.
  if (source && !IsCompatibleSource(source))
    CreateSenderErrorFmt(this, SVariableTypeNotCompatible, {Name(), source->get_Name()})->Raise();
  // The chained extensions take over the source's; no extension kind reports the assignment
  // of the source as its own, so the link follows.
  AssignChainedExtensions(source, mode);
  LinkSource(source);
}

// Uses the adjusted usage, so the vendor and the extension can make a variable required or not
// whatever usage is stored for it.
bool TQZTuneVariable::get_Required() {
  const TQZUsageType usage = GetUsageTypeEx(false);
  return usage != utUnspecified && usage != utUseless;
}

void TQZTuneVariable::InitTuneVariable() {
  if (IQZTuneVariablesVendor* vendor = Vendor())
    vendor->PrepareVariableDefaults(static_cast<IQZTuneVariable*>(this));
  if (Ref<IQZTuneVariableExtensionAccessReference> access = TuneExtensionAccess())
    access->OwnerChanged();
}

// Decides whether the variable goes into the saved configuration. Without automatic
// synchronisation each one does; with it, one that is not required is left out unless it is
// custom, made from a pattern or carries extension settings.
bool TQZTuneVariable::StoreItem() const {
  TQZTuneVariables* vars = TuneVariables();
  if (!vars || !vars->SyncThroughVariables()) return true;
  auto* self = const_cast<TQZTuneVariable*>(this);
  if (self->get_Required()) return true;
  const TQZItemOriginType origin = OriginType();
  if (origin == iotCustom || origin == iotPattern) return true;
  Ref<IQZExtensions> list = self->GetExtensions();
  // The mapping extension must be there; only what the variable carries beside it, with
  // settings to store, is saved.
  VariableMappingExtensionOf(VariableInfoIntf(self));
  // A count of 1 is the mapping extension alone, which is no reason to save; from 2 upwards
  // HasStoredData decides.
  if (list->get_Count() <= 1) return false;
  auto* extensions = dynamic_cast<TQZExtensions*>(InterfaceToObject(list.get()));
  return extensions && extensions->HasStoredData();
}

// Narrows a requested usage to one the vendor allows. The callback accepts a usage only if the
// vendor's constraints for it include this variable's data type. Without a vendor the request is
// returned unchanged.
TQZUsageType TQZTuneVariable::DefaultUsageToUsage(TQZUsageType requested) {
  IQZTuneVariablesVendor* vendor = Vendor();
  if (!vendor) return requested;
  return ChooseTuneUsageType(requested, vendor->get_UsageTypeConfigurable(),
                             vendor->get_ValidUsageTypes(), [&](TQZUsageType usage) {
                               TQZDataTypes types;
                               vendor->GetVariableConstraints(usage, types);
                               return types.Contains(DataType());
                             });
}

void TQZTuneVariable::GetClassExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) {
  TQZVariable::GetClassExtensionVendors(vendors);
  if (Ref<IQZExtensionVendor> vendor = TuneVariableMappingExtensionVendor())
    vendors.push_back(std::move(vendor));
}

void TQZTuneVariable::ExtensionsCreated() {
  TQZVariable::ExtensionsCreated();
  // The extension and its access reference are both looked up before the lock is taken, so no call
  // into the list runs under fExtensionLock.
  Ref<IQZExtensions> list = GetExtensions();
  Ref<IQZTuneVariableExtension> extension = FindExtensionAs<IQZTuneVariableExtension>(list.get());
  Ref<IQZExtensionAccessReference> entry = ExtensionAccessOf(list.get(), extension.get());
  Ref<IQZTuneVariableExtensionAccessReference> access =
      entry ? entry.As<IQZTuneVariableExtensionAccessReference>() : nullptr;
  // A list built again (a load without the "Extensions" element drops the built one) replaces
  // what the previous one gave.
  {
    std::unique_lock lock(fExtensionLock);
    std::swap(fTuneExtensionAccess, access);
    std::swap(fTuneExtension, extension);
  }
  // The replaced ones are released here, outside the lock.
}

Ref<IQZTuneVariableExtension> TQZTuneVariable::TuneExtension() const {
  std::shared_lock lock(fExtensionLock);
  return fTuneExtension;
}

Ref<IQZTuneVariableExtensionAccessReference> TQZTuneVariable::TuneExtensionAccess() const {
  std::shared_lock lock(fExtensionLock);
  return fTuneExtensionAccess;
}

// The list is asked for first because the field is filled by ExtensionsCreated. TuneExtension
// alone returns what has been stored so far, which may be null.
Ref<IQZTuneVariableExtension> TQZTuneVariable::get_Extension() {
  GetExtensions();
  return TuneExtension();
}

// The order sets the precedence: the stored usage first, then the vendor, and the extension last,
// so the extension can change what the vendor chose. TuneExtension is used here, not
// get_Extension, so asking for the usage does not itself request the extension list.
TQZUsageType TQZTuneVariable::GetUsageTypeEx(bool forStore) {
  TQZUsageType usage = TQZVariable::GetUsageTypeEx(forStore);
  if (TuneVariables()) {
    if (IQZTuneVariablesVendor* vendor = Vendor())
      vendor->AdjustUsageType(static_cast<IQZTuneVariable*>(this), usage);
  }
  if (Ref<IQZTuneVariableExtension> extension = TuneExtension()) extension->AdjustUsageType(usage);
  return usage;
}

void TQZTuneVariable::SetDataType(TQZDataType value) {
  // With no real change of type, or with dtNone, there is nothing to convert and the base class
  // handles the call alone.
  if (value == DataType() || value == dtNone) {
    TQZVariable::SetDataType(value);
    return;
  }
  const TQZLocaleSettings* ls = FormatSettings();
  // Converted copies of the default and the override are made before the type changes. If a
  // conversion throws, the variable still has its old type and old values.
  std::unique_ptr<TQZTypedVariableContainer> nextDefault = CreateTypedVariableContainer(value);
  std::unique_ptr<TQZTypedVariableContainer> nextOverride;
  if (nextDefault) nextDefault->SetValue(fDefaultValue->GetAsVariant(ls), ls);
  {
    std::shared_lock lock(fValueLock);
    if (nextDefault && fOverrideValue) {
      nextOverride = CreateTypedVariableContainer(value);
      nextOverride->SetValue(fOverrideValue->GetAsVariant(ls), ls);
    }
  }
  TQZVariable::SetDataType(value);
  // The copies are used only if the base class really took the new type; otherwise they are
  // dropped and the old containers stay.
  if (DataType() != value || !nextDefault) return;
  // Declared after the two copies, so it is released before them: the old containers, swapped into
  // those locals, are destroyed outside the lock.
  std::unique_lock lock(fValueLock);
  std::swap(fDefaultValue, nextDefault);
  if (fOverrideValue) std::swap(fOverrideValue, nextOverride);
}

void TQZTuneVariable::SetUsageType(TQZUsageType value) {
  // Compares with the usage held by the base class, not the adjusted one. A value that merely
  // equals the adjusted usage is therefore still checked and stored.
  if (value == TQZVariable::GetUsageTypeEx(false)) return;
  if (IQZTuneVariablesVendor* vendor = Vendor()) {
    // Two conditions must hold: the vendor lists the usage as valid, and its constraints for that
    // usage include the variable's data type. Without a vendor any usage is passed on.
    bool valid = vendor->get_ValidUsageTypes().Contains(value);
    if (valid) {
      TQZDataTypes types;
      vendor->GetVariableConstraints(value, types);
      valid = types.Contains(DataType());
    }
    if (!valid)
      CreateSenderErrorFmt(this, SInvalidTuneUsageType,
                           {GetEnumValueCaption(value), GetDisplayName()})
          ->Raise();
  }
  TQZVariable::SetUsageType(value);
}

void TQZTuneVariable::AssignVariableInfo(IQZVariableInfo* source, bool resetUsage) {
  // Keeps the list in one update across copying, linking and taking over extensions.
  TQZCollectionUpdateBracket bracket(NamedCollection());
  TQZVariable::AssignVariableInfo(source, resetUsage);
  // A source that is only a description and not a variable gives null here. Its properties and
  // extensions are still copied, but any earlier link and name are removed.
  Ref<IQZVariable> variable = AsVariable(source);
  LinkSource(variable.get());
  AssignChainedExtensions(source, 1);
}

// Reading: an override wins; else the value is filled once (exclusively) from the live source
// while the incoming variables are active, or from the default. Either is read under the shared
// lock, so an override written or reset meanwhile waits for the read to end. Whether the
// override wins is decided again under the shared lock: a read that found an override instead
// of filling may find it reset by then, and the value it would read was never filled, so it
// fills and looks again.
const TQZTypedVariableContainer& TQZTuneVariable::AcquireRead(bool check, bool& locked) const {
  auto* self = const_cast<TQZTuneVariable*>(this);
  // The acquire load pairs with the release store below: a reader that sees true also sees the
  // value filled before it.
  bool filled = fValueSynced.load(std::memory_order_acquire);
  for (;;) {
    if (!filled) {
      std::unique_lock lock(fValueLock);
      if (!fOverrideValue) {
        // Tested again under the exclusive lock, since another reader may have filled the value
        // while this one waited.
        if (!fValueSynced.load(std::memory_order_relaxed)) {
          self->FillValue();
          TQZVariables* vars = Variables();
          // The flag is kept only while the set is active or opening. In other states it stays
          // false, so each read fills again and follows later changes to the default or the
          // source.
          const bool active = vars && (vars->State() == vsActive || vars->State() == vsOpening);
          fValueSynced.store(active, std::memory_order_release);
        }
        // Set even when fValueSynced stayed false; otherwise a read from a closed set would loop
        // for ever.
        filled = true;
      }
    }
    // The exclusive lock is gone before the shared one is taken, and an override can come or go in
    // that gap. That is why the condition is tested again on the next line.
    fValueLock.lock_shared();
    if (fOverrideValue || filled) break;
    fValueLock.unlock_shared();
  }
  locked = true;
  if (check) {
    try {
      CheckActive();
    } catch (...) {
      locked = false;
      fValueLock.unlock_shared();
      throw;
    }
  }
  // The reference is good only until ReleaseRead; after that a writer may change or replace the
  // container.
  return fOverrideValue ? *fOverrideValue : self->ValueContainer();
}

// Takes the flag that AcquireRead set and must run on the thread that acquired, as a shared lock
// belongs to its thread.
void TQZTuneVariable::ReleaseRead(bool locked) const noexcept {
  if (locked) fValueLock.unlock_shared();
}

// Runs with fValueLock held exclusively. Finding the source takes fSourceLock inside it, so code
// that holds fSourceLock must not go on to take fValueLock.
void TQZTuneVariable::FillValue() {
  Ref<IQZVariable> source = get_SourceVariable();
  if (source) {
    TQZTuneVariables* vars = TuneVariables();
    // A linked variable whose incoming set is not active reads as cleared, not as its default; the
    // default serves only variables for which no source is found.
    if (vars && vars->SourceStateIs(vsActive)) {
      StoreValueFrom(source.get());
    } else {
      ValueContainer().Clear();
    }
    return;
  }
  const TQZLocaleSettings* ls = FormatSettings();
  ValueContainer().Assign(*fDefaultValue, ls, ls);
}

// A linked variable cannot be written directly, because the next fill would replace the value. A
// name that resolves to nothing does not block the write. Overrides do not pass through here, so
// they work on linked variables too.
void TQZTuneVariable::BeforeWrite() {
  if (get_SourceVariable()) CreateSenderError(this, SFailedToEditSourcedVariable)->Raise();
}

// The written value also becomes the default; without this the next fill would bring the old
// default back.
void TQZTuneVariable::AfterWrite() {
  const TQZLocaleSettings* ls = FormatSettings();
  fDefaultValue->Assign(ValueContainer(), ls, ls);
}

// Touches neither the value nor the default, so resetting the override uncovers them unchanged.
// The write is ignored if no container can be made for the data type.
void TQZTuneVariable::OverrideWrite(const Variant& value) {
  const TQZLocaleSettings* ls = FormatSettings();
  std::unique_lock lock(fValueLock);
  if (!fOverrideValue) {
    std::unique_ptr<TQZTypedVariableContainer> created = CreateTypedVariableContainer(DataType());
    if (!created) return;
    // Set before the container is stored in the field, so a failed conversion does not leave a
    // new, empty override behind.
    created->SetValue(value, ls);
    fOverrideValue = std::move(created);
    return;
  }
  fOverrideValue->SetValue(value, ls);
}

void TQZTuneVariable::ResetOverride() noexcept {
  // Declared before the lock so that it is destroyed after it: the old container is freed once
  // readers can go on.
  std::unique_ptr<TQZTypedVariableContainer> dropped;
  std::unique_lock lock(fValueLock);
  dropped = std::move(fOverrideValue);
}

bool TQZTuneVariable::HasOverride() const {
  std::shared_lock lock(fValueLock);
  return fOverrideValue != nullptr;
}

void TQZTuneVariable::LoadDefaultValueElement(IQZConfigReaderElement* parent) {
  Ref<IQZConfigReaderElement> element = parent->get_Elements()->FindItem("DefaultValue");
  // A configuration without this element leaves the default as it is; the flag is cleared either
  // way, so the next read fills again.
  if (element) LoadVariableContainer(element.get(), *fDefaultValue);
  fValueSynced.store(false, std::memory_order_release);
}

void TQZTuneVariable::SaveDefaultValueElement(IQZConfigWriterElement* parent) {
  Ref<IQZConfigWriterElement> element = parent->get_Elements()->Add(
      "DefaultValue", VariableContainerSchemeType(*fDefaultValue).get());
  SaveVariableContainer(element.get(), *fDefaultValue);
}

Ref<IQZTuneVariableAccessReference> TQZTuneVariable::GetTuneAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZTuneVariableAccessReference>(this);
  return r ? Ref<IQZTuneVariableAccessReference>(
                 static_cast<IQZTuneVariableAccessReference*>(r.get()))
           : nullptr;
}

Ref<IQZEditableVariableAccessReference> TQZTuneVariable::GetEditableAccessReference() {
  Ref<IQZTuneVariableAccessReference> r = GetTuneAccessReference();
  return r ? Ref<IQZEditableVariableAccessReference>(r.get()) : nullptr;
}

Ref<IQZTuneVariableItems> TQZTuneVariable::GetTuneVariableItems() {
  TQZTuneVariableItems* items = TuneItems();
  return items ? Ref<IQZTuneVariableItems>(static_cast<IQZTuneVariableItems*>(items)) : nullptr;
}

// The override writer is a separate object made anew for each query, not an interface of the
// variable itself. It holds the variable weakly, so keeping the writer does not keep the variable
// alive.
HRESULT TQZTuneVariable::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid != IQZOverrideValueWriter::IID) return TQZImplements::DoQueryInterface(iid, obj);
  try {
    Ref<IQZVariableReference> r = GetVariableReference();
    if (!r) return E_NOINTERFACE;
    Ref<IQZOverrideValueWriter> writer(
        static_cast<IQZOverrideValueWriter*>(Make<TQZTuneOverrideWriter>(std::move(r)).get()));
    *obj = writer.detach();
    return S_OK;
  } catch (...) {
    // The method is noexcept, so a failure while making the writer has to be turned into a result
    // code here.
    return E_NOINTERFACE;
  }
}

void TQZTuneVariable::DoDispose() {
  Ref<IQZTuneVariableExtensionAccessReference> access;
  Ref<IQZTuneVariableExtension> extension;
  {
    // The references are moved out under the lock and released after it, so whatever their release
    // runs is free to take fExtensionLock.
    std::unique_lock lock(fExtensionLock);
    std::swap(fTuneExtensionAccess, access);
    std::swap(fTuneExtension, extension);
  }
  access = nullptr;
  extension = nullptr;
  {
    std::unique_lock lock(fSourceLock);
    fSourceLink = nullptr;
    fSourceHeld = nullptr;
  }
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZTuneVariableItems

TQZTuneVariableItems::TQZTuneVariableItems(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZForward(owner, itemClass), fTuneVariables(dynamic_cast<TQZTuneVariables*>(owner)) {}

void TQZTuneVariableItems::SetVendor(IQZVariableInfosVendor* vendor) {
  Ref<IQZVariablesVendor> v = vendor ? Ref<IUnknown>(vendor).As<IQZVariablesVendor>() : nullptr;
  SetVariablesVendor(v.get());
}

// A vendor that lacks the tune interface is refused as a whole: the base class gets null as well,
// so the two never hold different vendors.
void TQZTuneVariableItems::SetVariablesVendor(IQZVariablesVendor* vendor) {
  Ref<IQZTuneVariablesVendor> tune =
      vendor ? Ref<IUnknown>(vendor).As<IQZTuneVariablesVendor>() : nullptr;
  TQZVariableItems::SetVariablesVendor(tune.get());
  fTuneVendor = std::move(tune);
}

void TQZTuneVariableItems::InitDefaultItem(TQZVariable* item) {
  TQZVariableItems::InitDefaultItem(item);
  if (auto* tuned = dynamic_cast<TQZTuneVariable*>(item)) tuned->InitTuneVariable();
}

// Adds a variable set up from the source, or adds nothing: a null source is refused before the
// list is touched, and a failed setup takes the new item out again. The returned pointer carries
// no reference, so it relies on the list to keep the variable.
TQZTuneVariable* TQZTuneVariableItems::AddInitedInternal(IQZVariableInfo* source) {
  if (!source) CreateSenderParamNotInitializedError(this, "ASourceVariable", "AddInited")->Raise();
  TQZCollectionUpdateBracket bracket(this);
  auto* variable = static_cast<TQZTuneVariable*>(Add());
  // A variable that could not be set up is not left half made in the list. Our own reference
  // keeps its memory should a handler free it on the way.
  variable->AddRef();
  try {
    variable->AssignVariableInfo(source, true);
    variable->InitTuneVariable();
  } catch (...) {
    // A handler may already have disposed of the item, and it must not be freed a second time.
    if (!variable->IsDisposed()) variable->Free();
    variable->Release();
    throw;
  }
  variable->Release();
  return variable;
}

namespace {

Ref<IQZTuneVariable> AsTune(TQZTuneVariable* v) {
  return v ? Ref<IQZTuneVariable>(static_cast<IQZTuneVariable*>(v)) : nullptr;
}

}  // namespace

Ref<IQZTuneVariable> TQZTuneVariableItems::AddTuneVariable() {
  return AsTune(static_cast<TQZTuneVariable*>(Add()));
}

Ref<IQZTuneVariable> TQZTuneVariableItems::AddDefaultTuneVariable() {
  return AsTune(static_cast<TQZTuneVariable*>(TQZVariableItems::AddDefault()));
}

Ref<IQZTuneVariable> TQZTuneVariableItems::TuneVariableItemAt(int32_t index) {
  return AsTune(TuneVariableAt(index));
}

Ref<IQZTuneVariable> TQZTuneVariableItems::FindTuneVariable(std::string_view name) {
  return AsTune(FindTuneVariableInternal(name));
}

Ref<IQZTuneVariable> TQZTuneVariableItems::TuneVariableByName(std::string_view name) {
  return AsTune(static_cast<TQZTuneVariable*>(GetItemByName(name)));
}

Ref<IQZTuneVariable> TQZTuneVariableItems::AddInited(IQZVariableInfo* source) {
  return AsTune(AddInitedInternal(source));
}

void TQZTuneVariableItems::DoDispose() {
  fTuneVendor = nullptr;
  TQZVariableItems::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZTuneVariables

TQZTuneVariables::TQZTuneVariables(TQZIntfComponent* owner)
    : TQZForward(owner),
      fSourceAcceptor(TQZNotifyMethod{}, MakeNotifyMethod<&TQZTuneVariables::SourceChanged>(this),
                      true) {}

TQZTuneVariables::~TQZTuneVariables() = default;

void TQZTuneVariables::DoDispose() {
  // The incoming set is let go without recomputing the state of a set being disposed.
  fSourceAcceptor.SetChangeHandler({});
  fSourceAcceptor.Accept(nullptr);
  TQZVariables::DoDispose();
}

// The count is read again at each step, so a callback that shortens the list does not make the
// loop run past its end. Without a list nothing happens.
template <class F>
void TQZTuneVariables::ForEachVariable(F&& f) {
  TQZTuneVariableItems* items = TuneItems();
  if (!items) return;
  for (int32_t i = 0; i < items->get_Count(); ++i) f(items->TuneVariableAt(i));
}

Ref<IQZVariableItems> TQZTuneVariables::SourceElements() const {
  IQZVariables* source = fSourceAcceptor.Variables();
  return source ? source->get_Elements() : nullptr;
}

bool TQZTuneVariables::SourceActive() const {
  IQZVariables* source = fSourceAcceptor.Variables();
  return source && source->get_Active();
}

bool TQZTuneVariables::SourceStateIs(TQZVariablesState state) const {
  IQZVariables* source = fSourceAcceptor.Variables();
  return source && source->get_State() == state;
}

// The stored names stay, and the values are marked unfilled along with the dropped links.
void TQZTuneVariables::SetSourceVariables(IQZVariables* variables) {
  // The links are dropped before the change; each is found again by name on its next use.
  fSourceAcceptor.Accept(variables, [this](IQZVariables* /*next*/) {
    ForEachVariable([](TQZTuneVariable* v) { v->DropSourceLink(); });
  });
}

void TQZTuneVariables::SyncWithSource() {
  // This must come before the count is read. If three variables are all dropped here, the count is
  // 0 and the new ones take their usage from the source, as in a fresh list.
  if (fFollowSource.load()) DropVariablesTheSourceLacks();
  TQZTuneVariableItems* items = TuneItems();
  SynchronizeSource(!items || items->get_Count() == 0, fSyncThroughVariables);
}

// Carries out a one-time request held in fFollowSource. The request is withdrawn when there is no
// source or no automatic synchronisation, but it stays pending while the source has no variables
// yet, so an empty source does not wipe the list.
void TQZTuneVariables::DropVariablesTheSourceLacks() {
  if (!HasSource() || !fSyncThroughVariables) {
    fFollowSource.store(false);
    return;
  }
  Ref<IQZVariableItems> source = SourceElements();
  if (!source || source->get_Count() == 0) return;
  fFollowSource.store(false);
  // Each variable finds its source in the new variables, if it has one; the variables made from
  // a source that find none go whatever their usage (custom, pattern and derived ones stay).
  SyncItemsEx(source.get(), false, {sioDeleteUnlinked}, nullptr, nullptr);
}

void TQZTuneVariables::SynchronizeSource(bool assignUsage, bool syncAll) {
  Ref<IQZVariableItems> source = SourceElements();
  IQZTuneVariablesVendor* vendor = TuneItems()->TuneVendor();
  // Decides which variables count as needed. A vendor's answer replaces the variable's own
  // get_Required, which is used only when there is no vendor.
  const TQZKeepVariableEvent keep = [vendor](TQZVariable* variable) {
    auto* tuned = dynamic_cast<TQZTuneVariable*>(variable);
    if (!tuned) return false;
    if (vendor) return vendor->GetVariableRequired(static_cast<IQZTuneVariable*>(tuned));
    return tuned->get_Required();
  };
  SyncItems(
      source.get(), assignUsage, syncAll,
      [this](int32_t action, IQZVariableInfo* from, TQZVariable* variable) {
        SyncItemCallback(action, from, variable);
      },
      keep);
}

void TQZTuneVariables::SyncItemCallback(int32_t action, IQZVariableInfo* source,
                                        TQZVariable* variable) {
  // Only additions matter. A call with a variable sets up that one; a call with neither source nor
  // variable concerns the list as a whole and lets the vendor prepare defaults for all of it.
  if (action != sikAdded) return;
  if (auto* tuned = dynamic_cast<TQZTuneVariable*>(variable)) {
    tuned->InitTuneVariable();
    return;
  }
  if (source || variable) return;
  TQZTuneVariableItems* items = TuneItems();
  if (IQZTuneVariablesVendor* vendor = items->TuneVendor())
    vendor->PrepareVariablesDefaults(static_cast<IQZTuneVariableItems*>(items));
}

void TQZTuneVariables::set_SyncThroughVariables(bool value) {
  if (value == fSyncThroughVariables) return;
  BeginUpdate();
  try {
    fSyncThroughVariables = value;
    // Turning the option on synchronises at once, usages included; turning it off leaves the
    // present variables alone.
    if (value) SynchronizeSource(true, true);
    NotifyChange();
  } catch (...) {
    // EndUpdate is called on both paths, since a missing one would leave the set in its update.
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
}

// Variables without a source name never lower the state. With no incoming set, one name is enough
// for vsPartlyConfigured, as it cannot be resolved.
TQZVariablesState TQZTuneVariables::GetConfigurableState() {
  TQZTuneVariableItems* items = TuneItems();
  if (!items) return vsConfigured;
  const int32_t count = items->get_Count();
  if (!HasSource()) {
    for (int32_t i = 0; i < count; ++i) {
      if (!items->TuneVariableAt(i)->get_SourceVariableName().empty()) return vsPartlyConfigured;
    }
    return vsConfigured;
  }
  const bool active = count > 0 && SourceActive();
  TQZVariablesState result = vsConfigured;
  for (int32_t i = 0; i < count; ++i) {
    TQZTuneVariable* v = items->TuneVariableAt(i);
    if (v->get_SourceVariableName().empty()) continue;
    if (v->get_SourceVariable()) continue;
    // While the source set is not active, a missing variable may still turn up, so the state is
    // only partly configured.
    if (!active) return vsPartlyConfigured;
    const TQZItemOriginType origin = v->OriginType();
    // The source is active and lacks the variable, and this variable is not one that
    // synchronisation may simply remove, so the set cannot work.
    if (!fSyncThroughVariables || v->get_Required() || origin == iotCustom ||
        origin == iotPattern || v->IsDerived())
      return vsInactive;
    // The loop goes on because a later variable can still make it worse: if the second of three is
    // missing but not needed and the third is missing and required, the result is vsInactive.
    result = vsPartlyConfigured;
  }
  return result;
}

void TQZTuneVariables::Prepare() {
  TQZVariables::Prepare();
  // Unlike editing and loading, preparing raises on a source that cannot be linked. The synced
  // flags are cleared in a second pass, reached only when all links have been made.
  ForEachVariable([](TQZTuneVariable* v) { v->UpdateSourceVariable({roCanRaiseError}); });
  ForEachVariable([](TQZTuneVariable* v) { v->ClearValueSynced(); });
}

void TQZTuneVariables::DoEdit(bool first) {
  TQZVariables::DoEdit(first);
  // No error is raised, so a set whose sources are missing can still be opened for editing and put
  // right.
  ForEachVariable([](TQZTuneVariable* v) { v->UpdateSourceVariable({}); });
}

void TQZTuneVariables::DoPost(bool notify) {
  TQZVariables::DoPost(notify);
  ForEachVariable([](TQZTuneVariable* v) { v->RefreshSourceName(); });
}

void TQZTuneVariables::DoClose(bool notify) {
  TQZVariables::DoClose(notify);
  ForEachVariable([](TQZTuneVariable* v) {
    // The name is taken while the source may still be alive, so the link can be found again if the
    // source goes away afterwards. Clearing the flag ends the use of the value filled while the
    // set was active.
    v->RefreshSourceName();
    v->ClearValueSynced();
  });
}

void TQZTuneVariables::LoadConfig(IQZConfigReaderElement* reader) {
  TQZVariables::LoadConfig(reader);
  // Links are looked for only after the whole list has been loaded; names that find nothing are
  // kept for a later try.
  ForEachVariable([](TQZTuneVariable* v) { v->UpdateSourceVariable({}); });
}

Ref<IQZTuneVariableItems> TQZTuneVariables::GetTuneElements() {
  TQZTuneVariableItems* items = TuneItems();
  return items ? Ref<IQZTuneVariableItems>(static_cast<IQZTuneVariableItems*>(items)) : nullptr;
}

Ref<IQZTuneVariable> TQZTuneVariables::TuneVariableAt(int32_t index) {
  return AsTune(TuneItems()->TuneVariableAt(index));
}

// ---------------------------------------------------------------------------------------
// TQZTuneVariableAccessReference

TQZTuneVariable* TQZTuneVariableAccessReference::LiveVariable(Ref<IUnknown>& hold) {
  TQZObject* object = nullptr;
  // Null when the target is gone or is of another class. Otherwise hold keeps it alive, and the
  // caller must not let go of it before it is done with the pointer.
  if (!TryGetTargetObject(hold, object)) return nullptr;
  return dynamic_cast<TQZTuneVariable*>(object);
}

Ref<IUnknown> TQZTuneVariableAccessReference::GetScope() {
  Ref<IUnknown> hold;
  TQZTuneVariable* variable = LiveVariable(hold);
  return CollectionOwnerScope(variable ? variable->NamedCollection() : nullptr);
}

void TQZTuneVariableAccessReference::NotifyChanged() {
  Ref<IUnknown> hold;
  if (TQZTuneVariable* variable = LiveVariable(hold)) variable->Changed(false);
}

Ref<IQZNotifyDelegateConnectionPoint> TQZTuneVariableAccessReference::GetOnDataTypeChange() {
  Ref<IUnknown> hold;
  TQZTuneVariable* variable = LiveVariable(hold);
  return variable ? variable->OnDataTypeChange() : nullptr;
}

// Does nothing once the variable is gone; the caller is not told.
void TQZTuneVariableAccessReference::AssignVariableInfo(IQZVariableInfo* source, bool resetUsage) {
  Ref<IUnknown> hold;
  if (TQZTuneVariable* variable = LiveVariable(hold))
    variable->AssignVariableInfo(source, resetUsage);
}

// ---------------------------------------------------------------------------------------
// Persistence

namespace {

// The element is declared for the class, before there is a variable with a data type, hence
// dtNone. When saving, SaveDefaultValueElement passes the type of the actual container.
Ref<IQZConfigSchemeType> DefaultValueElementType() { return VariableContainerSchemeType(dtNone); }

void DefineTuneVariableItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZTuneVariable::StaticClass());
}

}  // namespace

// The source is stored by name, not as a link, and an empty name is the default. The link itself
// is made again after loading.
QZ_PUBLISHED_PROPERTIES(
    TQZTuneVariable,
    Prop<&TQZTuneVariable::StoredSourceVariableName, &TQZTuneVariable::SetStoredSourceVariableName>(
        "SourceVariable")
        .Default("")
        .Caption("Исходная переменная"),
    ChildElement<&TQZTuneVariable::LoadDefaultValueElement,
                 &TQZTuneVariable::SaveDefaultValueElement>("DefaultValue",
                                                            &DefaultValueElementType, false, true)
        .Caption("Значение по умолчанию"))

const TQZPublishedClass& TQZTuneVariableItems::PublishedClass() {
  // Built on the first call and shared from then on; initialisation of a local static is
  // thread-safe.
  static const TQZPublishedClass cls(&TQZTuneVariableItems::StaticClass, {},
                                     &DefineTuneVariableItems);
  return cls;
}

// Loading does not go through set_SyncThroughVariables, which would synchronise and notify in the
// middle of the load.
QZ_PUBLISHED_PROPERTIES(
    TQZTuneVariables,
    Prop<&TQZTuneVariables::SyncThroughVariables,
         &TQZTuneVariables::SetSyncThroughVariablesSilently>("SyncThroughVariables")
        .Caption("Автоматическая синхронизация неиспользуемых переменных"))

void RegisterTuneVariables() {
  RegisterPublishedClasses<TQZTuneVariable, TQZTuneVariableItems, TQZTuneVariables>();
}

}  // namespace qz
