#include "core/values/variant.h"

#include <cstdio>

namespace qz {

Variant::Variant(const Variant& o)
    : fType(o.fType), fV(o.fV), fStr(o.fStr), fIntf(o.fIntf), fArray(o.fArray) {}

Variant::Variant(Variant&& o) noexcept
    : fType(o.fType),
      fV(o.fV),
      fStr(std::move(o.fStr)),
      fIntf(std::move(o.fIntf)),
      fArray(std::move(o.fArray)) {
  o.fType = varEmpty;
  o.fV.i = 0;
}

Variant& Variant::operator=(const Variant& o) {
  if (this != &o) Variant(o).swap(*this);
  return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept {
  if (this == &o) return *this;
  if (!fIntf && !fArray && !o.fIntf && !o.fArray) {
    // Neither holds an interface or an array, whose release could reach o: taken over in
    // place, as the exchange below leaves it (o Empty).
    fType = o.fType;
    fV = o.fV;
    {
      // The target's own text goes with it: a plain string move assignment would keep its
      // buffer here (for a short source) or hand it to o (for a long one).
      std::string old = std::move(fStr);
      fStr = std::move(o.fStr);
    }
    o.fType = varEmpty;
    o.fV.i = 0;
    return *this;
  }
  Variant tmp(std::move(o));
  tmp.swap(*this);
  return *this;
}

void Variant::swap(Variant& o) noexcept {
  std::swap(fType, o.fType);
  std::swap(fV, o.fV);
  fStr.swap(o.fStr);
  fIntf.swap(o.fIntf);
  fArray.swap(o.fArray);
}

void Variant::Clear() noexcept {
  fType = varEmpty;
  fV.i = 0;
  std::string().swap(fStr);
  fIntf.reset();
  fArray.reset();
}

Variant Variant::Null() noexcept {
  Variant v;
  v.fType = varNull;
  return v;
}

Variant Variant::Date(double days) noexcept {
  Variant v;
  v.fType = varDate;
  v.fV.d = days;
  return v;
}

Variant Variant::String(std::string utf8, TVarType kind) {
  Variant v(std::move(utf8));
  switch (kind) {
    case varOleStr:
    case varString:
    case varUString:
    case varStrArg:
    case varUStrArg:
    case varUntypedText:
      v.fType = kind;
      break;
    default:
      v.fType = varString;
  }
  return v;
}

Variant Variant::Dispatch(Ref<IUnknown> intf) noexcept {
  Variant v(std::move(intf));
  v.fType = varDispatch;
  return v;
}

Variant Variant::Error(int32_t code) noexcept {
  Variant v;
  v.fType = varError;
  v.fV.i = code;
  return v;
}

Variant Variant::ByRef(Variant* target) noexcept {
  Variant v;
  if (target) {
    v.fType = varByRefVariant;
    v.fV.ref = target;
  }
  return v;
}

Variant Variant::Array(TVarType elementType, std::vector<Variant> elements) {
  Variant v;
  const TVarType elem = elementType & varTypeMask;
  v.fType = varArray | elem;
  auto data = std::make_shared<TVariantArrayData>();
  data->ElementType = elem;
  data->Elements = std::move(elements);
  v.fArray = std::move(data);
  return v;
}

const Variant& Variant::Deref() const noexcept {
  const Variant* v = this;
  // A chain of references ends at a value; a cycle (a caller's bug) is cut after 64 steps.
  for (int i = 0; i < 64 && v->fType == varByRefVariant && v->fV.ref; ++i) v = v->fV.ref;
  return *v;
}

bool Variant::IsString() const noexcept {
  switch (ValueType()) {
    case varOleStr:
    case varString:
    case varUString:
    case varStrArg:
    case varUStrArg:
    case varUntypedText:
      return true;
    default:
      return false;
  }
}

double Variant::RawDouble() const noexcept {
  const Variant& v = Deref();
  return v.fType == varSingle ? static_cast<double>(v.fV.f) : v.fV.d;
}

bool operator==(const Variant& a0, const Variant& b0) noexcept {
  const Variant& a = a0.Deref();
  const Variant& b = b0.Deref();
  if (a.fType != b.fType) return false;
  switch (a.fType) {
    case varEmpty:
    case varNull:
      return true;
    case varSingle:
      return a.fV.f == b.fV.f;
    case varDouble:
    case varDate:
      return a.fV.d == b.fV.d;
    case varOleStr:
    case varString:
    case varUString:
    case varStrArg:
    case varUStrArg:
    case varUntypedText:
      return a.fStr == b.fStr;
    case varDispatch:
    case varUnknown:
      return a.fIntf.get() == b.fIntf.get();
    case varBoolean:
      return (a.fV.i != 0) == (b.fV.i != 0);
    case varSmallint:
    case varInteger:
    case varCurrency:
    case varError:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return a.fV.i == b.fV.i;
    default:
      break;
  }
  if (a.fType & varArray) {
    const auto* x = a.fArray.get();
    const auto* y = b.fArray.get();
    if (x == y) return true;
    if (!x || !y || x->Elements.size() != y->Elements.size()) return false;
    for (size_t i = 0; i < x->Elements.size(); ++i)
      if (!(x->Elements[i] == y->Elements[i])) return false;
    return true;
  }
  return false;
}

std::string VarTypeAsText(TVarType type) {
  if (type == varByRefVariant) return "Ref Variant";
  if (type & varByRef) return "Ref " + VarTypeAsText(type & ~varByRef);
  if (type & varArray) return "Array " + VarTypeAsText(type & varTypeMask);
  static constexpr std::string_view kNames[] = {
      "Empty",    "Null",     "Smallint", "Integer",  "Single",  "Double",  "Currency", "Date",
      "OleStr",   "Dispatch", "Error",    "Boolean",  "Variant", "Unknown", "Decimal",  "",
      "ShortInt", "Byte",     "Word",     "LongWord", "Int64",   "UInt64"};
  if (type < std::size(kNames) && !kNames[type].empty()) return std::string(kNames[type]);
  if (type == varString || type == varStrArg || type == varUntypedText) return "String";
  if (type == varUString || type == varUStrArg) return "UnicodeString";
  char buf[8];
  std::snprintf(buf, sizeof buf, "$%04X", static_cast<unsigned>(type));
  return buf;
}

void RaiseVarCastError(TVarType from, TVarType to) {
  throw EVariantTypeCastError(
      Format(SVarTypeCouldNotConvert, {VarTypeAsText(from), VarTypeAsText(to)}));
}

void RaiseVarOverflowError(TVarType from, TVarType to) {
  throw EVariantOverflowError(
      Format(SVarTypeConvertOverflow, {VarTypeAsText(from), VarTypeAsText(to)}));
}

}  // namespace qz
