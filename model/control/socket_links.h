// Socket-bound links: reference links (model/control/reference_links.h) whose target belongs
// to one port of the owner's component. Besides the name they store the GUID of the port's
// item (SocketGuid) and resolve the name in the list that port carries: the variables of a
// variables output or input port, the columns of a table output or input port.
//
//     Owned<TQZSocketFieldInfoLink> link = NewOwned<TQZSocketFieldInfoLink>(controller);
//     link->set_Column(column);   // finds the port whose columns hold it: SocketGuid, Name
//     link->get_Column();         // looked up again in that port's list when needed
//
// A variable or column that no port of the component carries is refused with ""%s" variable
// does not belong to the current component" (""%s" field ..."), the link unchanged. set_Name
// and set_SocketGuid make no lookup: the next read resolves. A zero SocketGuid never resolves.
// Stored form: "Name", then "SocketGuid".
#pragma once

#include <string>
#include <string_view>

#include "model/control/control_intf_forward.h"
#include "model/control/multi_links.h"
#include "model/control/reference_links.h"

namespace qz {

inline constexpr TQZMessage<1> SVariableNotOfComponent =
    "\"%s\" variable does not belong to the current component";
inline constexpr TQZMessage<1> SFieldNotOfComponent =
    "\"%s\" field does not belong to the current component";

// The variables a port carries: a variables output port's, a variables input port's tuned
// ones; nil for any other port or without one.
Ref<IQZVariableInfos> SocketVariableInfos(IQZModelSocketItem* item);
// The columns or variables a port carries: a table port's column definitions, else its
// variables; nil for any other port.
Ref<IQZCollection> SocketFieldInfos(IQZModelSocketItem* item);

class TQZSocketVariableInfoLink
    : public TQZImplementsForwarding<TQZVariableInfoLink, TQZForwards<IQZVariableInfoLink>,
                                     IQZSocketVariableInfoLinkDef> {
  QZ_CLASS(TQZSocketVariableInfoLink, TQZVariableInfoLink)
  QZ_PUBLISHED(TQZSocketVariableInfoLink)

 public:
  explicit TQZSocketVariableInfoLink(IQZSocketVariableInfoLinkController* controller = nullptr);

  void set_Name(std::string_view Value) override { SetName(Value); }
  void set_Variable(IQZVariableInfo* Value) override { SetTarget(Value); }
  TGUID get_SocketGuid() override;
  void set_SocketGuid(const TGUID& Value) override;

  Ref<IQZCollectionItem> FindTarget() override;
  void SetName(std::string_view value) override;
  void SetTarget(IUnknown* value) override;
  void Clear() override;
  void StoreSocketGuid(const TGUID& value);

 private:
  IQZSocketVariableInfoLinkController* fSocketController;
  TGUID fSocketGuid{};
};

class TQZSocketFieldInfoLink
    : public TQZImplementsForwarding<TQZFieldInfoLink, TQZForwards<IQZFieldInfoLink>,
                                     IQZSocketFieldInfoLinkDef> {
  QZ_CLASS(TQZSocketFieldInfoLink, TQZFieldInfoLink)
  QZ_PUBLISHED(TQZSocketFieldInfoLink)

 public:
  explicit TQZSocketFieldInfoLink(IQZSocketFieldInfoLinkController* controller = nullptr);

  void set_Name(std::string_view Value) override { SetName(Value); }
  void set_Field(IQZCollectionItem* Value) override { SetTarget(Value); }
  void set_Column(IQZColumnInfo* Value) override { SetTarget(Value); }
  void set_Variable(IQZVariableInfo* Value) override { SetTarget(Value); }
  TGUID get_SocketGuid() override;
  void set_SocketGuid(const TGUID& Value) override;

  Ref<IQZCollectionItem> FindTarget() override;
  void SetName(std::string_view value) override;
  void SetTarget(IUnknown* value) override;
  void Clear() override;
  void StoreSocketGuid(const TGUID& value);
  // Holds target (its reference and name) as a field of the port item socketGuid, without
  // looking for the port and without telling the owner: for an owner that knows the port
  // carries it (a pseudo column no list holds).
  void StoreTarget(const TGUID& socketGuid, IUnknown* target);

 private:
  IQZSocketFieldInfoLinkController* fSocketController;
  TGUID fSocketGuid{};
};

// ---------------------------------------------------------------------------------------
// Socket-bound multi-links: the links of every table are socket-bound variable links, and a
// variable's table is the first one a port of which carries the variable's own list (the
// owner answers each table's ports through OnGetSocketItems).

// A list link of socket-bound links; no least number of tables.
class TQZSocketVariablesMultiLink
    : public TQZImplementsForwarding<TQZVariablesMultiLink, TQZForwards<IQZVariablesMultiLink>,
                                     IQZSocketVariablesMultiLink> {
  QZ_CLASS(TQZSocketVariablesMultiLink, TQZVariablesMultiLink)
  QZ_PUBLISHED(TQZSocketVariablesMultiLink)

 public:
  int32_t MinTableCount() const override { return 0; }
  Ref<IQZModelSocketItems> TableSocketItems(int32_t tableIndex) override;
  Ref<IQZSocketVariableInfoLink> SocketLinks(int32_t TableIndex) override;

 protected:
  Owned<TQZVariableInfoLink> NewLink(TQZVariableMultiLinkControllerHelper* controller) override;
};

// A pair link of socket-bound links ("Left", "Right").
class TQZSocketVariablesPairLink
    : public TQZImplementsForwarding<TQZVariablesMultiLink, TQZForwards<IQZVariablesMultiLink>,
                                     IQZSocketVariablesPairLink> {
  QZ_CLASS(TQZSocketVariablesPairLink, TQZVariablesMultiLink)
  QZ_PUBLISHED(TQZSocketVariablesPairLink)

 public:
  int32_t MaxTableCount() const override { return 2; }
  bool IsPair() const override { return true; }
  Ref<IQZModelSocketItems> TableSocketItems(int32_t tableIndex) override;
  Ref<IQZSocketVariableInfoLink> SocketLinks(int32_t TableIndex) override;
  Ref<IQZSocketVariableInfoLink> GetSocketLeft() override { return SocketLinks(pltLeft); }
  Ref<IQZSocketVariableInfoLink> GetSocketRight() override { return SocketLinks(pltRight); }

 protected:
  Owned<TQZVariableInfoLink> NewLink(TQZVariableMultiLinkControllerHelper* controller) override;
};

class TQZSocketVariablesMultiLinks
    : public TQZImplementsForwarding<TQZVariablesMultiLinks, TQZForwards<IQZVariablesMultiLinks>,
                                     IQZSocketVariablesMultiLinks> {
  QZ_CLASS(TQZSocketVariablesMultiLinks, TQZVariablesMultiLinks)
  QZ_PUBLISHED(TQZSocketVariablesMultiLinks)

 public:
  explicit TQZSocketVariablesMultiLinks(TQZObject* owner = nullptr, int32_t tableCount = 0,
                                        TQZItemClass itemClass = {}) noexcept
      : TQZForward(owner, tableCount,
                   itemClass ? itemClass : ItemClassOf<TQZSocketVariablesMultiLink>()) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZVariablesMultiLink>(); }

