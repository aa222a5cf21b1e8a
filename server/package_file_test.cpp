// Package files on disk: the layout of a saved package, opening hand-made packages (XML parts
// only, older versions through the converters), atomic saves (a failure and a killed process
// leave the old file), the save rules, edit locks held by a second process, and the modified
// check.
#include "server/package_file.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/testing/config_forms.h"
#include "converters/xml_converter.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/platform/file_utils.h"
#include "core/platform/versions.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/values/md5.h"
#include "model/control/supernode.h"
#include "model/testing/model_scope.h"
#include "model/vendors/model_vendors.h"
#include "server/package.h"
#include "server/package_modified.h"
#include "server/package_storage.h"
#include "server/package_units.h"
#include "storage/file_storage_engine.h"
#include "storage/plain_stream.h"
#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using qz::testing::ErrorOf;
using qz::testing::kNoError;

// The entries of a ZIP file in stored order, and their contents.
struct TZipContent {
  std::vector<std::string> Names;
  std::map<std::string, std::string> Data;
};

TZipContent ReadZip(const fs::path& file) {
  TZipContent result;
  auto* stream = new TQZFileStream(file.string(), TQZFileStreamMode::OpenRead);
  TQZZipArchive zip;
  zip.Open(stream, false);
  for (int32_t i = 0; i < zip.EntryCount(); ++i) {
    const std::string name = zip.GetEntry(i)->Name;
    std::unique_ptr<TQZZipInputStream> in;
    EXPECT_TRUE(zip.OpenReadStream(name, in));
    std::string data;
    char buffer[4096];
    for (int32_t n; (n = in->Read(buffer, sizeof buffer)) > 0;) data.append(buffer, n);
    result.Names.push_back(name);
    result.Data[name] = data;
  }
  zip.Close();
  return result;
}

// A hand-made package file: the entries in the order given, at the archive's level (2 as
// created, what older versions wrote packages with).
void WriteZip(const fs::path& file, const TZipContent& content, uint8_t level = 2) {
  auto* stream = new TQZFileStream(file.string(), TQZFileStreamMode::CreateReplacing);
  TQZZipArchive zip;
  zip.CreateNew(stream);
  for (const std::string& name : content.Names) {
    std::unique_ptr<TQZZipOutputStream> out = zip.CreateWriteStreamEx(name, level);
    const std::string& data = content.Data.at(name);
    out->Write(data.data(), static_cast<int32_t>(data.size()));
  }
  zip.Close();
}

struct TPackageRef {
  TQZModelPackage* Package = nullptr;
  TPackageRef() = default;
  explicit TPackageRef(TQZModelPackage* p) : Package(p) {}
  TPackageRef(TPackageRef&& other) noexcept : Package(std::exchange(other.Package, nullptr)) {}
  TPackageRef& operator=(TPackageRef&& other) noexcept {
    std::swap(Package, other.Package);
    return *this;
  }
  ~TPackageRef() {
    if (Package) Package->ReleasePackageRef();
  }
  TQZModelPackage* operator->() const { return Package; }
};

class PackageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    fDir = fs::temp_directory_path() /
           ("tavrelo_pkg_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(fDir);
    fStorage = Make<TQZSimpleRootFileStorage>();
    fStorage->SetRootPath(fDir.string());
    fStorage->Connect();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(fDir, ec);
  }
  IQZFileStorage* Storage() const { return static_cast<IQZFileStorage*>(fStorage.get()); }
  std::string File(const char* name) const { return (fDir / name).string(); }

  static TPackageRef NewPackage(int modules) {
    TPackageRef p(TQZModelPackage::Create());
    for (int i = 0; i < modules; ++i) p->ModelUnits()->AddDefaultUnitItem();
    return p;
  }
  void Save(TQZModelPackage* package, const std::string& file, bool maySave = true,
            bool autoSave = false) {
    double time = 0;
    Ref<TQZPackageEditLock> lock;
    TQZPackageSaveRequest request;
    request.FileName = file;
    request.UserName = "tester";
    request.MaySave = maySave;
    request.AutoSaveCopy = autoSave;
    SavePackageFile(package, Storage(), request, time, lock);
    if (lock) lock->Unlock();
  }
  TPackageRef Open(const std::string& file) {
    double time = 0;
    return TPackageRef(OpenPackageFile(Storage(), file, "tester", time));
  }
  bool Modified(TQZModelPackage* package, const std::string& file) {
    return IsPackageModified(package, Storage()->OpenFile(file, fomOpenRead, sfmShareDenyWrite),
                             "tester");
  }

  fs::path fDir;
  Ref<TQZSimpleRootFileStorage> fStorage;
};

TEST_F(PackageFiles, TheLayoutNamesEveryPartInBothFormsWithTheIndexLast) {
  TPackageRef p = NewPackage(2);
  p->ModelUnits()->UnitItem(1)->SetVisibility(mvInternal);
  const std::string file = File("Layout.tvp");
  Save(p.Package, file);
  const TZipContent zip = ReadZip(file);
  const std::vector<std::string> expected = {
      "PackageInfo.bin",  "PackageInfo.xml", "Variables.bin",   "Variables.xml",
      "References.bin",   "References.xml",  "Reports.bin",     "Reports.xml",
      "Unit_0/Info.bin",  "Unit_0/Info.xml", "Unit_0/Unit.bin", "Unit_0/Unit.xml",
      "Unit_1/Info.bin",  "Unit_1/Info.xml", "Unit_1/Unit.bin", "Unit_1/Unit.xml",
      "PackageIndex.bin", "PackageIndex.xml"};
  EXPECT_EQ(zip.Names, expected);
  const std::string& index = zip.Data.at("PackageIndex.xml");
  EXPECT_NE(index.find("\\Unit_0\\Info.bin"), std::string::npos) << index;
  EXPECT_NE(index.find("<Units"), std::string::npos) << index;

  TPackageRef back = Open(file);
  EXPECT_EQ(back->GetPackageName(), "Layout");
  EXPECT_EQ(back->Info()->GetGuid(), p->Info()->GetGuid());
  ASSERT_EQ(back->ModelUnits()->GetCount(), 2);
  EXPECT_EQ(back->ModelUnits()->UnitItem(0)->Name(), p->ModelUnits()->UnitItem(0)->Name());
  EXPECT_EQ(back->ModelUnits()->UnitItem(1)->GetVisibility(), mvInternal);
  EXPECT_FALSE(Modified(back.Package, file));
}

