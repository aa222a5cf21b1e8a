// Test helpers of the proxy infos of both kinds (columns, variables).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/proxy_items.h"

namespace qz::testing {

// "name:o|p|c|n" per proxy info of infos, in collection order: its name and the letter of its
// derive type (original, parent, child, newborn).
template <class Infos>
std::vector<std::string> DescribeProxyInfos(Infos* infos) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < infos->GetCount(); ++i) {
    auto* info = infos->ProxyAt(i);
    out.push_back(info->Name() + ":" + "opcn"[info->DeriveType()]);
  }
  return out;
}

// The names a derived collection's infos are checked with, by derive type, and whether the
// derived column infos and the derived variable infos accept each: a child of derived
// variables may have a digit after its "#", one of derived columns may not.
struct TDeriveProxyNameCase {
  TQZProxyDeriveType Type;
  std::string Name;
  bool ColumnsValid;
  bool VariablesValid;
};
inline const std::vector<TDeriveProxyNameCase>& DeriveProxyNameCases() {
  static const std::vector<TDeriveProxyNameCase> cases = {
      {pdtNewborn, "A", true, true},          {pdtNewborn, "_", true, true},
      {pdtNewborn, "#", true, true},          {pdtNewborn, "1", false, false},
      {pdtNewborn, "Total#", true, true},     {pdtNewborn, "Total1", true, true},
      {pdtNewborn, "Tot#l", false, false},    {pdtNewborn, "1Total#", false, false},
      {pdtNewborn, "Total-", false, false},   {pdtChild, "Amount#Sum", true, true},
      {pdtChild, "Amount#", true, true},      {pdtChild, "AmountSum#", true, true},
      {pdtChild, "#Sum", false, false},       {pdtChild, "Amount#1x", false, true},
      {pdtChild, "Amount#2", false, true},    {pdtChild, "Amount#_", true, true},
      {pdtChild, "Amount#1#", false, false},  {pdtChild, "Amount#1-x", false, false},
      {pdtChild, "1Amount#1", false, false},  {pdtChild, "Amount#Sum#", false, false},
      {pdtChild, "#", false, false},          {pdtChild, "Amount", true, true},
      {pdtChild, "1Amount", false, false},    {pdtOriginal, "Amount#", false, false},
      {pdtOriginal, "1Amount", false, false}, {pdtParent, "Amount", true, true},
  };
  return cases;
}

