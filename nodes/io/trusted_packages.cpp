/*
 * Keeps a text record of packages and the digest of their command templates, and answers whether a
 * package's present templates still match it. Trust and Revoke load the whole record, change one
 * entry and write it back under the lock. Each question reads the file again, so nothing is cached
 * between calls. The policies ask a callback for the package behind a scope and pass the result to
 * IsTrusted.
 */
#include "nodes/io/trusted_packages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/strutils.h"
#include "storage/hash_sha.h"

namespace qz {

namespace {

// Accepts the 64 hex digits of 32 bytes, in lower case only.
bool IsDigest(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

[[noreturn]] void RaiseWriteError(const std::filesystem::path& file, int error) {
  CreateErrorFmt(SCannotWriteTrustedPackages, {file.string(), std::string(std::strerror(error))})
      ->Raise();
}

}  // namespace

std::string ExecTemplatesDigest(std::vector<std::string> templates) {
  // Sorting the by-value copy makes the digest independent of the templates' order; a template
  // listed twice still changes it.
  std::sort(templates.begin(), templates.end());
  TQZSHA256Context ctx;
  QZ_SHA2::SHA256Init(ctx);
  for (const std::string& t : templates) {
    QZ_SHA2::SHA256Update(ctx, t.data(), t.size());
    // The terminator keeps the boundaries apart: without it, the lists ab, c and a, bc would both
    // hash as abc.
    const char nul = '\0';
    QZ_SHA2::SHA256Update(ctx, &nul, 1);
  }
  std::vector<uint8_t> digest(32);
  QZ_SHA2::SHA256Final(digest.data(), ctx);
  return BytesToHex(digest, false);
}

TQZTrustedPackages::TQZTrustedPackages(std::filesystem::path file) : fFile(std::move(file)) {}

// A file that is absent or cannot be opened gives an empty map, so no package is trusted. Lines
// that do not parse are skipped, and the next Save drops them.
std::map<std::string, std::string> TQZTrustedPackages::Load() const {
  std::map<std::string, std::string> entries;
  std::ifstream in(fFile, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    TGUID guid{};
    const std::string_view name = std::string_view(line).substr(0, blank);
    const std::string_view digest = std::string_view(line).substr(blank + 1);
    if (!TryStringToGuid(name, guid) || !IsDigest(digest)) continue;
    // The key is written back from the parsed GUID, so it has the same form as the lookups use. If
    // a package appears twice, the last line wins.
    entries[GuidToString(guid)] = std::string(digest);
  }
  return entries;
}

void TQZTrustedPackages::Save(const std::map<std::string, std::string>& entries) const {
  std::string text =
      "# The packages of this work folder that may run external programs: package GUID and\n"
      "# the SHA-256 of its command templates.\n";
  for (const auto& [guid, digest] : entries) text += guid + " " + digest + "\n";
  // A temporary file beside the record, renamed over it once complete and on disk.
  static std::atomic<uint32_t> counter{0};
  // Process id and counter keep the names of simultaneous writers apart. The file sits in the same
  // folder because a rename replaces its target in one step only within one file system.
  std::filesystem::path temp = fFile;
  temp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) RaiseWriteError(fFile, errno);
  size_t done = 0;
  // write may take only part of the text, so the loop continues from what is done; an interrupted
  // call is repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temp.c_str());
      RaiseWriteError(fFile, error);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    // Saved before unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(temp.c_str());
    RaiseWriteError(fFile, error);
  }
  if (::rename(temp.c_str(), fFile.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    RaiseWriteError(fFile, error);
  }
}

void TQZTrustedPackages::Trust(const TGUID& package, const std::vector<std::string>& templates) {
  std::lock_guard guard(fLock);
  std::map<std::string, std::string> entries = Load();
  entries[GuidToString(package)] = ExecTemplatesDigest(templates);
  Save(entries);
}

void TQZTrustedPackages::Revoke(const TGUID& package) {
  std::lock_guard guard(fLock);
  std::map<std::string, std::string> entries = Load();
  // Revoking a package that is not in the record leaves the file untouched.
  if (entries.erase(GuidToString(package)) > 0) Save(entries);
}

// Trust belongs to the exact set of templates: adding, removing or editing one changes the digest,
// and the answer is false until Trust is called again.
bool TQZTrustedPackages::IsTrusted(const TGUID& package,
                                   const std::vector<std::string>& templates) {
  std::map<std::string, std::string> entries;
  {
    std::lock_guard guard(fLock);
    entries = Load();
  }
  const auto it = entries.find(GuidToString(package));
  return it != entries.end() && it->second == ExecTemplatesDigest(templates);
}

TQZExecCmdTrustPolicy TQZTrustedPackages::Policy(TQZExecCmdPackageOf packageOf) {
  // The policy holds a plain pointer to this object, which must outlive it. An empty callback, or
  // one that finds no package, gives false.
  return [this, packageOf = std::move(packageOf)](IUnknown* scope) {
    TGUID package{};
    std::vector<std::string> templates;
    return packageOf && packageOf(scope, package, templates) && IsTrusted(package, templates);
  };
}

std::shared_ptr<TQZTrustedPackages> InstallTrustedPackages(const std::filesystem::path& workFolder,
                                                           TQZExecCmdPackageOf packageOf) {
  auto record = std::make_shared<TQZTrustedPackages>(workFolder / kTrustedPackagesFileName);
  // Captures the shared pointer, so the record lives as long as the installed policy even if the
  // caller drops the returned one.
  SetExecCmdTrustPolicy([record, packageOf = std::move(packageOf)](IUnknown* scope) {
    TGUID package{};
    std::vector<std::string> templates;
    return packageOf && packageOf(scope, package, templates) &&
           record->IsTrusted(package, templates);
  });
  return record;
}

}  // namespace qz
