// The server's side of the program execution node's trust (nodes/io/trusted_packages.h): the
// work folder's TrustedPackages.cfg becomes the process's trust policy at start-up, and the
// sessions tell it which packages are trusted.
//
//     TQZServerTrustedExec trust(workFolder);   // installs the policy; the destructor takes it
//                                               // out again while it is still the one installed
//     trust.Created(draft);                     // a session's new draft: trusted
//     trust.Opened(package);                    // the templates as the file gave them
//     TQZTrustedExecSave save = trust.BeforeSave(package);
//     ...the save...
//     trust.Saved(package, save);               // a trusted package recorded again
//     trust.Trust(package);                     // the user's word (the node editor's prompt)
//
// A node's package is the IQZModelPackage its interfaces scope chain answers (every module,
// report and inner workflow scope of a package lies below the package's own). The templates
// of a package are the command lines of every program execution node a run can reach: the
// nodes of every module and of the inner workflows of supernodes, also where a supernode runs
// as a derived node, or as the source copy an execute node or a loop runs (and so on, level by
// level), and a program execution node run that way itself.
//
// The record is asked about the templates of an open package as its file gave them (or as
// trust or the last save by the program left them), not as they are now: a template edited in
// the program keeps the package trusted, and the next save records the new templates. A
// package the server knows nothing of is asked about with its current templates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/types.h"
#include "nodes/io/trusted_packages.h"
#include "server/server_intf.h"

namespace qz {

class TQZModelPackage;

// The command templates of every program execution node of the package (all modules; the
// inner workflows of supernodes, derived supernodes and the sources that execute nodes and
// loops run too), in node order.
std::vector<std::string> PackageExecTemplates(TQZModelPackage* package);
// The package whose interfaces scope chain holds the scope (a node's, a component's or an
// engine's); nil for none.
Ref<IQZModelPackage> PackageOfScope(IUnknown* scope);

// What a save needs to know of the package before it is written.
struct TQZTrustedExecSave {
  TGUID Guid{};
  bool Trusted = false;
  bool HadFile = false;
};

class TQZServerTrustedExec {
 public:
  explicit TQZServerTrustedExec(const std::string& workFolder);
  ~TQZServerTrustedExec();
  TQZServerTrustedExec(const TQZServerTrustedExec&) = delete;
  TQZServerTrustedExec& operator=(const TQZServerTrustedExec&) = delete;

  TQZTrustedPackages& Record() const noexcept { return *fRecord; }
  // Whether the package's node may run programs now (the component setting aside).
  bool IsTrusted(TQZModelPackage* package);
  // A draft created by a session of this server: recorded as trusted. A record that cannot
  // be written is logged; the draft is then not trusted. The entry of a draft that goes
  // without being saved is removed again (at the next draft's creation, or when this object
  // goes: then also those of the drafts still open), so drafts leave nothing in the record.
  void Created(TQZModelPackage* package) noexcept;
  // A package a session opened: its templates as read are what the record is asked about
  // (kept when the package was known already).
  void Opened(TQZModelPackage* package) noexcept;
  // Before a save by the program: the package's GUID and whether it is trusted.
  TQZTrustedExecSave BeforeSave(TQZModelPackage* package);
  // After the save succeeded: a package trusted before it is recorded again with its current
  // templates under its GUID now (a save under another name gives a new one); the entry of a
  // draft's first GUID goes. Failures to write the record are logged.
  void Saved(TQZModelPackage* package, const TQZTrustedExecSave& before) noexcept;
  // The user trusts the package as it is now; raises what writing the record raises.
  void Trust(TQZModelPackage* package);

 private:
  struct TState;
  struct TPolicy;
  // Revokes the entries of the drafts gone unsaved (everything: and of the drafts not saved).
  void RevokeDroppedDrafts(bool everything) noexcept;
  std::shared_ptr<TQZTrustedPackages> fRecord;
  std::shared_ptr<TState> fState;
  TQZExecCmdTrustPolicy fPrevious;
};

}  // namespace qz
