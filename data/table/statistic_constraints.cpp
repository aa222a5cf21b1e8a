#include "data/table/statistic_constraints.h"

#include "config/scheme_model.h"
#include "config/scheme_service.h"

namespace qz {

namespace {

TQZSchemeTypeCell gSchemeCell;
TQZSchemeRegistration gSchemeRegistration{
    [](const TClassInfo*) { return TQZStatisticConstraints::ConfigSchemeType(); },
    TQZStatisticConstraints::StaticClass()};

}  // namespace

void RegisterStatisticConstraints() { RegisterSchemeClass(gSchemeRegistration); }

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

void TQZStatisticConstraints::Assign(TQZStatisticConstraints* other) {
  if (!other || other == this) return;
  fUniqueValues->Assign(other->fUniqueValues.get());
}

Ref<IQZUniqueValues> TQZStatisticConstraints::get_UniqueValues() {
  return Ref<IQZUniqueValues>(fUniqueValues->UniqueValuesIntf());
}

Ref<IQZEditableUniqueValues> TQZStatisticConstraints::GetEditableUniqueValues() {
  return Ref<IQZEditableUniqueValues>(static_cast<IQZEditableUniqueValues*>(fUniqueValues.get()));
}

TQZDataType TQZStatisticConstraints::get_DataType() { return fUniqueValues->get_DataType(); }

bool TQZStatisticConstraints::IsValidValue(const Variant& value) {
  if (fUniqueValues->get_IsEmpty()) return true;
  if (value.IsNullOrEmpty()) return fUniqueValues->get_NullExists();
  return fUniqueValues->ExistsVariant(value);
}

bool TQZStatisticConstraints::EqualTo(IQZStatisticConstraints* other) {
  if (!other) return false;
  Ref<IQZUniqueValues> theirs = other->get_UniqueValues();
  return fUniqueValues->EqualTo(theirs.get());
}

Ref<IQZConfigSchemeType> TQZStatisticConstraints::ConfigSchemeType() {
  if (gSchemeCell.IsSet()) return gSchemeCell.Get();
  return GetClassSchemeType(gSchemeCell, {[](IQZPublishedConfigSchemeTypeBuilder* b) {
                                            b->get_Elements()->AddElement(
                                                "UniqueValues",
                                                TQZUniqueValues::ConfigSchemeType().get(), true,
                                                "Уникальные значения");
                                          },
                                          StaticClass()});
}

void TQZStatisticConstraints::SaveConfig(IQZConfigWriterElement* writer) {
  if (fUniqueValues->get_IsEmpty()) return;
  Ref<IQZConfigWriterElement> element =
      writer->get_Elements()->Add("UniqueValues", TQZUniqueValues::ConfigSchemeType().get());
  fUniqueValues->SaveConfig(element.get());
}

void TQZStatisticConstraints::LoadConfig(IQZConfigReaderElement* reader) {
  if (Ref<IQZConfigReaderElement> element = reader->get_Elements()->FindReader("UniqueValues")) {
    fUniqueValues->LoadConfig(element.get());
    return;
  }
  fUniqueValues->Clear();
  fUniqueValues->SetAllowNulls(true);
  fUniqueValues->SetNullAsValue(true);
}

}  // namespace qz
