// The statistic constraints of a variable: the values it may take, kept as an editable
// unique-values list of their data type. While the list is empty (no value and no null) every
// value is allowed. Stored as the child element "UniqueValues", written only when the list is
// not empty.
#pragma once

#include <string_view>

#include "config/persist_object.h"
#include "config/scheme_builder.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "data/table/unique_values.h"

namespace qz {

// Answers IQZStatisticConstraints through its IQZEditableStatisticConstraints entry.
class TQZStatisticConstraints
    : public TQZConfigPersistImplements<TQZCustomConfigPersistHybridObject,
                                        IQZEditableStatisticConstraints> {
  QZ_CLASS(TQZStatisticConstraints, TQZCustomConfigPersistHybridObject)
  QZ_PUBLISHED(TQZStatisticConstraints)

 public:
  explicit TQZStatisticConstraints(IUnknown* controller = nullptr);

  // The allowed values (owned; they exist for the constraints' whole life).
  TQZEditableUniqueValues* UniqueValues() const noexcept { return fUniqueValues.get(); }
  IUnknown* Owner() const noexcept { return fOwner; }

  // Passes the data type to the allowed values (which convert what they hold; the change is
  // reported unless silent).
  void SetDataType(TQZDataType dataType, bool silent = false);
  // Nothing when owner is the current one; else stores it (not counted).
  void SetOwner(IUnknown* owner, int32_t argument = 0);
  // Takes the allowed values of other (nil: nothing).
  void Assign(TQZStatisticConstraints* other);

  // IQZStatisticConstraints
  Ref<IQZUniqueValues> get_UniqueValues() override;
  TQZDataType get_DataType() override;
  bool IsValidValue(const Variant& value) override;
  bool EqualTo(IQZStatisticConstraints* other) override;
  // IQZEditableStatisticConstraints
  Ref<IQZEditableUniqueValues> GetEditableUniqueValues() override;
  void set_DataType(TQZDataType value) override { SetDataType(value); }

  // Configuration: "UniqueValues" (of the unique-values type) when the list is not empty;
  // loading without it resets the list (its data type stays).
  Ref<IQZConfigSchemeType> get_SchemeType() override { return ConfigSchemeType(); }
  static Ref<IQZConfigSchemeType> ConfigSchemeType() { return PublishedSchemeType(); }

 private:
  void LoadUniqueValues(IQZConfigReaderElement* parent);
  void SaveUniqueValues(IQZConfigWriterElement* parent);

  Ref<TQZEditableUniqueValues> fUniqueValues;
  IUnknown* fOwner = nullptr;  // uncounted
};

// The element in which holders (the statistic-constraints extension of a variable) keep the
// constraints, and its caption.
inline constexpr std::string_view kStatisticConstraintsElement = "StatisticConstraints";
inline constexpr std::string_view kStatisticConstraintsCaption = "Статистические ограничения";
// Declares that element, of the constraints' type, in a holder's scheme type.
void AddStatisticConstraintsElement(IQZConfigSchemeElementsBuilder* builder, bool optional);

// Module initialisation: registers the configuration type of the constraints.
void RegisterStatisticConstraints();

}  // namespace qz
