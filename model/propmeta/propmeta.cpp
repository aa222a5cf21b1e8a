/*
 * Puts the property metadata tables on the process-wide list and takes them off again.
 * Registration brings up the model and node modules, then walks kTables from the front, each table
 * handing over its accessors and then its entries; finalization walks the same array from the back
 * and ends with the lower modules. Loading is a separate step that must come after registration,
 * since it builds the manager from the tables it finds registered.
 */
#include "model/propmeta/propmeta.h"

#include <array>
#include <mutex>

#include "core/errors/exceptions.h"
#include "core/registry/prop_manager.h"
#include "model/model_module.h"
#include "nodes/io/io_module.h"

namespace qz {

namespace {

// Slot n - 1 must hold table n: PropMetadataTable indexes by number and registration follows this
// order.
constexpr std::array<const TQZPropMetadataTable*, PropMetadataTableCount> kTables = {
    &kPropMetadataTable01, &kPropMetadataTable02, &kPropMetadataTable03, &kPropMetadataTable04,
    &kPropMetadataTable05, &kPropMetadataTable06, &kPropMetadataTable07, &kPropMetadataTable08,
    &kPropMetadataTable09, &kPropMetadataTable10, &kPropMetadataTable11, &kPropMetadataTable12,
    &kPropMetadataTable13, &kPropMetadataTable14, &kPropMetadataTable15, &kPropMetadataTable16,
    &kPropMetadataTable17, &kPropMetadataTable18, &kPropMetadataTable19, &kPropMetadataTable20,
    &kPropMetadataTable21, &kPropMetadataTable22, &kPropMetadataTable23, &kPropMetadataTable24,
    &kPropMetadataTable25, &kPropMetadataTable26, &kPropMetadataTable27, &kPropMetadataTable28,
    &kPropMetadataTable29, &kPropMetadataTable30, &kPropMetadataTable31, &kPropMetadataTable32,
    &kPropMetadataTable33, &kPropMetadataTable34, &kPropMetadataTable35, &kPropMetadataTable36,
    &kPropMetadataTable37, &kPropMetadataTable38, &kPropMetadataTable39, &kPropMetadataTable40,
    &kPropMetadataTable41, &kPropMetadataTable42, &kPropMetadataTable43, &kPropMetadataTable44,
    &kPropMetadataTable45, &kPropMetadataTable46, &kPropMetadataTable47, &kPropMetadataTable48,
    &kPropMetadataTable49, &kPropMetadataTable50, &kPropMetadataTable51, &kPropMetadataTable52,
    &kPropMetadataTable53, &kPropMetadataTable54, &kPropMetadataTable55, &kPropMetadataTable56,
    &kPropMetadataTable57, &kPropMetadataTable58, &kPropMetadataTable59, &kPropMetadataTable60,
    &kPropMetadataTable61, &kPropMetadataTable62, &kPropMetadataTable63, &kPropMetadataTable64,
    &kPropMetadataTable65, &kPropMetadataTable66, &kPropMetadataTable67, &kPropMetadataTable68,
    &kPropMetadataTable69, &kPropMetadataTable70, &kPropMetadataTable71, &kPropMetadataTable72,
    &kPropMetadataTable73, &kPropMetadataTable74, &kPropMetadataTable75, &kPropMetadataTable76,
    &kPropMetadataTable77, &kPropMetadataTable78, &kPropMetadataTable79, &kPropMetadataTable80,
    &kPropMetadataTable81, &kPropMetadataTable82, &kPropMetadataTable83, &kPropMetadataTable84,
    &kPropMetadataTable85, &kPropMetadataTable86,
};

}  // namespace

void TQZPropMetadataTable::Register() const {
  if (Registrator->Registered()) return;
  // Accessors go in before the entries are announced, so a listed table already has what its
  // entries call.
  for (int32_t i = 0; i < AccessorCount; ++i)
    RegisterPropAccessors(Accessors[i].TypeInfo(), Accessors[i].Items);
  Registrator->Init(Entries, EntryCount, StopOnError);
}

void TQZPropMetadataTable::Withdraw() const noexcept {
  if (!Registrator->Registered()) return;
  Registrator->Done();
  // The mirror of Register: the entries have left the list before their accessors go, last one
  // first.
  for (int32_t i = AccessorCount - 1; i >= 0; --i) UnregisterPropAccessors(Accessors[i].TypeInfo());
}

const TQZPropMetadataTable& PropMetadataTable(int32_t number) {
  // Numbers start at 1: 1 gives slot 0 and 86 gives slot 85, while 0 and 87 throw before the array
  // is touched.
  if (number < 1 || number > PropMetadataTableCount)
    throw EQZException(Format("Property metadata table %d does not exist", {number}));
  return *kTables[number - 1];
}

void RegisterPropmetaModule() {
  static std::once_flag once;
  // If a step throws, the flag stays unset and the next call runs the body again, where Register
  // skips the tables already listed.
  std::call_once(once, [] {
    RegisterModelModule();  // the layers below first
    RegisterNodesIoModule();
    for (const TQZPropMetadataTable* t : kTables) t->Register();
  });
}

void FinalizePropmetaModule() noexcept {
  for (auto it = kTables.rbegin(); it != kTables.rend(); ++it) (*it)->Withdraw();
  FinalizeNodesIoModule();
  FinalizeModelModule();
}

void LoadInterfaceProperties() { CreateInterfacePropManager(); }

}  // namespace qz
