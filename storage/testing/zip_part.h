// Bytes written as one entry of a new ZIP archive in memory and read back from it: what a
// package part goes through, for tests that store a form that way.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "storage/plain_stream.h"
#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

namespace qz::testing {

// The archive entry of a part named as a package index names it ("\\Unit_0\\Unit.bin" →
// "Unit_0/Unit.bin").
inline std::string ZipEntryName(std::string_view part) {
  std::string name(part.substr(part.starts_with('\\') ? 1 : 0));
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

inline void WriteZipEntry(TQZZipArchive& zip, std::string_view name, const std::string& bytes) {
  std::unique_ptr<TQZZipOutputStream> out = zip.CreateWriteStream(name);
  out->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The entry's bytes; empty when the archive has no such entry.
inline std::string ReadZipEntry(TQZZipArchive& zip, std::string_view name) {
  std::unique_ptr<TQZZipInputStream> in;
  if (!zip.OpenReadStream(name, in)) return {};
  std::string bytes;
  char buffer[4096];
  for (int32_t n; (n = in->Read(buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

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
