// The text export's writing of rows (delimited, fixed-width, qualifiers, code pages, marks) over
// a test table, and the export file base's write-aside target.
#include "nodes/io/text_export_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/error_of.h"
#include "core/text/locale_format.h"
#include "core/text/locales.h"
#include "data/table/testing/fake_table.h"
#include "data/variables/variables.h"
#include "nodes/io/file_connection.h"
#include "nodes/io/io_module.h"
#include "nodes/io/testing/config_text.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "nodes/io/testing/export_fixture.h"
#include "nodes/io/text_import_engine.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TFakeTable;
using testing::TScopeStorageResolver;
using testing::TTempFolder;

// A table of the column types, names and rows; the display names are the names unless given.
Ref<TFakeTable> Table(const std::vector<TQZDataType>& types, const std::vector<std::string>& names,
                      const std::vector<std::vector<Variant>>& rows,
                      const std::vector<std::string>& captions = {}) {
  Ref<TFakeTable> t = TFakeTable::Create(types, false);
  for (size_t k = 0; k < names.size(); ++k) {
    t->Defs()->ColumnDefAtIndex(static_cast<int32_t>(k))->SetName(names[k]);
    t->Defs()
        ->ColumnDefAtIndex(static_cast<int32_t>(k))
        ->SetDisplayName(captions.empty() ? names[k] : captions[k]);
  }
  for (const auto& row : rows) t->AddRow(row);
  return t;
}

std::string Write(TFakeTable* table, const TQZTextExportSettings& s, uint16_t codePage = 65001,
                  bool bom = false) {
  TQZMemoryStream out;
  TQZLocaleSettings locale;
  if (s.DecimalSeparator != '\0') locale.FormatSettings.DecimalSeparator = s.DecimalSeparator;
  EXPECT_TRUE(WriteTextRows(table, out, s, locale, codePage, bom, nullptr, -1));
  return std::string(out.Data().begin(), out.Data().end());
}

TEST(TextExportRows, DelimitedQualifiesOnlyWhereNeeded) {
  Ref<TFakeTable> t = Table({dtString, dtFloat, dtInteger}, {"S", "F", "I"},
                            {{Variant("a;b"), Variant(1.5), Variant(int64_t{7})},
                             {Variant("ab"), Variant::Null(), Variant::Null()},
                             {Variant("say \"hi\""), Variant(2.0), Variant(int64_t{-1})}});
  TQZTextExportSettings s;
  s.DelimiterChar = ';';
  EXPECT_EQ(Write(t.get(), s), "S;F;I\r\n\"a;b\";1.5;7\r\nab;?;?\r\n\"say \"\"hi\"\"\";2;-1\r\n");
  s.DelimiterChar = ',';
  s.DecimalSeparator = ',';
  s.CaptionType = ctNoCaption;
  s.LineEnding = leLF;
  EXPECT_EQ(Write(t.get(), s), "a;b,1,5,7\nab,?,?\n\"say \"\"hi\"\"\",2,-1\n");
}

// The header line: the columns' names, their display names (the default), or none.
TEST(TextExportRows, TheHeaderLineTakesNamesOrDisplayNames) {
  Ref<TFakeTable> t = Table({dtInteger, dtString}, {"Id", "Town"},
                            {{Variant(int64_t{1}), Variant("Oslo")}}, {"Номер", "Город"});
  struct {
    TQZTextFileCaptionType Caption;
    std::string_view Written;
  } cases[] = {
      {ctUseColumnNames, "Id;Town\r\n1;Oslo\r\n"},
      {ctUseColumnDisplayNames, "Номер;Город\r\n1;Oslo\r\n"},
      {ctNoCaption, "1;Oslo\r\n"},
  };
  for (const auto& c : cases) {
    TQZTextExportSettings s;
    s.DelimiterChar = ';';
    s.CaptionType = c.Caption;
    EXPECT_EQ(Write(t.get(), s), c.Written);
  }
  EXPECT_EQ(TQZTextExportSettings().CaptionType, ctUseColumnDisplayNames);
}

TEST(TextExportRows, FixedWidthAlignsByType) {
  Ref<TFakeTable> ids =
      Table({dtInteger}, {"Id"}, {{Variant(int64_t{5})}, {Variant(int64_t{123})}});
  TQZTextExportSettings s;
  s.FormatType = ftFixed;
  EXPECT_EQ(Write(ids.get(), s), " Id\r\n  5\r\n123\r\n");
  Ref<TFakeTable> texts = Table({dtString}, {"S"}, {{Variant("ab")}, {Variant("a b")}});
  s.CaptionType = ctNoCaption;
  EXPECT_EQ(Write(texts.get(), s), "ab   \r\n\"a b\"\r\n");
}

