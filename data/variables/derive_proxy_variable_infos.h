// Derive proxy variable infos: proxy variable infos that remember their input (source)
// variable, and the builders through which a node's engine derives output variables from its
// input variables during a generation of derived variables.
//
//     // A node's derive delegate, once per input variable:
//     Ref<IQZDeriveProxyVariableDef> sum = item->AddVariableNamed(1, "Sum");   // "Amount#Sum"
//     sum->set_ProduceType(dptSupplement);   // keep Amount itself beside its child
//
// GenerateDeriveProxyVariableInfos runs a whole generation against a TQZDeriveVariablesHook
// (the derived variables): the events in their order, the pass-through infos and the final
// names.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config_intf_forward.h"
#include "data/data_intf_forward.h"
#include "data/table/output_column_defs.h"
#include "data/variables/proxy_variable_infos.h"

namespace qz {

class TQZDeriveProxyVariableInfoItemsBuilder;

class TQZDeriveProxyVariableInfo
    : public TQZImplementsForwarding<TQZProxyVariableInfo,
                                     TQZForwards<IQZCollectionItem, IQZProxyVariableDef>,
                                     IQZDeriveProxyVariableDefBuilder>,
      public TQZDeriveProxyItemAttributes<IQZVariableInfo> {
  QZ_CLASS(TQZDeriveProxyVariableInfo, TQZProxyVariableInfo)

 public:
  IQZDeriveProxyVariableInfo* DeriveIntf() noexcept {
    return static_cast<IQZDeriveProxyVariableDefBuilder*>(this);
  }
  IQZDeriveProxyVariableDefBuilder* DeriveDefIntf() noexcept {
    return static_cast<IQZDeriveProxyVariableDefBuilder*>(this);
  }

  void SetProduceType(TQZDerivedProxyProduceType value) {
    if (StoreProduceType(value)) Changed(false);
  }
  // A child's name becomes source name + "#" + postfix, or source name + postfix + "#" while
  // NamePostfixOptional is on.
  void SetNamePostfix(std::string_view value);
  void SetNamePostfixOptional(bool value) override;
  // The display name becomes the source's display name followed by the postfix.
  void SetDisplayNamePostfix(std::string_view value);
  // Children: IsValidChildProxyNameDigitPostfix (the postfix may start with a digit); others
  // as any proxy info.
  bool IsValidProxyName(std::string_view name) const override;

  // Interfaces: the members of every entry, answered as the proxy info does.
  // Originals and parents answer their source's extensions; children and newborns their own.
  Ref<IQZExtensions> get_Extensions() override;
  QZ_DERIVE_PROXY_ITEM_INFO_ANSWERS()
  Ref<IQZVariableInfo> get_Source() override { return Ref(Source()); }

 protected:
  void DoDispose() override;

 private:
  void RebuildChildName();
};

class TQZDeriveProxyVariableInfos
    : public TQZImplementsForwarding<TQZProxyVariableInfos, TQZForwards<IQZProxyVariableInfos>,
                                     IQZDeriveProxyVariableInfos> {
  QZ_CLASS(TQZDeriveProxyVariableInfos, TQZProxyVariableInfos)

 public:
  explicit TQZDeriveProxyVariableInfos(TQZObject* owner = nullptr,
                                       TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, itemClass) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZDeriveProxyVariableInfo>(); }
  TQZDeriveProxyVariableInfo* DeriveAt(int32_t index) const {
    return static_cast<TQZDeriveProxyVariableInfo*>(GetItem(index));
  }
  // A derive info of source (pdtChild, pdtParent or pdtOriginal): NameBase and display name
  // from the source; a child is named source + "#" + postfix and displayed as the source's
  // display name + display postfix.
  TQZDeriveProxyVariableInfo* AddDeriveInfo(int32_t token, TQZProxyDeriveType deriveType,
                                            IQZVariableInfo* source, std::string_view namePostfix,
                                            std::string_view displayNamePostfix,
                                            TQZDataType dataType, TQZUsageType defaultUsageType,
                                            TQZProxyRequiredType requiredType);
  void SetSourceVariableInfos(IQZVariableInfos* infos) { fSourceVariableInfos = Ref(infos); }

  Ref<IQZDeriveProxyVariableInfo> DeriveProxyVariableInfoAt(int32_t index) override {
    return Ref(DeriveAt(index)->DeriveIntf());
  }
  Ref<IQZVariableInfos> get_SourceVariableInfos() override { return fSourceVariableInfos; }

 protected:
  void DoDispose() override;

 private:
  Ref<IQZVariableInfos> fSourceVariableInfos;
};

// ---------------------------------------------------------------------------------------
// Builders (reference counted, used during one generation)

