// Saving and opening a package of 50 modules, beside python's zipfile writing and reading the
// same entries (the bytes of the saved package's parts, in the same order) at the same deflate
// level (zlib's 1, the package archive's level 1). The package's save goes through
// the storage's replacing stream (temporary file, fsync, rename) after the backup copy; the
// "Plain" form writes the same archive to a plain file, as python does. python's times are
// taken inside the interpreter (its start-up left out).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/modules.h"
#include "model/workflow/blocks.h"
#include "server/package.h"
#include "server/package_file.h"
#include "server/package_storage.h"
#include "server/package_units.h"
#include "server/server_module.h"
#include "storage/file_storage_engine.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"
#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
constexpr int kModules = 50;

struct TFixture {
  fs::path Dir;
  Ref<TQZSimpleRootFileStorage> Storage;
  TQZModelPackage* Package = nullptr;
  std::string File;
  std::string Older;  // the same package, stamped by no version
  int64_t Bytes = 0;  // uncompressed bytes of the parts

  TFixture() {
    InitializeModules();
    RegisterServerModule();
    Dir = fs::temp_directory_path() / ("qzpkgbench." + std::to_string(::getpid()));
    fs::create_directories(Dir / "parts");
    Storage = Make<TQZSimpleRootFileStorage>();
    Storage->SetRootPath(Dir.string());
    Storage->Connect();
    Package = TQZModelPackage::Create();
    for (int i = 0; i < kModules; ++i) {
      TQZModelUnitItem* entry = Package->ModelUnits()->AddDefaultUnitItem();
      TQZModelAnnotations* notes = entry->Unit()->WorkFlow()->AnnotationsObject();
      for (int j = 0; j < 20; ++j) {
        Ref<IQZModelAnnotation> note = notes->AddAnnotation();
        static_cast<TQZModelAnnotation*>(note.get())
            ->StoreText("Module " + std::to_string(i) + ", note " + std::to_string(j) +
                        ": the quarterly figures of the northern region, checked.");
      }
    }
    File = (Dir / "Bench.tvp").string();
    Save();
    // The parts as files, for python; and the package as a program of an older stored form
    // wrote it (no version stamp, the info in its XML form only), to be converted.
    Older = (Dir / "Older.tvp").string();
    auto* stream = new TQZFileStream(File, TQZFileStreamMode::OpenRead);
    TQZZipArchive zip;
    zip.Open(stream, false);
    TQZZipArchive older;
    older.CreateNew(new TQZFileStream(Older, TQZFileStreamMode::CreateReplacing));
    std::ofstream list(Dir / "parts.txt");
    for (int32_t i = 0; i < zip.EntryCount(); ++i) {
      const std::string name = zip.GetEntry(i)->Name;
      std::unique_ptr<TQZZipInputStream> in;
      zip.OpenReadStream(name, in);
      std::string data;
      char buffer[65536];
      for (int32_t n; (n = in->Read(buffer, sizeof buffer)) > 0;) data.append(buffer, n);
      const fs::path out = Dir / "parts" / name;
      fs::create_directories(out.parent_path());
      std::ofstream(out, std::ios::binary) << data;
      list << name << "\n";
      Bytes += static_cast<int64_t>(data.size());
      if (name == "PackageInfo.bin") continue;
      if (name == "PackageInfo.xml") {
        const std::string stamp = "ApplicationVersion=\"" + PackageFormatVersion() + "\"";
        const size_t at = data.find(stamp);
        if (at != std::string::npos) data.replace(at, stamp.size(), "ApplicationVersion=\"\"");
      }
      std::unique_ptr<TQZZipOutputStream> copy = older.CreateWriteStream(name);
      copy->Write(data.data(), static_cast<int32_t>(data.size()));
    }
    zip.Close();
    older.Close();
  }
  ~TFixture() {
    if (Package) Package->ReleasePackageRef();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  void Save() {
    TQZPackageSaveRequest request;
    request.FileName = File;
    request.UserName = "bench";
    double time = 0;
    Ref<TQZPackageEditLock> lock;
    SavePackageFile(Package, static_cast<IQZFileStorage*>(Storage.get()), request, time, lock);
  }
};

TFixture& Data() {
  static TFixture fixture;
  return fixture;
}

void BM_PackageSave50(benchmark::State& state) {
  for (auto _ : state) Data().Save();
  state.SetBytesProcessed(state.iterations() * Data().Bytes);
}

void BM_PackageSavePlain50(benchmark::State& state) {
  const std::string file = (Data().Dir / "Plain.tvp").string();
  for (auto _ : state) {
    TQZModelPackageManager manager;
    manager.Package = Data().Package;
    manager.OnCreateWriteStream = [](const std::string& name, Ref<IQZStream>& stream) {
      stream = TQZInterfacedStreamAdapter::CreateIntf(
          new TQZFileStream(name, TQZFileStreamMode::Create), false, true);
    };
    manager.Save(file);
  }
  state.SetBytesProcessed(state.iterations() * Data().Bytes);
}

void Open(benchmark::State& state, bool older) {
  for (auto _ : state) {
    const std::string& file = older ? Data().Older : Data().File;
    TQZModelPackage* package = TQZModelPackage::Create();
    package->SetFileName(file);
    TQZModelPackageManager manager;
    manager.Package = package;
    manager.Converters = GetConverters();
    BindPackageManager(manager, static_cast<IQZFileStorage*>(Data().Storage.get()), false, false);
    manager.Open(file);
    benchmark::DoNotOptimize(package->ModelUnits()->GetCount());
    package->ReleasePackageRef();
  }
  state.SetBytesProcessed(state.iterations() * Data().Bytes);
}

// The binary forms, as a package this program saved is read (no converter ranks above its
// stamp).
void BM_PackageOpen50(benchmark::State& state) { Open(state, false); }
// Every part from its XML form through the converters, as a package of an older stored form
// (here: without a version stamp) is read.
void BM_PackageOpenConverted50(benchmark::State& state) { Open(state, true); }

// Runs python; its only output line is the seconds it measured.
double Python(const std::string& script, const std::string& args) {
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" " + args;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  double seconds = -1;
  if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
  ::pclose(p);
  return seconds;
}

const char* kPyWrite =
    "import zipfile,sys,time\n"
    "src,out=sys.argv[1],sys.argv[2]\n"
    "names=open(src+'/../parts.txt').read().split()\n"
    "data=[open(src+'/'+n,'rb').read() for n in names]\n"
    "t=time.perf_counter()\n"
    "with zipfile.ZipFile(out,'w',zipfile.ZIP_DEFLATED,compresslevel=1) as z:\n"
    "  for n,d in zip(names,data): z.writestr(n,d)\n"
    "print(time.perf_counter()-t)\n";
const char* kPyRead =
    "import zipfile,sys,time\n"
    "t=time.perf_counter()\n"
    "with zipfile.ZipFile(sys.argv[1]) as z:\n"
    "  for i in z.infolist(): z.read(i)\n"
    "print(time.perf_counter()-t)\n";

void BM_PythonZipWrite50(benchmark::State& state) {
  const std::string args = (Data().Dir / "parts").string() + " " + (Data().Dir / "py.zip").string();
  for (auto _ : state) {
    const double s = Python(kPyWrite, args);
    if (s < 0) {
      state.SkipWithError("python3 failed");
      break;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(state.iterations() * Data().Bytes);
}

void BM_PythonZipRead50(benchmark::State& state) {
  for (auto _ : state) {
    const double s = Python(kPyRead, Data().File);
    if (s < 0) {
      state.SkipWithError("python3 failed");
      break;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(state.iterations() * Data().Bytes);
}

BENCHMARK(BM_PackageSave50)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PackageSavePlain50)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PackageOpen50)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PackageOpenConverted50)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PythonZipWrite50)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_PythonZipRead50)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
}  // namespace qz
