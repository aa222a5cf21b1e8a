// The trusted-packages record of a work folder: which packages may run external programs
// (the program execution node, nodes/io/exec_cmd_engine.h). A package is trusted when it was
// created in this work folder or a user trusted it; the record keeps its GUID with the SHA-256
// of its command templates, so a template changed outside the program no longer matches and
// the package is no longer trusted.
//
//     TQZTrustedPackages record(workFolder / kTrustedPackagesFileName);
//     record.Trust(packageGuid, templates);               // a user's decision, or creation here
//     SetExecCmdTrustPolicy(record.Policy(packageOf));    // what the server installs
//
// The file (TrustedPackages.cfg, UTF-8 text) holds one line per package:
//     {GUID} <64 lower-case hexadecimal digits of the templates' SHA-256>
// Blank lines and lines starting with "#" are skipped; a line of any other shape trusts
// nothing. It is written whole into a temporary file of the same folder and renamed over the
// old one, so a reader sees the old record or the new one, never part of one.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/types.h"
#include "nodes/io/exec_cmd_engine.h"

namespace qz {

inline constexpr std::string_view kTrustedPackagesFileName = "TrustedPackages.cfg";
inline constexpr TQZMessage<2> SCannotWriteTrustedPackages =
    "Cannot write the trusted packages record %s: %s";

// The SHA-256 (lower-case hex) over a package's command templates: the templates sorted
// (byte order), each followed by a NUL byte, so the order of the nodes does not count.
std::string ExecTemplatesDigest(std::vector<std::string> templates);

// What the record needs to know of the package holding a node: its GUID and the command
// templates of all its program execution nodes. False: the node's package is not known (then
// it is not trusted).
using TQZExecCmdPackageOf =
    std::function<bool(IUnknown* scope, TGUID& package, std::vector<std::string>& templates)>;

class TQZTrustedPackages {
 public:
  explicit TQZTrustedPackages(std::filesystem::path file);

  const std::filesystem::path& FileName() const noexcept { return fFile; }
  // Records the package as trusted with these templates (replacing an earlier entry) and
  // writes the file. A package created in this work folder is recorded when it is created; a
  // package from elsewhere when the user trusts it; the program's own save of a trusted
  // package records its templates again.
  void Trust(const TGUID& package, const std::vector<std::string>& templates);
  // Removes the package's entry (and writes the file when there was one).
  void Revoke(const TGUID& package);
  // Whether the package is recorded with exactly these templates. The file is read at every
  // question (it is small, and another process may have changed it); a missing or unreadable
  // file trusts nothing.
  bool IsTrusted(const TGUID& package, const std::vector<std::string>& templates);
  // The policy for SetExecCmdTrustPolicy: the node's package (by packageOf) is trusted by this
  // record. The record must outlive the policy.
  TQZExecCmdTrustPolicy Policy(TQZExecCmdPackageOf packageOf);

 private:
  // "{GUID}" → digest, as the file holds them now.
  std::map<std::string, std::string> Load() const;
  void Save(const std::map<std::string, std::string>& entries) const;

  std::filesystem::path fFile;
  std::mutex fLock;  // one change at a time
};

// What the server does at start: the record of workFolder becomes the process's policy (the
// policy holds it); the answer is the record, whose Trust the session's "trust this package"
// method and the package creation call.
std::shared_ptr<TQZTrustedPackages> InstallTrustedPackages(const std::filesystem::path& workFolder,
                                                           TQZExecCmdPackageOf packageOf);

}  // namespace qz
