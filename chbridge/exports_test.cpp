// The shared library as the program loads it: exactly the functions of chbridge.h are exported.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "chbridge/chbridge.h"

namespace {

// The interface's functions (chbridge.h), in its order but for the two below.
const char* const Exports[] = {
    "ClickHouseOpen",
    "ClickHouseClose",
    "ClickHouseGetServerInfo",
    "ClickHouseInsert",
    "ClickHouseQueryCreate",
    "ClickHouseQuerySetOnDataHandler",
    "ClickHouseQuerySetOnProgressHandler",
    "ClickHouseQueryExecute",
    "ClickHouseQueryFree",
    "ClickHouseGetLastError",
    "ClickHouseBlockCreate",
    "ClickHouseBlockFree",
    "ClickHouseBlockShallowCopy",
    "ClickHouseBlockGetRowCount",
    "ClickHouseBlockGetColumnCount",
    "ClickHouseBlockGetColumnName",
    "ClickHouseBlockGetColumn",
    "ClickHouseBlockAppendColumn",
    "ClickHouseBlockRefreshRowCount",
    "ClickHouseColumnCreate",
    "ClickHouseEnumColumnCreate",
    "ClickHouseEnumColumnGetItems",
    "ClickHouseColumnFree",
    "ClickHouseColumnClear",
    "ClickHouseColumnGetTypeInfo",
    "ClickHouseColumnGetRowCount",
    "ClickHouseColumnGetIsNull",
    "ClickHouseColumnAppendNull",
    "ClickHouseColumnIntAppendValue",
    "ClickHouseColumnUIntAppendValue",
    "ClickHouseColumnFloatAppendValue",
    "ClickHouseColumnDecimalAppendValue",
    "ClickHouseColumnDateTimeAppendValue",
    "ClickHouseColumnStringAppendValue",
    "ClickHouseColumnUUIDAppendValue",
    "ClickHouseColumnIntReaderCreate",
    "ClickHouseColumnUIntReaderCreate",
    "ClickHouseColumnDoubleReaderCreate",
    "ClickHouseColumnDecimalReaderCreate",
    "ClickHouseColumnDateTimeReaderCreate",
    "ClickHouseColumnStringReaderCreate",
    "ClickHouseColumnUUIDReaderCreate",
    "ClickHouseColumnReaderContextFree",
};

// Newer than the rest: a column's values and null map handed over in one call (the connector's
// per-cell road). The connector binds them when present and reads a library without them
// through the column readers; the interface's functions above keep their names and layouts.
const char* const FastRoadExports[] = {
    "ClickHouseColumnGetValues",
    "ClickHouseColumnGetNullMap",
};

TEST(ChbridgeLibrary, ExportsTheInterfacesFunctionsAndTheFastRoadsAndNothingElse) {
  static_assert(std::size(Exports) == 43);
  static_assert(std::size(FastRoadExports) == 2);
  void* library = dlopen(CHBRIDGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : Exports) EXPECT_NE(dlsym(library, name), nullptr) << name;
  for (const char* name : FastRoadExports) EXPECT_NE(dlsym(library, name), nullptr) << name;

  // The dynamic symbol table lists nothing else the library defines.
  const std::string command = std::string("nm -D --defined-only '") + CHBRIDGE_LIBRARY + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> defined;
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    char kind = 0;
    char name[900] = {};
    if (sscanf(line, "%*s %c %899s", &kind, name) == 2 && kind != 'A') {
      defined.insert(name);
    }
  }
  pclose(pipe);
  for (const char* name : Exports) EXPECT_EQ(defined.erase(name), 1u) << name;
  for (const char* name : FastRoadExports) EXPECT_EQ(defined.erase(name), 1u) << name;
  EXPECT_TRUE(defined.empty()) << *defined.begin();

  // Called through the loaded library: a column made and freed there.
  using TCreate = EnumClickHouseErrorCode (*)(ClickHouseColumn*, const StructClickHouseTypeInfo*);
  using TFree = EnumClickHouseErrorCode (*)(ClickHouseColumn*);
  using TLastError = EnumClickHouseErrorCode (*)(const char**);
  auto create = reinterpret_cast<TCreate>(dlsym(library, "ClickHouseColumnCreate"));
  auto free = reinterpret_cast<TFree>(dlsym(library, "ClickHouseQueryFree"));
  auto lastError = reinterpret_cast<TLastError>(dlsym(library, "ClickHouseGetLastError"));
  ClickHouseColumn column = nullptr;
  const StructClickHouseTypeInfo type{ClickHouseTypeInt32, 1, 0, 0, 0};
  ASSERT_EQ(create(&column, &type), 0);
  EXPECT_EQ(free(&column), 0);
  EXPECT_EQ(column, nullptr);
  const StructClickHouseTypeInfo bad{ClickHouseTypeInt32, 0, 1, 0, 0};
  EXPECT_EQ(create(&column, &bad), 4);
  const char* text = nullptr;
  lastError(&text);
  EXPECT_STREQ(text, "Unexpected type");
  dlclose(library);
}

}  // namespace