// Every entry is deflated at level 1 (its size is that of the same bytes written at level 1,
// not at the archive's default), carries the MD5 digest of its bytes, and has its sizes in
// the local header (no data descriptor).
TEST_F(PackageFiles, EntriesAreDeflatedAtLevelOneWithTheirMD5AndNoDataDescriptors) {
  TPackageRef p = NewPackage(3);
  const std::string file = File("Fast.tvp");
  Save(p.Package, file);
  const TZipContent content = ReadZip(file);
  WriteZip(fDir / "Level1.zip", content, 1);
  WriteZip(fDir / "Level2.zip", content, 2);
  const auto sizes = [](const fs::path& zipFile) {
    std::map<std::string, int64_t> result;
    TQZZipArchive zip;
    zip.Open(new TQZFileStream(zipFile.string(), TQZFileStreamMode::OpenRead), false);
    for (int32_t i = 0; i < zip.EntryCount(); ++i)
      result[zip.GetEntry(i)->Name] = zip.GetEntry(i)->CompressedSize();
    zip.Close();
    return result;
  };
  const std::map<std::string, int64_t> level1 = sizes(fDir / "Level1.zip");
  EXPECT_NE(level1, sizes(fDir / "Level2.zip"));  // the levels can be told apart
  TQZZipArchive zip;
  zip.Open(new TQZFileStream(file, TQZFileStreamMode::OpenRead), false);
  ASSERT_EQ(zip.EntryCount(), static_cast<int32_t>(content.Names.size()));
  for (int32_t i = 0; i < zip.EntryCount(); ++i) {
    const TQZDirItem* entry = zip.GetEntry(i);
    const std::string& data = content.Data.at(entry->Name);
    TQZMD5Digest digest{};
    MD5Digest(digest, data.data(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(entry->Header.Method, 8) << entry->Name;
    EXPECT_EQ(entry->CompressedSize(), level1.at(entry->Name)) << entry->Name;
    EXPECT_TRUE(entry->HasMD5) << entry->Name;
    EXPECT_EQ(entry->MD5, digest) << entry->Name;
    EXPECT_EQ(entry->Header.Flags & ZipFlagDataDescriptor, 0) << entry->Name;
  }
  EXPECT_FALSE(zip.UseDataDescriptor());
  zip.Close();
}

TEST_F(PackageFiles, APackageWithoutModulesHasNoUnitsInItsIndex) {
  TPackageRef p = NewPackage(0);
  const std::string file = File("Empty.tvp");
  Save(p.Package, file);
  const TZipContent zip = ReadZip(file);
  EXPECT_EQ(zip.Names.back(), "PackageIndex.xml");
  EXPECT_EQ(zip.Data.at("PackageIndex.xml").find("Units"), std::string::npos);
  TPackageRef back = Open(file);
  EXPECT_EQ(back->ModelUnits()->GetCount(), 0);
}

TEST_F(PackageFiles, OnlyXmlPartsOpenWithOneErrorPerMissingBinary) {
  TPackageRef p = NewPackage(1);
  const std::string file = File("Xml.tvp");
  Save(p.Package, file);
  TZipContent zip = ReadZip(file);
  TZipContent xmlOnly;
  for (const std::string& name : zip.Names)
    if (name.ends_with(".xml")) {
      xmlOnly.Names.push_back(name);
      xmlOnly.Data[name] = zip.Data[name];
    }
  WriteZip(file, xmlOnly);
  auto logger = Make<TQZMemoryLogger>(llTrace);
  TPackageRef back(TQZModelPackage::Create());
  {
    ScopedLogger scoped(logger.get());
    TQZModelPackageManager manager;  // no converters: the binary forms are asked for first
    manager.Package = back.Package;
    BindPackageManager(manager, Storage(), false, false);
    manager.Open(file);
  }
  EXPECT_EQ(back->ModelUnits()->GetCount(), 1);
  std::vector<std::string> errors;
  for (const TQZLogRecord& r : logger->Records())
    if (r.Level == llError) errors.push_back(r.Message);
  const std::vector<std::string> expected = {
      "Failed to open file: \"\\PackageIndex.bin\"", "Failed to open file: \"\\PackageInfo.bin\"",
      "Failed to open file: \"\\Variables.bin\"",    "Failed to open file: \"\\References.bin\"",
      "Failed to open file: \"\\Reports.bin\"",      "Failed to open file: \"\\Unit_0\\Info.bin\"",
      "Failed to open file: \"\\Unit_0\\Unit.bin\""};
  EXPECT_EQ(errors, expected);
}

TEST_F(PackageFiles, AMissingXmlPartFailsTheOpenWithBothMessages) {
  TPackageRef p = NewPackage(1);
  const std::string file = File("Broken.tvp");
  Save(p.Package, file);
  TZipContent zip = ReadZip(file);
  TZipContent broken;
  for (const std::string& name : zip.Names)
    if (!name.starts_with("References")) {
      broken.Names.push_back(name);
      broken.Data[name] = zip.Data[name];
    }
  WriteZip(file, broken);
  EXPECT_EQ(ErrorOf([&] { Open(file); }),
            "Package load error: failed to load \"References\" element");
}

TEST_F(PackageFiles, AnEmptyStoredVersionIsConvertedFromTheXmlFormsWithAHint) {
  TPackageRef p = NewPackage(2);
  const std::string file = File("Old.tvp");
  Save(p.Package, file);
  TZipContent zip = ReadZip(file);
  // The info as an older program wrote it: without a version (its binary form gone, so that
  // the XML form is read).
  const std::string info = zip.Data["PackageInfo.xml"];
  const std::string stamp = "ApplicationVersion=\"" + PackageFormatVersion() + "\"";
  const size_t at = info.find(stamp);
  ASSERT_NE(at, std::string::npos) << info;
  zip.Data["PackageInfo.xml"] =
      info.substr(0, at) + "ApplicationVersion=\"\"" + info.substr(at + stamp.size());
  zip.Names.erase(std::find(zip.Names.begin(), zip.Names.end(), "PackageInfo.bin"));
  WriteZip(file, zip);
  auto logger = Make<TQZMemoryLogger>(llTrace);
  TPackageRef back;
  {
    ScopedLogger scoped(logger.get());
    back = Open(file);
  }
  EXPECT_EQ(back->ModelUnits()->GetCount(), 2);
  bool hint = false;
  for (const TQZLogRecord& r : logger->Records())
    if (r.Level == llHint && r.Message == "While opening \"" + file +
                                              "\" package of  version, converting will be "
                                              "performed.")
      hint = true;
  EXPECT_TRUE(hint);
}

// Packages written before 6.2.0 kept each module's visualisers in a part of their own, named
// by the index entry's "Views" pair, with a per-user part beside it, and the views of a
// supernode in a nested "Models" entry that names the supernode node. A part that cannot be
// read fails the open, so a broken part shows which parts were read.
TEST_F(PackageFiles, OlderPackagesReadTheirSeparateViewsPerUserAndPerSupernode) {
  testing::TModelRootScope root;  // where the supernode's kind and ports are found
  root.Serve(ModelComponentVendors());
  root.Serve(ModelComponentEngineVendors());
  root.Serve(ModelInputSocketDefVendors());
  root.Serve(ModelOutputSocketDefVendors());
  TPackageRef source(TQZModelPackage::Create());
  root.Place(source->GetScope()->AsScope());
  source->ModelUnits()->AddDefaultUnitItem();
  TQZModelUnit* module = source->ModelUnits()->UnitItem(0)->Unit();
  Ref<IQZModelComponentVendor> generic;
  ModelComponentVendorsLocator()->GetObject(IQZModelGenericComponentVendor::IID, generic);
  ASSERT_TRUE(generic);
  Ref<IQZModelNode> super = module->WorkFlow()->ModelNodes()->AddModelNodeOf(generic.get(), false);
  const std::string superGuid = GuidToString(dynamic_cast<TQZModelNode*>(super.get())->Guid());
  const std::string file = File("Older.tvp");
  Save(source.Package, file);
  const TZipContent saved = ReadZip(file);
  const std::string goodViews =
      testing::SaveObjectXml("Views", static_cast<IQZConfigPersistEx*>(module->Views()));
  const std::string broken = "not a views part";

  enum TPart { pNone, pGood, pBroken };
  struct TCase {
    const char* Name;
    const char* Version;
    TPart Common;            // \Unit_0\Views\Common: the entry's own pair
    TPart User;              // \Unit_0\Views\tester: the reading user's
    TPart Nested;            // the nested entry's pair
    bool NestedOnSupernode;  // the nested entry names the supernode node (else no node)
    bool Fails;
    bool XmlOnly = false;  // the entry's pair names only the XML form
  };
  const std::vector<TCase> cases = {
      {"the entry's views are read", "6.1.0", pGood, pNone, pNone, true, false},
      {"a broken entry's views fail the open", "6.1.0", pBroken, pNone, pNone, true, true},
      {"no version counts as the oldest", "", pBroken, pNone, pNone, true, true},
      {"6.2.0 reads no separate views", "6.2.0", pBroken, pNone, pNone, true, false},
      {"the user's views win", "6.1.0", pBroken, pGood, pNone, true, false},
      {"the user's views are read", "6.1.0", pGood, pBroken, pNone, true, true},
      {"a supernode's views are read", "6.1.0", pGood, pNone, pBroken, true, true},
      {"a supernode's good views", "6.1.0", pGood, pNone, pGood, true, false},
      {"an entry of no node is passed over", "6.1.0", pGood, pNone, pBroken, false, false},
      {"no views in the first entry: none read", "6.1.0", pNone, pNone, pBroken, true, false},
      {"views in their XML form only are read", "6.1.0", pGood, pNone, pNone, true, false, true},
      {"broken views in their XML form only fail", "6.1.0", pBroken, pNone, pNone, true, true,
       true},
      {"the user's views win over XML-only ones", "6.1.0", pBroken, pGood, pNone, true, false,
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZipContent zip = saved;
    auto put = [&](const std::string& name, TPart part) {
      if (part == pNone) return;
      for (const char* ext : {".bin", ".xml"}) {
        zip.Names.push_back(name + ext);
        zip.Data[name + ext] = part == pGood ? goodViews : broken;
      }
    };
    put("Unit_0/Views/Common", c.Common);
    put("Unit_0/Views/tester", c.User);
    put("Unit_0/Model_0/Views", c.Nested);
    // The index entry as an older program wrote it.
    std::string older;
    if (c.Common != pNone)
      older += std::string("<Views BinFile=\"") + (c.XmlOnly ? "" : "\\Unit_0\\Views\\Common.bin") +
               "\" XMLFile=\"\\Unit_0\\Views\\Common.xml\"/>";
    older += "<Models><Item Name=\"\" Guid=\"" +
             (c.NestedOnSupernode ? superGuid : "{6E1F0B2A-0C4D-4B7E-9A31-5D2C8E7F9A10}") +
             "\" BasePath=\"\\Unit_0\\Model_0\">";
    if (c.Nested != pNone)
      older +=
          "<Views BinFile=\"\\Unit_0\\Model_0\\Views.bin\" "
          "XMLFile=\"\\Unit_0\\Model_0\\Views.xml\"/>";
    older += "</Item></Models></Item>";
    std::string& index = zip.Data["PackageIndex.xml"];
    const size_t end = index.rfind("</Item>");
    ASSERT_NE(end, std::string::npos) << index;
    index = index.substr(0, end) + older + index.substr(end + 7);
    std::erase(zip.Names, "PackageIndex.bin");
    // The info of that version, read from its XML form.
    std::string& info = zip.Data["PackageInfo.xml"];
    const std::string stamp = "ApplicationVersion=\"" + PackageFormatVersion() + "\"";
    const size_t at = info.find(stamp);
    ASSERT_NE(at, std::string::npos) << info;
    info = info.substr(0, at) + "ApplicationVersion=\"" + c.Version + "\"" +
           info.substr(at + stamp.size());
    std::erase(zip.Names, "PackageInfo.bin");
    WriteZip(file, zip);
    const std::string error = ErrorOf([&] {
      double time = 0;
      TPackageRef opened(OpenPackageFile(Storage(), file, "tester", time, root.Root()));
    });
    if (c.Fails)
      EXPECT_EQ(error, "Package load error: failed to load \"Views\" element");
    else
      EXPECT_EQ(error, kNoError);
  }
}

// Converters of a test registry. Each records the root element of every part it is given
// ("_" for the modules joined under one root); the warning converter queues one warning per
// module it sees.
std::vector<std::string> gConvertedRoots;

class TRecordRoots
    : public TQZConverterMarkers<TQZXPathXmlStreamCompatConverter, IQZOverallCompatConverter> {
  QZ_CLASS(TRecordRoots, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "2.0.0"; }
  std::string GetXPath() const override { return "."; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) gConvertedRoots.emplace_back(reinterpret_cast<const char*>(n->name));
    return false;
  }
};

class TSinglePartNoop
    : public TQZConverterMarkers<TQZXPathXmlStreamCompatConverter, IQZSinglePartCompatConverter> {
  QZ_CLASS(TSinglePartNoop, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "2.0.0"; }
  std::string GetXPath() const override { return "./NothingOfThisName"; }
  bool ConvertNodes(const IDOMNodeList& /*nodes*/) const override { return false; }
};

class TWarnOnModules : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TWarnOnModules, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "2.0.0"; }
  std::string GetXPath() const override { return "descendant-or-self::Unit"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (size_t i = 0; i < nodes.size(); ++i)
      QueueOrRaise(*CreateError("an old module", etWarning), true);
    return false;
  }
};