// Adds children of one input variable; counts them and remembers them in creation order.
class TQZDeriveProxyVariableInfoItemBuilder
    : public TQZImplements<TQZInterfacedObject, IQZDeriveProxyVariableInfoItemBuilder> {
  QZ_CLASS(TQZDeriveProxyVariableInfoItemBuilder, TQZInterfacedObject)

 public:
  TQZDeriveProxyVariableInfoItemBuilder(TQZDeriveProxyVariableInfoItemsBuilder* itemsBuilder,
                                        TQZDeriveProxyVariableInfos* infos, IQZVariableInfo* source,
                                        int32_t sourceIndex);

  // The owning items builder; nil once it is gone.
  TQZDeriveProxyVariableInfoItemsBuilder* ItemsBuilder() const noexcept { return fItemsBuilder; }
  int32_t SourceIndex() const noexcept { return fSourceIndex; }
  TQZDeriveProxyVariableInfos* Infos() const noexcept { return fInfos; }
  // The number of children this builder created.
  int32_t AddedCount() const noexcept { return fChildren.AddedCount(); }
  // The children still in the collection, in creation order.
  std::vector<TQZDeriveProxyVariableInfo*> Children() const { return fChildren.Children(fInfos); }
  // The first of them; nil when none.
  TQZDeriveProxyVariableInfo* FirstAdded() const { return fChildren.FirstAdded(fInfos); }

  // The pass-through info of the source (token -1, the source's data type and default usage
  // type): a parent in front of its first child unless the children's produce type (resolved
  // with defaultProduceType) is dptReplace, which adds none; an original, when the source
  // derived nothing, in front of the first child of a later source (last when there is none).
  // Answers the info added, nil when none.
  TQZDeriveProxyVariableInfo* AddThroughInfo(TQZProxyRequiredType requiredType,
                                             TQZDerivedProxyProduceType defaultProduceType);

  Ref<IQZVariableInfo> get_Source() override { return fSource; }
  Ref<IQZDeriveProxyVariableDefBuilder> AddVariableDef() override;
  Ref<IQZDeriveProxyVariableDef> AddVariableNamed(int32_t token,
                                                  std::string_view namePostfix) override;
  Ref<IQZDeriveProxyVariableDef> AddVariableNamedDisplay(
      int32_t token, std::string_view namePostfix, std::string_view displayNamePostfix) override;
  Ref<IQZDeriveProxyVariableDef> AddVariableType(int32_t token, TQZDataType dataType,
                                                 std::string_view namePostfix) override;
  Ref<IQZDeriveProxyVariableDef> AddVariableTypeDisplay(
      int32_t token, TQZDataType dataType, std::string_view namePostfix,
      std::string_view displayNamePostfix) override;
  Ref<IQZDeriveProxyVariableDef> AddVariableTypeUsage(int32_t token, TQZDataType dataType,
                                                      TQZUsageType defaultUsageType,
                                                      std::string_view namePostfix) override;
  Ref<IQZDeriveProxyVariableDef> AddVariableTypeUsageDisplay(
      int32_t token, TQZDataType dataType, TQZUsageType defaultUsageType,
      std::string_view namePostfix, std::string_view displayNamePostfix) override;
  Ref<IQZDeriveProxyVariableDef> AddVariableUsage(int32_t token, TQZUsageType defaultUsageType,
                                                  std::string_view namePostfix) override;
  Ref<IQZDeriveProxyVariableDef> AddVariableUsageDisplay(
      int32_t token, TQZUsageType defaultUsageType, std::string_view namePostfix,
      std::string_view displayNamePostfix) override;

 private:
  friend class TQZDeriveProxyVariableInfoItemsBuilder;
  TQZDeriveProxyVariableInfo* Add(int32_t token, TQZDataType dataType,
                                  TQZUsageType defaultUsageType, std::string_view namePostfix,
                                  std::string_view displayNamePostfix);
  TQZDeriveProxyVariableInfoItemsBuilder* fItemsBuilder;  // not counted; cleared by the owner
  Ref<IQZDeriveProxyVariableInfos> fHold;
  TQZDeriveProxyVariableInfos* fInfos;
  Ref<IQZVariableInfo> fSource;
  int32_t fSourceIndex;
  TQZProxyChildList<TQZDeriveProxyVariableInfo, IQZDeriveProxyVariableInfo> fChildren;
};

