// The input sockets of the table nodes whose added tables are named by their place (the
// substitution tables of the replace node, the joined tables of the union and the enrichment):
// every added table socket takes the name and caption of its place among the table inputs,
// again after a socket before it went. Its GUID stays, so what names a table by its port's GUID
// (substitution tables, column links) keeps naming it.
#pragma once

#include <cstdint>
#include <string>

#include "model/model_intf.h"

namespace qz {

void NameTableSocketsByPlace(IQZModelInputSocketItems* sockets, std::string (*name)(int32_t),
                             std::string (*caption)(int32_t));
// The same for the variables sockets (the control variables aside), every added one from the
// first place on.
void NameVariablesSocketsByPlace(IQZModelInputSocketItems* sockets, std::string (*name)(int32_t),
                                 std::string (*caption)(int32_t));

}  // namespace qz