TEST(TextExportRows, CodePagesAndMarks) {
  Ref<TFakeTable> t = Table({dtString}, {"S"}, {{Variant("Ж")}});
  TQZTextExportSettings s;
  s.CaptionType = ctNoCaption;
  EXPECT_EQ(Write(t.get(), s, 1251, true), "\xC6\r\n");
  EXPECT_EQ(Write(t.get(), s, 65001, true), "\xEF\xBB\xBF\xD0\x96\r\n");
  EXPECT_EQ(ErrorOf([&] { Write(t.get(), s, 4711); }), "Codepage with number 4711 not supported");
}

// Date-times under an English locale in a single-byte code page: the blank before the AM or PM
// is a plain one, which 1251 writes, not the substitute 0x1A of a character it lacks.
TEST(TextExportRows, EnglishDateTimesInASingleByteCodePage) {
  Ref<TFakeTable> t = Table({dtDateTime}, {"Day"},
                            {{Variant::Date(44196 + (13 * 60 + 45) / 1440.0)},
                             {Variant::Date(44197 + 8 / 24.0)},
                             {Variant::Date(44362)}});
  TQZTextExportSettings s;
  s.CaptionType = ctNoCaption;
  const TQZLocaleSettings english = BuildLocaleSettings("en_US");
  TQZMemoryStream out;
  ASSERT_TRUE(WriteTextRows(t.get(), out, s, english, 1251, false, nullptr, -1));
  const std::string written(out.Data().begin(), out.Data().end());
  EXPECT_EQ(written, "12/31/20 1:45:00 PM\r\n1/1/21 8:00:00 AM\r\n6/15/21\r\n");
  EXPECT_EQ(written.find('\x1A'), std::string::npos);
}

class TextExportTarget : public ::testing::Test {
 protected:
  TextExportTarget() {
    RegisterNodesIoModule();
    fRoot->SetRootPath(fFolder.Path());
    fRoot->Connect();
    fEngine->GetScope()->Add(static_cast<IQZRootFileStorage*>(fRoot.get()));
  }
  TScopeStorageResolver fResolver;
  TTempFolder fFolder;
  Ref<TQZSimpleRootFileStorage> fRoot = Make<TQZSimpleRootFileStorage>();
  Ref<TQZExportTextFileEngineVendor> fVendor = Make<TQZExportTextFileEngineVendor>();
  Ref<TQZExportTextFile> fEngine =
      Make<TQZExportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
          static_cast<IQZExportTextFileEngineVendor*>(fVendor.get())));
};

TEST_F(TextExportTarget, AnAbortedTargetKeepsTheOldFileACommittedOneReplacesIt) {
  fFolder.Write("out.txt", "old content that is longer");
  fEngine->set_FileName("out.txt");
  {
    std::unique_ptr<TQZPlainStream> target = fEngine->OpenTargetStream();
    target->Write("new", 3);
    target->Abort();
  }
  EXPECT_EQ(fFolder.Read("out.txt"), "old content that is longer");
  {
    std::unique_ptr<TQZPlainStream> target = fEngine->OpenTargetStream();
    target->Write("partial", 7);
  }  // freed without a commit (an error on the way)
  EXPECT_EQ(fFolder.Read("out.txt"), "old content that is longer");
  {
    std::unique_ptr<TQZPlainStream> target = fEngine->OpenTargetStream();
    target->Write("new", 3);
    target->Commit();
  }
  EXPECT_EQ(fFolder.Read("out.txt"), "new");
}

