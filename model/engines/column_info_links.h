// Column info links: a stored reference from a node's settings to one column of a column list
// that belongs to someone else (the columns of a trained model, of a port). A link stores the
// column's name, holds the live column weakly while there is one, finds the column again by
// name once it is gone (the list was rebuilt), and never answers a column whose data type its
// owner refuses.
//
//     class TMySettings : ..., public IQZColumnInfoLinkOwner {
//       void LinkChanged() override { Changed(); }
//       Ref<IQZColumnInfos> GetLinkColumns() override { return fModel->Inputs(); }
//       bool AcceptsLinkDataType(TQZDataType t) override { return t == dtFloat; }
//     };
//     Ref<TQZColumnInfoLink> link = Make<TQZColumnInfoLink>(owner);  // owner: the controller
//     link->set_Name("Age");
//     Ref<IQZColumnInfo> column = link->get_Column();  // bound on demand
//
// States: unnamed; named but unbound; bound (name and live column). Only Resolve with flag 1
// raises; every query answers nil or false instead. A link without an owner never answers a
// column (no owner accepts its type). Stored keys: "Name" (the bound column's current name);
// TQZColumnInfoLinkEx also "DisplayName", "DataType" and "DataKind" of the column it was last
// bound to, which it keeps reporting while the column is absent. A loaded link is unbound
// until it is first asked.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "config/persist_object.h"
#include "core/text/format.h"
#include "core/values/sets.h"
#include "model/model_intf.h"

namespace qz {

inline constexpr TQZMessage<1> SLinkColumnNotFound = "Column with %s name not found";
inline constexpr TQZMessage<1> SLinkColumnTypeIncompatible =
    "%s column type is not compatible with the source column type";

// How a link resolves: raise the failure; forget the stored name on failure (before raising).
// One byte, bit 0 raises and bit 1 forgets.
enum TQZLinkResolveOption : uint8_t { lroRaiseError, lroClearName };
using TQZLinkResolveOptions = TQZSet<TQZLinkResolveOption, uint8_t>;
// Two options combine into a set (TQZLinkResolveOptions{lroRaiseError, lroClearName}), never
// into an integer.
TQZLinkResolveOptions operator|(TQZLinkResolveOption, TQZLinkResolveOption) = delete;
TQZLinkResolveOptions operator&(TQZLinkResolveOption, TQZLinkResolveOption) = delete;

class TQZColumnInfoLink
    : public TQZConfigPersistImplements<TQZCustomConfigPersistHybridObject, IQZColumnInfoLinkDef> {
  QZ_CLASS(TQZColumnInfoLink, TQZCustomConfigPersistHybridObject)
  QZ_PUBLISHED(TQZColumnInfoLink)

 public:
  // owner (may be nil) is the link's controller and is held uncounted: the link lives as long
  // as its owner's settings.
  explicit TQZColumnInfoLink(IQZColumnInfoLinkOwner* owner = nullptr);

  // IQZColumnInfoLink
  bool get_Assigned() override { return static_cast<bool>(get_Column()); }
  std::string get_Name() override;
  // The held column while it lives and its type is accepted; a gone column is looked up again
  // by the stored name (quietly); a named unbound link binds here.
  Ref<IQZColumnInfo> get_Column() override;
  // IQZColumnInfoLinkDef
  void set_Name(std::string_view Value) override { SetName(Value); }
  void set_Column(IQZColumnInfo* Value) override { SetColumn(Value); }

  // The owner's column of the stored name; nil without an owner, a list or such a column.
  virtual Ref<IQZColumnInfo> FindColumn();
  // Nothing for the stored name. Without the owner's column list: unbinds, stores Value and
  // tells the owner. With one: a non-empty Value is looked up with the list's ItemByName (its
  // not-found error) and passed to SetColumn; an empty one calls SetColumn(nil).
  virtual void SetName(std::string_view value);
  // Holds Value (nil unbinds) and stores its name when it differs from the held column, or
  // when it is not nil while no name is stored; then tells the owner.
  virtual void SetColumn(IQZColumnInfo* value);
  // Binds the stored name (only when one is stored) to the owner's column of that name, of an
  // accepted type unless checkType is false. A failure (no such column, a refused type)
  // forgets the name with lroClearName and raises with lroRaiseError ("Column
  // with %s name not found", "%s column type is not compatible with the source column type",
  // the stored name); with neither flag nothing changes.
  virtual void Resolve(TQZLinkResolveOptions options, bool checkType);
  // Unbinds and forgets the name.
  virtual void Clear();

  // The stored name (not the live column's).
  std::string StoredName();
  // The held column while it lives, whatever its type; the owner is not asked.
  Ref<IQZColumnInfo> LiveColumn() { return HeldColumn(); }
  // A reference is held (its column may be gone).
  bool HoldsReference();
  IQZColumnInfoLinkOwner* Owner() const noexcept { return fOwner; }

  // The stored attribute: saved as get_Name; loading unbinds and stores the name.
  std::string GetStoredName() { return get_Name(); }
  void LoadStoredName(const std::string& value);

 protected:
  // The owner accepts the type (false without an owner).
  bool Accepts(IQZColumnInfo* column);
  // The held column; nil when none is held or it is gone.
  Ref<IQZColumnInfo> HeldColumn();

 private:
  IQZColumnInfoLinkOwner* fOwner;
  std::mutex fLock;  // fReference, fName, fVersion
  Ref<IQZColumnInfoReference> fReference;
  std::string fName;
  // Counts the changes of the name and the held column: a lookup publishes its result only
  // when no change came in while it ran.
  uint64_t fVersion = 0;
};

class TQZColumnInfoLinkEx : public TQZColumnInfoLink {
  QZ_CLASS(TQZColumnInfoLinkEx, TQZColumnInfoLink)
  QZ_PUBLISHED(TQZColumnInfoLinkEx)

 public:
  using TQZColumnInfoLink::TQZColumnInfoLink;

  // Also copies Value's display name, data type and data kind (empty, dtNone, dkUndefined for
  // nil).
  void SetColumn(IQZColumnInfo* value) override;
  // Also copies them from the column bound now.
  void Resolve(TQZLinkResolveOptions options, bool checkType) override;

  // What the column last bound had.
  std::string DisplayName();
  TQZDataType DataType();
  TQZDataKind DataKind();

  // The stored attributes.
  std::string GetStoredDisplayName() { return DisplayName(); }
  void StoreDisplayName(const std::string& v);
  TQZDataType GetStoredDataType() { return DataType(); }
  void StoreDataType(TQZDataType v);
  TQZDataKind GetStoredDataKind() { return DataKind(); }
  void StoreDataKind(TQZDataKind v);

 private:
  void Remember(IQZColumnInfo* column);
  std::mutex fExLock;
  std::string fDisplayName;
  TQZDataType fDataType = dtNone;
  TQZDataKind fDataKind = dkUndefined;
};

// Module initialisation: the stored forms of the two link classes.
void RegisterColumnInfoLinks();

}  // namespace qz
