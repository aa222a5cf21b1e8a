/*
 * Finds the client library's files and resolves the calls through a table filled at run time.
 * MySQLApi hands the names from MySQLClientLibraryNames to BindMySQLApi once and keeps the table
 * for later callers. BindMySQLApi goes through the names in order and returns at the first library
 * that has every call. The folder, the names, the library records and the bound table are statics,
 * the last two behind locks.
 */
#include "nodes/io/db/mysql/my_api.h"

#include <filesystem>
#include <list>
#include <mutex>
#include <type_traits>

#include "core/platform/lib_binding.h"
#include "nodes/io/db/database.h"

namespace qz {

const std::string& MySQLProgramClientFolder() {
  static const std::string folder = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    const std::filesystem::path path = exe.parent_path() / "libmariadb";
    return std::filesystem::is_directory(path, ec) ? path.string() : std::string();
  }();
  return folder;
}

std::vector<std::string> MySQLClientLibraryNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    if (const std::string& folder = MySQLProgramClientFolder(); !folder.empty())
      list.push_back((std::filesystem::path(folder) / "libmariadb.so.3").string());
    list.emplace_back("libmariadb.so.3");
    return list;
  }();
  return names;
}

TQZMySQLApi BindMySQLApi(const std::vector<std::string>& names) {
  // Library records live for the process (libraries are never unloaded).
  static std::mutex lock;
  // A list keeps its elements in place: Name points at the string of its own record, and library
  // is used after the lock is let go.
  static std::list<std::pair<std::string, TDelayedLibrary>> libraries;
  std::string tried;
  for (const std::string& name : names) {
    if (!tried.empty()) tried += ", ";
    tried += name;
    TDelayedLibrary* library = nullptr;
    {
      std::lock_guard guard(lock);
      for (auto& [n, l] : libraries)
        if (n == name) library = &l;
      if (!library) {
        libraries.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                               std::forward_as_tuple(nullptr));
        auto& back = libraries.back();
        back.second.Name = back.first.c_str();
        library = &back.second;
      }
    }
    // Starts empty for each name, so calls of two libraries are never mixed in one table.
    TQZMySQLApi api;
    bool complete = true;
#define QZ_MYSQL_API_BIND(name, ...)                                       \
  if (void* address = DelayedLoadResolve(*library, #name))                 \
    api.name = reinterpret_cast<std::add_pointer_t<__VA_ARGS__>>(address); \
  else                                                                     \
    complete = false;
    QZ_MYSQL_API_FUNCTIONS(QZ_MYSQL_API_BIND)
#undef QZ_MYSQL_API_BIND
    if (complete) return api;
  }
  EQZDBException(Format(SMySQLLibraryLoadError, {tried})).Raise();
}

const TQZMySQLApi& MySQLApi() {
  static std::mutex lock;
  static bool bound = false;
  static TQZMySQLApi api;
  std::lock_guard guard(lock);
  // Set only after a successful bind; when binding raises, the next call tries the names again.
  if (!bound) {
    api = BindMySQLApi(MySQLClientLibraryNames());
    bound = true;
  }
  return api;
}

}  // namespace qz