// The stored form: the file base's name, then the settings in their order, a default left out
// (ftDelimited), the delimiter only for a delimited file. What is saved loads back the same,
// in the XML and in the binary form.
TEST_F(TextExportTarget, TheStoredFormKeepsItsOrderAndTheDelimiterOfADelimitedFile) {
  const std::vector<std::string> settings = {
      "FileName",         "CodePage",   "WriteBOM",      "LineEnding", "CaptionType",
      "DecimalSeparator", "DateFormat", "DateSeparator", "TimeFormat", "TimeSeparator",
      "TextQualifier",    "ValueFalse", "ValueTrue",     "ValueNull"};
  struct {
    TQZTextFileFormatType Format;
    bool DelimiterStored;
  } cases[] = {{ftDelimited, true}, {ftFixed, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.DelimiterStored ? "delimited" : "fixed width");
    fEngine->set_FileName("out.txt");
    fEngine->set_CodePage(65001);
    fEngine->set_WriteBOM(true);
    fEngine->set_LineEnding(leCRLF);
    fEngine->set_FormatType(c.Format);
    fEngine->set_CaptionType(ctUseColumnNames);
    fEngine->set_DecimalSeparator(',');
    fEngine->set_DateFormat("dd/MM/yyyy");
    fEngine->set_DateSeparator('.');
    fEngine->set_TimeFormat("hh:mm");
    fEngine->set_TimeSeparator('-');
    fEngine->set_TextQualifier('\'');
    fEngine->set_ValueFalse("no");
    fEngine->set_ValueTrue("yes");
    fEngine->set_ValueNull("NULL");
    fEngine->set_DelimiterChar(';');
    const std::string saved =
        testing::SaveConfigXml(static_cast<IQZConfigPersistEx*>(fEngine.get()));
    std::vector<std::string> names;
    const std::string root = saved.substr(saved.find("<Root"));
    for (size_t eq = root.find("=\""); eq != std::string::npos;
         eq = root.find("=\"", root.find('"', eq + 2) + 1)) {
      const size_t begin = root.rfind(' ', eq) + 1;
      names.push_back(root.substr(begin, eq - begin));
    }
    std::vector<std::string> expected = settings;
    if (c.Format != ftDelimited) expected.insert(expected.begin() + 4, "FormatType");
    if (c.DelimiterStored) expected.push_back("DelimiterChar");
    EXPECT_EQ(names, expected) << saved;
    EXPECT_NE(saved.find("CodePage=\"65001\""), std::string::npos) << saved;
    for (const bool binary : {false, true}) {
      SCOPED_TRACE(binary ? "binary" : "XML");
      Ref<TQZExportTextFile> again =
          Make<TQZExportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
              static_cast<IQZExportTextFileEngineVendor*>(fVendor.get())));
      auto* persist = static_cast<IQZConfigPersistEx*>(again.get());
      if (binary)
        testing::LoadConfigBinary(
            persist, testing::SaveConfigBinary(static_cast<IQZConfigPersistEx*>(fEngine.get())));
      else
        testing::LoadConfigXml(persist, saved);
      EXPECT_EQ(again->get_FileName(), "out.txt");
      EXPECT_EQ(again->get_CodePage(), 65001);
      EXPECT_TRUE(again->get_WriteBOM());
      EXPECT_EQ(again->get_LineEnding(), leCRLF);
      EXPECT_EQ(again->get_FormatType(), c.Format);
      EXPECT_EQ(again->get_CaptionType(), ctUseColumnNames);
      EXPECT_EQ(again->get_DecimalSeparator(), ',');
      EXPECT_EQ(again->get_DateFormat(), "dd/MM/yyyy");
      EXPECT_EQ(again->get_DateSeparator(), '.');
      EXPECT_EQ(again->get_TimeFormat(), "hh:mm");
      EXPECT_EQ(again->get_TimeSeparator(), '-');
      EXPECT_EQ(again->get_TextQualifier(), '\'');
      EXPECT_EQ(again->get_ValueFalse(), "no");
      EXPECT_EQ(again->get_ValueTrue(), "yes");
      EXPECT_EQ(again->get_ValueNull(), "NULL");
      // A fixed-width file stores no delimiter: the default comes back.
      EXPECT_EQ(again->get_DelimiterChar(), c.DelimiterStored ? ';' : '\t');
    }
  }
}

TEST_F(TextExportTarget, EmptyNames) {
  EXPECT_NE(ErrorOf([&] { fEngine->Verify(); }).find("File name cannot be empty"),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { fEngine->OpenTargetStream(); }).find("File name cannot be empty"),
            std::string::npos);
}

// The export's runs that do not complete leave the file that was there as it was: a file
// connection that is not connected fails the run with its own error (the run reaches the
// target's opening), a cancel ends it without an error; a run that completes replaces it.
class TextExportFaults
    : public testing::ExportComponentFixture<TQZExportTextFileEngineVendor, TQZExportTextFile> {
 protected:
  TTempFolder fFolder;
};

