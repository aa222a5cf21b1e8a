/*
 * Keeps the library record of the ClickHouse bridge, chooses the file it is loaded from and turns
 * its result codes into exceptions. The two path functions share a mutex, and whichever runs first
 * points the record at the program's own folder before doing its own work.
 */
#include "nodes/io/db/clickhouse/clickhouse_api.h"

#include <unistd.h>

#include <climits>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>

#include "core/errors/except_utils.h"
#include "nodes/io/db/db_types.h"

namespace qz {

namespace chapi {
TDelayedLibrary ClickHouseLibrary{"libchbridge.so"};
}  // namespace chapi

namespace {

std::mutex gPathLock;

// The names given to the loader live for the process: a name handed out is never freed, as a
// binding failure on another thread may still be reading it.
const char* KeepName(const std::string& path) {
  // A deque, because appending to it leaves the earlier strings in place; a vector would move them
  // and invalidate the pointers handed out.
  static std::deque<std::string> names;  // guarded by gPathLock
  return names.emplace_back(path).c_str();
}

std::string ProgramFolder() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from n. On failure the folder is empty and
  // the record keeps its bare file name.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

struct TDefaultPath {
  TDefaultPath() {
    const std::string folder = ProgramFolder();
    if (!folder.empty()) chapi::ClickHouseLibrary.Name = KeepName(folder + "/libchbridge.so");
  }
};

void EnsureDefaultPath() {
  static TDefaultPath once;
  (void)once;
}

}  // namespace

void SetClickHouseLibraryPath(const std::string& path) {
  std::lock_guard guard(gPathLock);
  // The default has to come first: applied by a later call, it would replace the path set here.
  EnsureDefaultPath();
  chapi::ClickHouseLibrary.Name = KeepName(std::filesystem::absolute(path).string());
}

std::string ClickHouseLibraryPath() {
  std::lock_guard guard(gPathLock);
  EnsureDefaultPath();
  return chapi::ClickHouseLibrary.Name;
}

bool ClickHouseColumnValuesExported() noexcept {
  const auto has = [](const auto& cell) {
    // A bound cell needs no lookup.
    return cell.Bound() || DelayedLoadResolve(chapi::ClickHouseLibrary, cell.Name()) != nullptr;
  };
  return has(chapi::ClickHouseColumnGetValues) && has(chapi::ClickHouseColumnGetNullMap);
}

void CheckClickHouseResult(EnumClickHouseErrorCode code) {
  if (code == ClickHouseSuccess || code == ClickHouseCancelled) return;
  if (code == ClickHouseOutOfMemory) OutOfMemoryError();
  const char* text = nullptr;
  // If no text comes back, the exception is still raised, with an empty message.
  chapi::ClickHouseGetLastError(&text);
  EQZDBException(Format(SClickHouseError, {std::string(text ? text : "")})).Raise();
}

}  // namespace qz
