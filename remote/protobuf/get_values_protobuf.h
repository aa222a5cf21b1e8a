// The benchmarks' GetValues reply (remote/testing/get_values_reply.h) in its Protocol Buffers
// form: filled from a block, as a server answers it.
#pragma once

#include "get_values.pb.h"
#include "remote/testing/get_values_reply.h"

namespace qz::testing {

// Fills reply (cleared first: a reused message keeps its inner arrays' room).
inline void FillGetValuesReply(const TGetValuesBlock& b, tavrelo::bench::GetValuesReply& reply) {
  reply.Clear();
  for (const auto& c : b.Nulls) {
    auto* values = reply.add_nulls()->mutable_values();
    values->Reserve(static_cast<int>(c.size()));
    for (bool v : c) values->AddAlreadyReserved(v);
  }
  for (const auto& c : b.Booleans) {
    auto* values = reply.add_booleans()->mutable_values();
    values->Reserve(static_cast<int>(c.size()));
    for (bool v : c) values->AddAlreadyReserved(v);
  }
  for (const auto& c : b.Dates) reply.add_dates()->mutable_values()->Add(c.begin(), c.end());
  for (const auto& c : b.Floats) reply.add_floats()->mutable_values()->Add(c.begin(), c.end());
  for (const auto& c : b.Integers) reply.add_integers()->mutable_values()->Add(c.begin(), c.end());
  for (const auto& c : b.Strings) {
    auto* values = reply.add_strings()->mutable_values();
    for (const std::string& v : c) values->Add()->assign(v);
  }
  for (const auto& c : b.Variants) {
    auto* values = reply.add_variants()->mutable_values();
    for (const Variant& v : c) {
      tavrelo::bench::Value* value = values->Add();
      switch (v.ValueType()) {
        case varInteger:
          value->set_int32_value(static_cast<int32_t>(v.RawInt64()));
          break;
        case varDouble:
          value->set_double_value(v.RawDouble());
          break;
        default:  // text; any other kind stays unset
          if (v.IsString()) value->set_string_value(v.RawString());
          break;
      }
    }
  }
}

}  // namespace qz::testing
