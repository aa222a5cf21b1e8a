// A scratch configuration file of column definitions for tests of what the definitions store
// (their extension lists): saved and loaded as a node stores its definitions, its text read back.
// The folder is made by the constructor and removed with the object.
//
//     testing::TColumnDefsFile file;
//     file.Save(defs);  // then file.Text(), file.Load(other)
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/config_file.h"
#include "data/table/column_defs.h"

namespace qz::testing {

class TColumnDefsFile {
 public:
  TColumnDefsFile() {
    char folder[] = "/tmp/column-defs-XXXXXX";
    if (::mkdtemp(folder)) fFolder = folder;
    EXPECT_FALSE(fFolder.empty()) << "no scratch folder";
  }
  ~TColumnDefsFile() {
    std::error_code ec;
    if (!fFolder.empty()) std::filesystem::remove_all(fFolder, ec);
  }
  TColumnDefsFile(const TColumnDefsFile&) = delete;
  TColumnDefsFile& operator=(const TColumnDefsFile&) = delete;

  std::string Path() const { return fFolder + "/Columns.cfg"; }
  void Save(TQZColumnDefs* defs) const {
    ASSERT_TRUE(SaveConfigFileDefault(
        Path(), [&](IQZConfigWriterElement* w) { defs->SaveConfig(w); },
        TQZColumnInfos::PublishedSchemeType().get(), "Columns", false));
  }
  void Load(TQZColumnDefs* defs) const {
    ASSERT_EQ(LoadConfigFileDefault(
                  Path(), [&](IQZConfigReaderElement* r) { defs->LoadConfig(r); },
                  TQZColumnInfos::PublishedSchemeType().get(), "Columns", false, llError),
              cflLoaded);
  }
  std::string Text() const {
    std::ifstream in(Path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string fFolder;
};

}  // namespace qz::testing