TEST_F(TextExportFaults, ARunThatDoesNotCompleteKeepsThePreviousFile) {
  struct {
    const char* Name;
    bool Closed;     // a file connection that is not connected is linked
    bool Cancelled;  // the user cancels the run
    std::string_view Error;
  } cases[] = {
      {"connection not connected", true, false,
       "The file connection is not connected: there is no file to write to"},
      {"cancelled", false, true, testing::kNoError},
      {"completed", false, false, testing::kNoError},
  };
  Ref<testing::TClosedFileConnection> closed = Make<testing::TClosedFileConnection>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fFolder.Write("out.txt", "the previous file");
    fEngine->set_FileName(fFolder / "out.txt");
    LinkInput(fComponent.get(), "DataSource",
              testing::AsSource(NumbersTable({Variant(int64_t{1}), Variant::Null()})));
    LinkInput(fComponent.get(), "Connection",
              c.Closed ? static_cast<IQZFileConnection*>(closed.get()) : nullptr);
    TQZTuneDataSource* input = OpenInput(fComponent.get(), "DataSource");
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    if (c.Cancelled) process.As<IQZProgressTrackerProcessControl>()->Cancel();
    EXPECT_EQ(testing::ErrorOf([&] { fEngine->ExecuteEx(process.get()); }), c.Error);
    input->Close();
    const bool written = c.Error == testing::kNoError && !c.Cancelled;
    EXPECT_EQ(fFolder.Read("out.txt"),
              written ? "a\ts\r\n1\ts0\r\n?\ts1\r\n" : "the previous file");
  }
}

