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
    : public TQZImplements<TQZVariableInfoLink, IQZSocketVariableInfoLinkDef> {
  QZ_CLASS(TQZSocketVariableInfoLink, TQZVariableInfoLink)
  QZ_PUBLISHED(TQZSocketVariableInfoLink)

 public:
  explicit TQZSocketVariableInfoLink(IQZSocketVariableInfoLinkController* controller = nullptr);

  bool get_Assigned() override { return TQZVariableInfoLink::get_Assigned(); }
  std::string get_Name() override { return TQZVariableInfoLink::get_Name(); }
  Ref<IQZVariableInfo> get_Variable() override { return TQZVariableInfoLink::get_Variable(); }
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

class TQZSocketFieldInfoLink : public TQZImplements<TQZFieldInfoLink, IQZSocketFieldInfoLinkDef> {
  QZ_CLASS(TQZSocketFieldInfoLink, TQZFieldInfoLink)
  QZ_PUBLISHED(TQZSocketFieldInfoLink)

 public:
  explicit TQZSocketFieldInfoLink(IQZSocketFieldInfoLinkController* controller = nullptr);

  bool get_Assigned() override { return TQZFieldInfoLink::get_Assigned(); }
  bool get_IsColumnLink() override { return TQZFieldInfoLink::get_IsColumnLink(); }
  bool get_IsVariableLink() override { return TQZFieldInfoLink::get_IsVariableLink(); }
  std::string get_Name() override { return TQZFieldInfoLink::get_Name(); }
  Ref<IQZCollectionItem> get_Field() override { return TQZFieldInfoLink::get_Field(); }
  Ref<IQZColumnInfo> get_Column() override { return TQZFieldInfoLink::get_Column(); }
  Ref<IQZVariableInfo> get_Variable() override { return TQZFieldInfoLink::get_Variable(); }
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

 private:
  IQZSocketFieldInfoLinkController* fSocketController;
  TGUID fSocketGuid{};
};

// Module initialisation: the stored forms of the socket-bound links.
void RegisterSocketLinks();

}  // namespace qz
