#include "model/control/socket_links.h"

#include <utility>

#include "config/published_props.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {

Ref<IQZVariableInfos> ElementsOf(const Ref<IQZVariables>& variables) {
  if (!variables) return nullptr;
  Ref<IQZVariableItems> items = variables->get_Elements();
  return items ? Ref<IQZVariableInfos>(items.get()) : nullptr;
}

Ref<IQZVariableInfos> TunedElementsOf(IQZModelSocket* socket) {
  Ref<IQZTuneVariablesSocket> tuned = Ref<IUnknown>(socket).As<IQZTuneVariablesSocket>();
  if (!tuned) return nullptr;
  Ref<IQZTuneVariables> variables = tuned->get_Variables();
  return variables ? ElementsOf(Ref<IQZVariables>(variables.get())) : nullptr;
}

Ref<IQZCollection> AsCollection(const Ref<IQZVariableInfos>& infos) {
  return infos ? Ref<IQZCollection>(infos.get()) : nullptr;
}

Ref<IQZCollection> ColumnDefsOf(const Ref<IQZDataSource>& source) {
  if (!source) return nullptr;
  Ref<IQZColumnInfos> defs = source->get_ColumnDefs();
  return defs ? Ref<IQZCollection>(defs.get()) : nullptr;
}

// The port item of guid among the controller's ports; nil for a zero GUID or none.
template <class Controller>
Ref<IQZModelSocketItem> SocketItemOf(Controller* controller, const TGUID& guid) {
  if (!controller || guid == TGUID{}) return nullptr;
  Ref<IQZModelSocketItems> items = controller->GetSocketItems();
  return items ? items->FindSocketItemByGuid(guid) : nullptr;
}

// The first port item whose list is the very collection, nil when none.
template <class Controller, class ListOf>
Ref<IQZModelSocketItem> CarryingSocketItem(Controller* controller, IUnknown* collection,
                                           ListOf listOf) {
  if (!controller || !collection) return nullptr;
  Ref<IQZModelSocketItems> items = controller->GetSocketItems();
  if (!items) return nullptr;
  for (int32_t i = 0, n = items->get_Count(); i < n; ++i) {
    Ref<IQZModelSocketItem> item = items->SocketItemAt(i);
    if (!item) continue;
    Ref<IUnknown> list = listOf(item.get());
    if (list && SameInstance(list.get(), collection)) return item;
  }
  return nullptr;
}

Ref<IUnknown> CollectionOf(IUnknown* value) {
  if (Ref<IQZCollectionItem> item = Ref<IUnknown>(value).As<IQZCollectionItem>()) {
    Ref<IQZCollection> collection = item->get_Collection();
    if (collection) return Ref<IUnknown>(static_cast<IUnknown*>(collection.get()));
  }
  // A column answers its collection through its column face (an external definition too).
  if (Ref<IQZColumnInfo> column = Ref<IUnknown>(value).As<IQZColumnInfo>()) {
    Ref<IQZColumnInfos> infos = column->GetColumnInfos();
    if (infos) return Ref<IUnknown>(static_cast<IUnknown*>(infos.get()));
  }
  return nullptr;
}

std::string DisplayNameOf(IUnknown* value) {
  Ref<IQZCollectionItem> item = Ref<IUnknown>(value).As<IQZCollectionItem>();
  return item ? item->get_DisplayName() : std::string();
}

}  // namespace

Ref<IQZVariableInfos> SocketVariableInfos(IQZModelSocketItem* item) {
  Ref<IQZModelSocket> socket = item ? item->get_Socket() : nullptr;
  if (!socket) return nullptr;
  if (socket->get_SocketType() == stOutput) {
    Ref<IQZCustomVariablesOutputSocket> output =
        Ref<IUnknown>(socket.get()).As<IQZCustomVariablesOutputSocket>();
    return output ? ElementsOf(output->get_Variables()) : nullptr;
  }
  return TunedElementsOf(socket.get());
}

