/*
 * Creates a uniquely named directory on disk, resolves helper calls against its path, and deletes
 * the whole tree when the object goes away.
 */
#include "storage/testing/temp_folder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qz::testing {

TTempFolder::TTempFolder() {
  std::string templ = (std::filesystem::temp_directory_path() / "qzstorage.XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so templ must be a writable string and holds
  // the real name afterwards.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  // Canonical, so comparisons with realpath results hold when /tmp is a link.
  fPath = std::filesystem::canonical(templ).string();
}

TTempFolder::~TTempFolder() {
  // Errors land in ec because a throw from a destructor would terminate the test run.
  std::error_code ec;
  // Read-only entries must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(fPath, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_symlink()) ::chmod(it->path().c_str(), 0755);
  std::filesystem::remove_all(fPath, ec);
}

void TTempFolder::Write(const std::string& name, const std::string& content) const {
  std::filesystem::path p = *this / name;
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the content is readable on
  // return; an existing file is truncated.
  std::ofstream(p, std::ios::binary) << content;
}

std::string TTempFolder::Read(const std::string& name) const {
  std::ifstream in(*this / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void TTempFolder::MakeDir(const std::string& name) const {
  std::filesystem::create_directories(*this / name);
}

bool TTempFolder::Exists(const std::string& name) const {
  struct stat st {};
  // lstat does not follow links, so a dangling symlink still counts as existing.
  return ::lstat((*this / name).c_str(), &st) == 0;
}

}  // namespace qz::testing
