#include "core/registry/intf_metadata_reader.h"

#include <limits>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/errors/queued_exceptions.h"
#include "core/platform/sysutils.h"

namespace qz {

namespace {

constexpr TGUID kIUnknownGuid = IUnknown::IID;

std::string Text(const char* p) { return p ? std::string(p) : std::string(); }

// Reported, not raised: joins the thread's queued-exception block, else is logged.
void Report(const TQZObject* sender, std::string_view fmt, TArgList args) {
  OwnedException e = CreateSenderErrorFmt(sender, fmt, args);
  QueueOrRaise(*e, false);
}

TQZAccessModifier EffectiveVisibility(TQZAccessModifier v) noexcept {
  return v == amDefault ? amPublished : v;
}

}  // namespace

std::string PropNameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

// ---------------------------------------------------------------------------------------
// Value ranges.

void ComputePropValueRange(TQZInterfacePropDataKind kind, TQZInterfacePropDataType dataType,
                           const TQZTypeInfo* type, int64_t& low, int64_t& high) noexcept {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if ((kind == ipdkEnum || kind == ipdkSet) && type) {
    low = 0;
    const int32_t m = type->MaxValue;
    if (kind == ipdkEnum) {
      high = m;
    } else if (m < 0) {
      high = -1;
    } else if (m >= 63) {
      high = kMax;
    } else {
      high = static_cast<int64_t>((uint64_t{1} << (m + 1)) - 1);
    }
    return;
  }
  switch (dataType) {
    case ipdtShortInt:
      low = -128, high = 127;
      break;
    case ipdtSmallInt:
      low = -32768, high = 32767;
      break;
    case ipdtLongInt:
    case ipdtInteger:
      low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
      break;
    case ipdtByte:
      low = 0, high = 255;
      break;
    case ipdtWord:
    case ipdtWideChar:
      low = 0, high = 65535;
      break;
    case ipdtLongWord:
    case ipdtCardinal:
      low = 0, high = 4294967295LL;
      break;
    case ipdtUInt64:
    case ipdtNativeUInt:
      low = 0, high = kMax;
      break;
    case ipdtChar:
    case ipdtAnsiChar:
      low = 0, high = 127;
      break;
    default:
      low = kMin, high = kMax;
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Property definitions.

std::string TQZInterfacePropInfoDef::get_Name() {
  return TypeInfo ? std::string(TypeInfo->Name) : std::string();
}

std::string TQZInterfacePropInfoDef::get_Namespace() {
  if (TypeInfo && TypeInfo->Kind == TQZTypeKind::Enumeration)
    return std::string(TypeInfo->Namespace);
  return {};
}

Ref<IQZTypeInfo> TQZInterfacePropInfoDef::get_TypeInfo() {
  return Ref<IQZTypeInfo>(static_cast<IQZTypeInfo*>(this));
}

std::string TQZInterfacePropInfoDef::get_FullTypeName() {
  std::string ns = get_Namespace();
  std::string name = get_Name();
  return ns.empty() ? name : ns + "." + name;
}

void TQZInterfacePropInfoDef::ValueRange(int64_t& low, int64_t& high) {
  if (fRangeComputed.load(std::memory_order_acquire)) {
    low = fRangeLow.load(std::memory_order_relaxed);
    high = fRangeHigh.load(std::memory_order_relaxed);
    return;
  }
  ComputePropValueRange(DataKind, DataType, TypeInfo, low, high);
  fRangeLow.store(low, std::memory_order_relaxed);
  fRangeHigh.store(high, std::memory_order_relaxed);
  fRangeComputed.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------
// Interface definitions.

Ref<IQZInterfaceInfo> TQZInterfaceInfoDef::get_Parent() {
  return Parent ? Ref<IQZInterfaceInfo>(static_cast<IQZInterfaceInfo*>(Parent)) : nullptr;
}

Ref<IQZInterfaceInfoDef> TQZInterfaceInfoDef::get_ParentDef() {
  return Parent ? Ref<IQZInterfaceInfoDef>(static_cast<IQZInterfaceInfoDef*>(Parent)) : nullptr;
}

bool TQZInterfaceInfoDef::EqualTo(IQZInterfaceInfo* other) {
  return other && other->get_Guid() == Guid;
}

bool TQZInterfaceInfoDef::InheritsFrom(IQZInterfaceInfo* other) {
  return other && InheritsFromGuid(other->get_Guid());
}

bool TQZInterfaceInfoDef::InheritsFromGuid(const TGUID& guid) {
  return Parent && Parent->Guid == guid;
}

Ref<IQZInterfacePropInfoDef> TQZInterfaceInfoDef::InterfacePropertiesMetadata(int32_t index) {
  const int32_t count = get_PropertiesCount();
  if (index < 0 || index >= count) {
    CreateIndexError(this, "Items", index, 0, count - 1)->Raise();
  }
  return Ref<IQZInterfacePropInfoDef>(Properties[index].get());
}

std::string TQZInterfaceInfoDef::get_FullName() {
  return Namespace.empty() ? Name : Namespace + "." + Name;
}

TQZInterfacePropInfoDef* TQZInterfaceInfoDef::FindPropertyDef(std::string_view name,
                                                              bool searchParents) {
  const std::string key = PropNameKey(name);
  // The parent chain is walked iteratively and bounded, so a cycle cannot hang a lookup.
  TQZInterfaceInfoDef* def = this;
  for (int guard = 0; def && guard < 4096; ++guard) {
    auto it = def->PropertyIndex.find(key);
    if (it != def->PropertyIndex.end()) return def->Properties[it->second].get();
    if (!searchParents) break;
    def = def->Parent;
    if (def == this) break;
  }
  return nullptr;
}

bool TQZInterfaceInfoDef::IsUnknown() const noexcept { return Guid == kIUnknownGuid; }

int32_t TQZInterfaceInfoDef::GetMethodCount(const TQZObject* sender) {
  const int32_t cached = MethodCount.load(std::memory_order_acquire);
  if (cached >= 0) return cached;
  // Written before the recursion: a cycle of parents ends instead of recursing for ever.
  MethodCount.store(OwnMethodCount, std::memory_order_release);
  int32_t total = OwnMethodCount;
  if (Parent) {
    total += Parent->GetMethodCount(sender);
    MethodCount.store(total, std::memory_order_release);
  } else if (!IsUnknown()) {
    Report(sender, "Not initialized parent of \"%s.%s\" interface", {Namespace, Name});
  }
  return total;
}

// ---------------------------------------------------------------------------------------
// Loading.

TQZInterfaceDefs::~TQZInterfaceDefs() {
  for (auto& d : fItems) {
    d->Parent = nullptr;
    for (auto& p : d->Properties) p->Owner = nullptr;
  }
}

std::vector<const TQZPropMetadataRegistrator*> TQZInterfaceDefs::RegisteredTables() {
  std::vector<const TQZPropMetadataRegistrator*> r;
  for (auto* t = TQZPropMetadataRegistrators::First(); t; t = TQZPropMetadataRegistrators::Next(t))
    r.push_back(t);
  return r;
}

TQZInterfaceInfoDef* TQZInterfaceDefs::FindByGuid(const TGUID& guid) const noexcept {
  auto it = fGuidIndex.find(guid);
  return it == fGuidIndex.end() ? nullptr : fItems[it->second].get();
}

void TQZInterfaceDefs::LoadMetadata(const std::vector<const TQZPropMetadataRegistrator*>& tables,
                                    const TQZObject* sender) {
  std::unordered_map<const TQZTypeInfo*, int32_t> byType;
  std::vector<TQZInterfacePropInfoDef*> sealed;

  for (const TQZPropMetadataRegistrator* table : tables) {
    try {
      for (int32_t i = 0; i < table->Count; ++i) {
        const TQZInterfaceMetadataEntry& rec = table->Table[i];
        const TQZTypeInfo* type = rec.TypeInfo ? rec.TypeInfo() : nullptr;
        if (!type) CreateError("Interface type information is missing")->Raise();
        auto def = Make<TQZInterfaceInfoDef>();
        def->Name = std::string(type->Name);
        def->Namespace = std::string(type->Namespace);
        def->TypeInfo = type;
        // Known before the duplicate check, so a definition left by a failed record still
        // pairs with its own parent.
        def->ParentTypeInfo = type->ParentInfo();
        const int32_t index = static_cast<int32_t>(fItems.size());
        fItems.push_back(def);
        if (!byType.emplace(type, index).second)
          CreateSenderErrorFmt(sender, "Interface duplicate found in metadata: \"%s\"",
                               {def->get_FullName()})
              ->Raise();
        def->Guid = type->Guid;
        fGuidIndex[def->Guid] = index;
        def->Visibility = EffectiveVisibility(rec.Visibility);
        for (int32_t j = 0; j < rec.PropertiesCount; ++j) {
          const TQZPropertyMetadataEntry& pr = rec.Properties[j];
          const TQZTypeInfo* ptype = pr.TypeInfo ? pr.TypeInfo() : nullptr;
          auto prop = Make<TQZInterfacePropInfoDef>();
          prop->Owner = def.get();
          prop->PropertyName = Text(pr.Name);
          prop->TypeInfo = ptype;
          def->PropertyIndex[PropNameKey(prop->PropertyName)] =
              static_cast<int32_t>(def->Properties.size());
          prop->Visibility = EffectiveVisibility(pr.Visibility);
          prop->IndexType = pr.IndexType;
          if (pr.IndexType == ipitIndexed) {
            prop->IndexDataType = pr.IndexDataType;
            prop->CountPropertyName = Text(pr.IndexCountProperty);
          }
          prop->DataKind = pr.DataKind;
          prop->DataType = pr.DataType;
          if (pr.DataKind == ipdkVariant)
            prop->VariantTypePropertyName = Text(pr.VariantTypeProperty);
          if (pr.DataKind == ipdkInterface) {
            prop->IsSealed = pr.IsSealed != 0;
            if (prop->IsSealed) sealed.push_back(prop.get());
          }
          prop->Caption = Text(pr.Caption);
          if (prop->Caption.empty()) prop->Caption = prop->PropertyName;
          prop->ChildSelector = Text(pr.ChildSelector);
          prop->GetterNumber = pr.Getter;
          prop->SetterNumber = pr.Setter;
          def->Properties.push_back(std::move(prop));
        }
        def->OwnMethodCount = static_cast<int32_t>(rec.MethodCount);
      }
    } catch (...) {
      Report(sender, "Metadata reading error", {});
      if (table->StopOnError) return;
    }
  }

  // Parents.
  for (auto& def : fItems) {
    if (def->IsUnknown()) {
      def->Parent = nullptr;
      continue;
    }
    auto it = def->ParentTypeInfo ? byType.find(def->ParentTypeInfo) : byType.end();
    if (it != byType.end()) {
      def->Parent = fItems[it->second].get();
    } else {
      def->Parent = nullptr;
      Report(sender, "Parent interface \"%s\" not found",
             {def->ParentTypeInfo ? std::string(def->ParentTypeInfo->Name) : std::string()});
    }
  }

  // Accessor slots. A positive number needs the parent's method count; without a resolved
  // parent (other than for IUnknown) it cannot be placed and the accessor stays unusable.
  for (auto& def : fItems) {
    for (auto& prop : def->Properties) {
      if (prop->IndexType == ipitOther) {
        prop->GetterSlot = prop->SetterSlot = -1;
        continue;
      }
      auto slot = [&](int32_t n) -> int32_t {
        if (n == 0) return -1;
        if (n < 0) return n == std::numeric_limits<int32_t>::min() ? -1 : -n - 1;
        if (!def->Parent) return def->IsUnknown() ? n - 1 : -1;
        return AccessorPosition(n, def->Parent->GetMethodCount(sender));
      };
      prop->GetterSlot = slot(prop->GetterNumber);
      prop->SetterSlot = slot(prop->SetterNumber);
    }
  }

  // Sealed property types.
  for (TQZInterfacePropInfoDef* prop : sealed) {
    auto it = prop->TypeInfo ? byType.find(prop->TypeInfo) : byType.end();
    if (it == byType.end())
      CreateSenderErrorFmt(sender, "Interface with \"%s\" name not registered",
                           {prop->get_FullTypeName()})
          ->Raise();
    prop->TypeGuid = fItems[it->second]->Guid;
  }
}

}  // namespace qz
