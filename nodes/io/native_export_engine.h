// The native data file export node ("Tavrelo File", "Export data to Tavrelo file"): writes its
// input table to a .tvd file (nodes/io/native/native_writer.h), uncompressed or compressed with
// LZO or LZ4 (docs/io.md, "The native data file nodes").
//
// A table that hands out its rows as row images, with the written types, is written without
// decoding a value; any other is read value by value; both write the same bytes. The file is
// written aside and put in place only when every row is written: a cancelled or failed run
// leaves the previous file as it was.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "model/engines/export_engine.h"
#include "nodes/io/file_engines.h"
#include "nodes/io/native/native_writer.h"
#include "nodes/io/native_files_intf.h"
#include "nodes/io/native_files_intf_forward.h"

namespace qz {

inline constexpr std::string_view kExportNativeCaption = "Tavrelo File";
inline constexpr std::string_view kExportNativeDescription = "Export data to Tavrelo file";
inline constexpr int64_t kDefaultNativeStringCacheMaxSize = 131072;
// The largest string cache size: any number of up to 9 digits.
inline constexpr int32_t kMaxNativeStringCacheSize = 999999999;

struct TQZNativeExportSettings {
  TQZOXDCompression Compression = dcLZ4;  // a new node's; a stored one without it: dcNone
  int32_t StringCacheMaxSize = static_cast<int32_t>(kDefaultNativeStringCacheMaxSize);
  TQZOXDChecksum WriteChecksum = wcsCompressedOnly;
};

// The memory the string caches take, as the editor shows it: 16 bytes an entry.
int64_t NativeStringCacheBytes(int64_t maxSize, int64_t stringColumns) noexcept;

// The rows of a data source in serialized form: the table that hands them out as row images
// (the source itself, or the table a tuned view reads one to one), the data types of its row
// images and, for each written column, its column there. None (Rows nil) unless every written
// column comes from a column whose images hold the written type.
struct TQZSerializedRows {
  Ref<IQZNativeDataSource> Rows;
  std::vector<TQZDataType> Types;
  std::vector<int32_t> Mapping;
};
TQZSerializedRows SerializedRowsOf(IQZDataSource* source, std::span<const TQZDataType> written);

// Writes every row of source through stream (the chain CreateNativeFileOutput made) with the
// settings; false when the process was cancelled. Takes the serialized path when the source
// hands out row images of the written types.
bool WriteNativeRows(IQZDataSource* source, TQZPlainStream& stream,
                     const TQZNativeExportSettings& s, IQZProgressTrackerProcess* process,
                     bool allowSerialized = true);

class TQZExportNative
    : public TQZImplementsForwarding<TQZExportFileModelComponentEngine,
                                     TQZForwards<IQZExportFileModelComponentEngine>,
                                     IQZExportNative> {
  QZ_CLASS(TQZExportNative, TQZExportFileModelComponentEngine)
  QZ_PUBLISHED(TQZExportNative)

 public:
  explicit TQZExportNative(IQZModelComponentEngineVendor* vendor = nullptr);

  // IQZExportNative: a changed value is stored and announced.
  TQZOXDCompression get_Compression() override;
  void set_Compression(TQZOXDCompression value) override;
  int32_t get_StringCacheMaxSize() override;
  void set_StringCacheMaxSize(int32_t value) override;
  TQZOXDChecksum get_WriteChecksum() override;
  void set_WriteChecksum(TQZOXDChecksum value) override;
  TQZOXDSystem get_System() override { return dsX64; }

  TQZNativeExportSettings Settings() const;
  // The input's columns (none without an input).
  std::vector<TQZOXDColumnInfo> get_ColumnInfos() override;
  // At most count rows of the active input, long texts cut as the import's preview cuts them;
  // none while the input is not active.
  void Preview(std::vector<std::vector<Variant>>& data, int32_t count) override;

 protected:
  void Execute() override;

 private:
  template <class T, class V>
  void SetValue(T TQZNativeExportSettings::*field, V value);

  mutable std::mutex fLock;
  TQZNativeExportSettings fSettings;
};

class TQZExportNativeEngineVendor
    : public TQZModelComponentEngineVendorOf<TQZExportEngineVendorOf<TQZExportNative>,
                                             IQZExportNativeEngineVendor> {
  QZ_CLASS(TQZExportNativeEngineVendor, TQZExportModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZExportNative>(); }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZExportNativeComponentVendor>();
  }
  const TQZTypeInfo* GetConnectionSocketDefVendorType() const override {
    return TypeInfoOf<IQZFileConnectionInputSocketDefVendor>();
  }
  std::string GetCaption() override { return std::string(kExportNativeCaption); }
  std::string GetDescription() override { return std::string(kExportNativeDescription); }
};

void RegisterNativeExportNode();
void FinalizeNativeExportNode() noexcept;

}  // namespace qz
