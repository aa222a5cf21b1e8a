// Interoperability with other ZIP tools: python3 zipfile, Info-ZIP zip/unzip, 7-Zip and
// bsdtar (libarchive) read what we write, and we read what they write.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "core/values/md5.h"
#include "storage/testing/temp_folder.h"
#include "storage/zip_archive.h"
#include "storage/zip_crypto.h"
#include "storage/zip_streams.h"

namespace qz {
namespace {

// Code stays -1 when the command could not be started or was ended by a signal, so a check for 0
// fails in those cases too.
struct RunResult {
  int Code = -1;
  std::string Output;
};

// Runs a shell command; stdout and stderr together. The tools convert entry names and
// passwords through the locale: a fixed UTF-8 one, whatever the caller's environment has
// (none at all, or LANG=C, would turn every non-ASCII name into an error).
RunResult Shell(const std::string& command) {
  RunResult r;
  // The export and the command run in one shell, so the locale also holds for every tool in a
  // pipeline or a list joined with &&.
  FILE* p = ::popen(("export LC_ALL=C.UTF-8; " + command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // Appending by count keeps zero bytes, so extracted binary data can be compared directly. The
  // pipe is read to its end before pclose; otherwise a tool with much output would be cut off
  // while still writing.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.Output.append(buf, n);
  int status = ::pclose(p);
  // pclose returns a wait status and not the exit code, so it has to be unpacked first.
  r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool HaveTool(const std::string& name) {
  // The shell's own "command -v" searches PATH and fails when nothing is found. The name is not
  // quoted, so it must be a plain word.
  return Shell("command -v " + name + " >/dev/null").Code == 0;
}

// On a CI machine (CI set) a missing tool fails the test; locally it skips it.
bool OnCI() {
  const char* ci = std::getenv("CI");
  // Unset, empty, "0" and "false" count as off; any other value counts as on.
  return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

// FAIL and GTEST_SKIP both return from the function they stand in, so the macro works only
// directly in a test body and has to come before the tool is first used.
#define REQUIRE_TOOL(name)                                                               \
  if (!HaveTool(name)) {                                                                 \
    if (OnCI()) FAIL() << name << " is not installed (scripts/packages.txt), CI is set"; \
    GTEST_SKIP() << name << " is not installed (scripts/packages.txt)";                  \
  }

constexpr const char* kPython = "/usr/bin/python3";

// Nothing is special to the shell inside single quotes except the quote itself, which is written
// by closing the string, adding an escaped quote and opening it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Md5Hex(const std::string& data) {
  TQZMD5Digest d;
  MD5Digest(d, data.data(), static_cast<int64_t>(data.size()));
  // The hex digits must be lower case, because they are compared as text with those of Python's
  // hexdigest.
  return MD5ToHex(d, false);
}

// Gives the letters a to k only (11 values from 'a'), so the text can be compressed and needs no
// quoting on a command line. The generator is fixed by the C++ standard: the same seed gives the
// same text on every platform, and callers can ask for it again instead of keeping it.
std::string Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() % 11 + 'a');
  return s;
}

// name -> content of every file entry, read by our archive.
std::map<std::string, std::string> OurRead(const std::string& path, const std::string& pw = {}) {
  // The stream is a local that must outlive the archive's use of it, hence Deactivate at the end.
  // Tests that hand over a stream made with new finish with Close instead.
  TQZFileStream file(path, TQZFileStreamMode::OpenRead);
  TQZZipArchive zip;
  zip.Open(&file);
  std::map<std::string, std::string> out;
  for (int32_t i = 0; i < zip.EntryCount(); ++i) {
    const TQZDirItem* e = zip.GetEntry(i);
    if (e->IsFolder()) {
      // Folders have no content to read. The same marker is used in the Python script and in
      // ExpectedWithFolders, so that all the maps can be compared.
      out[e->Name] = "<dir>";
      continue;
    }
    std::unique_ptr<TQZZipInputStream> s;
    EXPECT_TRUE(zip.OpenReadStream(e->Name, s, pw)) << e->Name;
    std::string data;
    char buf[8192];
    // Read may return less than the buffer holds, so the loop goes on until it returns 0. A wrong
    // password is raised as an exception that passes out to the caller.
    for (int32_t n; (n = s->Read(buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
    out[e->Name] = data;
  }
  zip.Deactivate();
  return out;
}

// name -> md5 of every entry, read by python's zipfile after its own CRC test.
std::map<std::string, std::string> PythonRead(const std::string& path) {
  // One line per entry: the MD5 of its content, a space and its name. Folders are hashed as the
  // text <dir>, so they match Md5s of the marker. Python checks the CRC as it reads, so a damaged
  // entry ends the script with an error and a nonzero exit code.
  const std::string script =
      "import zipfile,hashlib,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "bad=z.testzip()\n"
      "print('BAD',bad) if bad else None\n"
      "for i in z.infolist():\n"
      "  d=b'<dir>' if i.is_dir() else z.read(i)\n"
      "  print(hashlib.md5(d).hexdigest(), i.filename)\n";
  RunResult r = Shell(std::string(kPython) + " -c " + Quote(script) + " " + Quote(path));
  EXPECT_EQ(r.Code, 0) << r.Output;
  std::map<std::string, std::string> out;
  std::istringstream lines(r.Output);
  for (std::string line; std::getline(lines, line);) {
    // The digest takes 32 characters and the space one, so the name starts at 33. A line with
    // nothing behind that is no entry.
    if (line.size() > 33) out[line.substr(33)] = line.substr(0, 32);
  }
  return out;
}

// Brings expected contents into the form that PythonRead returns.
std::map<std::string, std::string> Md5s(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : files) out[k] = Md5Hex(v);
  return out;
}

// The package-like content that our archives carry.
std::map<std::string, std::string> SampleFiles() {
  // Covers short, long, empty and non-ASCII entries. The map sorts by bytes, which fixes the order
  // in which WriteSample creates them: capitals, then small letters, then the Cyrillic name.
  return {
      {"PackageIndex.xml", "<index>" + Noise(3000, 1) + "</index>"},
      {"PackageInfo.bin", Noise(700, 2)},
      {"Unit_1/Info.xml", "<info/>"},
      {"Unit_1/Unit.bin", Noise(20000, 3)},
      {"Отчёты/é.txt", "non-ASCII name"},
      {"empty.txt", ""},
  };
}

void WriteSample(const std::string& path, bool descriptor,
                 int64_t zip64Limit = ZipDefaultZip64Limit) {
  TQZZipArchive zip;
  // Set before the archive is created, so it applies to every entry and to the directory.
  zip.SetZip64Limit(zip64Limit);
  zip.SetCompressionLevel(1);
  zip.CreateNew(new TQZFileStream(path, TQZFileStreamMode::Create), descriptor);
  zip.SetComment("Tavrelo package");
  int i = 0;
  for (const auto& [name, data] : SampleFiles()) {
    TQZZipWriteOptions o;
    o.ComputeMD5 = true;
    // Adds the parent folder as an entry of its own, which is where "Unit_1/" and "Отчёты/" in
    // ExpectedWithFolders come from.
    o.CreateFolder = true;
    // Every third entry, starting with the second, is stored (0) and the others are deflated: in
    // the map's order these are PackageInfo.bin and empty.txt. The stream is destroyed at the end
    // of each round, before the next entry is started.
    auto s = zip.CreateWriteStreamEx(name, i++ % 3 == 1 ? 0 : 1, o);
    // An empty entry needs no Write call: creating its stream is enough to put it into the
    // archive.
    if (!data.empty()) s->Write(data.data(), static_cast<int32_t>(data.size()));
  }
  // Replace one entry: its old data must vanish from the file.
  auto s = zip.CreateWriteStream("PackageInfo.bin");
  const std::string info = SampleFiles()["PackageInfo.bin"];
  s->Write(info.data(), static_cast<int32_t>(info.size()));
  // This stream would otherwise live until the end of the function, past the Close below.
  s.reset();
  zip.Close();
}

std::map<std::string, std::string> ExpectedWithFolders() {
  auto files = SampleFiles();
  files["Unit_1/"] = "<dir>";
  files["Отчёты/"] = "<dir>";
  return files;
}

// ---------------------------------------------------------------------------------------

TEST(ZipInterop, ToolsReadOurArchives) {
  REQUIRE_TOOL("unzip");
  REQUIRE_TOOL("7z");
  REQUIRE_TOOL("bsdtar");
  testing::TTempFolder dir;
  struct Variant {
    const char* Name;
    bool Descriptor;
    int64_t Zip64Limit;
  };
  // A lowered ZIP64 limit gives small entries the ZIP64 layout (fields, end records).
  const Variant variants[] = {{"plain.zip", false, ZipDefaultZip64Limit},
                              {"descriptor.zip", true, ZipDefaultZip64Limit},
                              {"zip64.zip", false, 1000},
                              {"zip64-descriptor.zip", true, 1000}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.Name);
    const std::string path = dir / v.Name;
    WriteSample(path, v.Descriptor, v.Zip64Limit);
    // Rebuilt for each variant: the layout of the archive may differ, but names and contents must
    // not.
    auto expected = ExpectedWithFolders();
    EXPECT_EQ(PythonRead(path), Md5s(expected));

    RunResult r = Shell("unzip -t " + Quote(path));
    EXPECT_EQ(r.Code, 0) << r.Output;
    EXPECT_NE(r.Output.find("No errors detected"), std::string::npos) << r.Output;

    r = Shell("7z t " + Quote(path));
    EXPECT_EQ(r.Code, 0) << r.Output;
    EXPECT_NE(r.Output.find("Everything is Ok"), std::string::npos) << r.Output;

    // -O sends the content to standard output, so it can be compared byte for byte. A warning from
    // the tool would end up in the same text and fail the comparison.
    r = Shell("bsdtar -xOf " + Quote(path) + " Unit_1/Unit.bin");
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Output, expected["Unit_1/Unit.bin"]);
    r = Shell("bsdtar -tf " + Quote(path));
    EXPECT_NE(r.Output.find("Отчёты/é.txt"), std::string::npos) << r.Output;

    // Our own reader comes last and must give the same map as the tools, folders included.
    EXPECT_EQ(OurRead(path), expected);
  }
}

TEST(ZipInterop, ToolsReadOurEncryptedEntries) {
  REQUIRE_TOOL("7z");
  REQUIRE_TOOL("bsdtar");
  testing::TTempFolder dir;
  const std::string path = dir / "secret.zip";
  // The key is derived from the bytes of the password, so both sides must use the same encoding.
  // The ä is UTF-8 here, and the fixed locale in Shell makes the tools take it as UTF-8 too.
  const std::string password = "pässwort";
  const std::map<std::string, std::string> files = {
      {"deflated.txt", Noise(30000, 5)}, {"stored.bin", Noise(5000, 6)}, {"empty.txt", ""}};
  {
    // The inner block ends the archive object, and with it any hold on the file, before the tools
    // open it.
    TQZZipArchive zip;
    zip.CreateNew(new TQZFileStream(path, TQZFileStreamMode::Create));
    for (const auto& [name, data] : files) {
      TQZZipWriteOptions o;
      o.Encrypt = true;
      o.Password = password;
      // One stored entry among deflated ones, so encryption is tested on raw and on compressed
      // data.
      auto s = zip.CreateWriteStreamEx(name, name == "stored.bin" ? 0 : 1, o);
      if (!data.empty()) s->Write(data.data(), static_cast<int32_t>(data.size()));
    }
    zip.Close();
  }
  RunResult r = Shell("7z t -p" + Quote(password) + " " + Quote(path));
  EXPECT_EQ(r.Code, 0) << r.Output;
  EXPECT_NE(r.Output.find("Everything is Ok"), std::string::npos) << r.Output;
  // "7z t" only shows that the checks inside the archive agree with each other. Extracting also
  // proves that the content is what was put in.
  for (const auto& [name, data] : files) {
    r = Shell("7z x -so -p" + Quote(password) + " " + Quote(path) + " " + name + " 2>/dev/null");
    EXPECT_EQ(r.Output, data) << "7z " << name;
    r = Shell("bsdtar --passphrase " + Quote(password) + " -xOf " + Quote(path) + " " + name);
    EXPECT_EQ(r.Code, 0) << name;
    EXPECT_EQ(r.Output, data) << "bsdtar " << name;
  }
  r = Shell("7z t -pwrong " + Quote(path));
  // If a wrong password passed as well, the successful test above would prove nothing about the
  // encryption.
  EXPECT_NE(r.Code, 0);
}

TEST(ZipInterop, WeReadEncryptedEntriesOfOtherTools) {
  REQUIRE_TOOL("7z");
  REQUIRE_TOOL("bsdtar");
  testing::TTempFolder dir;
  const std::string data = Noise(40000, 8);
  dir.Write("in/data.txt", data);
  dir.Write("in/small.txt", "x");
  // The three key lengths of AES, each in an archive of its own.
  for (const char* method : {"AES128", "AES192", "AES256"}) {
    const std::string path = dir / (std::string(method) + ".zip");
    // Changing the folder first keeps the entry names free of a path, so they can be looked up as
    // "data.txt" and "small.txt".
    RunResult r = Shell("cd " + Quote(dir / "in") + " && 7z a -tzip -mem=" + method + " -pgeheim " +
                        Quote(path) + " data.txt small.txt");
    // ASSERT and not EXPECT: without the archive, everything below would fail for the wrong
    // reason.
    ASSERT_EQ(r.Code, 0) << r.Output;
    auto files = OurRead(path, "geheim");
    EXPECT_EQ(files["data.txt"], data) << method;
    EXPECT_EQ(files["small.txt"], "x") << method;
    try {
      OurRead(path, "wrong");
      // Reached only if nothing was raised. The catch below takes just the expected exception
      // type; another type would leave the test body and be reported by the framework.
      ADD_FAILURE() << "wrong password accepted";
    } catch (const EStackLess& e) {
      EXPECT_EQ(e.Message(), "Wrong password");
    }
  }
  const std::string path = dir / "bsdtar.zip";
  RunResult r =
      Shell("cd " + Quote(dir / "in") +
            " && bsdtar --format zip --options zip:encryption=aes256 --passphrase geheim -cf " +
            Quote(path) + " data.txt small.txt");
  ASSERT_EQ(r.Code, 0) << r.Output;
  auto files = OurRead(path, "geheim");
  EXPECT_EQ(files["data.txt"], data);
  EXPECT_EQ(files["small.txt"], "x");
}

// Traditional PKWARE encryption is not read: every such entry is refused before its first
// byte, the empty one included.
TEST(ZipInterop, EntriesWithTraditionalEncryptionAreRefused) {
  REQUIRE_TOOL("zip");
  REQUIRE_TOOL("7z");
  testing::TTempFolder dir;
  dir.Write("in/data.txt", Noise(20000, 3));
  dir.Write("in/small.txt", "x");
  dir.Write("in/empty.txt", "");
  const std::string iz = dir / "infozip.zip";
  const std::string sz = dir / "7z.zip";
  // The same three files encrypted by two tools, since each may mark and lay out its entries
  // differently.
  RunResult r = Shell("cd " + Quote(dir / "in") + " && zip -q -P geheim " + Quote(iz) +
                      " data.txt small.txt empty.txt && 7z a -tzip -mem=ZipCrypto -pgeheim " +
                      Quote(sz) + " data.txt small.txt empty.txt");
  ASSERT_EQ(r.Code, 0) << r.Output;
  for (const std::string& path : {iz, sz}) {
    TQZFileStream file(path, TQZFileStreamMode::OpenRead);
    TQZZipArchive zip;
    zip.Open(&file);
    int32_t refused = 0;
    for (int32_t i = 0; i < zip.EntryCount(); ++i) {
      const TQZDirItem* e = zip.GetEntry(i);
      // A tool may leave the empty file unencrypted. Such an entry is not part of the rule and is
      // skipped.
      if (!e->IsEncrypted()) continue;
      ++refused;
      std::unique_ptr<TQZZipInputStream> s;
      try {
        // The password given is the right one, so the refusal is about the method and not about
        // the key.
        zip.OpenReadStream(e->Name, s, "geheim");
        ADD_FAILURE() << path << " " << e->Name << " opened";
      } catch (const Exception& x) {
        EXPECT_EQ(x.Message(), "Unsupported encryption method") << path << " " << e->Name;
      }
    }
    // Keeps the loop from passing without having tested anything: at least the two files with
    // content must have been encrypted and refused.
    EXPECT_GE(refused, 2) << path;
    zip.Deactivate();
  }
}

TEST(ZipInterop, WeReadArchivesOfOtherTools) {
  REQUIRE_TOOL("zip");
  testing::TTempFolder dir;
  const std::string big = Noise(50000, 11);
  // python: deflated, stored, UTF-8 names, a forced ZIP64 entry, a comment.
  const std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "z.comment=b'made by python'\n"
      "z.writestr('deflated.txt', sys.argv[2], zipfile.ZIP_DEFLATED)\n"
      "z.writestr('stored.txt', 'stored', zipfile.ZIP_STORED)\n"
      "z.writestr('Ünïcode/名前.txt', 'utf8', zipfile.ZIP_DEFLATED)\n"
      "with z.open('forced64.txt','w',force_zip64=True) as f: f.write(b'z'*5000)\n"
      "z.close()\n";
  const std::string py = dir / "python.zip";
  // The text goes in as one unquoted argument, which works because Noise gives only the letters a
  // to k. Linux limits a single argument, here the whole command for the shell, to 128 KiB on
  // common systems, so 50,000 bytes fit but a much larger text would not.
  RunResult r = Shell(std::string(kPython) + " -c " + Quote(script) + " " + Quote(py) + " " + big);
  ASSERT_EQ(r.Code, 0) << r.Output;
  auto files = OurRead(py);
  EXPECT_EQ(files["deflated.txt"], big);
  EXPECT_EQ(files["stored.txt"], "stored");
  EXPECT_EQ(files["Ünïcode/名前.txt"], "utf8");
  EXPECT_EQ(files["forced64.txt"], std::string(5000, 'z'));

  // Info-ZIP: a tree, and a streamed entry (data descriptor, sizes unknown in advance).
  dir.Write("tree/a.txt", big);
  dir.Write("tree/sub/b.txt", "bbb");
  const std::string iz = dir / "infozip.zip";
  // -r also stores an entry for each folder, which is what the check for "tree/sub/" relies on.
  r = Shell("cd " + Quote(dir.Path()) + " && zip -qr " + Quote(iz) + " tree");
  ASSERT_EQ(r.Code, 0) << r.Output;
  files = OurRead(iz);
  EXPECT_EQ(files["tree/a.txt"], big);
  EXPECT_EQ(files["tree/sub/b.txt"], "bbb");
  EXPECT_EQ(files["tree/sub/"], "<dir>");
  const std::string streamed = dir / "streamed.zip";
  // The first dash sends the archive to standard output, the second takes the data from standard
  // input. Info-ZIP then names the entry "-" too.
  r = Shell("printf 'streamed data' | zip -q - - > " + Quote(streamed));
  ASSERT_EQ(r.Code, 0) << r.Output;
  files = OurRead(streamed);
  EXPECT_EQ(files["-"], "streamed data");

  // bsdtar marks folders by their Unix mode alone.
  if (HaveTool("bsdtar")) {
    const std::string bt = dir / "bsdtar.zip";
    r = Shell("cd " + Quote(dir.Path()) + " && bsdtar --format zip -cf " + Quote(bt) + " tree");
    ASSERT_EQ(r.Code, 0) << r.Output;
    files = OurRead(bt);
    EXPECT_EQ(files["tree/sub/"], "<dir>");
    EXPECT_EQ(files["tree/sub/b.txt"], "bbb");
  }
}

// Archives of other tools updated in place (an entry replaced, one added): the tools read the
// result, and the unused bytes of the replaced entry are gone.
TEST(ZipInterop, ToolsReadOtherToolsArchivesWeUpdatedInPlace) {
  REQUIRE_TOOL("zip");
  REQUIRE_TOOL("unzip");
  REQUIRE_TOOL("7z");
  testing::TTempFolder dir;
  const std::string big = Noise(30000, 5);
  const std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "z.comment=b'made by python'\n"
      "z.writestr('first.txt', sys.argv[2], zipfile.ZIP_DEFLATED)\n"
      "z.writestr('middle.txt', 'middle', zipfile.ZIP_STORED)\n"
      "z.writestr('last.txt', sys.argv[2][:999], zipfile.ZIP_DEFLATED)\n"
      "z.close()\n";
  const std::string py = dir / "python.zip";
  RunResult r = Shell(std::string(kPython) + " -c " + Quote(script) + " " + Quote(py) + " " + big);
  ASSERT_EQ(r.Code, 0) << r.Output;
  const std::string streamed = dir / "streamed.zip";
  r = Shell("printf 'streamed data' | zip -q - - > " + Quote(streamed));
  ASSERT_EQ(r.Code, 0) << r.Output;
  // One archive has several entries, the other a single streamed one with a data descriptor.
  for (const std::string& path : {py, streamed}) {
    SCOPED_TRACE(path);
    auto expected = OurRead(path);
    // The first name in sorted order: "first.txt" in the Python archive, which also lies first in
    // the file, so the entries behind it are affected when its bytes go away; "-" in the streamed
    // one.
    const std::string replaced = expected.begin()->first;
    const auto sizeBefore = static_cast<int64_t>(std::filesystem::file_size(path));
    int64_t grown = 0;  // compressed bytes added less those dropped
    {
      TQZZipArchive zip;
      zip.Open(new TQZFileStream(path, TQZFileStreamMode::OpenReadWrite));
      TQZZipEntryInfo info;
      ASSERT_TRUE(zip.GetEntryInfo(replaced, info));
      // Must be taken before the entry is replaced, since afterwards only the new size can be
      // asked for.
      grown -= info.CompressedSize;
      for (const auto& [name, data] : std::map<std::string, std::string>{
               {replaced, "replaced"}, {"added/new.txt", big.substr(0, 5000)}}) {
        auto s = zip.CreateWriteStream(name);
        s->Write(data.data(), static_cast<int32_t>(data.size()));
        // The map is updated along with the archive, so it also holds the untouched entries, which
        // must come through unchanged.
        expected[name] = data;
      }
      // Ends the last entry, so that its compressed size is known when it is asked for below.
      zip.FinishWriteStream();
      for (const char* name : {replaced.c_str(), "added/new.txt"}) {
        ASSERT_TRUE(zip.GetEntryInfo(name, info));
        grown += info.CompressedSize;
      }
      zip.Close();
    }
    // Read after Close, from a newly opened file, so the check covers what was really written.
    EXPECT_EQ(OurRead(path), expected);
    EXPECT_EQ(PythonRead(path), Md5s(expected));
    r = Shell("unzip -t " + Quote(path));
    EXPECT_EQ(r.Code, 0) << r.Output;
    r = Shell("7z t " + Quote(path));
    EXPECT_EQ(r.Code, 0) << r.Output;
    EXPECT_NE(r.Output.find("Everything is Ok"), std::string::npos) << r.Output;
    // Headers of the added entry and the directory grow by a few hundred bytes at most.
    EXPECT_LT(static_cast<int64_t>(std::filesystem::file_size(path)), sizeBefore + grown + 300);
  }
}

// 65,535 entries with UTF-8 names: the end record saturates and the ZIP64 records carry the
// count. Written through the directory manager so that the test stays fast.
TEST(ZipInterop, Zip64CountOf65535EntriesBothWays) {
  REQUIRE_TOOL("unzip");
  testing::TTempFolder dir;
  const std::string path = dir / "many.zip";
  constexpr int32_t kCount = 65535;
  {
    TQZFileStream file(path, TQZFileStreamMode::Create);
    TQZFileDirManager m(&file);
    m.Entries.SetCaseSensitive(true);
    m.Entries.SetCount(kCount);
    std::vector<uint8_t> buf;
    for (int32_t i = 0; i < kCount; ++i) {
      TQZDirItem& e = m.Entries.GetItem(i);
      m.Entries.SetName(i, "é" + std::to_string(i));
      e.Header.Flags = ZipFlagUTF8;
      // The CRC-32 of empty data is 0, so this is the correct value and the tools' tests accept
      // it.
      e.Header.Crc32 = 0;
      e.Header.ExternalAttributes = ZipAttrArchive;
      // Must be asked before the header is written: the position now is where this entry's local
      // header will start.
      e.SetLocalHeaderOffset(file.Seek(0, soCurrent));
      TQZLocalHeader lh;
      lh.Flags = ZipFlagUTF8;
      // Counts bytes, not characters: é takes two in UTF-8, so "é65534" has a length of 7.
      lh.NameLength = static_cast<uint16_t>(e.Name.size());
      // Must equal the number of bytes AppendUnicodePathField adds below. Otherwise a reader would
      // look for the entry's data at the wrong place.
      lh.ExtraLength = static_cast<uint16_t>(m.UTF8NameFieldLength(i));
      // The buffer is reused: assign cuts it back to a zeroed fixed header, Store fills that in,
      // and the name and the extra field are appended in the order the format demands.
      buf.assign(TQZLocalHeader::Size, 0);
      lh.Store(buf.data());
      buf.insert(buf.end(), e.Name.begin(), e.Name.end());
      AppendUnicodePathField(buf, e.Name, e.Name);  // as the archive writes it
      ZipWriteExact(file, buf.data(), static_cast<int64_t>(buf.size()));
    }
    // Follows the last local header directly, because the file position is still there after the
    // loop.
    m.WriteDirectory();
    file.Close();
  }
  const std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "n=z.namelist()\n"
      "print(len(n), n[-1], z.testzip())\n";
  RunResult r = Shell(std::string(kPython) + " -c " + Quote(script) + " " + Quote(path));
  EXPECT_EQ(r.Code, 0) << r.Output;
  // The last index is 65534 because counting starts at 0, and None from testzip means that no bad
  // entry was found.
  EXPECT_EQ(r.Output, "65535 é65534 None\n");
  r = Shell("unzip -tq " + Quote(path));
  // The output is cut because unzip may complain about each of the 65,535 entries.
  EXPECT_EQ(r.Code, 0) << r.Output.substr(0, 2000);
  {
    TQZZipArchive zip;
    zip.Open(new TQZFileStream(path, TQZFileStreamMode::OpenRead));
    EXPECT_EQ(zip.EntryCount(), kCount);
    // Looking up the last name shows that the whole directory was read and indexed, and not only
    // counted.
    EXPECT_TRUE(zip.FileExists("é65534"));
    zip.Close();
  }
  // Python writes exactly 65,535 entries without ZIP64 records (0xFFFF is then the count).
  const std::string py = dir / "python-many.zip";
  const std::string write =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
      "for i in range(65535): z.writestr('f%d' % i, b'')\n"
      "z.close()\n";
  r = Shell(std::string(kPython) + " -c " + Quote(write) + " " + Quote(py));
  ASSERT_EQ(r.Code, 0) << r.Output;
  TQZZipArchive zip;
  zip.Open(new TQZFileStream(py, TQZFileStreamMode::OpenRead));
  // The count field holds the same 0xFFFF that our own writer uses as its ZIP64 mark. The reader
  // must therefore accept it as a real number when no ZIP64 records are there.
  EXPECT_EQ(zip.EntryCount(), kCount);
  zip.Close();
}

}  // namespace
}  // namespace qz