// The preview's lines for the header kinds and row counts: a table without rows and without a
// header line would write nothing, and the preview has no line (not one holding the UTF-8 mark).
TEST_F(TextExportFaults, ThePreviewOfNothingHasNoLines) {
  struct {
    TQZTextFileCaptionType Caption;
    std::vector<Variant> Values;
    std::vector<std::string> Lines;
  } cases[] = {
      {ctNoCaption, {}, {}},
      {ctUseColumnNames, {}, {"a\ts"}},
      {ctNoCaption, {Variant(int64_t{7})}, {"7\ts0"}},
      {ctUseColumnNames, {Variant(int64_t{7})}, {"a\ts", "7\ts0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Caption) + " " + std::to_string(c.Values.size()));
    fEngine->set_CaptionType(c.Caption);
    LinkInput(fComponent.get(), "DataSource", testing::AsSource(NumbersTable(c.Values)));
    TQZTuneDataSource* input = OpenInput(fComponent.get(), "DataSource");
    EXPECT_EQ(fEngine->Preview(25), c.Lines);
    input->Close();
  }
}

// FileExists of the export's name: through a linked file connection only while it is connected
// (its folder's files, not the package storage's); without one, the package storage's files.
TEST_F(TextExportFaults, TheFileExistsWhereTheTargetWouldBeWritten) {
  TScopeStorageResolver resolver;
  Ref<TQZSimpleRootFileStorage> package = Make<TQZSimpleRootFileStorage>();
  package->SetRootPath(fFolder.Path());
  package->Connect();
  fEngine->GetScope()->Add(static_cast<IQZRootFileStorage*>(package.get()));
  fFolder.MakeDir("data");
  fFolder.Write("data/in.txt", "x");
  fFolder.Write("both.txt", "x");
  fFolder.Write("data/both.txt", "x");
  fFolder.Write("package.txt", "x");
  Ref<TQZSimpleRootFileStorage> connectionFiles = Make<TQZSimpleRootFileStorage>();
  connectionFiles->SetRootPath(fFolder.Path());
  connectionFiles->Connect();
  Ref<TQZFileConnection> open = Make<TQZFileConnection>(nullptr);
  open->Scope()->Add(static_cast<IQZRootFileStorage*>(connectionFiles.get()));
  open->set_Directory("data");
  open->Connect();
  ASSERT_TRUE(open->get_Connected());
  Ref<testing::TClosedFileConnection> closed = Make<testing::TClosedFileConnection>();
  enum TLink { kNone, kConnected, kUnconnected };
  struct {
    TLink Link;
    std::string_view Name;
    bool Exists;
  } cases[] = {
      {kNone, "package.txt", true},
      {kNone, "both.txt", true},
      {kNone, "in.txt", false},
      {kNone, "absent.txt", false},
      {kConnected, "in.txt", true},
      {kConnected, "both.txt", true},
      {kConnected, "package.txt", false},  // the package's file is not the connection's
      {kConnected, "absent.txt", false},
      {kUnconnected, "package.txt", false},  // present in the package storage
      {kUnconnected, "both.txt", false},
      {kUnconnected, "absent.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Link) + " " + std::string(c.Name));
    LinkInput(fComponent.get(), "Connection",
              c.Link == kConnected     ? static_cast<IQZFileConnection*>(open.get())
              : c.Link == kUnconnected ? static_cast<IQZFileConnection*>(closed.get())
                                       : nullptr);
    fEngine->set_FileName(c.Name);
    EXPECT_EQ(fEngine->FileExists(), c.Exists);
  }
}

// The CodePage setting stands for what the import reads by: 0 the node locale's default code
// page (its ANSI one; for UTF-8 1251 under "ru", 1252 under "en"; 1251 without a locale), 1 for
// 866, any other value itself.
TEST_F(TextExportTarget, TheCodePageSettingStandsForTheImportsCodePages) {
  const auto withAnsi = [](std::string_view name, uint16_t ansi) {
    TQZLocaleSettings s = DefaultLocaleSettings();
    s.LocaleId = PackLocaleName(name);
    s.AnsiCodePage = ansi;
    return s;
  };
  struct {
    std::string_view What;
    std::optional<TQZLocaleSettings> Locale;
    uint16_t Default;
  } cases[] = {
      {"none", std::nullopt, 1251},
      {"de_DE", withAnsi("de_DE", 1252), 1252},
      {"ru UTF-8", withAnsi("ru_RU", 65001), 1251},
      {"en UTF-8", withAnsi("en_US", 65001), 1252},
      {"de UTF-8", withAnsi("de_DE", 65001), 65001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Ref<TQZExportTextFile> engine =
        Make<TQZExportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
            static_cast<IQZExportTextFileEngineVendor*>(fVendor.get())));
    Ref<TQZLocaleSettingsContainer> locale = Make<TQZLocaleSettingsContainer>();
    if (c.Locale) {
      locale->SetLocaleSettings(*c.Locale);
      engine->GetScope()->Add(static_cast<IQZLocaleSettingsRef*>(locale.get()));
    }
    const std::pair<int32_t, uint16_t> settings[] = {
        {0, c.Default}, {1, 866}, {866, 866}, {1250, 1250}, {65001, 65001}};
    for (const auto& [setting, written] : settings) {
      engine->set_CodePage(setting);
      EXPECT_EQ(engine->EffectiveCodePage(), written) << setting;
    }
  }
}

// A control variable is used by the file bases of the import and the export when the file name
// holds its reference: "%" + its name + "%", the name's case as the variables' lookup takes it
// (exactly).
TEST_F(TextExportTarget, AVariableIsUsedWhereTheFileNameReferencesIt) {
  Owned<TQZVariables> vars = NewOwned<TQZVariables>();
  vars->Edit();
  TQZVariable* variable = vars->Items()->AddVariable();
  variable->SetName("A");
  vars->Post();
  Ref<TQZImportTextFileEngineVendor> importVendor = Make<TQZImportTextFileEngineVendor>();
  Ref<TQZImportTextFile> import =
      Make<TQZImportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
          static_cast<IQZImportTextFileEngineVendor*>(importVendor.get())));
  struct {
    std::string_view FileName;
    bool Used;
  } cases[] = {
      {"%A%", true}, {"data/%A%.csv", true}, {"%a%", false},
      {"A", false},  {"%A", false},          {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.FileName);
    import->set_FileName(c.FileName);
    fEngine->set_FileName(c.FileName);
    for (TQZControlVariablesModelComponentEngine* engine :
         {static_cast<TQZControlVariablesModelComponentEngine*>(import.get()),
          static_cast<TQZControlVariablesModelComponentEngine*>(fEngine.get())}) {
      TQZUsageType usage = utUnspecified;
      engine->AdjustControlVariableUsageType(static_cast<IQZVariable*>(variable), usage);
      EXPECT_EQ(usage, c.Used ? utActive : utUnspecified)
          << (engine == fEngine.get() ? "export" : "import");
    }
  }
}

// An engine that counts its change notifications.
class TCountedExport : public TQZExportTextFile {
  QZ_CLASS(TCountedExport, TQZExportTextFile)

 public:
  using TQZExportTextFile::TQZExportTextFile;
  int Changes = 0;

 protected:
  void DoChanged() override {
    TQZExportTextFile::DoChanged();
    ++Changes;
  }
};

