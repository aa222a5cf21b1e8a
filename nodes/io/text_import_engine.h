// The text file import node ("Text File", "Import data from text file"): delimited or
// fixed-width text in any code page, from one file, a list, a mask or an http(s) address, into
// a table (docs/io.md, "Text files").
//
// The column definitions (ColumnDefs) say what is read: a definition whose usage is not
// utUnspecified becomes an output column of its type; the others are read over. SuggestFormat
// builds them from the title line and the first rows, SuggestTableSymbols guesses delimiter,
// qualifier, separators and date format; Preview gives the raw lines and PreviewData the first
// rows as the run would convert them.
//
// Failed conversions leave null cells and are reported to the log as warnings ("Error occurred
// while parsing line %d: %s" with the named values LINE and ERROR_MESSAGE) for the first 100
// rows that have any, then one count per column at the end of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/data_intf.h"
#include "data/table/cached_rows.h"
#include "data/table/column_defs.h"
#include "model/engines/dataset_engines_intf.h"
#include "model/vendors/import_engine_vendor.h"
#include "nodes/io/file_engines.h"
#include "nodes/io/text_files_intf_forward.h"
#include "nodes/io/text_parse.h"
#include "nodes/io/text_stream.h"

namespace qz {

inline constexpr std::string_view kImportTextFileCaption = "Text File";
inline constexpr std::string_view kImportTextFileDescription = "Import data from text file";
inline constexpr TQZMessage<0> SImportedFieldsNotSpecified = "Imported fields not specified";
// The captions of the editor's suggestions in the session's tracker.
inline constexpr std::string_view SSuggestSymbolsProcess = "Format suggestion";
inline constexpr std::string_view SSuggestColumnsProcess = "Column suggestion";
inline constexpr TQZMessage<1> SCodePageNotSupported2 = "Codepage %d not supported";
inline constexpr TQZMessage<1> SReadingLimitReached =
    "While parsing the text file, the reading limit of %d bytes was reached";
inline constexpr TQZMessage<3> SMultilineTooLong =
    "When parsing the text file, the multiline exceeded maximum length %d character before "
    "closing text qualifier was found. The file line number with multiline start: %d. The last "
    "file line included into the multiline: %d.";
inline constexpr TQZMessage<1> SMultilineNotClosed =
    "The text file end was reached before closing text qualifier was found. The file line "
    "number with multiline start: %d.";
inline constexpr TQZMessage<2> SRowParseError = "Error occurred while parsing line %d: %s";
inline constexpr TQZMessage<2> SColumnFailures =
    "%d values of \"%s\" column could not be converted and were left empty";

// The reader buffer of the text import and the lines a preview or suggestion may look at.
inline constexpr int32_t kTextReaderBufferSize = 3840;
inline constexpr int64_t kBytesPerScannedRow = 32768;
// The read-ahead buffers of a run's source (each switch of them waits for the pool: small
// ones cap the chunked read at a few hundred MB/s).
inline constexpr int32_t kTextSourceBufferSize = 4 << 20;
// The first of them reads only this much: the title and the first rows, after which a local
// file's chunks are read at their offsets (a whole first buffer, and the one read ahead behind
// it, cost a small file's run a twentieth of its time before its chunks began).
inline constexpr int32_t kTextSourceFirstFill = 64 << 10;
// Rows whose conversion errors are logged one by one.
inline constexpr int64_t kLoggedErrorRows = 100;
// The bytes of a chunk of the parallel read, and the most threads it takes.
inline constexpr int64_t kTextChunkBytes = 2 << 20;
// The least bytes of a chunk read from a local file that are made smaller for a small file.
inline constexpr int64_t kMinTextChunkBytes = 256 << 10;
inline constexpr int32_t kTextChunkThreads = 16;
// The bytes of the chunks of a local file of fileBytes read on threads threads when chunks of
// chunkBytes are asked for: those, or smaller ones for a file of fewer than 8 a thread (down
// to kMinTextChunkBytes; an asked size below that stays), so that the threads end about
// together.
int64_t LocalTextChunkBytes(int64_t fileBytes, int64_t chunkBytes, int64_t threads) noexcept;
// The rows a file will have given once rows are read and bytesLeft bytes are left, when
// sampleRows of them took sampleBytes: a little more than that proportion says, at most one for
// every 32 bytes left and rowLimit (-1: no limit), at least rows.
int64_t EstimatedTextRows(int64_t rows, int64_t bytesLeft, int64_t sampleBytes, int64_t sampleRows,
                          int64_t rowLimit) noexcept;

class TQZImportTextFile;

// The column table's side of the text import (IQZModelColumnDefsTunningEngine, which the engine
// answers): its definitions, RowsToScan, a suggestion that takes only some properties, and the
// rows as imported.
class TQZImportTextFileColumnDefsTunning
    : public TQZImplements<TQZContainedObject, IQZModelColumnDefsTunningEngine> {
  QZ_CLASS(TQZImportTextFileColumnDefsTunning, TQZContainedObject)

 public:
  explicit TQZImportTextFileColumnDefsTunning(TQZImportTextFile* engine);
  Ref<IQZColumnDefs> get_ColumnDefs() override;
  int32_t get_RowsToScan() override;
  void set_RowsToScan(int32_t value) override;
  // With all ten properties the suggestion replaces the definitions; otherwise the properties
  // outside the set are put back onto the definitions at the same positions.
  void SuggestFormat(bool flag, TQZFieldProperties properties) override;
  std::vector<Variant> PreviewData(int32_t rowCount, bool allAsString,
                                   const std::vector<int32_t>& columns) override;

 private:
  TQZImportTextFile* fEngine;
};

class TQZTextFileColumnDef : public TQZImplementsForwarding<TQZColumnDef, TQZForwards<IQZColumnDef>,
                                                            IQZTextFileColumnDef> {
  QZ_CLASS(TQZTextFileColumnDef, TQZColumnDef)
  QZ_PUBLISHED(TQZTextFileColumnDef)

 public:
  int32_t get_FixedPos() override { return fFixedPos; }
  void set_FixedPos(int32_t value) override { SetFixedPos(value); }
  int32_t get_FixedLen() override { return fFixedLen; }
  void set_FixedLen(int32_t value) override { SetFixedLen(value); }
  bool get_IsPrimaryKey() override { return UsageType() == utKey; }

  int32_t GetFixedPos() const noexcept { return fFixedPos; }
  void SetFixedPos(int32_t value);
  int32_t GetFixedLen() const noexcept { return fFixedLen; }
  void SetFixedLen(int32_t value);
  // Stored for a fixed-width import, except for the key column.
  bool IsFixedStored() const;
  void Assign(TQZObject* source) override;

 private:
  int32_t fFixedPos = 0;
  int32_t fFixedLen = 0;
};

class TQZTextFileColumnDefs
    : public TQZImplementsForwarding<TQZColumnDefs, TQZForwards<IQZColumnDefs>,
                                     IQZTextFileColumnDefs> {
  QZ_CLASS(TQZTextFileColumnDefs, TQZColumnDefs)
  QZ_PUBLISHED(TQZTextFileColumnDefs)

 public:
  explicit TQZTextFileColumnDefs(TQZImportTextFile* import = nullptr);
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZTextFileColumnDef>(); }
  Ref<IQZTextFileColumnDef> AddTextColumnDef() override;
  Ref<IQZTextFileColumnDef> TextColumnDefAt(int32_t index) override;
  TQZTextFileColumnDef* Def(int32_t index) const {
    return static_cast<TQZTextFileColumnDef*>(GetItem(index));
  }
  TQZTextFileColumnDef* AddDef() { return static_cast<TQZTextFileColumnDef*>(Add()); }
  TQZImportTextFile* Import() const noexcept { return fImport; }

