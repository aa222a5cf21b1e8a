// The property metadata tables of the property inspector: 86 tables, one module each, in the
// order the interface properties manager reads them. The modules (table_01.cpp …
// table_86.cpp) are generated from the table list tables.txt by tools/idlgen (--tables).
//
// Each table holds one interface entry per interface of the table that the interface
// descriptions declare (TypeInfoOf<I>, its own method count, the accessor numbers of its
// properties), with the table's property names, captions and visibilities, and beside it the
// full list of the table's interfaces with their property names (Listed), which the entries
// follow in order; an interface or a property the descriptions do not declare yet has no
// entry until they do (the build then gives it one). A table also carries the accessor
// tables of its interfaces that the entries call, registered and withdrawn with it. Interfaces
// whose description registers a table of its own (core's) are left to that table, so no interface
// is described twice.
//
// RegisterPropmetaModule() registers the tables in order (after the libraries below);
// FinalizePropmetaModule() withdraws them in reverse order (the server module does both, so
// every program with a server reads them). LoadInterfaceProperties() is the
// processing server's one load: it creates and publishes the interface properties manager
// from every registered table.
#pragma once

#include <cstdint>
#include <span>

#include "core/registry/intf_metadata.h"
#include "core/registry/prop_accessors.h"

namespace qz {

// One interface of a table with the names of its property entries (separated by blanks,
// in table order).
struct TQZPropMetadataListedInterface {
  const char* Name = nullptr;
  const char* Properties = nullptr;
};

// The accessor table of one interface (core/registry/prop_accessors.h).
struct TQZPropMetadataAccessors {
  TQZTypeInfoGetter TypeInfo = nullptr;
  std::span<const TQZPropAccessor> Items;
};

struct TQZPropMetadataTable {
  int32_t Number = 0;
  bool StopOnError = false;
  const TQZInterfaceMetadataEntry* Entries = nullptr;
  int32_t EntryCount = 0;
  const TQZPropMetadataListedInterface* Listed = nullptr;
  int32_t ListedCount = 0;
  TQZPropMetadataRegistrator* Registrator = nullptr;
  // The accessor tables of the table's interfaces that the entries call.
  const TQZPropMetadataAccessors* Accessors = nullptr;
  int32_t AccessorCount = 0;