Ref<IQZCollection> SocketFieldInfos(IQZModelSocketItem* item) {
  Ref<IQZModelSocket> socket = item ? item->get_Socket() : nullptr;
  if (!socket) return nullptr;
  if (socket->get_SocketType() == stOutput) {
    if (Ref<IQZCustomDataSourceOutputSocket> table =
            Ref<IUnknown>(socket.get()).As<IQZCustomDataSourceOutputSocket>())
      return ColumnDefsOf(table->get_DataSource());
    Ref<IQZCustomVariablesOutputSocket> output =
        Ref<IUnknown>(socket.get()).As<IQZCustomVariablesOutputSocket>();
    return output ? AsCollection(ElementsOf(output->get_Variables())) : nullptr;
  }
  if (Ref<IQZTuneDataSourceSocket> table =
          Ref<IUnknown>(socket.get()).As<IQZTuneDataSourceSocket>()) {
    Ref<IQZTuneDataSource> source = table->get_TuneDataSource();
    return source ? ColumnDefsOf(Ref<IQZDataSource>(source.get())) : nullptr;
  }
  return AsCollection(TunedElementsOf(socket.get()));
}

// ---------------------------------------------------------------------------------------
// What both socket-bound links do with their port.

namespace {

template <class Link, class Controller, class ListOf>
Ref<IQZCollectionItem> FindInSocket(Link* link, Controller* controller, const TGUID& guid,
                                    ListOf listOf) {
  Ref<IQZModelSocketItem> item = SocketItemOf(controller, guid);
  if (!item) return nullptr;
  Ref<IQZCollection> list = listOf(item.get());
  return list ? list->FindCollectionItem(link->StoredName()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------

TQZSocketVariableInfoLink::TQZSocketVariableInfoLink(
    IQZSocketVariableInfoLinkController* controller)
    : TQZImplements(controller), fSocketController(controller) {}

TGUID TQZSocketVariableInfoLink::get_SocketGuid() {
  std::lock_guard guard(Lock());
  return fSocketGuid;
}

Ref<IQZCollectionItem> TQZSocketVariableInfoLink::FindTarget() {
  return FindInSocket(this, fSocketController, get_SocketGuid(), [](IQZModelSocketItem* item) {
    return AsCollection(SocketVariableInfos(item));
  });
}

void TQZSocketVariableInfoLink::SetName(std::string_view value) {
  bool changed = false;
  Mutate([&] {
    if (fName != value) {
      fReference = nullptr;
      fName = std::string(value);
      changed = true;
    }
  });
  if (changed) ControllerChanged();
}

void TQZSocketVariableInfoLink::set_SocketGuid(const TGUID& Value) {
  bool changed = false;
  Mutate([&] {
    if (fSocketGuid != Value) {
      fReference = nullptr;
      fSocketGuid = Value;
      changed = true;
    }
  });
  if (changed) ControllerChanged();
}

void TQZSocketVariableInfoLink::StoreSocketGuid(const TGUID& value) {
  Mutate([&] {
    fReference = nullptr;
    fSocketGuid = value;
  });
}

void TQZSocketVariableInfoLink::SetTarget(IUnknown* value) {
  Ref<IQZItemReference> reference = value ? ReferenceOf(value) : nullptr;
  TGUID guid{};
  std::string name;
  if (value) {
    Ref<IUnknown> collection = CollectionOf(value);
    Ref<IQZModelSocketItem> item =
        CarryingSocketItem(fSocketController, collection.get(), [](IQZModelSocketItem* i) {
          Ref<IQZVariableInfos> infos = SocketVariableInfos(i);
          return infos ? Ref<IUnknown>(static_cast<IUnknown*>(infos.get())) : nullptr;
        });
    if (!item) CreateSenderErrorFmt(this, SVariableNotOfComponent, {DisplayNameOf(value)})->Raise();
    guid = item->get_Guid();
    if (Ref<IQZNamedItem> named = Ref<IUnknown>(value).As<IQZNamedItem>()) name = named->get_Name();
  }
  bool changed = false;
  Mutate([&] {
    const bool zero = fSocketGuid == TGUID{};
    if (fReference.get() != reference.get() || (reference && (fName.empty() || zero)) ||
        (!reference && (!fName.empty() || !zero))) {
      fReference = std::move(reference);
      fName = std::move(name);
      fSocketGuid = guid;
      changed = true;
    }
  });
  if (changed) ControllerChanged();
}

void TQZSocketVariableInfoLink::Clear() {
  Mutate([&] {
    fReference = nullptr;
    fName.clear();
    fSocketGuid = TGUID{};
  });
}

// ---------------------------------------------------------------------------------------

TQZSocketFieldInfoLink::TQZSocketFieldInfoLink(IQZSocketFieldInfoLinkController* controller)
    : TQZImplements(controller), fSocketController(controller) {}

TGUID TQZSocketFieldInfoLink::get_SocketGuid() {
  std::lock_guard guard(Lock());
  return fSocketGuid;
}

Ref<IQZCollectionItem> TQZSocketFieldInfoLink::FindTarget() {
  return FindInSocket(this, fSocketController, get_SocketGuid(),
                      [](IQZModelSocketItem* item) { return SocketFieldInfos(item); });
}

void TQZSocketFieldInfoLink::SetName(std::string_view value) {
  bool changed = false;
  Mutate([&] {
    if (fName != value) {
      fReference = nullptr;
      fName = std::string(value);
      changed = true;
    }
  });
  if (changed) ControllerChanged();
}

void TQZSocketFieldInfoLink::set_SocketGuid(const TGUID& Value) {
  bool changed = false;
  Mutate([&] {
    if (fSocketGuid != Value) {
      fReference = nullptr;
      fSocketGuid = Value;
      changed = true;
    }
  });
  if (changed) ControllerChanged();
}

void TQZSocketFieldInfoLink::StoreSocketGuid(const TGUID& value) {
  Mutate([&] {
    fReference = nullptr;
    fSocketGuid = value;
  });
}

void TQZSocketFieldInfoLink::SetTarget(IUnknown* value) {
  Ref<IQZItemReference> reference = value ? ReferenceOf(value) : nullptr;
  TGUID guid{};
  std::string name;
  if (value) {
    Ref<IUnknown> collection = CollectionOf(value);
    Ref<IQZModelSocketItem> item =
        CarryingSocketItem(fSocketController, collection.get(), [](IQZModelSocketItem* i) {
          Ref<IQZCollection> list = SocketFieldInfos(i);
          return list ? Ref<IUnknown>(static_cast<IUnknown*>(list.get())) : nullptr;
        });
    if (!item) CreateSenderErrorFmt(this, SFieldNotOfComponent, {DisplayNameOf(value)})->Raise();
    guid = item->get_Guid();
    if (Ref<IQZNamedItem> named = Ref<IUnknown>(value).As<IQZNamedItem>()) name = named->get_Name();
  }
  bool changed = false;
  Mutate([&] {
    const bool zero = fSocketGuid == TGUID{};
    if (fReference.get() != reference.get() || (reference && (fName.empty() || zero)) ||
        (!reference && (!fName.empty() || !zero))) {
      fReference = std::move(reference);
      fName = std::move(name);
      fSocketGuid = guid;
      changed = true;
    }
  });
  if (changed) ControllerChanged();
}

void TQZSocketFieldInfoLink::Clear() {
  Mutate([&] {
    fReference = nullptr;
    fName.clear();
    fSocketGuid = TGUID{};
  });
}

// ---------------------------------------------------------------------------------------
// Stored forms: "Name" (the base's line), then "SocketGuid".

QZ_PUBLISHED_PROPERTIES(TQZSocketVariableInfoLink,
                        Prop<&TQZSocketVariableInfoLink::get_SocketGuid,
                             &TQZSocketVariableInfoLink::StoreSocketGuid>("SocketGuid")
                            .Caption("Guid сокета, содержащего переменную"))
QZ_PUBLISHED_PROPERTIES(TQZSocketFieldInfoLink,
                        Prop<&TQZSocketFieldInfoLink::get_SocketGuid,
                             &TQZSocketFieldInfoLink::StoreSocketGuid>("SocketGuid")
                            .Caption("Guid сокета, содержащего столбец или переменную"))

void RegisterSocketLinks() {
  RegisterPublishedClasses<TQZSocketVariableInfoLink, TQZSocketFieldInfoLink>();
}

}  // namespace qz