// One item builder per input variable, in input order, created with the items builder.
class TQZDeriveProxyVariableInfoItemsBuilder
    : public TQZImplements<TQZInterfacedObject, IQZDeriveProxyVariableInfoItemsBuilder> {
  QZ_CLASS(TQZDeriveProxyVariableInfoItemsBuilder, TQZInterfacedObject)

 public:
  TQZDeriveProxyVariableInfoItemsBuilder(TQZDeriveProxyVariableInfos* infos,
                                         IQZVariableInfos* sourceInfos);
  ~TQZDeriveProxyVariableInfoItemsBuilder() override;

  // Unchecked.
  TQZDeriveProxyVariableInfoItemBuilder* ItemObject(int32_t index) const {
    return fItems[static_cast<size_t>(index)].get();
  }
  // The pass-through info of every input variable, in input order
  // (TQZDeriveProxyVariableInfoItemBuilder::AddThroughInfo).
  void AddThroughInfos(TQZProxyRequiredType requiredType,
                       TQZDerivedProxyProduceType defaultProduceType);

  int32_t get_Count() override { return static_cast<int32_t>(fItems.size()); }
  // The index error for "Items" outside 0..count-1.
  Ref<IUnknown> getItem(int32_t index) override;
  Ref<IQZDeriveProxyVariableInfoItemBuilder> ItemBuilderAt(int32_t index) override;
  Ref<IQZVariableInfos> get_SourceVariableInfos() override { return fSourceInfos; }
  int32_t CountByUsage(TQZUsageTypes usageTypes) override;
  std::vector<int32_t> IndicesByUsage(TQZUsageTypes usageTypes) override;

 private:
  Ref<IQZVariableInfos> fSourceInfos;
  std::vector<Ref<TQZDeriveProxyVariableInfoItemBuilder>> fItems;
};

class TQZDeriveProxyVariableInfosBuilder
    : public TQZImplementsForwarding<TQZProxyVariableInfosBuilder,
                                     TQZForwards<IQZProxyVariableInfosBuilder>,
                                     IQZDeriveProxyVariableInfosBuilder> {
  QZ_CLASS(TQZDeriveProxyVariableInfosBuilder, TQZProxyVariableInfosBuilder)

 public:
  TQZDeriveProxyVariableInfosBuilder(TQZDeriveProxyVariableInfos* infos,
                                     IQZVariableInfos* sourceInfos);
  ~TQZDeriveProxyVariableInfosBuilder() override;

  // The per-input-variable builders, created on first request.
  TQZDeriveProxyVariableInfoItemsBuilder* ItemsBuilderObject();

  Ref<IQZDeriveProxyVariableInfoItemsBuilder> get_ItemsBuilder() override;

 private:
  TQZDeriveProxyVariableInfos* fDeriveInfos;
  Ref<IQZVariableInfos> fSourceInfos;
  std::atomic<TQZDeriveProxyVariableInfoItemsBuilder*> fItemsBuilder{nullptr};  // counted
};

// ---------------------------------------------------------------------------------------
// Connection points (one delegate each; firing without one raises "Connection point has no
// connection")

QZ_SINGLE_DELEGATE_POINT(TQZDerivedVariableDelegateConnectionPoint, IQZDerivedVariableDelegate,
                         IQZDerivedVariableDelegateConnectionPoint)

QZ_SINGLE_DELEGATE_POINT(TQZDeriveProxyVariablesBornConnectionPoint,
                         IQZDeriveProxyVariablesBornDelegate,
                         IQZDeriveProxyVariablesBornConnectionPoint)

QZ_SINGLE_DELEGATE_POINT(TQZDeriveProxyVariableDeriveConnectionPoint,
                         IQZDeriveProxyVariableDeriveDelegate,
                         IQZDeriveProxyVariableDeriveConnectionPoint)

// ---------------------------------------------------------------------------------------
// Generation

// The variable family of the generation of derived proxy infos. The pass-through infos are
// optional ones.
struct TQZDeriveProxyVariableFamily {
  using IInfos = IQZVariableInfos;
  using IItemBuilder = IQZDeriveProxyVariableInfoItemBuilder;
  using IItemsBuilder = IQZDeriveProxyVariableInfoItemsBuilder;
  using IInfosBuilder = IQZDeriveProxyVariableInfosBuilder;
  using TInfos = TQZDeriveProxyVariableInfos;
  using TInfosBuilder = TQZDeriveProxyVariableInfosBuilder;
  static Ref<IItemBuilder> ItemAt(IItemsBuilder* items, int32_t index) {
    return items->ItemBuilderAt(index);
  }
  static void SetSource(TInfos* infos, IInfos* input) { infos->SetSourceVariableInfos(input); }
  static void AddThroughInfos(TInfos* infos, TInfosBuilder* builder,
                              TQZDerivedProxyProduceType defaultProduceType);
  static void NormalizeNames(TInfos* infos);
};

// What a generation asks of the derived variables: the input variables' infos, whether they
// generate through variables, and their events (the born event's mode and changed unused).
using TQZDeriveVariablesHook = TQZDeriveProxyHook<TQZDeriveProxyVariableFamily>;

// Rebuilds infos inside one update bracket: clear, before-build, the derive event per input
// variable (when there is an input), born, after-build, the pass-through infos (optional
// ones, when the variables generate them), then the final names. The input's infos become
// the collection's SourceVariableInfos. The bracket ends and the builder goes also when a
// step raises.
void GenerateDeriveProxyVariableInfos(TQZDeriveProxyVariableInfos* infos,
                                      TQZDeriveVariablesHook& hook);

}  // namespace qz
