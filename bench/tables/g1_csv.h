// A minimal loader of the group-by benchmark's G1 CSV files into plain arrays: the benchmark
// runner's input, not an importer of the system (it knows only this one file layout).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz::bench {

// A column of id strings: the distinct values in order of appearance and one code per row.
struct G1Strings {
  std::vector<std::string> Dictionary;
  std::vector<int32_t> Codes;
};

// id1, id2, id3 as dictionaries; id4, id5, id6, v1, v2 as int32; v3 as float64.
struct G1Arrays {
  int64_t Rows = 0;
  G1Strings Ids[3];
  std::vector<int32_t> Ints[5];
  std::vector<double> V3;
};

// Reads path (header id1,id2,id3,id4,id5,id6,v1,v2,v3); throws std::runtime_error on a file
// that does not have this layout.
G1Arrays LoadG1(const std::string& path);

}  // namespace qz::bench