 private:
  TQZImportTextFile* fImport;
};

// What one run (or preview) keeps while it reads.
class TQZImportTextFileContext : public TQZImportContext {
 public:
  using TQZImportContext::TQZImportContext;
  void Reset() override;

  std::unique_ptr<TQZTextStreamReader> Reader;
  TQZTextFormat Format;
  // Per column definition: the written column (-1: read over), its type, its caption.
  std::vector<int32_t> Columns;
  std::vector<TQZDataType> Types;
  std::vector<std::string> Captions;
  std::vector<int32_t> FixedPos, FixedLen;
  int32_t KeyColumn = -1;
  std::vector<int32_t> InfoColumns;
  // The reader whose file is read line by line (not cut into chunks).
  const void* LineReader = nullptr;
  int64_t RowLimit = -1;
  int64_t RowNumber = 1;
  bool Preview = false;
  bool AllAsString = false;
  bool Limited = false;
  bool Opened = false;
  // The files opened that were not empty.
  int32_t FilesOpened = 0;
  int64_t MaxMultilineLength = 4194304;
  int64_t LineOffset = 0;
  std::string Line;
  std::string Field;
  std::string Errors;
  int64_t ErrorRows = 0;
  std::vector<int64_t> Failures;  // per definition
  // The run's progress in bytes: those of the files read through, those of the current file
  // read in chunks at their offsets (the reader stays where they began), those stepped so far,
  // and the rows since the last step.
  int64_t FilesBytesDone = 0;
  int64_t ChunkedBytes = 0;
  int64_t ProgressPosition = 0;
  uint32_t ProgressRows = 0;
  // The node of the run, named with the warnings.
  std::string NodeCaption;
  std::string NodeGuid;
};