  // The owner's answer: the ports of a table.
  std::function<Ref<IQZModelSocketItems>(int32_t tableIndex)> OnGetSocketItems;
  // The owner's answer, or the abstract-method error naming "GetSocketItems".
  virtual Ref<IQZModelSocketItems> GetSocketItems(int32_t tableIndex);

  Ref<IQZSocketVariablesMultiLink> AddSocketMultiLink() override;
  Ref<IQZSocketVariablesMultiLink> SocketMultiLinkAt(int32_t Index) override;
  Ref<IQZSocketVariablesMultiLink> FindSocketMultiLinkByVariable(
      int32_t TableIndex, IQZVariableInfo* Variable) override;
  std::vector<Ref<IQZSocketVariablesMultiLink>> FindSocketMultiLinksByVariable(
      int32_t TableIndex, IQZVariableInfo* Variable) override;

 protected:
  // The first table one of whose ports carries the variable's own list.
  int32_t TableOfVariable(IQZVariableInfo* variable,
                          std::vector<std::pair<bool, Ref<IUnknown>>>& cache) override;
  static Ref<IQZSocketVariablesMultiLink> SocketFace(TQZVariablesMultiLink* item);
};

class TQZSocketVariablesPairLinks
    : public TQZImplementsForwarding<TQZSocketVariablesMultiLinks,
                                     TQZForwards<IQZSocketVariablesMultiLinks>,
                                     IQZSocketVariablesPairLinks> {
  QZ_CLASS(TQZSocketVariablesPairLinks, TQZSocketVariablesMultiLinks)
  QZ_PUBLISHED(TQZSocketVariablesPairLinks)

 public:
  explicit TQZSocketVariablesPairLinks(TQZObject* owner = nullptr, int32_t = 2,
                                       TQZItemClass = {}) noexcept
      : TQZForward(owner, 2, ItemClassOf<TQZSocketVariablesPairLink>()) {}

  Ref<IQZSocketVariablesPairLink> AddSocketPairLink() override;
  Ref<IQZSocketVariablesPairLink> SocketPairLinkAt(int32_t Index) override;
  Ref<IQZSocketVariablesPairLink> FindSocketPairLinkByVariable(TQZPairLinkTableType TableType,
                                                               IQZVariableInfo* Variable) override;
  std::vector<Ref<IQZSocketVariablesPairLink>> FindSocketPairLinksByVariable(
      TQZPairLinkTableType TableType, IQZVariableInfo* Variable) override;
  Ref<IQZSocketVariablesPairLink> SocketLink2(IQZVariableInfo* Left,
                                              IQZVariableInfo* Right) override;
  Ref<IQZSocketVariablesPairLink> SocketAddLink2(IQZVariableInfo* Left,
                                                 IQZVariableInfo* Right) override;

 protected:
  static Ref<IQZSocketVariablesPairLink> PairFace(IUnknown* item);
};

// Module initialisation: the stored forms of the socket-bound links.
void RegisterSocketLinks();

}  // namespace qz