// The messages of an exception and of its items, one a line, indented by depth.
void AddMessages(const Exception& e, int depth, std::vector<std::string>& lines) {
  lines.push_back(std::string(2 * depth, ' ') + e.Message());
  if (const auto* aggregate = dynamic_cast<const EQZAggregateException*>(&e))
    for (const ExceptionPtr& item : aggregate->Items()) AddMessages(*item, depth + 1, lines);
}

// A package of an older version opened through a registry of its own: with two or more
// modules and an overall converter chosen (no single-part one), the modules are converted
// together first; the hint names the file and the stored version; what the converters queue
// gathers under the package's conversion message.
TEST_F(PackageFiles, OlderModulesAreConvertedTogetherWhenTheChoiceAllowsIt) {
  struct TCase {
    const char* Name;
    int Modules;
    bool SinglePart;  // a single-part converter is chosen too
    bool Warn;        // a converter warns of every module
    int Joined;       // conversions of the joined modules
    int Units;        // conversions of one module part
  };
  const std::vector<TCase> cases = {
      {"two modules together", 2, false, false, 1, 0},
      {"three modules together", 3, false, false, 1, 0},
      {"one module alone", 1, false, false, 0, 1},
      {"a single-part converter: each alone", 2, true, false, 0, 2},
      {"warnings of the joined modules", 2, false, true, 1, 0},
      {"warnings of a module alone", 1, false, true, 0, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPackageRef p = NewPackage(c.Modules);
    const std::string file = File("Older.tvp");
    Save(p.Package, file);
    TZipContent zip = ReadZip(file);
    std::string& info = zip.Data["PackageInfo.xml"];
    const std::string stamp = "ApplicationVersion=\"" + PackageFormatVersion() + "\"";
    const size_t at = info.find(stamp);
    ASSERT_NE(at, std::string::npos) << info;
    info = info.substr(0, at) + "ApplicationVersion=\"1.0.0\"" + info.substr(at + stamp.size());
    std::erase(zip.Names, "PackageInfo.bin");
    WriteZip(file, zip);

    TQZCustomCompatConverterRegistry registry;
    TQZCustomCompatConverterRegistrator record, single, warn;
    record.Init(registry, ConverterClass<TRecordRoots>());
    if (c.SinglePart) single.Init(registry, ConverterClass<TSinglePartNoop>());
    if (c.Warn) warn.Init(registry, ConverterClass<TWarnOnModules>());
    gConvertedRoots.clear();
    auto logger = Make<TQZMemoryLogger>(llTrace);
    TPackageRef back(TQZModelPackage::Create());
    std::vector<std::string> queued;
    {
      ScopedLogger scoped(logger.get());
      TQZModelPackageManager manager;
      manager.Package = back.Package;
      manager.UserName = "tester";
      manager.Converters = &registry;
      BindPackageManager(manager, Storage(), false, false);
      TQZQueuedExceptionsBlock block;
      try {
        manager.Open(file);
        block.End(qeaRaise);
      } catch (const Exception& e) {
        AddMessages(e, 0, queued);
      }
    }
    EXPECT_EQ(back->ModelUnits()->GetCount(), c.Modules);
    EXPECT_EQ(std::count(gConvertedRoots.begin(), gConvertedRoots.end(), "_"), c.Joined);
    EXPECT_EQ(std::count(gConvertedRoots.begin(), gConvertedRoots.end(), "Unit"), c.Units);
    // The parts read unconverted: the index and the package info.
    EXPECT_EQ(std::count(gConvertedRoots.begin(), gConvertedRoots.end(), "PackageIndex"), 0);
    EXPECT_EQ(std::count(gConvertedRoots.begin(), gConvertedRoots.end(), "PackageInfo"), 0);
    EXPECT_EQ(std::count(gConvertedRoots.begin(), gConvertedRoots.end(), "Variables"), 1);
    std::vector<std::string> hints;
    for (const TQZLogRecord& r : logger->Records())
      if (r.Level == llHint && r.Message.starts_with("While opening")) {
        hints.push_back(r.Message);
        EXPECT_NE(r.Extra.find("\"PACKAGE_FILE\""), std::string::npos) << r.Extra;
        EXPECT_NE(r.Extra.find("\"APP_VERSION\": \"1.0.0\""), std::string::npos) << r.Extra;
      }
    EXPECT_EQ(hints, std::vector<std::string>{"While opening \"" + file +
                                              "\" package of 1.0.0 version, converting will be "
                                              "performed."});
    // One message is handed on as it is; more are gathered under the package's caption.
    std::vector<std::string> expected;
    if (c.Warn && c.Modules == 1) expected.push_back("an old module");
    if (c.Warn && c.Modules > 1) {
      expected.push_back("Messages while converting \"" + file + "\" package");
      for (int i = 0; i < c.Modules; ++i) expected.push_back("  an old module");
    }
    EXPECT_EQ(queued, expected);
  }
}

// An older views entry that names only the binary form: the part is read from that form as it
// is, also when the package needs conversion (the converters work on XML forms); a missing one
// fails the open with its name given once. An entry that names neither form is no views part.
TEST_F(PackageFiles, ViewsKeptOnlyInTheirBinaryFormAreReadWithAndWithoutConversion) {
  TPackageRef source = NewPackage(1);
  const std::string file = File("BinaryViews.tvp");
  Save(source.Package, file);
  const TZipContent saved = ReadZip(file);
  TQZModelWorkFlow* views = source->ModelUnits()->UnitItem(0)->Unit()->Views();
  ASSERT_NE(views, nullptr);
  std::string goodViews;
  {
    auto* persist = static_cast<IQZConfigPersistEx*>(views);
    Ref<IQZConfig> config =
        CreateConfig(CreateScheme("Views", persist->get_SchemeType().get()).get());
    config->WriteObjectEx("Views", persist);
    goodViews = testing::WriteConfigBinaryBytes(config.get());
  }
  enum TPart { pGood, pBroken, pMissing, pNone };
  struct TCase {
    const char* Name;
    bool Converting;
    TPart Part;
  };
  const TCase cases[] = {
      {"read as it is", false, pGood},
      {"read as it is while converting", true, pGood},
      {"a broken one fails", false, pBroken},
      {"a broken one fails while converting", true, pBroken},
      {"a missing one is named once", false, pMissing},
      {"a missing one is named once while converting", true, pMissing},
      {"an entry naming neither form", false, pNone},
      {"an entry naming neither form while converting", true, pNone},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZipContent zip = saved;
    if (c.Part == pGood || c.Part == pBroken) {
      zip.Names.push_back("Unit_0/Views/Common.bin");
      zip.Data["Unit_0/Views/Common.bin"] = c.Part == pGood ? goodViews : "not a views part";
    }
    std::string& index = zip.Data["PackageIndex.xml"];
    const size_t end = index.rfind("</Item>");
    ASSERT_NE(end, std::string::npos) << index;
    const std::string entry = c.Part == pNone
                                  ? "<Views BinFile=\"\" XMLFile=\"\"/>"
                                  : "<Views BinFile=\"\\Unit_0\\Views\\Common.bin\" XMLFile=\"\"/>";
    index = index.substr(0, end) + entry + index.substr(end);
    std::erase(zip.Names, "PackageIndex.bin");
    // A version before the separate views went and before the converter's.
    std::string& info = zip.Data["PackageInfo.xml"];
    const std::string stamp = "ApplicationVersion=\"" + PackageFormatVersion() + "\"";
    const size_t at = info.find(stamp);
    ASSERT_NE(at, std::string::npos) << info;
    info = info.substr(0, at) + "ApplicationVersion=\"1.0.0\"" + info.substr(at + stamp.size());
    std::erase(zip.Names, "PackageInfo.bin");
    WriteZip(file, zip);

    TQZCustomCompatConverterRegistry registry;
    TQZCustomCompatConverterRegistrator record;
    record.Init(registry, ConverterClass<TRecordRoots>());
    gConvertedRoots.clear();
    TPackageRef back(TQZModelPackage::Create());
    std::vector<std::string> messages;
    auto logger = Make<TQZMemoryLogger>(llTrace);
    {
      ScopedLogger scoped(logger.get());
      TQZModelPackageManager manager;
      manager.Package = back.Package;
      if (c.Converting) manager.Converters = &registry;
      BindPackageManager(manager, Storage(), false, false);
      try {
        manager.Open(file);
      } catch (const Exception& e) {
        AddMessages(e, 0, messages);
      }
    }
    std::vector<std::string> expected;
    if (c.Part == pBroken || c.Part == pMissing)
      expected.push_back("Package load error: failed to load \"Views\" element");
    if (c.Part == pMissing)
      expected.push_back("  Failed to open file: \"\\Unit_0\\Views\\Common.bin\"");
    if (c.Part == pBroken) {
      ASSERT_EQ(messages.size(), 2u);
      EXPECT_EQ(messages[1].find("Failed to open file"), std::string::npos) << messages[1];
      messages.pop_back();  // the binary reader's own error
    }
    EXPECT_EQ(messages, expected);
    // The binary form is never handed to the converters, nor named as missing in the log.
    EXPECT_EQ(std::count(gConvertedRoots.begin(), gConvertedRoots.end(), "Views"), 0);
    if (c.Converting) {
      EXPECT_EQ(std::count(gConvertedRoots.begin(), gConvertedRoots.end(), "Variables"), 1);
    }
    for (const TQZLogRecord& r : logger->Records())
      EXPECT_EQ(r.Message.find("Views\\Common"), std::string::npos) << r.Message;
  }
}

// A part name in the index that leaves the package (a ".." segment, a root, a drive) refuses
// the package before any part is read: the parts themselves are unreadable here, and the error
// is the name's.
TEST_F(PackageFiles, ABadPartNameInTheIndexRefusesThePackageBeforeAnyPartIsRead) {
  TPackageRef p = NewPackage(1);
  const std::string file = File("BadName.tvp");
  Save(p.Package, file);
  const TZipContent zip = ReadZip(file);
  for (std::string_view bad : {"\\..\\..\\etc\\passwd", "/tmp/x", "\\C:\\Windows"}) {
    for (std::string_view good : {"\\PackageInfo.xml", "\\Unit_0\\Unit.xml"}) {
      SCOPED_TRACE(std::string(bad) + " for " + std::string(good));
      TZipContent broken;
      for (const std::string& name : zip.Names) {
        if (name == "PackageIndex.bin") continue;  // the index is read from its XML form
        std::string data = zip.Data.at(name);
        if (name == "PackageIndex.xml") {
          const size_t at = data.find(good);
          ASSERT_NE(at, std::string::npos) << data;
          data.replace(at, good.size(), bad);
        } else {
          data = "not a part";
        }
        broken.Names.push_back(name);
        broken.Data[name] = data;
      }
      WriteZip(file, broken);
      std::vector<std::string> messages;
      try {
        Open(file);
      } catch (const Exception& e) {
        AddMessages(e, 0, messages);
      }
      EXPECT_EQ(messages, (std::vector<std::string>{
                              "Package load error: failed to load \"PackageIndex\" element",
                              "  Failed to open file: \"\\PackageIndex.bin\"",
                              "  Invalid package part name \"" + std::string(bad) + "\""}));
    }
  }
}

TEST_F(PackageFiles, AFailedSaveLeavesTheOldFileAsItWas) {
  TPackageRef p = NewPackage(1);
  const std::string file = File("Atomic.tvp");
  Save(p.Package, file);
  const TZipContent before = ReadZip(file);
  p->ModelUnits()->AddDefaultUnitItem();
  TQZModelPackageManager manager;
  manager.Package = p.Package;
  BindPackageManager(manager, Storage(), true, false);
  int entries = 0;
  manager.OnCreatePackageFile = [&](int32_t, TQZPackageStreamHook write, TQZPackageStreamHook,
                                    TQZPackageExistsHook) {
    struct TFailing : TQZPackageZipFile {
      TFailing(TQZPackageStreamHook w, int* n)
          : TQZPackageZipFile(std::move(w), nullptr, nullptr), N(n) {}
      bool CreateWriteStream(const std::string& name, Ref<IQZStream>& stream) override {
        if (++*N == 11) throw EQZException("disk full");
        return TQZPackageZipFile::CreateWriteStream(name, stream);
      }
      int* N;
    };
    return std::unique_ptr<TQZPackageFile>(new TFailing(std::move(write), &entries));
  };
  auto logger = Make<TQZMemoryLogger>(llTrace);
  {
    ScopedLogger scoped(logger.get());
    EXPECT_EQ(ErrorOf([&] { manager.Save(file); }), "disk full");
  }
  bool restored = false;
  for (const TQZLogRecord& r : logger->Records())
    restored |=
        r.Level == llInfo && r.Message.starts_with("Error occurred while saving \"" + file +
                                                   "\" package. File restored from backup.");
  EXPECT_TRUE(restored);
  EXPECT_EQ(ReadZip(File("Atomic.~tvp")).Data, before.Data);
  const TZipContent after = ReadZip(file);
  EXPECT_EQ(after.Names, before.Names);
  EXPECT_EQ(after.Data, before.Data);
  TPackageRef back = Open(file);
  EXPECT_EQ(back->ModelUnits()->GetCount(), 1);
}

// Runs the helper program; its first line of output is answered.
struct THelper {
  pid_t Pid = -1;
  int In = -1;  // the helper's standard input
  FILE* Out = nullptr;
  THelper(std::vector<std::string> args) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    Pid = ::fork();
    if (Pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::vector<char*> argv;
      static std::string program = TAVRELO_PACKAGE_LOCK_HOLDER;
      argv.push_back(program.data());
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    In = in[1];
    Out = ::fdopen(out[0], "r");
  }
  std::string Line() {
    char buffer[256] = {};
    if (!std::fgets(buffer, sizeof buffer, Out)) return {};
    std::string line(buffer);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  void Kill() {
    if (Pid > 0) ::kill(Pid, SIGKILL);
  }
  ~THelper() {
    if (In >= 0) ::close(In);
    if (Pid > 0) ::waitpid(Pid, nullptr, 0);
    if (Out) std::fclose(Out);
  }
};

TEST_F(PackageFiles, AProcessKilledInTheMiddleOfASaveLeavesTheOldFileOpening) {
  TPackageRef p = NewPackage(3);
  const std::string file = File("Killed.tvp");
  Save(p.Package, file);
  const TZipContent before = ReadZip(file);
  {
    THelper helper({"save-and-stop", file, "50", "60"});
    ASSERT_EQ(helper.Line(), "midway");
    helper.Kill();
  }
  const TZipContent after = ReadZip(file);
  EXPECT_EQ(after.Names, before.Names);
  EXPECT_EQ(after.Data, before.Data);
  TPackageRef back = Open(file);
  EXPECT_EQ(back->ModelUnits()->GetCount(), 3);
  EXPECT_FALSE(Modified(back.Package, file));
}

TEST_F(PackageFiles, ALockThatAnotherProcessHoldsIsNeverBrokenOrDeleted) {
  TPackageRef p = NewPackage(1);
  const std::string file = File("Shared.tvp");
  Save(p.Package, file);
  THelper helper({"lock", file});
  ASSERT_EQ(helper.Line(), "locked");
  Ref<TQZPackageEditLock> lock;
  EXPECT_FALSE(TryLockPackageFile(file, lock));
  EXPECT_EQ(ErrorOf([&] { AcquirePackageEditLock(Storage(), file, "Shared", false, lock); }),
            "Package with Shared name has already been used by another process and it cannot be "
            "opened for editing");
  EXPECT_FALSE(AcquirePackageEditLock(Storage(), file, "Shared", true, lock));
  EXPECT_FALSE(lock);
  // Saving another package under that name is refused and the holder's lock file stays.
  TPackageRef other = NewPackage(1);
  other->SetFileName(File("Other.tvp"));
  EXPECT_EQ(ErrorOf([&] { Save(other.Package, file); }),
            "Failed to save package in \"" + file +
                "\" file. This file has already been used by another process");
  EXPECT_TRUE(fs::exists(file + ".lck"));
  EXPECT_EQ(other->FileName(), File("Other.tvp"));
  ::close(helper.In);
  helper.In = -1;
  ::waitpid(helper.Pid, nullptr, 0);
  helper.Pid = -1;
  // The holder is gone: its lock file is stale and taken over.
  EXPECT_TRUE(TryLockPackageFile(file, lock));
  EXPECT_TRUE(lock);
  Ref<TQZPackageEditLock> second;
  EXPECT_FALSE(TryLockPackageFile(file, second));
  lock->Unlock();
  EXPECT_FALSE(fs::exists(file + ".lck"));
  EXPECT_TRUE(TryLockPackageFile(file, second));
}

// Another user meets a lock file that it cannot open for writing (the holder's own, in a
// folder it may not write to): it counts as in use, so a read-only open proceeds and an open
// for editing or a save under that name is refused; a lock file that nobody holds is still
// taken over; the holder's file is never removed.
TEST_F(PackageFiles, ALockFileThatCannotBeOpenedForWritingCountsAsInUse) {
  const fs::path folder = fDir / "Shared";
  fs::create_directories(folder);
  const std::string file = (folder / "Locked.tvp").string();
  const std::string lockFile = file + ".lck";
  const auto run = [](std::vector<std::string> args) { return THelper(std::move(args)).Line(); };
  const auto readOnly = [&](bool readOnlyFolder) {
    fs::permissions(folder, readOnlyFolder ? fs::perms(0555) : fs::perms(0755));
  };
  const std::string inUse =
      "Package with Locked name has already been used by another process and it cannot be "
      "opened for editing";
  Ref<TQZPackageEditLock> held;
  ASSERT_TRUE(TryLockPackageFile(file, held));
  fs::permissions(lockFile, fs::perms(0444));
  readOnly(true);
  EXPECT_EQ(run({"acquire", file, "1"}), "read-only");
  EXPECT_EQ(run({"acquire", file, "0"}), inUse);
  EXPECT_EQ(run({"save-as", file}),
            "Failed to save package in \"" + file +
                "\" file. This file has already been used by another process");
  EXPECT_TRUE(fs::exists(lockFile));
  // Nobody holds it any more: taken over through a read-only handle.
  held = nullptr;
  EXPECT_EQ(run({"acquire", file, "0"}), "locked");
  EXPECT_TRUE(fs::exists(lockFile));
  // No lock file, and none can be made: a read-only open still proceeds; for editing, the
  // error of the file system.
  readOnly(false);
  fs::remove(lockFile);
  readOnly(true);
  EXPECT_EQ(run({"acquire", file, "1"}), "read-only");
  const std::string denied = run({"acquire", file, "0"});
  EXPECT_NE(denied, "locked");
  EXPECT_NE(denied, inUse);
  EXPECT_NE(denied, "");
  readOnly(false);
}

// A package whose entries carry the traditional PKWARE encryption flag, which this program
// cannot decrypt: the open names the package rather than an element that failed to load.
TEST_F(PackageFiles, TraditionallyEncryptedEntriesNameThePackage) {
  TPackageRef p = NewPackage(1);
  const std::string file = File("Legacy.tvp");
  Save(p.Package, file);
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Flag bit 0 in every local header (offset 6) and central header (offset 8).
  auto mark = [&](std::string_view signature, size_t flagOffset) {
    int marked = 0;
    for (size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 4), ++marked)
      bytes[at + flagOffset] = static_cast<char>(bytes[at + flagOffset] | 1);
    return marked;
  };
  ASSERT_GT(mark(std::string_view("PK\x01\x02", 4), 8), 0);
  ASSERT_GT(mark(std::string_view("PK\x03\x04", 4), 6), 0);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EQ(ErrorOf([&] { Open(file); }),
            "The current application version cannot decrypt \"" + file +
                "\" package: unsupported method of package encryption");
}

// A package whose entries are encrypted with a password this program does not have: the open
// names the package, for the index and for the info read alone.
TEST_F(PackageFiles, EncryptedEntriesThatCannotBeDecryptedNameThePackage) {
  TPackageRef p = NewPackage(1);
  const std::string file = File("Secret.tvp");
  Save(p.Package, file);
  const TZipContent zip = ReadZip(file);
  {
    auto* stream = new TQZFileStream(file, TQZFileStreamMode::CreateReplacing);
    TQZZipArchive archive;
    archive.CreateNew(stream);
    for (const std::string& name : zip.Names) {
      TQZZipWriteOptions options;
      options.Encrypt = true;
      options.Password = "not known here";
      std::unique_ptr<TQZZipOutputStream> out = archive.CreateWriteStream(name, options);
      const std::string& data = zip.Data.at(name);
      out->Write(data.data(), static_cast<int32_t>(data.size()));
    }
    archive.Close();
  }
  const std::string expected = "The current application version cannot decrypt \"" + file +
                               "\" package: unsupported method of package encryption";
  EXPECT_EQ(ErrorOf([&] { Open(file); }), expected);
  TQZModelPackageManager manager;
  BindPackageManager(manager, Storage(), false, false);
  TPackageRef info(TQZModelPackage::Create());
  EXPECT_EQ(ErrorOf([&] { manager.ReadPackageInfo(file, info->Info()); }), expected);
}

TEST_F(PackageFiles, SaveRules) {
  TPackageRef p = NewPackage(1);
  const std::string file = File("Rules.tvp");
  Save(p.Package, file);
  p->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { Save(p.Package, file); }), "Failed to save Rules read-only package");
  p->SetReadOnly(false);
  EXPECT_EQ(ErrorOf([&] { Save(p.Package, file, false); }),
            "No appropriate rights to save package with Rules name");
  // The auto-save copy is written for a user without the right, and nothing of the package
  // changes.
  const TGUID guid = p->Info()->GetGuid();
  EXPECT_EQ(ErrorOf([&] { Save(p.Package, file + ".autosave", false, true); }), kNoError);
  EXPECT_TRUE(fs::exists(file + ".autosave"));
  EXPECT_EQ(p->FileName(), file);
  EXPECT_EQ(p->Info()->GetGuid(), guid);
  EXPECT_EQ(ErrorOf([&] { Save(p.Package, ""); }), "No file name specified");
  // A package read from an encrypted file is never written, under no name.
  p->Info()->SetEncrypted(true);
  for (const std::string& to : {file, File("Plain.tvp")})
    EXPECT_EQ(ErrorOf([&] { Save(p.Package, to); }),
              "Failed to save encrypted package with Rules name");
  EXPECT_FALSE(fs::exists(File("Plain.tvp")));
  EXPECT_FALSE(fs::exists(File("Plain.tvp.lck")));
  p->Info()->SetEncrypted(false);
  // Save-as: a new identity, the new name.
  const std::string copy = File("Copy.tvp");
  Save(p.Package, copy);
  EXPECT_NE(p->Info()->GetGuid(), guid);
  EXPECT_EQ(p->FileName(), copy);
  EXPECT_EQ(p->GetPackageName(), "Copy");
  // A failed save-as restores GUID and file name and removes the new lock file.
  const TGUID copyGuid = p->Info()->GetGuid();
  fs::create_directories(fDir / "Dir.tvp");
  const std::string bad = File("Dir.tvp");
  EXPECT_NE(ErrorOf([&] { Save(p.Package, bad); }), kNoError);
  EXPECT_EQ(p->Info()->GetGuid(), copyGuid);
  EXPECT_EQ(p->FileName(), copy);
  EXPECT_EQ(p->GetPackageName(), "Copy");
  EXPECT_FALSE(fs::exists(bad + ".lck"));
  // Save-as into a folder that does not exist yet: the folder is made for the lock file too.
  const std::string nested = File("New/Sub/Nested.tvp");
  EXPECT_EQ(ErrorOf([&] { Save(p.Package, nested); }), kNoError);
  EXPECT_EQ(p->FileName(), nested);
  EXPECT_EQ(Open(nested)->ModelUnits()->GetCount(), 1);
}