// The format settings the text import keeps (copied under the engine's lock for every use).
struct TQZTextImportSettings {
  TQZFileInfoColumnsType FileInfoColumnsType = cntNone;
  int32_t CodePage = 65001;
  TQZTextFileFormatType FormatType = ftDelimited;
  bool AddPrimaryKey = false;
  char DelimiterChar = '\t';
  bool MultipleDelimiters = false;
  char TextQualifier = '"';
  char DecimalSeparator = '\0';
  std::string DateFormat;
  char DateSeparator = '\0';
  char TimeSeparator = '\0';
  int32_t RowsToSkip = 0;
  bool FirstLineAsTitle = true;
  bool VariantAsGeneralType = false;
  std::string ValueFalse = "False";
  std::string ValueTrue = "True";
  std::string ValueNull = "?";
  int32_t MaxMultilineLength = 4194304;
  int32_t RowsToScan = 25;
};

class TQZImportTextFile
    : public TQZImplementsForwarding<TQZImportFileModelComponentEngine,
                                     TQZForwards<IQZImportFileModelComponentEngine>,
                                     IQZImportTextFile> {
  QZ_CLASS(TQZImportTextFile, TQZImportFileModelComponentEngine)
  QZ_PUBLISHED(TQZImportTextFile)

 public:
  explicit TQZImportTextFile(IQZModelComponentEngineVendor* vendor = nullptr);
  ~TQZImportTextFile() override;

  // IQZImportTextFile: a changed value is stored and announced.
  TQZFileInfoColumnsType get_FileInfoColumnsType() override;
  void set_FileInfoColumnsType(TQZFileInfoColumnsType value) override;
  int32_t get_CodePage() override;
  // Refuses 65000, 12000 and 12001 ("Codepage %d not supported" on CodePage).
  void set_CodePage(int32_t value) override;
  TQZTextFileFormatType get_FormatType() override;
  void set_FormatType(TQZTextFileFormatType value) override;
  bool get_AddPrimaryKey() override;
  void set_AddPrimaryKey(bool value) override;
  char get_DelimiterChar() override;
  void set_DelimiterChar(char value) override;
  bool get_MultipleDelimiters() override;
  void set_MultipleDelimiters(bool value) override;
  char get_TextQualifier() override;
  void set_TextQualifier(char value) override;
  char get_DecimalSeparator() override;
  void set_DecimalSeparator(char value) override;
  std::string get_DateFormat() override;
  void set_DateFormat(std::string_view value) override;
  char get_DateSeparator() override;
  void set_DateSeparator(char value) override;
  char get_TimeSeparator() override;
  void set_TimeSeparator(char value) override;
  int32_t get_RowsToSkip() override;
  void set_RowsToSkip(int32_t value) override;
  bool get_FirstLineAsTitle() override;
  void set_FirstLineAsTitle(bool value) override;
  bool get_VariantAsGeneralType() override;
  void set_VariantAsGeneralType(bool value) override;
  std::string get_ValueFalse() override;
  void set_ValueFalse(std::string_view value) override;
  std::string get_ValueTrue() override;
  void set_ValueTrue(std::string_view value) override;
  std::string get_ValueNull() override;
  void set_ValueNull(std::string_view value) override;
  int32_t get_MaxMultilineLength() override;
  void set_MaxMultilineLength(int32_t value) override;
  int32_t get_RowsToScan() override;
  void set_RowsToScan(int32_t value) override;
  Ref<IQZTextFileColumnDefs> get_ColumnDefs() override;
  void SuggestFormat(const std::vector<int32_t>& positions) override;
  void SuggestTableSymbols() override;
  std::vector<std::string> Preview(int32_t rowCount, int32_t maxLineLength) override;
  void PresetFormatFromFileExt() override;
  std::vector<Variant> PreviewData(int32_t rowCount, bool allAsString,
                                   const std::vector<int32_t>& columns) override;
  std::vector<Variant> PreviewCells(int32_t rowCount, bool allAsString,
                                    const std::vector<int32_t>& columns) override;
  TQZTextFileDefaultFormatSettings DefaultFormatSettings() override;

  // The preview rows as a matrix (PreviewData gives each row as a Variant array).
  std::vector<std::vector<Variant>> PreviewRows(int32_t rowCount, bool allAsString,
                                                const std::vector<int32_t>& columns);
  TQZTextImportSettings Settings() const;
  TQZTextFileColumnDefs* ColumnDefs() const noexcept { return fColumnDefs; }
  // The code page the reader is given: 866 for 1, the locale's default for 0.
  uint16_t EffectiveCodePage();
  // The format settings in force: the node's locale with the import's overrides.
  TQZTextFormat PrepareFormat();
  TQZFileNameFinding& Finder() noexcept { return *fFinder; }
  // The run's rows of a delimited file in a one-byte code page or UTF-8 are cut into chunks
  // of about chunkBytes converted on the thread pool (enabled), else read line by line; a
  // table that takes rows made apart (IQZNativeDataSet) gets them made on the threads (images).
  void SetParallelRead(bool enabled, int64_t chunkBytes = kTextChunkBytes, bool images = true);
  // A local UTF-8 file's chunks read on the parse threads (on), else all through the reader.
  void SetPositionalRead(bool enabled) { fPositional.store(enabled); }
  // The chunks the runs have cut so far that were read and converted, and those that started
  // after their run stopped and were left unread.
  struct TChunkCounts {
    int64_t Converted = 0;
    int64_t Unread = 0;
  };
  TChunkCounts ChunkCounts() const noexcept {
    return {fChunksConverted.load(), fChunksUnread.load()};
  }
  // The rows a run reads, into the writer, columns numbered as PreviewRows numbers them (every
  // used definition its own index), without a workflow; with a process, its cancellation.
  void ReadRunRows(IQZDataSetWriter* writer, IQZProgressTrackerProcess* process = nullptr);

  // Stored settings for loading (no change notification).
  bool IsDelimitedFormat() const { return Settings().FormatType == ftDelimited; }
  void LoadColumnDefs(IQZConfigReaderElement* parent);
  void SaveColumnDefs(IQZConfigWriterElement* parent);

 protected:
  void DoCreateContext(IQZProxyColumnInfosBuilder* columns, TQZGenerateProxyMode mode,
                       IQZProgressTrackerProcess* process,
                       std::unique_ptr<TQZImportContext>& context, bool& result) override;
  void OpenContext(TQZImportContext& context, IQZProgressTrackerProcess* process) override;
  bool Eof(TQZImportContext& context) override;
  void ReadRow(IQZDataSetWriter* writer, TQZImportContext& context) override;
  // Line by line, but the rest of a file the parallel read may take goes to it.
  void ReadRows(IQZDataSetWriter* writer, TQZImportContext& context,
                IQZProgressTrackerProcess* process) override;
  // The process's total is the bytes of the files (1000 steps when a size is not known); it
  // steps by the bytes read, at each stride's end and each chunk.
  void BeginReadProgress(TQZImportContext& context, IQZProgressTrackerProcess* process) override;
  bool StepReadProgress(TQZImportContext& context, IQZProgressTrackerProcess* process) override;
  void FinishImport(TQZImportContext& context) override;
  void CloseContext(TQZImportContext& context) override;
  void AdjustAutoStringCache(bool& enabled, int64_t& maxSize) override;
  void DoDispose() override;
  // IQZModelColumnDefsTunningEngine through the column-tuning object.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  template <class T, class V>
  void SetValue(T TQZTextImportSettings::*field, V value);
  // The context's columns from the definitions (output indexes from the proxy columns, or each
  // usable definition its own index in preview mode).
  void MapColumns(TQZImportTextFileContext& c);
  void BeginImport(TQZImportTextFileContext& c);
  // Opens the finder's next file (first: restart); false when none is left. Empty files are
  // passed over; a further file skips its title line.
  bool OpenNextFile(TQZImportTextFileContext& c, bool first, bool limited);
  std::unique_ptr<TQZTextStreamReader> OpenReader(const std::string& name, bool limited);
  // The current file is done with: its bytes count as read.
  void DropReader(TQZImportTextFileContext& c);
  // The bytes of the files the name stands for (-1 when one's size is not known before it is
  // read); a list's further files are opened to ask theirs.
  int64_t SourceBytes(TQZImportTextFileContext& c);
  // The process advances by the bytes read since its last step.
  void StepReadBytes(TQZImportTextFileContext& c, IQZProgressTrackerProcess* process);
  // The reader has a line, going on into the next files.
  bool HasLine(TQZImportTextFileContext& c, bool limited);
  // The next logical row's text (qualified values over several lines joined); false when a
  // qualified value stayed open (with warn: logged). budget: further lines allowed (-1: any).
  bool ReadLogicalLine(TQZImportTextFileContext& c, std::string& text, bool warn, int64_t budget);
  void LogRowErrors(TQZImportTextFileContext& c, int64_t line);
  void CheckReadLimit(TQZImportTextFileContext& c);
  // The editor's calls, a step a line read (SuggestFormat, SuggestTableSymbols and Preview
  // run them as processes of the session's tracker).
  void SuggestFormat(const std::vector<int32_t>& positions, TQZEditorSteps& steps);
  void SuggestTableSymbols(TQZEditorSteps& steps);
  std::vector<std::string> Preview(int32_t maxLineLength, TQZEditorSteps& steps);
  // The lines a suggestion or a preview reads at most.
  int32_t ScannedLines() const;
  // The rest of the current file may be cut into chunks (the reader's encoding, the format).
  bool CanReadInChunks(TQZImportTextFileContext& c);
  // The rest of the current file in chunks; false when the run was cancelled.
  bool ReadChunks(IQZDataSetWriter* writer, TQZImportTextFileContext& c,
                  IQZProgressTrackerProcess* process);
  // The writer's table when it takes rows made apart in the columns' own types (their layout
  // then).
  Ref<IQZNativeDataSet> BatchTarget(IQZDataSetWriter* writer, TQZImportTextFileContext& c,
                                    const TQZTupleMetaData*& layout);
  void WriteChunkRow(IQZDataSetWriter* writer, TQZImportTextFileContext& c,
                     const struct TQZTextChunkRows& rows, int64_t row);
  friend class TQZTextFormatSuggestion;

  mutable std::mutex fLock;
  TQZTextImportSettings fSettings;
  TQZTextFileColumnDefs* fColumnDefs;            // owned
  TQZImportTextFileColumnDefsTunning* fTunning;  // contained
  std::unique_ptr<TQZFileNameFinding> fFinder;
  std::mutex fFormatLock;  // the format settings in force
  std::atomic<bool> fParallel{true};
  std::atomic<int64_t> fChunkBytes{kTextChunkBytes};
  std::atomic<bool> fImages{true};
  std::atomic<bool> fPositional{true};
  std::atomic<int64_t> fChunksConverted{0};
  std::atomic<int64_t> fChunksUnread{0};
};

