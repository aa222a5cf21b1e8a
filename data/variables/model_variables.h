// Workflow variables: the read-only variables a workflow offers to its nodes, a merged view of
// the service variables found through the workflow's interfaces scope (system, session token,
// session, base package, current package, and both packages' custom variables) and of user
// variables handed over directly.
//
// Each workflow variable copies the name, data type and value of one source variable and keeps
// that source. Two sources of one name: the higher-ranked source kind wins (TQZModelSource-
// VariablesKind lists them lowest first). The current package's variables are named with the
// prefix "Derived", so they sit beside the base package's variables of the same names.
//
//     Owned<TQZModelVariables> vars = NewOwned<TQZModelVariables>(workflow);
//     InitializeChildScope(workflowScope, vars->GetScope()->AsScope());
//     vars->SetKind(mvkCombined);        // merges every source found now
//     vars->SetUserVariables(user);      // merged as the highest rank, again at each change
//     vars->Prepare();                   // missing required sources raise; values refreshed
//
// Nobody but the merge changes a workflow variable or the list: every writer, every change of a
// variable's description and every addition or deletion raises "Service variable editing is
// forbidden".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/values/sets.h"
#include "data/variables/model_variables_types.h"
#include "data/variables/service_variables.h"

namespace qz {

inline constexpr TQZMessage<0> SServiceVariableEditingForbidden =
    "Service variable editing is forbidden";
inline constexpr TQZMessage<1> SInvalidVariableType = "Invalid variable type: %s";
inline constexpr TQZMessage<1> SFailedToInitializeVariables = "Failed to initialize %s variables";

// The prefix of the current package's variables.
inline constexpr std::string_view kDerivedVariablePrefix = "Derived";

// The sources, lowest rank first.
enum TQZModelSourceVariablesKind : uint8_t {
  msvkSystem,             // IQZSystemVariables in the scope
  msvkSessionToken,       // IQZTokenVariables in the scope (optional)
  msvkSession,            // IQZSessionVariables in the scope
  msvkBasePackage,        // IQZPackageVariables in the base package's scope
  msvkCurrentPackage,     // IQZPackageVariables in the scope, named "Derived" + name
  msvkBasePackageCustom,  // IQZPackageCustomVariables in the base package's scope
  msvkPackageCustom,      // IQZPackageCustomVariables in the scope
  msvkUser,               // given by SetUserVariables
};
inline constexpr int kModelSourceVariablesKindCount = msvkUser + 1;

// A set of source kinds (one byte, bit n for kind n).
using TQZModelSourceVariablesKinds = TQZSet<TQZModelSourceVariablesKind, uint8_t>;
// The source kinds SetKind installs for a kind (mvkUser: only msvkUser).
TQZModelSourceVariablesKinds SourceKindsOf(TQZModelVariablesKind kind) noexcept;

class TQZModelVariables;

// A workflow variable: a copy of one source variable.
class TQZModelVariable : public TQZVariable {
  QZ_CLASS(TQZModelVariable, TQZVariable)

 public:
  using TQZVariable::TQZVariable;

  TQZModelSourceVariablesKind SourceKind() const noexcept { return fSourceKind; }
  const Ref<IQZVariable>& Source() const noexcept { return fSource; }

  // Takes name, display name and data type of the source and, unless keepValue, its value (not
  // for msvkUser: user variables get their values at Prepare) and the source itself.
  void AssignFrom(TQZModelSourceVariablesKind kind, IQZVariable* source, std::string_view key,
                  bool keepValue);
  // Copies the source's current value again (nothing without a source).
  void AssignValueFromSource();

  // The description belongs to the merge as well: renaming, the display name, the usage types,
  // the origin and the position raise "Service variable editing is forbidden" unless the merge
  // writes the variable or runs on its list.
  void SetName(std::string_view value) override;
  void SetDisplayName(std::string_view value) override;
  void SetDefaultUsageType(TQZUsageType value) override;
  void SetUsageType(TQZUsageType value) override;
  void SetIndex(int32_t value) override;
  void set_OriginType(TQZItemOriginType value) override;

 protected:
  // "Service variable editing is forbidden" unless the merge is writing.
  void CheckWritable() const override;

 private:
  // "Service variable editing is forbidden" unless the merge writes this variable or runs on
  // its list.
  void CheckDescriptionWritable() const;

