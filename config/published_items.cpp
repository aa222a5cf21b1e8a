/*
 * Moves the items of one data type between raw slots and config elements. A save steps through the
 * slots by the manager's value size and hands each one to SaveValue; a load gathers the matching
 * elements, checks the stored count, makes initialised slots and fills them through LoadValue. Two
 * adapters sit between manager and element and replace the attribute name the manager passes. The
 * slot buffer has one owner at a time, whose destructor ends what it still holds.
 */
#include "config/published_items.h"

#include <vector>

#include "config/typed_var_config.h"
#include "core/errors/except_utils.h"

namespace qz {

TQZTypedItems::TQZTypedItems(TQZTypedVariableManagerClass manager, int64_t count)
    : fManager(manager), fSlotSize(manager->GetValueSize()), fCount(count) {
  // Without a buffer fCount still keeps the number asked for: two items of a type without a value
  // count as 2, and At gives null for both.
  if (fSlotSize == 0 || count == 0) return;
  fSlots = std::make_unique<std::byte[]>(static_cast<size_t>(count * fSlotSize));
  // The destructor finalizes each slot of a managed type, loaded or not, so each must be
  // initialised before anything can raise in a load.
  for (int64_t i = 0; i < count; ++i) fManager->InitValue(At(i));
}

// The source ends with count 0 and no buffer, so its destructor does nothing and the slots are
// finalized once, by the new owner.
TQZTypedItems::TQZTypedItems(TQZTypedItems&& other) noexcept
    : fManager(other.fManager),
      fSlotSize(other.fSlotSize),
      fCount(std::exchange(other.fCount, 0)),
      fSlots(std::move(other.fSlots)) {}

TQZTypedItems::~TQZTypedItems() {
  // The null test covers moved-from and released objects, and zero-sized values, whose count may
  // be above 0 with no buffer behind it.
  if (fSlots && fManager->IsManaged())
    for (int64_t i = 0; i < fCount; ++i) fManager->FinalizeValue(At(i));
}

std::unique_ptr<std::byte[]> TQZTypedItems::Release() noexcept {
  fCount = 0;
  return std::move(fSlots);
}

namespace {
// An item element holds its value in the unnamed attribute; the managers read and write
// "Value".
class TItemWriter final : public TQZVariableConfigWriter {
 public:
  explicit TItemWriter(IQZConfigWriter* w) noexcept : fWriter(w) {}
  void WriteBoolean(std::string_view, bool v) override { fWriter.WriteBoolean("", v); }
  void WriteDateTime(std::string_view, double v) override { fWriter.WriteDateTime("", v); }
  void WriteFloat(std::string_view, double v) override { fWriter.WriteFloat("", v); }
  void WriteNativeInt(std::string_view, int64_t v) override { fWriter.WriteNativeInt("", v); }
  void WriteString(std::string_view, std::string_view v) override { fWriter.WriteString("", v); }
  void WriteVariant(std::string_view, const Variant& v, TQZDataType dt) override {
    fWriter.WriteVariant("", v, dt);
  }

 private:
  TQZConfigVariableWriter fWriter;
};

class TItemReader final : public TQZVariableConfigReader {
 public:
  explicit TItemReader(IQZConfigReader* r) noexcept : fReader(r) {}
  bool ReadBoolean(std::string_view) override { return fReader.ReadBoolean(""); }
  double ReadDateTime(std::string_view) override { return fReader.ReadDateTime(""); }
  double ReadFloat(std::string_view) override { return fReader.ReadFloat(""); }
  int64_t ReadNativeInt(std::string_view) override { return fReader.ReadNativeInt(""); }
  std::string ReadString(std::string_view) override { return fReader.ReadString(""); }
  Variant ReadVariant(std::string_view, TQZDataType dt) override {
    return fReader.ReadVariant("", dt);
  }

 private:
  TQZConfigVariableReader fReader;
};
}  // namespace

namespace detail {

void SaveTypedItems(IQZConfigWriterElement* parent, std::string_view name, TQZDataType dataType,
                    const TQZTypedItemsView& items) {
  TQZTypedVariableManagerClass manager = VariableManagerClass(dataType);
  const int64_t size = manager->GetValueSize();
  Ref<IQZConfigSchemeType> itemType = ValueSchemeType(dataType);
  const auto* first = static_cast<const std::byte*>(items.First);
  for (int64_t i = 0; i < items.Count; ++i) {
    // Added before the size test, so an item without a value still leaves an element and the
    // number of items survives a round trip.
    Ref<IQZConfigWriterElement> item = parent->get_Elements()->Add(name, itemType.get());
    if (size == 0) continue;
    TItemWriter w(item.get());
    manager->SaveValue(first + i * size, w);
  }
}

TQZTypedItems ReadTypedItems(const TQZObject* sender, IQZConfigReaderElement* parent,
                             std::string_view name, std::string_view countName,
                             TQZDataType dataType) {
  Ref<IQZConfigReaderElements> elements = parent->get_Elements();
  std::vector<Ref<IQZConfigReaderElement>> stored;
  for (int32_t k = 0, n = elements->get_Count(); k < n; ++k) {
    Ref<IQZConfigReaderElement> item = elements->getItem(k);
    if (item->get_Name() == name) stored.push_back(std::move(item));
  }
  // The stored count says how many items were written: one that disagrees with the items
  // there is an error, never items made up or dropped. The room taken is that of the items
  // read, whatever the count claims.
  const auto storedCount = static_cast<int64_t>(stored.size());
  int64_t count = storedCount;
  // A stored 5 beside 2 elements raises here, before any slot is made; without the attribute the
  // comparison is skipped.
  if (parent->TryReadNativeInt(countName, count) && count != storedCount)
    CreateSenderErrorFmt(sender, STypedItemsCountMismatch, {countName, count, storedCount})
        ->Raise();
  TQZTypedVariableManagerClass manager = VariableManagerClass(dataType);
  // When LoadValue raises part-way, this local finalizes all the slots on its way out.
  TQZTypedItems items(manager, storedCount);
  if (manager->GetValueSize() > 0) {
    for (int64_t i = 0; i < storedCount; ++i) {
      TItemReader r(stored[static_cast<size_t>(i)].get());
      manager->LoadValue(items.At(i), r);
    }
  }
  return items;
}

}  // namespace detail

}  // namespace qz
