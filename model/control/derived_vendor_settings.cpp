/*
 * Holds the stored form of a derived vendor's settings and the rules around it: type names,
 * captions, checks on base nodes and targets, and a process-wide table of target vendors. On load,
 * LoadBase settles the base configuration first, then the vendor's own GUID, then the base
 * vendor's GUID. Whatever the settings can't answer themselves is asked through Hooks, which must
 * be set before loading. While a copy is being loaded, the base vendor's GUID may stay pending
 * until ResolveBaseVendorAtEnd settles it.
 */
#include "model/control/derived_vendor_settings.h"

#include <array>
#include <charconv>
#include <limits>
#include <mutex>
#include <optional>

#include "config/config_tree.h"
#include "config/load_config_context.h"
#include "config/persist_helpers.h"
#include "config/published_class_options.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/threads/execution_context.h"
#include "model/control/derived_configuration.h"
#include "model/control/exec_node_parts.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {

namespace {
constexpr std::string_view kDerivedGuidKey = "DerivedComponentVendorGuid";
}  // namespace

// ---------------------------------------------------------------------------------------
// Names and captions

std::string DerivedVendorTypeName(std::string_view parentName, const TGUID& derivedGuid) {
  std::string result(parentName);
  result += '_';
  // Braces and hyphens are dropped, leaving 32 hex digits. An empty parent name still gets the
  // underscore, so the result then starts with "_".
  for (char c : GuidToString(derivedGuid))
    if (c != '{' && c != '}' && c != '-') result += c;
  return result;
}

std::string MakeDerivedCaption(std::string_view displayName, bool nodeVendorIsDerived,
                               std::string_view nodeVendorCaption) {
  std::string caption(displayName);
  // Only a caption still equal to its derived vendor's is numbered; one the user changed is
  // returned as it is. "Model" on a vendor called "Model" becomes "Model #2".
  if (!nodeVendorIsDerived || displayName != nodeVendorCaption) return caption;
  // The number is a 32-bit integer; one that has no successor in that range is
  // part of the text, so the caption never wraps to a negative or repeated number.
  int32_t n = 1;
  // The last hash counts, so "A #1 #2" becomes "A #1 #3".
  const size_t hash = caption.rfind('#');
  if (hash != std::string::npos) {
    // An integer as the user types it: leading blanks and a plus sign are allowed.
    std::string_view tail = std::string_view(caption).substr(hash + 1);
    while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    // from_chars accepts a minus but no plus, so the plus is removed here: "Model #+7" gives
    // "Model #8". In "+-7" it stays, so that the parse fails and the tail counts as text.
    if (tail.size() > 1 && tail.front() == '+' && tail[1] != '-') tail.remove_prefix(1);
    int32_t value = 0;
    auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), value);
    // The whole tail must be a number: "Model #2a" turns into "Model #2a #2". The limit keeps n +
    // 1 below from overflowing: "Model #2147483647" is text too and gains " #2".
    if (ec == std::errc{} && end == tail.data() + tail.size() && !tail.empty() &&
        value < std::numeric_limits<int32_t>::max()) {
      n = value;
      caption.resize(hash);
      // Blanks and control characters before the hash go, as the return adds its own space: "Model
      // #4" gives "Model #5". The unsigned cast keeps bytes of 128 and above, as in UTF-8
      // Cyrillic, from comparing as negative and being cut.
      while (!caption.empty() && static_cast<unsigned char>(caption.back()) < 33)
        caption.pop_back();
    }
  }
  return caption + " #" + std::to_string(n + 1);
}

TQZDerivedModelComponentTargets TargetsFromStored(int64_t value) {
  // Checked while still signed, before the cast: -1 would otherwise turn into a set with every bit
  // on. 0 and 255 pass, 256 raises.
  if (value < 0 || value > 255) CreateRangeError64(nullptr, "Targets", value, 0, 255)->Raise();
  return TQZDerivedModelComponentTargets::FromBits(static_cast<uint64_t>(value));
}

