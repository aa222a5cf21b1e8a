// A textual dump of scheme types for golden comparisons: every attribute in order with its data
// type, optionality, default, priority and caption (and the items of enumerations and sets),
// every child element with its caption, kind and type; the types reached through the children
// follow, each once.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "config/scheme_model.h"
#include "core/platform/sysutils.h"
#include "core/values/value_convert.h"

namespace qz::testing {

// A value without an identifier still gets a distinct name made from its number, such as "sdt#42",
// so two unnamed types never look alike in the dump.
inline std::string SchemeDataTypeName(TQZSchemeDataType type) {
  const std::string_view name = EnumInfoOf<TQZSchemeDataType>()->IdentifierOf(type);
  return name.empty() ? "sdt#" + std::to_string(static_cast<int>(type)) : std::string(name);
}

// Picks the text by data type; each case asks the attribute for the interface of that type, since
// the default is read through it. DumpSchemeType calls this only for attributes that report a
// default.
inline std::string SchemeDefaultText(IQZConfigSchemeAttribute* attribute) {
  Ref<IQZConfigSchemeAttribute> a(attribute);
  auto real = [](double v) {
    char buffer[40];
    // Seventeen significant digits tell any two different finite doubles apart, so a change in the
    // last bit shows in the comparison. The price is long text: 0.1 prints as 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return std::string(buffer);
  };
  switch (a->get_DataType()) {
    case sdtVariant: {
      auto v = a.As<IQZConfigSchemeAttributeVariant>();
      if (!v) return "?";
      const Variant d = v->get_Default();
      // The type code goes in front so that an integer 5 and a string "5" give different texts.
      // Null and Empty have nothing after the colon and differ by the code alone.
      return "vt" + std::to_string(d.VarType()) + ":" +
             (d.IsNull() || d.IsEmpty() ? "" : VarToStr(d));
    }
    case sdtBoolean:
      return a.As<IQZConfigSchemeAttributeBoolean>()->get_Default() ? "true" : "false";
    case sdtDateTime:
      return real(a.As<IQZConfigSchemeAttributeDateTime>()->get_Default());
    case sdtFloat:
      return real(a.As<IQZConfigSchemeAttributeFloat>()->get_Default());
    case sdtNativeInt:
      return std::to_string(a.As<IQZConfigSchemeAttributeNativeInt>()->get_Default());
    case sdtInt32:
      return std::to_string(a.As<IQZConfigSchemeAttributeInt32>()->get_Default());
    case sdtInt64:
      return std::to_string(a.As<IQZConfigSchemeAttributeInt64>()->get_Default());
    case sdtString:
      return "\"" + a.As<IQZConfigSchemeAttributeString>()->get_Default() + "\"";
    case sdtChar:
      // Printed as a number from 0 to 255, which keeps control characters out of the dump; without
      // the unsigned cast, 0xE9 could come out as -23 instead of 233.
      return std::to_string(
          static_cast<unsigned char>(a.As<IQZConfigSchemeAttributeChar>()->get_Default()));
    case sdtEnum:
      return std::to_string(a.As<IQZConfigSchemeAttributeEnum>()->get_Default());
    case sdtSet: {
      char buffer[24];
      // A 64-bit value needs at most 18 characters and the terminator, which fits the buffer;
      // members 0 and 2 alone, held as bits, print as 0x5.
      std::snprintf(
          buffer, sizeof buffer, "0x%llX",
          static_cast<unsigned long long>(a.As<IQZConfigSchemeAttributeSet>()->get_Default()));
      return buffer;
    }
    case sdtGuid:
      return GuidToString(a.As<IQZConfigSchemeAttributeGuid>()->get_Default());
  }
  return "?";
}

// Appends the dump of type and of the types below it not dumped yet (seen: their addresses).
inline void DumpSchemeType(IQZConfigSchemeType* type, std::string& out,
                           std::set<const void*>& seen) {
  // The address is recorded before anything is written or followed, so a type that contains
  // itself, directly or through its children, ends the recursion here.
  if (!type || !seen.insert(type).second) return;
  std::vector<Ref<IQZConfigSchemeType>> below;
  out += "type \"" + type->get_Name() + "\"";
  if (Ref<IQZConfigSchemeType> base = type->get_BaseType()) {
    out += " base \"" + base->get_Name() + "\"";
    // The base joins the queue ahead of the child types, so its block comes right after this one
    // unless it was dumped earlier.
    below.push_back(base);
  }
  out += " tag " + std::to_string(type->get_Tag());
  out += type->IsOptional() ? " optional" : "";
  out += type->IsEmpty() ? " empty" : "";
  out += "\n";
  Ref<IQZConfigSchemeAttributes> attributes = type->get_Attributes();
  const int32_t attributeCount = attributes ? attributes->get_Count() : 0;
  for (int32_t i = 0; i < attributeCount; ++i) {
    Ref<IQZConfigSchemeAttribute> a = attributes->getItem(i);
    out += "  attribute " + std::to_string(i) + " \"" + a->get_Name() + "\" " +
           SchemeDataTypeName(a->get_DataType()) + (a->get_Optional() ? " optional" : " required") +
           (a->get_HasDefault() ? " default " + SchemeDefaultText(a.get()) : " no-default") +
           " priority " + std::to_string(a->get_Priority()) + " caption \"" + a->get_Caption() +
           "\"\n";
    // Items are looked up for enumerations and sets only; for other data types the empty object
    // tests false below and no items line is written.
    const TQZSchemeAttributeItems items =
        a->get_DataType() == sdtEnum || a->get_DataType() == sdtSet
            ? TQZSchemeAttributeItems(a.get())
            : TQZSchemeAttributeItems();
    if (items) {
      out += "    items size " + std::to_string(items.get_ValueSize()) + ":";
      for (int32_t k = 0; k < items.get_ItemCount(); ++k)
        out += " " + items.get_ItemName(k) + "=\"" + items.get_ItemDesc(k) + "\"";
      out += "\n";
    }
  }
  Ref<IQZConfigSchemeElements> elements = type->get_Elements();
  const int32_t elementCount = elements ? elements->get_Count() : 0;
  for (int32_t i = 0; i < elementCount; ++i) {
    Ref<IQZConfigSchemeElement> e = elements->getItem(i);
    Ref<IQZConfigSchemeType> child = e->get_SchemeType();
    out += "  element " + std::to_string(i) + " \"" + e->get_Name() + "\"";
    // A sequence that offers its own interface prints its bounds, such as "sequence 0..5";
    // otherwise the element's flag decides between the two plain words.
    if (auto seq = e.As<IQZConfigSchemeElementSequence>())
      out += " sequence " + std::to_string(seq->get_MinCount()) + ".." +
             std::to_string(seq->get_MaxCount());
    else
      out += e->get_IsSequence() ? " sequence" : " single";
    out += e->get_Optional() ? " optional" : " required";
    out += e->get_Atomic() ? " atomic" : "";
    out += " derive " + std::to_string(e->get_DeriveMode());
    if (!e->get_DeriveLinkPath().empty()) out += " link \"" + e->get_DeriveLinkPath() + "\"";
    out += " type \"" + (child ? child->get_Name() : std::string("<none>")) + "\"";
    out += " caption \"" + e->get_Caption() + "\"\n";
    if (child) below.push_back(child);
  }
  // Recursion waits until the whole block is written, so the lines of one type are never split by
  // another. The references in the list keep the types alive meanwhile.
  for (auto& child : below) DumpSchemeType(child.get(), out, seen);
}

// One set of addresses serves the whole list: with types A and B, where B is a child of A, B is
// printed below A and its own turn adds nothing. The order of the list therefore shapes the text.
inline std::string DumpSchemeTypes(const std::vector<Ref<IQZConfigSchemeType>>& types) {
  std::string out;
  std::set<const void*> seen;
  for (const auto& t : types) DumpSchemeType(t.get(), out, seen);
  return out;
}

}  // namespace qz::testing