class TQZImportTextFileEngineVendor
    : public TQZModelComponentEngineVendorOf<TQZImportModelComponentEngineVendor,
                                             IQZImportTextFileEngineVendor> {
  QZ_CLASS(TQZImportTextFileEngineVendor, TQZImportModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZImportTextFile>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZImportTextFileComponentVendor>();
  }
  const TQZTypeInfo* GetConnectionInterfaceType() const override {
    return TypeInfoOf<IQZFileConnectionInputSocketDefVendor>();
  }
  std::string GetCaption() override { return std::string(kImportTextFileCaption); }
  std::string GetDescription() override { return std::string(kImportTextFileDescription); }
  Ref<TQZImportModelComponentEngine> ImportEngineClass() override {
    return Make<TQZImportTextFile>(AsEngineVendor());
  }
};

// The default code page of a locale: its ANSI code page; for 65001, 1251 under "ru..." and
// 1252 under "en..." locales.
uint16_t LocaleDefaultCodePage(const TQZLocaleSettings& locale);
// The node's locale record (the process default without one).
TQZLocaleSettings EngineLocale(TQZModelComponentEngine& engine);
// The code page that CodePage 0 stands for: the node locale's default, 1251 without a locale.
uint16_t EngineDefaultCodePage(TQZModelComponentEngine& engine);
// The code page a text node's CodePage setting stands for: 866 for 1, the engine's default
// (EngineDefaultCodePage) for 0, any other value itself.
uint16_t EngineEffectiveCodePage(TQZModelComponentEngine& engine, int32_t codePage);
// The formats of a locale that the text import and export start from.
TQZTextFileDefaultFormatSettings TextFileDefaultFormatSettings(const TQZLocaleSettings& locale);

// A text longer than maxUnits UTF-16 units: its first maxUnits - 1 units (one fewer where the
// cut would split a surrogate pair) and "…".
std::string TruncateUtf16Units(const std::string& text, int32_t maxUnits);

void RegisterTextImportNode();
void FinalizeTextImportNode() noexcept;

}  // namespace qz
