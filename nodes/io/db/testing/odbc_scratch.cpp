#include "nodes/io/db/testing/odbc_scratch.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace qz::testing {

namespace {

constexpr const char* kDrivers = "/usr/lib/x86_64-linux-gnu/odbc";

struct TScratchHolder {
  TODBCScratch Scratch;
  ~TScratchHolder() {
    std::error_code ec;
    std::filesystem::remove_all(Scratch.Folder, ec);
  }
};

}  // namespace

const TODBCScratch* ODBCScratch(std::string* reason) {
  static const std::unique_ptr<TScratchHolder> holder = []() -> std::unique_ptr<TScratchHolder> {
    const std::string sqlite = std::string(kDrivers) + "/libsqlite3odbc.so";
    if (access(sqlite.c_str(), R_OK) != 0) return nullptr;
    // Kept loaded (RTLD_NODELETE) so that the leak checker can name them.
    dlopen(sqlite.c_str(), RTLD_NOW | RTLD_NODELETE);
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
    auto h = std::make_unique<TScratchHolder>();
    char pattern[] = "/tmp/tavrelo-odbc-XXXXXX";
    if (!mkdtemp(pattern)) return nullptr;
    h->Scratch.Folder = pattern;
    h->Scratch.SQLiteDSN = "TavreloSQLite";
    h->Scratch.SQLiteFile = h->Scratch.Folder + "/dsn.db";
    {
      std::ofstream inst(h->Scratch.Folder + "/odbcinst.ini");
      // DontDLClose: the drivers stay loaded until the program ends, so the leak checker can
      // name the driver of an allocation that a driver never frees.
      inst << "[SQLite3 ODBC Driver]\nDescription=SQLite3 ODBC Driver\nDriver=" << sqlite
           << "\nDontDLClose=1\n\n[PostgreSQL Unicode]\nDescription=PostgreSQL ODBC driver "
           << "(Unicode)\nDriver=" << kDrivers << "/psqlodbcw.so\nDontDLClose=1\n\n[MDBTools]\n"
           << "Description=MDBTools Driver\nDriver=" << kDrivers
           << "/libmdbodbc.so\nDontDLClose=1\n";
      // FreeTDS's driver (the MS SQL connector's), when its package is installed.
      const std::string tds = std::string(kDrivers) + "/libtdsodbc.so";
      if (access(tds.c_str(), R_OK) == 0) {
        h->Scratch.FreeTDS = true;
        inst << "\n[FreeTDS]\nDescription=TDS driver (Sybase/MS SQL)\nDriver=" << tds
             << "\nDontDLClose=1\n";
      }
    }
    {
      std::ofstream ini(h->Scratch.Folder + "/odbc.ini");
      ini << "[" << h->Scratch.SQLiteDSN
          << "]\nDriver=SQLite3 ODBC Driver\nDatabase=" << h->Scratch.SQLiteFile << "\n";
    }
    setenv("ODBCSYSINI", h->Scratch.Folder.c_str(), 1);
    setenv("ODBCINI", (h->Scratch.Folder + "/odbc.ini").c_str(), 1);
    return h;
  }();
  if (!holder) {
    if (reason) *reason = "the SQLite3 ODBC driver (libsqliteodbc) is not installed";
    return nullptr;
  }
  return &holder->Scratch;
}

}  // namespace qz::testing
