/*
 * Renames dynamic input sockets after their position among sockets of the same kind. Both public
 * functions share one walk and differ only in the test for the kind and the first place to rename.
 * Names and captions are written only where they differ from the wanted text.
 */
#include "nodes/transform/table_sockets.h"

#include "core/threads/execution_context.h"
#include "model/ports/socket_items.h"
#include "model/ports/tune_data_source.h"

namespace qz {

namespace {

// Every dynamic socket of the kind (of(def)) from place first on takes the name and caption of
// its place among the sockets of the kind.
template <class Of>
void NameSocketsByPlace(IQZModelInputSocketItems* sockets, Of&& of, int32_t first,
                        std::string (*name)(int32_t), std::string (*caption)(int32_t)) {
  auto* items = dynamic_cast<TQZModelInputSocketItems*>(InterfaceToObject(sockets));
  if (!items) return;
  int32_t place = 0;
  for (int32_t i = 0; i < items->GetCount(); ++i) {
    TQZModelSocketItem* item = items->SocketItemObjectAt(i);
    Ref<IQZModelSocketDef> def = item->SocketDef();
    // Other kinds take no place: in table, variables, table, the second table has place 1, not 2.
    if (!def || !of(def)) continue;
    if (place >= first && item->DynamicPort()) {
      const std::string placeName = name(place);
      if (item->Name() != placeName) item->SetGuidAndName(item->Guid(), placeName);
      const std::string placeCaption = caption(place);
      if (item->GetDisplayName() != placeCaption) item->SetDisplayName(placeCaption);
    }
    // Sockets left unrenamed count too, so a fixed one still shifts those after it.
    ++place;
  }
}

}  // namespace

void NameTableSocketsByPlace(IQZModelInputSocketItems* sockets, std::string (*name)(int32_t),
                             std::string (*caption)(int32_t)) {
  // Starting at 1 leaves the first table input's name alone, even if dynamic.
  NameSocketsByPlace(
      sockets,
      [](const Ref<IQZModelSocketDef>& def) { return !!def.As<IQZTuneDataSourceSocketDef>(); }, 1,
      name, caption);
}

void NameVariablesSocketsByPlace(IQZModelInputSocketItems* sockets, std::string (*name)(int32_t),
                                 std::string (*caption)(int32_t)) {
  NameSocketsByPlace(
      sockets,
      [](const Ref<IQZModelSocketDef>& def) {
        // Control variables sockets are excluded here, so they neither get renamed nor use up a
        // place.
        return def.As<IQZTuneVariablesSocketDef>() && !def.As<IQZControlVariablesInputSocketDef>();
      },
      0, name, caption);
}

}  // namespace qz
