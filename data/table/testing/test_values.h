// A value source for tests: one Variant behind IQZValue, read with the Variant conversions.
#pragma once

#include <string>
#include <utility>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/values/value_convert.h"
#include "core/values/variant.h"

namespace qz::testing {

// The two groups of getters treat null differently. The get_As methods convert whatever is stored,
// null included, while the GetValueAs methods test for null first and call the matching get_As
// method only when there is a value.
class TVariantValue : public TQZImplements<TQZInterfacedObject, IQZValue> {
  QZ_CLASS(TVariantValue, TQZInterfacedObject)

 public:
  explicit TVariantValue(Variant v) : fValue(std::move(v)) {}
  TQZDataType get_DataType() override { return dtVariant; }
  bool get_AsBoolean() override { return VarToBooleanDef(fValue); }
  double get_AsDateTime() override { return VarToDateTimeDef(fValue); }
  double get_AsFloat() override { return VarToFloatDef(fValue); }
  int64_t get_AsInteger() override { return VarToInt64Def(fValue); }
  std::string get_AsString() override { return VarToStr(fValue); }
  Variant get_AsVariant() override { return fValue; }
  bool get_IsNull() override { return fValue.IsNullOrEmpty(); }
  // The comma expression assigns v and then yields true, so a stored false still returns true with
  // v set to false. For a null value the assignment is skipped and v keeps its old content.
  bool GetValueAsBoolean(bool& v) override { return !get_IsNull() && (v = get_AsBoolean(), true); }
  bool GetValueAsDateTime(double& v) override {
    return !get_IsNull() && (v = get_AsDateTime(), true);
  }
  bool GetValueAsFloat(double& v) override { return !get_IsNull() && (v = get_AsFloat(), true); }
  bool GetValueAsInteger(int64_t& v) override {
    return !get_IsNull() && (v = get_AsInteger(), true);
  }
  bool GetValueAsString(std::string& v) override {
    return !get_IsNull() && (v = get_AsString(), true);
  }

 private:
  Variant fValue;
};

}  // namespace qz::testing
