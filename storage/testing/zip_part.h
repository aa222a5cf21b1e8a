// Bytes written as one entry of a new ZIP archive in memory and read back from it: what a
// package part goes through, for tests that store a form that way.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "storage/plain_stream.h"
#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

namespace qz::testing {

inline std::string ThroughZipPart(std::string_view part, const std::string& bytes) {
  TQZMemoryStream archiveBytes;
  {
    TQZZipArchive zip;
    zip.CreateNew(&archiveBytes);
    std::unique_ptr<TQZZipOutputStream> out = zip.CreateWriteStream(std::string(part));
    out->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    out.reset();
    zip.Deactivate();
  }
  archiveBytes.SetPosition(0);
  TQZZipArchive zip;
  zip.Open(&archiveBytes);
  std::unique_ptr<TQZZipInputStream> in;
  EXPECT_TRUE(zip.OpenReadStream(std::string(part), in));
  std::string read;
  char buffer[4096];
  for (int32_t n; in && (n = in->Read(buffer, sizeof buffer)) > 0;)
    read.append(buffer, static_cast<size_t>(n));
  zip.Deactivate();
  return read;
}

}  // namespace qz::testing