// A draft whose first save fails is a draft again: no file name, and its client may rename it;
// a renamed draft keeps the client's name through a failed save too.
TEST_F(PackageFiles, ADraftWhoseFirstSaveFailsMayBeRenamed) {
  TPackageRef p = NewPackage(1);
  p->Info()->set_Name("Draft");
  fs::create_directories(fDir / "Dir.tvp");
  EXPECT_NE(ErrorOf([&] { Save(p.Package, File("Dir.tvp")); }), kNoError);
  EXPECT_EQ(p->FileName(), "");
  EXPECT_EQ(p->GetPackageName(), "Draft");
  EXPECT_FALSE(p->Info()->NameFollowsFile());
  p->Info()->set_Name("Renamed");
  EXPECT_EQ(p->GetPackageName(), "Renamed");
  // A package saved once follows its file, also after a failed save-as.
  const std::string file = File("Stored.tvp");
  Save(p.Package, file);
  EXPECT_NE(ErrorOf([&] { Save(p.Package, File("Dir.tvp")); }), kNoError);
  EXPECT_TRUE(p->Info()->NameFollowsFile());
  p->Info()->set_Name("Ignored");
  EXPECT_EQ(p->GetPackageName(), "Stored");
}

// An ordinary save keeps the copy of the previous file beside it ("Kept.~tvp"); an auto-save
// copy removes its own once written. Each save is logged with its file.
TEST_F(PackageFiles, OrdinarySavesKeepTheBackupAutoSaveCopiesRemoveIt) {
  TPackageRef p = NewPackage(1);
  const std::string file = File("Kept.tvp");
  Save(p.Package, file);
  EXPECT_FALSE(fs::exists(File("Kept.~tvp")));
  const TZipContent first = ReadZip(file);
  p->ModelUnits()->AddDefaultUnitItem();
  auto logger = Make<TQZMemoryLogger>(llTrace);
  {
    ScopedLogger scoped(logger.get());
    Save(p.Package, file);
  }
  EXPECT_EQ(ReadZip(File("Kept.~tvp")).Data, first.Data);
  EXPECT_NE(ReadZip(file).Data, first.Data);
  std::vector<TQZLogRecord> hints;
  for (const TQZLogRecord& r : logger->Records())
    if (r.Level == llHint) hints.push_back(r);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].Message, "\"" + file + "\" package saved");
  EXPECT_NE(hints[0].Extra.find("\"PACKAGE_FILE\""), std::string::npos) << hints[0].Extra;
  EXPECT_NE(hints[0].Extra.find(file), std::string::npos) << hints[0].Extra;
  const std::string copy = file + ".autosave";
  Save(p.Package, copy, true, true);
  Save(p.Package, copy, true, true);
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(File("Kept.tvp.~autosave")));
  EXPECT_EQ(ErrorOf([&] { Save(p.Package, ""); }), "No file name specified");
  EXPECT_EQ(p->FileName(), file);
}