  TQZModelSourceVariablesKind fSourceKind = msvkSystem;
  Ref<IQZVariable> fSource;
  bool fAssigning = false;
};

class TQZModelVariableItems : public TQZVariableItems {
  QZ_CLASS(TQZModelVariableItems, TQZVariableItems)

 public:
  using TQZVariableItems::TQZVariableItems;
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelVariable>(); }
  TQZModelVariable* ModelVariableAt(int32_t index) const {
    return static_cast<TQZModelVariable*>(VariableAt(index));
  }
  TQZModelVariable* FindModelVariable(std::string_view name) const {
    return static_cast<TQZModelVariable*>(FindVariable(name));
  }

  // Adding, deleting, clearing and moving a variable in or out belong to the merge too:
  // "Service variable editing is forbidden" unless a merge runs on the list, then the editing
  // check of every list of variables.
  void CheckChange() const override;
  // While a merge runs on the list (counted, so merges may nest).
  bool Merging() const noexcept { return fMergeCount > 0; }
  void BeginMerge() noexcept { ++fMergeCount; }
  void EndMerge() noexcept { --fMergeCount; }

 private:
  int32_t fMergeCount = 0;
};

class TQZModelVariables : public TQZVariables {
  QZ_CLASS(TQZModelVariables, TQZVariables)

 public:
  using TQZVariables::TQZVariables;

  TQZVariableItemsClass ItemsClass() const override {
    return VariableItemsClassOf<TQZModelVariableItems>();
  }
  TQZModelVariableItems* ModelItems() { return static_cast<TQZModelVariableItems*>(Items()); }

  TQZModelVariablesKind Kind() const noexcept { return fKind; }
  TQZModelSourceVariablesKinds PendingSources() const noexcept { return fPendingSources; }

  // "Invalid variable type: %s" (the kind's caption) for mvkUser and unknown values; else
  // stores the kind, makes its source kinds pending and merges those found now.
  void SetKind(TQZModelVariablesKind kind);
  // Merges the variables as msvkUser, keeps them and merges them again at every change of
  // theirs; then follows the changes of the scope's package custom variables
  // (RefreshPackageCustomVariables).
  void SetUserVariables(IQZVariables* variables);
  // Ends the subscription to the package custom variables followed so far and follows those
  // the scope holds now (none when it holds none).
  void RefreshPackageCustomVariables();
  // The set of a source kind (found through the scope; the user variables for msvkUser are
  // never looked up): false when there is none.
  bool GetSourceVariables(TQZModelSourceVariablesKind kind, Ref<IQZVariables>& variables);

  // One merge pass of a source (see docs/data.md).
  void MergeSource(TQZModelSourceVariablesKind kind, IQZVariables* source, bool clearPending,
                   bool keepValue, bool inEdit);
  // Merges every pending source found, in rank order (not the user variables). Strict: token
  // variables, and the base package's sources of a package without a base package, are
  // optional; other kinds still pending raise "Failed to initialize %s variables".
  void InitSources(bool strict, bool inEdit);

  // The pending sources (strict), then every variable's value again from its source.
  void Prepare() override;

 protected:
  // Runs the merge of the package custom variables that changed while editing.
  void DoPost(bool notify) override;
  void DoDispose() override;

 private:
  // The source's name of a workflow variable's name (the prefix removed for the current
  // package), and back.
  static std::string KeyOf(TQZModelSourceVariablesKind kind, std::string_view sourceName);
  static std::string SourceNameOf(TQZModelSourceVariablesKind kind, std::string_view key);
  bool FindBasePackageScope(Ref<IQZClassObjectsLocator>& scope, bool& noBasePackage);
  bool FallBack(TQZModelVariable* variable, TQZModelSourceVariablesKind kind, bool keepValue);
  void UserVariablesChanged();
  void PackageCustomVariablesChanged();
  void Unsubscribe() noexcept;

  TQZModelVariablesKind fKind = mvkSystem;
  TQZModelSourceVariablesKinds fPendingSources;
  Ref<IQZVariables> fUserVariables;
  Ref<IQZDelegateConnectionCookie> fUserCookie;
  Ref<IQZVariables> fPackageCustomVariables;
  Ref<IQZDelegateConnectionCookie> fPackageCustomCookie;
  std::unique_ptr<std::map<std::string, TQZModelSourceVariablesKinds>> fNameKinds;
  bool fChangePending = false;
};

// Registers the captions of TQZModelVariablesKind.
void RegisterModelVariables();

}  // namespace qz