// Loading the stored form: the separators and the date and time formats go into their fields
// without a change notification; the other settings through their setters, which announce a
// value that changed.
TEST_F(TextExportTarget, TheFormatsLoadWithoutChangeNotifications) {
  struct {
    std::string_view What;
    std::function<void(TQZExportTextFile&)> Set;
    std::function<bool(TQZExportTextFile&)> Loaded;
    int Changes;
  } cases[] = {
      {"DecimalSeparator", [](auto& e) { e.set_DecimalSeparator(','); },
       [](auto& e) { return e.get_DecimalSeparator() == ','; }, 0},
      {"DateFormat", [](auto& e) { e.set_DateFormat("dd/MM/yyyy"); },
       [](auto& e) { return e.get_DateFormat() == "dd/MM/yyyy"; }, 0},
      {"DateSeparator", [](auto& e) { e.set_DateSeparator('.'); },
       [](auto& e) { return e.get_DateSeparator() == '.'; }, 0},
      {"TimeFormat", [](auto& e) { e.set_TimeFormat("hh:mm"); },
       [](auto& e) { return e.get_TimeFormat() == "hh:mm"; }, 0},
      {"TimeSeparator", [](auto& e) { e.set_TimeSeparator('-'); },
       [](auto& e) { return e.get_TimeSeparator() == '-'; }, 0},
      {"TextQualifier", [](auto& e) { e.set_TextQualifier('\''); },
       [](auto& e) { return e.get_TextQualifier() == '\''; }, 1},
      {"ValueNull", [](auto& e) { e.set_ValueNull("NULL"); },
       [](auto& e) { return e.get_ValueNull() == "NULL"; }, 1},
  };
  const auto fresh = [&] {
    return Make<TCountedExport>(static_cast<IQZModelComponentEngineVendor*>(
        static_cast<IQZExportTextFileEngineVendor*>(fVendor.get())));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Ref<TCountedExport> source = fresh();
    c.Set(*source);
    const std::string saved =
        testing::SaveConfigXml(static_cast<IQZConfigPersistEx*>(source.get()));
    Ref<TCountedExport> loaded = fresh();
    testing::LoadConfigXml(static_cast<IQZConfigPersistEx*>(loaded.get()), saved);
    EXPECT_TRUE(c.Loaded(*loaded)) << saved;
    EXPECT_EQ(loaded->Changes, c.Changes) << saved;
  }
}

// The stored form leaves CodePage 0 and LineEnding LF out and loads them where absent; a new
// engine writes UTF-8 with CR LF.
TEST_F(TextExportTarget, StoredDefaultsDifferFromANewEngines) {
  auto* persist = static_cast<IQZConfigPersistEx*>(fEngine.get());
  EXPECT_EQ(fEngine->get_CodePage(), 65001);
  EXPECT_EQ(fEngine->get_LineEnding(), leCRLF);
  std::string text = testing::SaveConfigXml(persist);
  EXPECT_NE(text.find("CodePage=\"65001\""), std::string::npos) << text;
  EXPECT_NE(text.find("LineEnding="), std::string::npos) << text;
  fEngine->set_CodePage(0);
  fEngine->set_LineEnding(leLF);
  text = testing::SaveConfigXml(persist);
  EXPECT_EQ(text.find("CodePage"), std::string::npos) << text;
  EXPECT_EQ(text.find("LineEnding"), std::string::npos) << text;
  for (const std::string& stored :
       {text, std::string("<Root CodePage=\"0\" LineEnding=\"leLF\"/>"), std::string("<Root/>")}) {
    Ref<TQZExportTextFile> loaded =
        Make<TQZExportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
            static_cast<IQZExportTextFileEngineVendor*>(fVendor.get())));
    testing::LoadConfigXml(static_cast<IQZConfigPersistEx*>(loaded.get()), stored);
    EXPECT_EQ(loaded->get_CodePage(), 0) << stored;
    EXPECT_EQ(loaded->get_LineEnding(), leLF) << stored;
    // Without a locale CodePage 0 writes 1251.
    EXPECT_EQ(loaded->EffectiveCodePage(), 1251) << stored;
  }
  Ref<TQZLocaleSettingsContainer> locale = Make<TQZLocaleSettingsContainer>();
  locale->SetLocaleName("de_DE");
  fEngine->GetScope()->Add(static_cast<IQZLocaleSettingsRef*>(locale.get()));
  EXPECT_EQ(fEngine->EffectiveCodePage(), 1252);
  const TQZTextFileDefaultFormatSettings d = fEngine->DefaultFormatSettings();
  EXPECT_EQ(d.DecimalSeparator, ',');
  EXPECT_EQ(d.DateFormat, "dd/mm/yy");
  EXPECT_EQ(d.TimeFormat, "hh:nn:ss");
}

}  // namespace
}  // namespace qz
