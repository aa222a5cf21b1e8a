#include "nodes/transform/table_sockets.h"

#include "core/threads/execution_context.h"
#include "model/socket_items.h"
#include "model/tune_data_source.h"

namespace qz {

void NameTableSocketsByPlace(IQZModelInputSocketItems* sockets, std::string (*name)(int32_t),
                             std::string (*caption)(int32_t)) {
  auto* items = dynamic_cast<TQZModelInputSocketItems*>(InterfaceToObject(sockets));
  if (!items) return;
  int32_t table = 0;
  for (int32_t i = 0; i < items->GetCount(); ++i) {
    TQZModelSocketItem* item = items->SocketItemObjectAt(i);
    Ref<IQZModelSocketDef> def = item->SocketDef();
    if (!def || !def.As<IQZTuneDataSourceSocketDef>()) continue;
    if (table > 0 && item->DynamicPort()) {
      const std::string placeName = name(table);
      if (item->Name() != placeName) item->SetGuidAndName(item->Guid(), placeName);
      const std::string placeCaption = caption(table);
      if (item->GetDisplayName() != placeCaption) item->SetDisplayName(placeCaption);
    }
    ++table;
  }
}

}  // namespace qz
