// The native data file import node ("Tavrelo File", "Import data from Tavrelo file"): reads a
// .tvd file (nodes/io/native/native_reader.h) into its output table, declaring the file's
// columns as its outputs (docs/io.md, "The native data file nodes").
//
// Rows go into the table as row images, converted only where the file's layout or column order
// differs from the table's. The read-ahead buffer grows with the size of the file at its last
// opening (NativeReadBufferSize); previews and header reads use the base's 65,536 bytes. Any
// failure while opening the file becomes the warning "Not Tavrelo file" with the first failure
// inside.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/vendors/import_engine_vendor.h"
#include "nodes/io/file_engines.h"
#include "nodes/io/native/native_reader.h"
#include "nodes/io/native_file_types.h"
#include "nodes/io/native_files_intf.h"
#include "nodes/io/native_files_intf_forward.h"

namespace qz {

inline constexpr std::string_view kImportNativeCaption = "Tavrelo File";
inline constexpr std::string_view kImportNativeDescription = "Import data from Tavrelo file";
// Longer texts of a preview are cut to this many characters and "…".
inline constexpr int32_t kNativePreviewTextLimit = 5000;

// What a run keeps: the open reader and the row counter of the base.
class TQZImportNativeContext : public TQZImportContext {
 public:
  using TQZImportContext::TQZImportContext;
  void Reset() override {
    TQZImportContext::Reset();
    Reader.reset();
  }
  std::unique_ptr<TQZNativeFileReader> Reader;
  // The read-ahead buffer of the stream Reader reads (0: not a buffered one).
  int32_t ReaderBuffer = 0;
};

// A text of more than limit characters (UTF-16 units, a surrogate pair kept whole): its first
// limit characters and "…"; shorter texts unchanged.
std::string CutPreviewText(const std::string& text, int32_t limit = kNativePreviewTextLimit);
// CutPreviewText on every string value (also behind a reference) of the String and Variant
// columns.
void CutPreviewTexts(std::vector<std::vector<Variant>>& rows, std::span<const TQZDataType> types);

class TQZImportNative
    : public TQZImplementsForwarding<TQZImportFileModelComponentEngine,
                                     TQZForwards<IQZImportFileModelComponentEngine>,
                                     IQZImportNative> {
  QZ_CLASS(TQZImportNative, TQZImportFileModelComponentEngine)
  QZ_PUBLISHED(TQZImportNative)

 public:
  explicit TQZImportNative(IQZModelComponentEngineVendor* vendor = nullptr);
  // FileSize := -1; the table checks its column types from now on.
  void SyncPorts() override;

  // IQZImportNative: a changed value is stored and announced.
  int32_t get_ReadBufferSize() override;
  void set_ReadBufferSize(int32_t value) override;
  bool get_UseChecksum() override;
  void set_UseChecksum(bool value) override;
  // Opens the file and refreshes ColumnInfos and HeaderInfo; when the columns differ from the
  // output's (number, name, display name, type, kind, default usage) or from the columns the
  // output's mapping fills, or the version, system or compression from the header read before,
  // the output structure is built again.
  void ReadHeader() override;
  std::vector<TQZOXDColumnInfo> get_ColumnInfos() override { return ColumnInfos(); }
  TQZOXDHeaderInformation get_HeaderInfo() override { return HeaderInfo(); }
  // At most count rows (their values one after the other), the texts cut (CutPreviewText), the
  // total and the header.
  TQZImportNativePreviewData PreviewData(int32_t count) override;

  std::vector<TQZOXDColumnInfo> ColumnInfos() const;
  TQZOXDHeaderInformation HeaderInfo() const;
  int64_t FileSize() const noexcept { return fFileSize.load(); }
  int32_t ReaderBufferSize() const {
    std::lock_guard guard(fLock);
    return fReaderBufferSize;
  }
  // At most count rows as the file holds them.
  void ReadPreviewRows(std::vector<std::vector<Variant>>& data, int32_t count) override;
  // The buffer the next run's opening gets.
  int32_t RunBufferSize() const noexcept;
  // The read-ahead buffer of the stream the last run read (0: none yet).
  int32_t LastRunReaderBuffer() const noexcept { return fLastRunReaderBuffer.load(); }

  // Opens the resolved file (forRun: with the run's buffer) and refreshes ColumnInfos and
  // HeaderInfo; raises "Not Tavrelo file" for anything that is not one.
  // The file's reader; the hints of the opening also join hints when given, the read-ahead
  // buffer of its stream goes to buffer when given.
  std::unique_ptr<TQZNativeFileReader> OpenReader(bool forRun,
                                                  std::vector<std::string>* hints = nullptr,
                                                  int32_t* buffer = nullptr);
  // Whether the output's columns are not these, or its mapping fills a column of another type
  // than the file column it comes from (or one it does not have).
  bool OutputDiffers(const std::vector<TQZOXDColumnInfo>& columns);

 protected:
  // The output ports have been created (the file import base's notification): the header is
  // read again (ReadHeader) when the file exists; one that cannot be read is left to the run
  // and the editor, which report it.
  void PortStateReached() override;
  void DoCreateContext(IQZProxyColumnInfosBuilder* columns, TQZGenerateProxyMode mode,
                       IQZProgressTrackerProcess* process,
                       std::unique_ptr<TQZImportContext>& context, bool& result) override;
  bool ColumnsBornResult() override { return true; }
  void AdjustAutoStringCache(bool& enabled, int64_t& maxSize) override;
  void OpenContext(TQZImportContext& context, IQZProgressTrackerProcess* process) override;
  bool Eof(TQZImportContext& context) override;
  // The file's row count is known: the read process gets one step for every 128 rows.
  void BeginReadProgress(TQZImportContext& context, IQZProgressTrackerProcess* process) override;
  void ReadData(IQZDataSet* dataSet, TQZImportContext& context,
                IQZProgressTrackerProcess* process) override;

 private:
  mutable std::mutex fLock;
  int32_t fReaderBufferSize = 0;
  bool fUseChecksum = true;
  std::vector<TQZOXDColumnInfo> fColumnInfos;
  TQZOXDHeaderInformation fHeaderInfo;
  std::atomic<int64_t> fFileSize{-1};
  std::atomic<int32_t> fLastRunReaderBuffer{0};
};

class TQZImportNativeEngineVendor
    : public TQZModelComponentEngineVendorOf<TQZImportModelComponentEngineVendor,
                                             IQZImportNativeEngineVendor> {
  QZ_CLASS(TQZImportNativeEngineVendor, TQZImportModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZImportNative>(); }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZImportNativeComponentVendor>();
  }
  const TQZTypeInfo* GetConnectionInterfaceType() const override {
    return TypeInfoOf<IQZFileConnectionInputSocketDefVendor>();
  }
  bool StrictDataTypes() const override { return true; }
  std::string GetCaption() override { return std::string(kImportNativeCaption); }
  std::string GetDescription() override { return std::string(kImportNativeDescription); }
  Ref<TQZImportModelComponentEngine> ImportEngineClass() override {
    return Make<TQZImportNative>(AsEngineVendor());
  }
};

void RegisterNativeImportNode();
void FinalizeNativeImportNode() noexcept;

}  // namespace qz
