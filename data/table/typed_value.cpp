/*
 * Keeps a setting's value in a typed container and passes reads and writes on to it. Reads test
 * for null first, then take the slot directly or, for text and Variant, through a temporary slot
 * of the wanted type. Setters change the container and then call Changed, so a conversion that
 * raises sends no notice. Loading takes the data type before the value, because the type decides
 * which container the value is read into. ReadTypedItem stands apart and copies one item of a
 * values reader into a small record.
 */
#include "data/table/typed_value.h"

#include <cmath>
#include <limits>
#include <utility>

#include "config/published_props.h"
#include "config/scheme_model.h"
#include "config/scheme_service.h"
#include "config/typed_var_config.h"
#include "core/errors/except_utils.h"
#include "core/values/enum_registry.h"
#include "core/values/null_float.h"

namespace qz {

namespace {

constexpr double kNaN = kNullFloat;

}  // namespace

void RegisterTypedValues() { RegisterPublishedClass<TQZValue>(); }

TQZValue::TQZValue(TQZDataType dataType, TQZValueChangeSink* sink, bool dataTypeStored,
                   IUnknown* owner)
    : TQZConfigPersistImplements(owner),
      fHolder(CreateTypedVariableContainer(dataType)),
      fDataType(dataType),
      fDataTypeStored(dataTypeStored),
      fSink(sink) {
  // The factory gives null for a type that has no container. Raising here lets the other methods
  // use fHolder without a test.
  if (!fHolder) CreateNamedSenderError(StaticClass(), "Invalid argument")->Raise();
}

// The result can be ignored, as GetValueAsBoolean writes the null answer into v itself; the other
// getters rely on the same.
bool TQZValue::get_AsBoolean() {
  bool v = false;
  GetValueAsBoolean(v);
  return v;
}

double TQZValue::get_AsDateTime() {
  double v = kNaN;
  GetValueAsDateTime(v);
  return v;
}

double TQZValue::get_AsFloat() {
  double v = kNaN;
  GetValueAsFloat(v);
  return v;
}

int64_t TQZValue::get_AsInteger() {
  int64_t v = 0;
  GetValueAsInteger(v);
  return v;
}

std::string TQZValue::get_AsString() {
  std::string v;
  GetValueAsString(v);
  return v;
}

Variant TQZValue::get_AsVariant() { return fHolder->GetAsVariant(fSettings); }

namespace {
// The slot of a text (or Variant) holder read as dataType: through a Variant with the format
// settings, as the managers' typed reads of text use the invariant ones.
template <class Read>
auto ReadConverted(const TQZTypedVariableContainer& holder, TQZDataType dataType,
                   const TQZLocaleSettings* ls, Read read) {
  TQZTypedVariableManagerClass manager = holder.GetManagerClass();
  const TQZDataType own = holder.GetDataType();
  // Other types are read in place by their own manager. A text asked for a float is first parsed
  // with ls into a float slot, and the float manager then reads that slot.
  if (own != dtString && own != dtVariant) return read(manager, holder.GetValuePtr());
  TQZTypedVariableManagerClass target = VariableManagerClass(dataType);
  // The slot lives until this function returns, so read has to return a value and not a pointer
  // into it.
  detail::TempSlot tmp(target);
  TQZTypedVariableManager::ConvertValue(target, tmp.get(), holder.GetValuePtr(), manager, ls, ls);
  return read(target, static_cast<const void*>(tmp.get()));
}
}  // namespace

bool TQZValue::GetValueAsBoolean(bool& value) {
  // Null is handled before the conversion, so the managers see real values here, and value is
  // written on both paths.
  if (fHolder->IsNull()) {
    value = false;
    return false;
  }
  value = ReadConverted(
      *fHolder, dtBoolean, fSettings,
      [](TQZTypedVariableManagerClass m, const void* p) { return m->GetAsBoolean(p); });
  return true;
}

bool TQZValue::GetValueAsDateTime(double& value) {
  if (fHolder->IsNull()) {
    value = kNaN;
    return false;
  }
  value = ReadConverted(
      *fHolder, dtDateTime, fSettings,
      [](TQZTypedVariableManagerClass m, const void* p) { return m->GetAsDateTime(p); });
  return true;
}

bool TQZValue::GetValueAsFloat(double& value) {
  if (fHolder->IsNull()) {
    value = kNaN;
    return false;
  }
  value =
      ReadConverted(*fHolder, dtFloat, fSettings,
                    [](TQZTypedVariableManagerClass m, const void* p) { return m->GetAsFloat(p); });
  return true;
}

bool TQZValue::GetValueAsInteger(int64_t& value) {
  if (fHolder->IsNull()) {
    value = 0;
    return false;
  }
  value = ReadConverted(
      *fHolder, dtInteger, fSettings,
      [](TQZTypedVariableManagerClass m, const void* p) { return m->GetAsInteger(p); });
  return true;
}

bool TQZValue::GetValueAsString(std::string& value) {
  if (fHolder->IsNull()) {
    value.clear();
    return false;
  }
  // Text needs no temporary slot: the container formats its own value with the settings.
  value = fHolder->GetValueAsString(fSettings);
  return true;
}

void TQZValue::Changed() {
  // Runs after the container has changed, so the sink can read the new value. The sink is a bare
  // pointer that this object does not keep alive, so it has to exist for as long as changes can
  // happen.
  if (fSink) fSink->ValueChanged();
}

void TQZValue::set_AsBoolean(bool v) {
  fHolder->SetBooleanValue(v);
  Changed();
}

void TQZValue::set_AsDateTime(double v) {
  fHolder->SetDateTimeValue(v);
  Changed();
}

void TQZValue::set_AsFloat(double v) {
  fHolder->SetFloatValue(v);
  Changed();
}

void TQZValue::set_AsInteger(int64_t v) {
  fHolder->SetIntegerValue(v);
  Changed();
}

void TQZValue::set_AsString(std::string_view v) {
  fHolder->SetStringValue(v, fSettings);
  Changed();
}

void TQZValue::set_Value(const Variant& v) {
  fHolder->SetValue(v, fSettings);
  Changed();
}

void TQZValue::Clear() {
  // Notifies even when the value was null before, as no comparison is made.
  fHolder->Clear();
  Changed();
}

void TQZValue::set_DataType(TQZDataType dataType) {
  if (dataType == fDataType) return;
  std::unique_ptr<TQZTypedVariableContainer> holder = CreateTypedVariableContainer(dataType);
  if (!holder) return;
  // Converts into the new container while the old one is still in place. If the text "abc" fails
  // to become an integer, the exception leaves both fHolder and fDataType as they were.
  holder->Assign(*fHolder, fSettings, fSettings);
  fHolder = std::move(holder);
  fDataType = dataType;
  Changed();
}

namespace {
// This value's reads as the source the managers compare against.
struct TValueSource {
  // Borrowed for the length of one comparison; the source takes no reference.
  IQZValue* V;
  bool GetValueAsBoolean(bool& v) { return V->GetValueAsBoolean(v); }
  bool GetValueAsDateTime(double& v) { return V->GetValueAsDateTime(v); }
  bool GetValueAsFloat(double& v) { return V->GetValueAsFloat(v); }
  bool GetValueAsInteger(int64_t& v) { return V->GetValueAsInteger(v); }
  bool GetValueAsString(std::string& v) { return V->GetValueAsString(v); }
  Variant get_AsVariant() { return V->get_AsVariant(); }
};
}  // namespace

bool TQZValue::EqualsValue(IQZValue* other) {
  const bool selfNull = fHolder->IsNull();
  // A missing other value counts as null, so the result is true when this value is null too. Past
  // the next line both sides hold a value.
  if (!other || other->get_IsNull()) return selfNull;
  if (selfNull) return false;
  TValueSource source{other};
  return fHolder->GetManagerClass()->SameAsValue(fHolder->GetValuePtr(), false, source, fSettings);
}

Ref<IQZConfigSchemeType> TQZValue::ConfigSchemeType() { return PublishedSchemeType(); }

void TQZValue::SaveConfig(IQZConfigWriterElement* writer) const { SavePublishedConfig(writer); }

void TQZValue::LoadConfig(IQZConfigReaderElement* reader) {
  TQZConfigPersistImplements::LoadConfig(reader);
  // One notice covers the type and the value together, after both are loaded; if loading raises,
  // none is sent.
  Changed();
}

void TQZValue::LoadStoredDataType(TQZDataType dataType) {
  // The test relies on the order of the enumeration from dtNone to dtVariant. A type outside that
  // range keeps the current container and clears the flag, so the next save leaves "DataType" out.
  if (dataType > dtNone && dataType <= dtVariant) {
    // The stored value replaces the current one: the type changes without converting it, as a
    // value that does not convert must not stop the loading.
    if (dataType != fDataType) {
      // The container and fDataType change together, as the rest of the class takes them to agree.
      fHolder = CreateTypedVariableContainer(dataType);
      fDataType = dataType;
    }
    fDataTypeStored = true;
  } else {
    fDataTypeStored = false;
  }
}

void TQZValue::LoadValue(IQZConfigReaderElement* parent) {
  // Without a "Value" element the container stays as it is: the former value, or a new container's
  // initial state when the type has just changed.
  if (Ref<IQZConfigReaderElement> element = parent->get_Elements()->FindReader("Value"))
    LoadVariableContainer(element.get(), *fHolder);
}

void TQZValue::SaveValue(IQZConfigWriterElement* parent) {
  // The element's scheme type comes from the container, so it follows the current data type.
  Ref<IQZConfigWriterElement> element =
      parent->get_Elements()->Add("Value", VariableContainerSchemeType(*fHolder).get());
  SaveVariableContainer(element.get(), *fHolder);
}

namespace {
Ref<IQZConfigSchemeType> AnyValueContainerType() { return VariableContainerSchemeType(dtNone); }
}  // namespace

// "DataType" (written when the value stores its type; a missing one leaves the constructor's),
// then the element "Value" of the container's own type, loaded into the container of that type.
QZ_PUBLISHED_PROPERTIES(
    TQZValue,
    Prop<&TQZValue::GetStoredDataType, &TQZValue::LoadStoredDataType>("DataType")
        .StoredIf<&TQZValue::DataTypeStored>()
        .AbsentMeansDefault()
        .Caption("Тип данных"),
    ChildElement<&TQZValue::LoadValue, &TQZValue::SaveValue>("Value", &AnyValueContainerType)
        .Caption("Значение"))

bool ReadTypedItem(IQZValuesReader* source, int64_t index, TQZTypedRecord& record,
                   TQZDataType dataType) {
  if (!source) return false;
  if (dataType == dtNone) dataType = source->get_DataType();
  switch (dataType) {
    case dtBoolean: {
      bool v = false;
      if (!source->GetValueAsBoolean(index, v)) return false;
      // The bool fills one byte of the eight, so the rest is cleared first. After an earlier
      // AsInteger of -1, writing true alone would leave seven bytes of 0xFF in Bits.
      record.Bits = 0;
      record.AsBoolean = v;
      break;
    }
    case dtDateTime: {
      double v = 0;
      if (!source->GetValueAsDateTime(index, v)) return false;
      record.AsDateTime = v;
      break;
    }
    case dtFloat: {
      double v = 0;
      if (!source->GetValueAsFloat(index, v)) return false;
      record.AsFloat = v;
      break;
    }
    case dtInteger: {
      int64_t v = 0;
      if (!source->GetValueAsInteger(index, v)) return false;
      record.AsInteger = v;
      break;
    }
    default:
      // Text, Variant and other types end here. Like the other failures this comes before any
      // write, so a false result leaves the record untouched.
      return false;
  }
  record.DataType = dataType;
  return true;
}

}  // namespace qz