// ---------------------------------------------------------------------------------------
// Checks

void CheckBaseNodeCandidate(const TQZBaseNodeCandidate& candidate,
                            const TGUID& originalVendorGuid) {
  // The order matters for the message: each check presumes the ones before it, so a dead node is
  // reported as such and not as one lacking a component or vendor.
  if (!candidate.NodeAlive) CreateError(SBaseNodeNotFound)->Raise();
  if (!candidate.HasComponent) CreateError(SBaseNodeComponentNotInitialized)->Raise();
  if (!candidate.HasVendor) CreateError(SNoVendorForBaseNodeComponent)->Raise();
  // Taking this vendor, or one derived from it, as the base would close the inheritance chain into
  // a loop.
  if (candidate.IsThisVendor || candidate.InheritsFromThis)
    CreateError(SCircularInheritance)->Raise();
  // Compares the first vendor of the chain, not the direct one, so a base that is itself derived
  // is accepted if it goes back to the same original.
  if (candidate.FirstVendorGuid != originalVendorGuid)
    CreateError(SIncompatibleComponents)->Raise();
}

void CheckDerivedNodesAllowed(TQZDerivedModelComponentTargets targets, std::string_view caption) {
  if (!targets.Contains(ctDerivedNode))
    CreateError(Format(SDerivedNodesNotAllowed, {std::string(caption)}))->Raise();
}

void CheckExecutionAllowed(TQZDerivedModelComponentTargets targets, std::string_view caption) {
  if (!targets.Contains(ctExecNode))
    CreateError(Format(SExecutionNotAllowed, {std::string(caption)}))->Raise();
}

// ---------------------------------------------------------------------------------------
// Target vendors

namespace {
struct TTargetEntry {
  TGUID VendorGuid{};
  std::string Format;
};
// Guards gTargets; each function below that touches the table holds it for the whole access.
std::mutex gTargetsLock;
// Indexed by target and sized by cteDerivedNode, so that value and those above it have no slot;
// the functions below test for this before indexing.
std::array<std::optional<TTargetEntry>, cteDerivedNode> gTargets;
}  // namespace

void RegisterTargetVendor(TQZDerivedModelComponentTargetEx target, const TGUID& vendorGuid,
                          std::string_view captionFormat) {
  if (target >= cteDerivedNode) return;
  std::lock_guard guard(gTargetsLock);
  // A second registration for the same target replaces the first.
  gTargets[target] = TTargetEntry{vendorGuid, std::string(captionFormat)};
}

void UnregisterTargetVendor(TQZDerivedModelComponentTargetEx target) noexcept {
  if (target >= cteDerivedNode) return;
  std::lock_guard guard(gTargetsLock);
  gTargets[target].reset();
}

bool TargetVendorGuid(TQZDerivedModelComponentTargetEx target, TGUID& vendorGuid) {
  if (target >= cteDerivedNode) return false;
  std::lock_guard guard(gTargetsLock);
  // An empty slot leaves vendorGuid untouched.
  if (!gTargets[target]) return false;
  vendorGuid = gTargets[target]->VendorGuid;
  return true;
}

bool TargetNodeCaption(const TGUID& nodeVendorGuid, TQZDerivedModelComponentTargets targets,
                       std::string_view caption, std::string& displayName) {
  std::lock_guard guard(gTargetsLock);
  for (size_t t = 0; t < gTargets.size(); ++t) {
    // If two targets share a vendor GUID, the one with the lower index decides.
    if (!gTargets[t] || gTargets[t]->VendorGuid != nodeVendorGuid) continue;
    // A vendor meant for execution nodes alone shows its bare caption. With any further target,
    // the registered format is applied, so its node kinds can be told apart.
    if (t == cteExecNode && targets == TQZDerivedModelComponentTargets{ctExecNode})
      displayName = std::string(caption);
    else
      displayName = Format(gTargets[t]->Format, {std::string(caption)});
    return true;
  }
  // displayName keeps the caller's value when no target matches.
  return false;
}