TEST_F(PackageFiles, TheModifiedCheckSeesEveryChangeOfTheBinaryParts) {
  const std::string file = File("Package7.tvp");
  TPackageRef p = NewPackage(1);
  p->Info()->SetName("Package7");
  Save(p.Package, file);
  TPackageRef back = Open(file);
  EXPECT_FALSE(Modified(back.Package, file));
  const std::vector<std::pair<const char*, std::function<void(TQZModelPackage*)>>> changes = {
      {"version", [](TQZModelPackage* q) { q->Info()->SetVersion("1.0.1"); }},
      {"module added", [](TQZModelPackage* q) { q->ModelUnits()->AddDefaultUnitItem(); }},
      {"module removed", [](TQZModelPackage* q) { q->ModelUnits()->DeleteUnit(0); }},
      {"visibility",
       [](TQZModelPackage* q) { q->ModelUnits()->UnitItem(0)->SetVisibility(mvPrivate); }},
      {"batch modes",
       [](TQZModelPackage* q) {
         q->ModelUnits()->UnitItem(0)->Unit()->PackageWorkFlow()->SetBatchProcModes({pmTeach});
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    TPackageRef q = Open(file);
    EXPECT_FALSE(Modified(q.Package, file));
    change(q.Package);
    EXPECT_TRUE(Modified(q.Package, file));
  }
  // A stored file that is not an archive: modified.
  auto* junk = new TQZMemoryStream(std::vector<uint8_t>{'n', 'o', 't', ' ', 'z', 'i', 'p'});
  EXPECT_TRUE(IsPackageModified(
      back.Package, TQZInterfacedStreamAdapter::CreateIntf(junk, true, true), "tester"));
}

TEST_F(PackageFiles, AStoredEntryLongerThanTheSavedPartIsAChange) {
  // The stored part has the bytes the save writes and more after them.
  const std::string file = File("Shrunk.tvp");
  const std::string stored = File("Stored.tvp");
  TPackageRef p = NewPackage(1);
  Save(p.Package, file);
  TZipContent zip = ReadZip(file);
  zip.Data["Reports.bin"] += std::string("\0\0\0\0", 4);
  WriteZip(stored, zip);
  TPackageRef q = Open(file);
  EXPECT_FALSE(Modified(q.Package, file));
  EXPECT_TRUE(Modified(q.Package, stored));
  // A stored part of the saved layout that this save does not write is a change too; entries
  // of no part the save writes (the separate views of older programs, other users' views) are
  // not examined.
  const struct {
    std::vector<std::string> Extra;
    bool Modified;
  } extras[] = {{{"Unit_1/Unit.bin"}, true},
                {{"Unit_1/Info.bin"}, true},
                {{"Unit_12/Info.bin", "Unit_12/Info.xml"}, true},
                {{"Unit_0/Views/Common.bin", "Unit_0/Views/Common.xml"}, false},
                {{"Unit_0/Views/other.bin", "Unit_0/Model_0/Views.bin"}, false},
                {{"Unit_/Info.bin", "Units.bin", "Unit_1/Views.bin"}, false},
                {{"Unit_1/Unit.xml"}, false}};
  for (const auto& c : extras) {
    SCOPED_TRACE(c.Extra.front());
    zip = ReadZip(file);
    for (const std::string& name : c.Extra) {
      zip.Names.insert(zip.Names.end() - 2, name);
      zip.Data[name] = "x";
    }
    WriteZip(stored, zip);
    EXPECT_EQ(Modified(q.Package, stored), c.Modified);
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(PackageFiles, ModuleFoldersAreRenumberedOnEverySave) {
  TPackageRef p = NewPackage(3);
  const std::string first = p->ModelUnits()->UnitItem(0)->Name();
  const std::string last = p->ModelUnits()->UnitItem(2)->Name();
  const std::string file = File("Renumber.tvp");
  Save(p.Package, file);
  p->ModelUnits()->DeleteUnit(0);
  p->ModelUnits()->MoveUnit(1, 0);
  Save(p.Package, file);
  const TZipContent zip = ReadZip(file);
  EXPECT_EQ(std::count_if(zip.Names.begin(), zip.Names.end(),
                          [](const std::string& n) { return n.starts_with("Unit_2/"); }),
            0);
  TPackageRef back = Open(file);
  ASSERT_EQ(back->ModelUnits()->GetCount(), 2);
  EXPECT_EQ(back->ModelUnits()->UnitItem(0)->Name(), last);
  EXPECT_NE(back->ModelUnits()->UnitItem(1)->Name(), first);
}

// A package this program saved opens without conversion and without the newer-version
// warning: it is stamped with the newest stored form, above which no registered converter
// ranks (the program's own numbering starts below the converters'). An older stamp is still
// converted.
TEST_F(PackageFiles, APackageThisProgramSavedOpensWithoutConversion) {
  ASSERT_NE(GetConverters(), nullptr);
  TQZConverters all;
  GetConvertersForVersion(GetConverters(), all, "");
  ASSERT_FALSE(all.Converters.empty());
  const std::string stamp = PackageFormatVersion();
  EXPECT_GE(CompareVersions(stamp, GetFileVersionValue(viFileVersion)), 0);
  TQZConverters chosen;
  GetConvertersForVersion(GetConverters(), chosen, stamp);
  EXPECT_TRUE(chosen.Converters.empty()) << stamp;

  TPackageRef p = NewPackage(2);
  const std::string file = File("Own.tvp");
  Save(p.Package, file);
  TZipContent zip = ReadZip(file);
  std::string& info = zip.Data["PackageInfo.xml"];
  const std::string attribute = "ApplicationVersion=\"" + stamp + "\"";
  const size_t at = info.find(attribute);
  ASSERT_NE(at, std::string::npos) << info;
  const std::string converting =
      "While opening \"" + file + "\" package of %s version, converting will be performed.";
  const auto open = [&] {
    auto logger = Make<TQZMemoryLogger>(llTrace);
    {
      ScopedLogger scoped(logger.get());
      TPackageRef back = Open(file);
      EXPECT_EQ(back->ModelUnits()->GetCount(), 2);
    }
    std::vector<std::string> notable;
    for (const TQZLogRecord& r : logger->Records())
      if (r.Level >= llWarn || r.Message.find("converting") != std::string::npos)
        notable.push_back(r.Message);
    return notable;
  };
  EXPECT_EQ(open(), std::vector<std::string>{});

  // The same package as a program of an older stored form wrote it.
  info.replace(at, attribute.size(), "ApplicationVersion=\"7.0.0\"");
  zip.Names.erase(std::find(zip.Names.begin(), zip.Names.end(), "PackageInfo.bin"));
  WriteZip(file, zip);
  const std::vector<std::string> older = open();
  const std::string hint = converting.substr(0, converting.find("%s")) + "7.0.0" +
                           converting.substr(converting.find("%s") + 2);
  EXPECT_NE(std::find(older.begin(), older.end(), hint), older.end());
}

TEST_F(PackageFiles, ReadingTheInfoAloneAndTheWarningOfANewerVersion) {
  TPackageRef p = NewPackage(1);
  p->Info()->SetVersion("2.3.4");
  const std::string file = File("Newer.tvp");
  Save(p.Package, file);
  {
    TQZModelPackageManager manager;
    BindPackageManager(manager, Storage(), false, false);
    Ref<TQZModelPackageInfo> info = Make<TQZModelPackageInfo>();
    manager.ReadPackageInfo(file, info.get());
    EXPECT_EQ(info->GetVersion(), "2.3.4");
    EXPECT_EQ(info->GetGuid(), p->Info()->GetGuid());
    EXPECT_EQ(manager.Index()->Units()->GetCount(), 1);
  }
  TZipContent zip = ReadZip(file);
  const std::string stamp = "ApplicationVersion=\"" + PackageFormatVersion() + "\"";
  std::string& info = zip.Data["PackageInfo.xml"];
  const size_t at = info.find(stamp);
  ASSERT_NE(at, std::string::npos);
  info.replace(at, stamp.size(), "ApplicationVersion=\"99.0.0\"");
  zip.Names.erase(std::find(zip.Names.begin(), zip.Names.end(), "PackageInfo.bin"));
  WriteZip(file, zip);
  auto logger = Make<TQZMemoryLogger>(llTrace);
  {
    ScopedLogger scoped(logger.get());
    TPackageRef back = Open(file);
    EXPECT_EQ(back->ModelUnits()->GetCount(), 1);
  }
  bool warned = false;
  for (const TQZLogRecord& r : logger->Records())
    if (r.Message == "\"" + file +
                         "\" package was created in a newer version of Tavrelo 99.0.0. In the "
                         "current version, a part of the functionality may not work correctly.")
      warned = true;
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Opens linked packages from a storage by their hint paths; counts its calls.
class TTestProvider : public TQZImplements<TQZInterfacedObject, IQZServerFileStorageProvider> {
  QZ_CLASS(TTestProvider, TQZInterfacedObject)

 public:
  TTestProvider(IQZFileStorage* storage, bool found) : fStorage(storage), fFound(found) {}
  Ref<IQZFileStorage> GetFileStorage() override { return fStorage; }
  bool OpenLinkedPackage(Ref<IQZModelPackage>& Package, IQZModelPackageLink* Link) override {
    ++Calls;
    if (!fFound) return false;
    double time = 0;
    Opened.push_back(OpenPackageFile(fStorage.get(), Link->get_HintPath(), "tester", time));
    Package = Ref<IQZModelPackage>(Opened.back());
    return true;
  }
  // With OpenReferenced, the file of a path relative to the base package's folder.
  bool OpenReferencedPackage(Ref<IQZModelPackage>& Package, std::string_view FileName,
                             IQZModelPackage* Base) override {
    if (!OpenReferenced) return false;
    const std::string file =
        (fs::path(PackageOfInterface(Base)->FileName()).parent_path() / FileName).string();
    if (!fs::exists(file)) return false;
    double time = 0;
    Opened.push_back(OpenPackageFile(fStorage.get(), file, "tester", time));
    Package = Ref<IQZModelPackage>(Opened.back());
    return true;
  }
  bool OpenReferenced = false;
  ~TTestProvider() override {
    for (TQZModelPackage* p : Opened) p->ReleasePackageRef();
  }
  int Calls = 0;
  std::vector<TQZModelPackage*> Opened;

 private:
  Ref<IQZFileStorage> fStorage;
  bool fFound;
};

TEST_F(PackageFiles, LinksAreStoredWithTheirHintAndRestoredThroughTheProvider) {
  TPackageRef b = NewPackage(1);
  const std::string fileB = File("B.tvp");
  Save(b.Package, fileB);
  TPackageRef a = NewPackage(1);
  static_cast<TQZModelPackageLink*>(a->References()->Add())->SetPackage(b.Package, true);
  const std::string fileA = File("A.tvp");
  Save(a.Package, fileA);
  const TZipContent zip = ReadZip(fileA);
  EXPECT_NE(zip.Data.at("References.xml").find(fileB), std::string::npos)
      << zip.Data.at("References.xml");
  for (bool found : {true, false}) {
    SCOPED_TRACE(found);
    auto provider = Make<TTestProvider>(Storage(), found);
    TPackageRef back(TQZModelPackage::Create());
    back->GetScope()->Add(static_cast<IQZServerFileStorageProvider*>(provider.get()));
    auto logger = Make<TQZMemoryLogger>(llTrace);
    {
      ScopedLogger scoped(logger.get());
      TQZModelPackageManager manager;
      manager.Package = back.Package;
      manager.OnReferencesLoaded = [](TQZModelPackage* p) { p->ReferencesLoaded(); };
      BindPackageManager(manager, Storage(), false, false);
      manager.Open(fileA);
    }
    EXPECT_EQ(provider->Calls, 1);
    ASSERT_EQ(back->References()->GetCount(), 1);
    TQZModelPackageLink* link = back->References()->Link(0);
    EXPECT_EQ(link->LinkName()->GetVersionMask(), "^1.0.0");
    if (found) {
      ASSERT_NE(link->Package(), nullptr);
      EXPECT_EQ(link->Package()->GetPackageName(), "B");
    } else {
      EXPECT_EQ(link->Package(), nullptr);
      bool logged = false;
      for (const TQZLogRecord& r : logger->Records())
        if (r.Level == llError &&
            r.Message ==
                "Failed to restore the reference to the package with B name and ^1.0.0 "
                "version")
          logged = true;
      EXPECT_TRUE(logged);
    }
    back->References()->Link(0)->Unlink();
  }
}

// Setting a link's hint path opens the package there, relative to the package's folder, and
// links it with the mask of its version; a path that names no package fails and changes
// nothing; the same path again changes nothing.
TEST_F(PackageFiles, AHintPathLinksThePackageItNames) {
  TPackageRef b = NewPackage(1);
  b->Info()->SetVersion("2.3.0");
  Save(b.Package, File("B.tvp"));
  TPackageRef a = NewPackage(1);
  a->SetFileName(File("A.tvp"));
  auto provider = Make<TTestProvider>(Storage(), false);
  provider->OpenReferenced = true;
  a->GetScope()->Add(static_cast<IQZServerFileStorageProvider*>(provider.get()));
  auto* link = static_cast<TQZModelPackageLink*>(a->References()->Add());
  EXPECT_EQ(ErrorOf([&] { link->set_HintPath("Missing.tvp"); }),
            "Failed to find Missing.tvp package");
  EXPECT_EQ(link->Package(), nullptr);
  EXPECT_EQ(link->GetHintPath(), "");
  link->set_HintPath("B.tvp");
  ASSERT_NE(link->Package(), nullptr);
  EXPECT_EQ(link->Package()->GetPackageName(), "B");
  EXPECT_EQ(link->LinkName()->GetVersionMask(), "^2.3.0");
  EXPECT_EQ(link->GetHintPath(), "B.tvp");
  link->set_HintPath("./B.tvp");
  EXPECT_EQ(provider->Opened.size(), 1u);
  link->Unlink();
}

// A link that cannot be restored names why: a file of the hint's name in the package's own
// folder while the hint points elsewhere, or else the link's name and mask.
TEST_F(PackageFiles, AnUnrestoredLinkNamesTheFileFoundBesideThePackage) {
  fs::create_directories(File("lib"));
  const std::string hinted = File("lib/B.tvp");
  const std::string beside = File("B.tvp");
  const std::string elsewhere =
      "Failed to restore reference to the package with \"" + hinted +
      "\" file name and ^1.0.0 version. Instead \"" + beside +
      "\" file was found. Perhaps, invalid path to the file was specified in the package "
      "reference settings.";
  const std::string plain =
      "Failed to restore the reference to the package with B name and ^1.0.0 version";
  const struct {
    const char* Name;
    bool KeepHinted;  // the hinted file stays (yet the provider refuses it)
    bool CopyBeside;
    std::string Expected;
  } cases[] = {{"moved beside the package", false, true, elsewhere},
               {"gone", false, false, plain},
               {"hinted file there, another beside", true, true, elsewhere},
               {"hinted file there only", true, false, plain}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPackageRef b = NewPackage(1);
    Save(b.Package, hinted);
    TPackageRef a = NewPackage(1);
    static_cast<TQZModelPackageLink*>(a->References()->Add())->SetPackage(b.Package, true);
    const std::string fileA = File("A.tvp");
    Save(a.Package, fileA);
    a->References()->Link(0)->Unlink();
    fs::remove(beside);
    if (c.CopyBeside) fs::copy_file(hinted, beside);
    if (!c.KeepHinted) fs::remove(hinted);
    auto provider = Make<TTestProvider>(Storage(), false);
    auto logger = Make<TQZMemoryLogger>(llTrace);
    TQZModelPackage* back = nullptr;
    {
      ScopedLogger scoped(logger.get());
      double time = 0;
      back = OpenPackageFile(Storage(), fileA, "tester", time, nullptr,
                             static_cast<IQZServerFileStorageProvider*>(provider.get()));
    }
    std::vector<std::string> errors;
    for (const TQZLogRecord& r : logger->Records())
      if (r.Level == llError) errors.push_back(r.Message);
    EXPECT_EQ(errors, std::vector<std::string>{c.Expected});
    back->ReleasePackageRef();
  }
}

}  // namespace
}  // namespace qz
