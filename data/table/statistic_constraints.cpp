/*
 * Limits a table column to a set of allowed values by wrapping one editable unique-values object.
 * Type changes, copying, comparison and value checks are passed on to that object, and config load
 * and save go through the callbacks registered with the published properties. An empty set means
 * no restriction, and both validation and saving rely on that.
 */
#include "data/table/statistic_constraints.h"

#include "config/scheme_service.h"

namespace qz {

// The element name here must match the one used in SaveUniqueValues and LoadUniqueValues, or
// stored values will not be found again.
QZ_PUBLISHED_PROPERTIES(TQZStatisticConstraints,
                        ChildElement<&TQZStatisticConstraints::LoadUniqueValues,
                                     &TQZStatisticConstraints::SaveUniqueValues>(
                            "UniqueValues", &TQZUniqueValues::ConfigSchemeType, false, true)
                            .Caption("Уникальные значения"))

void RegisterStatisticConstraints() { RegisterPublishedClass<TQZStatisticConstraints>(); }

void AddStatisticConstraintsElement(IQZConfigSchemeElementsBuilder* builder, bool optional) {
  builder->AddElement(kStatisticConstraintsElement,
                      TQZStatisticConstraints::ConfigSchemeType().get(), optional,
                      kStatisticConstraintsCaption);
}

TQZStatisticConstraints::TQZStatisticConstraints(IUnknown* controller)
    : TQZConfigPersistImplements(controller), fUniqueValues(Make<TQZEditableUniqueValues>()) {}

void TQZStatisticConstraints::SetDataType(TQZDataType dataType, bool silent) {
  fUniqueValues->SetDataType(dataType, silent);
}

void TQZStatisticConstraints::SetOwner(IUnknown* owner, int32_t argument) {
  (void)argument;
  if (owner == fOwner) return;
  fOwner = owner;
}

// Copies only the value set; the owner stays as it was. Null or self leaves this object unchanged.
void TQZStatisticConstraints::Assign(TQZStatisticConstraints* other) {
  if (!other || other == this) return;
  fUniqueValues->Assign(other->fUniqueValues.get());
}

Ref<IQZUniqueValues> TQZStatisticConstraints::get_UniqueValues() {
  return Ref<IQZUniqueValues>(fUniqueValues->UniqueValuesIntf());
}

// Returns the held object itself, so edits made through it change what IsValidValue accepts.
Ref<IQZEditableUniqueValues> TQZStatisticConstraints::GetEditableUniqueValues() {
  return Ref<IQZEditableUniqueValues>(static_cast<IQZEditableUniqueValues*>(fUniqueValues.get()));
}

TQZDataType TQZStatisticConstraints::get_DataType() { return fUniqueValues->get_DataType(); }

bool TQZStatisticConstraints::IsValidValue(const Variant& value) {
  // Must come first: with no values listed, even null passes. With 1 and 2 listed, 3 goes to the
  // lookup below, while null depends on get_NullExists.
  if (fUniqueValues->get_IsEmpty()) return true;
  if (value.IsNullOrEmpty()) return fUniqueValues->get_NullExists();
  return fUniqueValues->ExistsVariant(value);
}

bool TQZStatisticConstraints::EqualTo(IQZStatisticConstraints* other) {
  if (!other) return false;
  Ref<IQZUniqueValues> theirs = other->get_UniqueValues();
  return fUniqueValues->EqualTo(theirs.get());
}

void TQZStatisticConstraints::SaveUniqueValues(IQZConfigWriterElement* parent) {
  if (fUniqueValues->get_IsEmpty()) return;
  Ref<IQZConfigWriterElement> element =
      parent->get_Elements()->Add("UniqueValues", TQZUniqueValues::ConfigSchemeType().get());
  fUniqueValues->SaveConfig(element.get());
}

void TQZStatisticConstraints::LoadUniqueValues(IQZConfigReaderElement* parent) {
  if (Ref<IQZConfigReaderElement> element = parent->get_Elements()->FindReader("UniqueValues")) {
    fUniqueValues->LoadConfig(element.get());
    return;
  }
  // SaveUniqueValues writes no element for an empty set, so a missing one must drop values left
  // from earlier use.
  fUniqueValues->Clear();
  fUniqueValues->SetAllowNulls(true);
  fUniqueValues->SetNullAsValue(true);
}

}  // namespace qz
