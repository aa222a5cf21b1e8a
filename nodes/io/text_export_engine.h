// The text file export node ("Text File", "Export data to text file"): writes its input table
// delimited or fixed-width, in a chosen code page, with an optional header line, byte-order
// mark and text qualifier (docs/io.md, "Text files").
//
// The file is written aside and put in place only when every row is written: a cancelled run
// or an error (of the data, the code page, the disk) leaves the old file as it was.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/engines/export_engine.h"
#include "nodes/io/file_engines.h"
#include "nodes/io/text_export_rows.h"
#include "nodes/io/text_file_types.h"
#include "nodes/io/text_files_intf_forward.h"

namespace qz {

inline constexpr std::string_view kExportTextFileCaption = "Text File";
inline constexpr std::string_view kExportTextFileDescription = "Export data to text file";
inline constexpr TQZMessage<0> SNoDataToExport = "No table to export: the data source is not set";

class TQZExportTextFile
    : public TQZImplementsForwarding<TQZExportFileModelComponentEngine,
                                     TQZForwards<IQZExportFileModelComponentEngine>,
                                     IQZExportTextFile> {
  QZ_CLASS(TQZExportTextFile, TQZExportFileModelComponentEngine)
  QZ_PUBLISHED(TQZExportTextFile)

 public:
  explicit TQZExportTextFile(IQZModelComponentEngineVendor* vendor = nullptr);

  int32_t get_CodePage() override;
  void set_CodePage(int32_t value) override;
  TQZTextFileFormatType get_FormatType() override;
  void set_FormatType(TQZTextFileFormatType value) override;
  TQZTextFileCaptionType get_CaptionType() override;
  void set_CaptionType(TQZTextFileCaptionType value) override;
  char get_DecimalSeparator() override;
  void set_DecimalSeparator(char value) override;
  char get_DateSeparator() override;
  void set_DateSeparator(char value) override;
  std::string get_DateFormat() override;
  void set_DateFormat(std::string_view value) override;
  char get_TimeSeparator() override;
  void set_TimeSeparator(char value) override;
  std::string get_TimeFormat() override;
  void set_TimeFormat(std::string_view value) override;
  char get_TextQualifier() override;
  void set_TextQualifier(char value) override;
  char get_DelimiterChar() override;
  void set_DelimiterChar(char value) override;
  std::string get_ValueFalse() override;
  void set_ValueFalse(std::string_view value) override;
  std::string get_ValueTrue() override;
  void set_ValueTrue(std::string_view value) override;
  std::string get_ValueNull() override;
  void set_ValueNull(std::string_view value) override;
  bool get_WriteBOM() override;
  void set_WriteBOM(bool value) override;
  TQZTextFileLineEnding get_LineEnding() override;
  void set_LineEnding(TQZTextFileLineEnding value) override;
  std::vector<std::string> Preview(int32_t rowCount) override;
  TQZTextFileDefaultFormatSettings DefaultFormatSettings() override;

  TQZTextExportSettings Settings() const;
  uint16_t EffectiveCodePage();
  bool IsDelimitedFormat() const { return Settings().FormatType == ftDelimited; }

 protected:
  void Execute() override;

 private:
  template <class T, class V>
  void SetValue(T TQZTextExportSettings::*field, V value);
  // The loading of the formats: the value into its field, without a change notification.
  template <class T, class V>
  void LoadValue(T TQZTextExportSettings::*field, V value);
  void LoadDecimalSeparator(char value);
  void LoadDateFormat(std::string_view value);
  void LoadDateSeparator(char value);
  void LoadTimeFormat(std::string_view value);
  void LoadTimeSeparator(char value);

  mutable std::mutex fLock;
  TQZTextExportSettings fSettings;
};

class TQZExportTextFileEngineVendor
    : public TQZModelComponentEngineVendorOf<TQZExportEngineVendorOf<TQZExportTextFile>,
                                             IQZExportTextFileEngineVendor> {
  QZ_CLASS(TQZExportTextFileEngineVendor, TQZExportModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZExportTextFile>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZExportTextFileComponentVendor>();
  }
  const TQZTypeInfo* GetConnectionSocketDefVendorType() const override {
    return TypeInfoOf<IQZFileConnectionInputSocketDefVendor>();
  }
  std::string GetCaption() override { return std::string(kExportTextFileCaption); }
  std::string GetDescription() override { return std::string(kExportTextFileDescription); }
};

void RegisterTextExportNode();
void FinalizeTextExportNode() noexcept;

}  // namespace qz