// ---------------------------------------------------------------------------------------
// Stored form

void TQZDerivedVendorSettings::StartLoad(IQZConfigReaderElement* /*element*/) { Removed = false; }

void TQZDerivedVendorSettings::LoadBase(IQZConfigReaderElement* reader) {
  // Needs BaseNodeGuid to have been read already. StoredBaseNodeGuid relies on this flag to write
  // the GUID back while no live base node answers.
  BaseNodePending = BaseNodeGuid != TGUID{};

  auto wrapper = Make<TQZObjectConfigWrapper>();
  // Shares the wrapper, so whatever is read into it below shows through BaseConfiguration.
  BaseConfiguration =
      Ref<IQZObjectConfigWrapper>(static_cast<IQZObjectConfigWrapper*>(wrapper.get()));
  LoadedStoredBase =
      reader->ReadObject(kModelComponentElement, static_cast<IQZConfigPersist*>(wrapper.get()));
  if (!LoadedStoredBase) {
    // With no base stored in the document, the base node itself is asked for its configuration.
    Ref<IQZConfigReaderElement> stored =
        Hooks.BaseNodeConfiguration ? Hooks.BaseNodeConfiguration(BaseNodeGuid) : nullptr;
    if (stored) {
      wrapper->Load(stored.get());
    } else if (IsAutoGeneratedVendor) {
      Removed = true;
      if (Hooks.Remove) Hooks.Remove();
      return;
    } else {
      CreateError(SBaseNodeConfigurationNotFound)->Raise();
    }
  }

  Ref<IQZCloneComponentInitializeContext> clone;
  const bool cloning = TryGetContextValue(clone);
  // Remembered beyond the load: SaveBase reports the own GUID only when this is set.
  HasOwnGuid = reader->IsAssigned(kDerivedGuidKey);
  if (HasOwnGuid) {
    // Only a GUID stored in the document is mapped for the copy; one supplied by the hook below is
    // taken as given.
    if (cloning) DerivedComponentVendorGuid = MapOwnGuidOnLoad(DerivedComponentVendorGuid);
  } else if (!Hooks.DerivedVendorGuid ||
             !Hooks.DerivedVendorGuid(BaseNodeGuid, DerivedComponentVendorGuid)) {
    if (IsAutoGeneratedVendor) {
      Removed = true;
      if (Hooks.Remove) Hooks.Remove();
      return;
    }
    CreateError(SNoDerivedComponentGuid)->Raise();
  }

  BaseVendorPending = false;
  if (cloning) {
    TGUID mapped{};
    // A mapping means the base vendor was copied too, so the copy derives from that copy. A GUID
    // the hook confirms as a plain vendor stays as it is and needs no waiting.
    if (clone->TryGetMappedGuid(BaseComponentVendorGuid, mapped, true)) {
      BaseComponentVendorGuid = mapped;
    } else if (!Hooks.IsPlainVendor || !Hooks.IsPlainVendor(BaseComponentVendorGuid)) {
      // The base vendor may be a derived vendor copied in the same load: settled at its end.
      BaseVendorPending = true;
      // The handler holds a reference, so the settings outlive the wait for the end of the load.
      Ref<TQZDerivedVendorSettings> self(this);
      AddConfigLoadedExHandler([self](bool force) { return self->ResolveBaseVendorAtEnd(force); },
                               epPriority0);
    }
  }
}