// A generation over named input items (one info kind for both families): whether the
// pass-through infos are added, the default produce type, the children per input item, the
// newborns, and DescribeProxyInfos of the result.
struct TDerivePassThroughCase {
  std::string Label;
  std::vector<std::string> Inputs;
  bool Through;
  TQZDerivedProxyProduceType Default;
  std::map<std::string, std::vector<std::pair<std::string, TQZDerivedProxyProduceType>>> Children;
  std::vector<std::string> Newborns;
  std::vector<std::string> Expected;
};
inline const std::vector<TDerivePassThroughCase>& DerivePassThroughCases() {
  static const std::vector<TDerivePassThroughCase> cases = {
      {"replace as the only child: no pass-through",
       {"Amount"},
       true,
       dptDefault,
       {{"Amount", {{"Sum", dptReplace}}}},
       {},
       {"Amount:c"}},
      {"supplement: both, the input item first",
       {"Amount"},
       true,
       dptDefault,
       {{"Amount", {{"Sum", dptSupplement}}}},
       {},
       {"Amount:p", "AmountSum:c"}},
      {"a first default child lets the object decide (supplement)",
       {"Amount"},
       true,
       dptSupplement,
       {{"Amount", {{"Sum", dptDefault}, {"Avg", dptReplace}}}},
       {},
       {"Amount:p", "AmountSum:c", "AmountAvg:c"}},
      {"a first default child lets the object decide (replace)",
       {"Amount"},
       true,
       dptReplace,
       {{"Amount", {{"Sum", dptDefault}, {"Avg", dptSupplement}}}},
       {},
       {"Amount:c", "AmountAvg:c"}},
      {"all children default and the default produce type replace: no parent",
       {"Amount"},
       true,
       dptReplace,
       {{"Amount", {{"Sum", dptDefault}, {"Avg", dptDefault}}}},
       {},
       {"Amount:c", "AmountAvg:c"}},
      {"a first default child follows the default even when a later child replaces",
       {"Amount"},
       true,
       dptDefault,
       {{"Amount", {{"Sum", dptDefault}, {"Avg", dptReplace}}}},
       {},
       {"Amount:p", "AmountSum:c", "AmountAvg:c"}},
      {"a later replace wins over an earlier supplement",
       {"Amount"},
       true,
       dptSupplement,
       {{"Amount", {{"Sum", dptSupplement}, {"Avg", dptReplace}}}},
       {},
       {"Amount:c", "AmountAvg:c"}},
      {"the object's default produce type dptDefault keeps the input item",
       {"Amount"},
       true,
       dptDefault,
       {{"Amount", {{"Sum", dptDefault}}}},
       {},
       {"Amount:p", "AmountSum:c"}},
      {"through items off: only children and newborns",
       {"Id", "Amount"},
       false,
       dptSupplement,
       {{"Amount", {{"Sum", dptSupplement}}}},
       {"Total"},
       {"Amount:c", "Total:n"}},
      {"originals before the next derived item, trailing ones last",
       {"Id", "Amount", "Name"},
       true,
       dptDefault,
       {{"Amount", {{"Sum", dptSupplement}}}},
       {"Total"},
       {"Id:o", "Amount:p", "AmountSum:c", "Total:n", "Name:o"}},
      {"children of consecutive sources stay grouped under their parents",
       {"A", "B", "C", "D"},
       true,
       dptSupplement,
       {{"A", {{"X", dptDefault}, {"Y", dptDefault}}}, {"C", {{"X", dptDefault}}}},
       {},
       {"A:p", "AX:c", "AY:c", "B:o", "C:p", "CX:c", "D:o"}},
      {"without children every input item passes through once",
       {"Id", "Name"},
       true,
       dptDefault,
       {},
       {},
       {"Id:o", "Name:o"}},
      {"a child of a parent never takes the bare base; a newborn is numbered on",
       {"Amount"},
       true,
       dptSupplement,
       {{"Amount", {{"Sum", dptDefault}}}},
       {"Amount"},
       {"Amount:p", "AmountSum:c", "Amount_1:n"}},
  };
  return cases;
}

// A derived object over an input for the generation of a family's derived proxy infos:
// children per input item name, newborns, and a log of the events in the order they fire
// ("before", "derive <name>", Kind::BornEntry(mode), "after"). Kind adds a named child to an
// item builder (AddChild) and a newborn to the infos builder (AddNewborn); SetChanged makes the
// born event report a change.
template <class Family, class Kind>
struct TRecordingDeriveHook : TQZDeriveProxyHook<Family> {
  using TChildren = std::vector<std::pair<std::string, TQZDerivedProxyProduceType>>;
  Ref<typename Family::IInfos> Input;
  bool Through = true;
  TQZDerivedProxyProduceType DefaultProduce = dptDefault;
  std::map<std::string, TChildren> Children;
  std::vector<std::string> Newborns;
  std::vector<std::string> Log;
  bool SetChanged = false;

  Ref<typename Family::IInfos> GetInputInfos() override { return Input; }
  bool GetGenerateThrough() override { return Through; }
  TQZDerivedProxyProduceType GetDefaultProduceType() override { return DefaultProduce; }
  void FireBeforeBuild() override { Log.push_back("before"); }
  void FireDerive(typename Family::IItemBuilder* builder) override {
    const std::string name = builder->get_Source()->get_Name();
    Log.push_back("derive " + name);
    int32_t token = 1;
    for (const auto& [postfix, produce] : Children[name])
      Kind::AddChild(builder, token++, postfix)->set_ProduceType(produce);
  }
  void FireBorn(typename Family::IInfosBuilder* builder, TQZGenerateProxyMode mode,
                bool& changed) override {
    Log.push_back(Kind::BornEntry(mode));
    for (const std::string& name : Newborns) Kind::AddNewborn(builder, 100, name);
    if (SetChanged) changed = true;
  }
  void FireAfterBuild() override { Log.push_back("after"); }
};

}  // namespace qz::testing