  // Appends the table to the process-wide list (once) and registers its accessor tables /
  // takes both off again.
  void Register() const;
  void Withdraw() const noexcept;
};

inline constexpr int32_t PropMetadataTableCount = 86;

// Table number (1 … PropMetadataTableCount).
const TQZPropMetadataTable& PropMetadataTable(int32_t number);

// Once: the libraries below, then the tables in order. Later calls do nothing.
void RegisterPropmetaModule();
// Withdraws the tables, last first (the manager keeps what it loaded).
void FinalizePropmetaModule() noexcept;

// Creates the process-wide interface properties manager from the registered tables and
// publishes it; a second call keeps the first manager (InterfacePropManager()).
void LoadInterfaceProperties();

// The tables (defined by their modules).
extern const TQZPropMetadataTable kPropMetadataTable01;
extern const TQZPropMetadataTable kPropMetadataTable02;
extern const TQZPropMetadataTable kPropMetadataTable03;
extern const TQZPropMetadataTable kPropMetadataTable04;
extern const TQZPropMetadataTable kPropMetadataTable05;
extern const TQZPropMetadataTable kPropMetadataTable06;
extern const TQZPropMetadataTable kPropMetadataTable07;
extern const TQZPropMetadataTable kPropMetadataTable08;
extern const TQZPropMetadataTable kPropMetadataTable09;
extern const TQZPropMetadataTable kPropMetadataTable10;
extern const TQZPropMetadataTable kPropMetadataTable11;
extern const TQZPropMetadataTable kPropMetadataTable12;
extern const TQZPropMetadataTable kPropMetadataTable13;
extern const TQZPropMetadataTable kPropMetadataTable14;
extern const TQZPropMetadataTable kPropMetadataTable15;
extern const TQZPropMetadataTable kPropMetadataTable16;
extern const TQZPropMetadataTable kPropMetadataTable17;
extern const TQZPropMetadataTable kPropMetadataTable18;
extern const TQZPropMetadataTable kPropMetadataTable19;
extern const TQZPropMetadataTable kPropMetadataTable20;
extern const TQZPropMetadataTable kPropMetadataTable21;
extern const TQZPropMetadataTable kPropMetadataTable22;
extern const TQZPropMetadataTable kPropMetadataTable23;
extern const TQZPropMetadataTable kPropMetadataTable24;
extern const TQZPropMetadataTable kPropMetadataTable25;
extern const TQZPropMetadataTable kPropMetadataTable26;
extern const TQZPropMetadataTable kPropMetadataTable27;
extern const TQZPropMetadataTable kPropMetadataTable28;
extern const TQZPropMetadataTable kPropMetadataTable29;
extern const TQZPropMetadataTable kPropMetadataTable30;
extern const TQZPropMetadataTable kPropMetadataTable31;
extern const TQZPropMetadataTable kPropMetadataTable32;
extern const TQZPropMetadataTable kPropMetadataTable33;
extern const TQZPropMetadataTable kPropMetadataTable34;
extern const TQZPropMetadataTable kPropMetadataTable35;
extern const TQZPropMetadataTable kPropMetadataTable36;
extern const TQZPropMetadataTable kPropMetadataTable37;
extern const TQZPropMetadataTable kPropMetadataTable38;
extern const TQZPropMetadataTable kPropMetadataTable39;
extern const TQZPropMetadataTable kPropMetadataTable40;
extern const TQZPropMetadataTable kPropMetadataTable41;
extern const TQZPropMetadataTable kPropMetadataTable42;
extern const TQZPropMetadataTable kPropMetadataTable43;
extern const TQZPropMetadataTable kPropMetadataTable44;
extern const TQZPropMetadataTable kPropMetadataTable45;
extern const TQZPropMetadataTable kPropMetadataTable46;
extern const TQZPropMetadataTable kPropMetadataTable47;
extern const TQZPropMetadataTable kPropMetadataTable48;
extern const TQZPropMetadataTable kPropMetadataTable49;
extern const TQZPropMetadataTable kPropMetadataTable50;
extern const TQZPropMetadataTable kPropMetadataTable51;
extern const TQZPropMetadataTable kPropMetadataTable52;
extern const TQZPropMetadataTable kPropMetadataTable53;
extern const TQZPropMetadataTable kPropMetadataTable54;
extern const TQZPropMetadataTable kPropMetadataTable55;
extern const TQZPropMetadataTable kPropMetadataTable56;
extern const TQZPropMetadataTable kPropMetadataTable57;
extern const TQZPropMetadataTable kPropMetadataTable58;
extern const TQZPropMetadataTable kPropMetadataTable59;
extern const TQZPropMetadataTable kPropMetadataTable60;
extern const TQZPropMetadataTable kPropMetadataTable61;
extern const TQZPropMetadataTable kPropMetadataTable62;
extern const TQZPropMetadataTable kPropMetadataTable63;
extern const TQZPropMetadataTable kPropMetadataTable64;
extern const TQZPropMetadataTable kPropMetadataTable65;
extern const TQZPropMetadataTable kPropMetadataTable66;
extern const TQZPropMetadataTable kPropMetadataTable67;
extern const TQZPropMetadataTable kPropMetadataTable68;
extern const TQZPropMetadataTable kPropMetadataTable69;
extern const TQZPropMetadataTable kPropMetadataTable70;
extern const TQZPropMetadataTable kPropMetadataTable71;
extern const TQZPropMetadataTable kPropMetadataTable72;
extern const TQZPropMetadataTable kPropMetadataTable73;
extern const TQZPropMetadataTable kPropMetadataTable74;
extern const TQZPropMetadataTable kPropMetadataTable75;
extern const TQZPropMetadataTable kPropMetadataTable76;
extern const TQZPropMetadataTable kPropMetadataTable77;
extern const TQZPropMetadataTable kPropMetadataTable78;
extern const TQZPropMetadataTable kPropMetadataTable79;
extern const TQZPropMetadataTable kPropMetadataTable80;
extern const TQZPropMetadataTable kPropMetadataTable81;
extern const TQZPropMetadataTable kPropMetadataTable82;
extern const TQZPropMetadataTable kPropMetadataTable83;
extern const TQZPropMetadataTable kPropMetadataTable84;
extern const TQZPropMetadataTable kPropMetadataTable85;
extern const TQZPropMetadataTable kPropMetadataTable86;

}  // namespace qz