bool TQZDerivedVendorSettings::ResolveBaseVendorAtEnd(bool force) {
  Ref<IQZCloneComponentInitializeContext> clone;
  bool done = true;
  // Looked up afresh, as this runs later than LoadBase. Without a clone context the GUID stands
  // and counts as settled.
  if (TryGetContextValue(clone)) {
    TGUID mapped{};
    if (clone->TryGetMappedGuid(BaseComponentVendorGuid, mapped, true))
      BaseComponentVendorGuid = mapped;
    else
      done = false;
  }
  // The final pass settles it as it is: a base vendor that was not copied along is the one the
  // GUID already names.
  if (done || force) {
    BaseVendorPending = false;
    // Called only from here: a base vendor GUID settled directly in LoadBase causes no
    // notification.
    if (Hooks.BaseVendorSettled) Hooks.BaseVendorSettled();
  }
  // False means still unsettled, with BaseVendorPending left on for a later pass.
  return done || force;
}

TGUID TQZDerivedVendorSettings::StoredBaseNodeGuid() const {
  TGUID live{};
  // The live node wins over the loaded GUID. If there is neither a live node nor a pending one,
  // the zero GUID is stored.
  if (Hooks.LiveBaseNodeGuid && Hooks.LiveBaseNodeGuid(live)) return live;
  return BaseNodePending ? BaseNodeGuid : TGUID{};
}

void TQZDerivedVendorSettings::SaveBase(IQZConfigWriterElement* writer) {
  // The own GUID's bookkeeping reads the base's GUID, not what the attributes wrote.
  if (HasOwnGuid) ReportOwnGuidOnSave(writer, kDerivedGuidKey, DerivedComponentVendorGuid);
  // If the hook is missing or returns null, no base is written, and a later load has to get it
  // from the BaseNodeConfiguration hook.
  if (Ref<IQZObjectConfigWrapper> base = Hooks.StoredBase ? Hooks.StoredBase(writer) : nullptr)
    SaveObjectEx(writer, base.get(), kModelComponentElement);
}

// LoadBase uses BaseNodeGuid, IsAutoGeneratedVendor and the vendor GUIDs, so these properties have
// to be loaded before the child element. StartLoad runs ahead of them all and clears Removed, so a
// reload doesn't inherit an earlier removal. BaseNodeGuid is saved through StoredBaseNodeGuid, not
// straight from the field.
QZ_PUBLISHED_PROPERTIES_WITH(
    TQZDerivedVendorSettings,
    PublishedClassOptions().BeforeLoad<&TQZDerivedVendorSettings::StartLoad>(),
    Prop<&TQZDerivedVendorSettings::StoredBaseNodeGuid, &TQZDerivedVendorSettings::SetBaseNodeGuid>(
        "BaseNodeGuid")
        .Caption("Guid Базового узла"),
    QZ_PROP(IsAutoGeneratedVendor).Default(false).Caption("Автоматически сгенерированный"),
    QZ_PROP(BaseComponentVendorGuid).Caption("GUID Базового компонента"),
    QZ_PROP(DerivedComponentVendorGuid)
        .StoredIf<&TQZDerivedVendorSettings::StoresOwnGuid>()
        .Optional(true)
        .Caption("GUID Производного компонента"),
    QZ_PROP(OriginalComponentVendorGuid).Caption("GUID Исходного компонента"),
    QZ_PROP(IsSealedVendor).Default(false).Caption("Запечатанный"),
    QZ_PROP(Targets).Default(1).Caption("Целевые типы узлов"),
    QZ_PROP(Caption).Default("").Caption("Название"),
    QZ_PROP(Description).Default("").Caption("Описание"),
    ChildElement<&TQZDerivedVendorSettings::LoadBase, &TQZDerivedVendorSettings::SaveBase>(
        kModelComponentElement, &TQZAnyConfigSchemeType::SchemeType, false, true)
        .Caption("Компонент узла"))

void RegisterDerivedVendorSettings() { RegisterPublishedClasses<TQZDerivedVendorSettings>(); }
// Undoes RegisterDerivedVendorSettings for the same class.
void FinalizeDerivedVendorSettings() noexcept {
  ReleasePublishedClassTypes<TQZDerivedVendorSettings>();
}

}  // namespace qz
