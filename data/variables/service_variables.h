// Service variables: the sets of variables the system itself provides to workflows (the
// server's system variables, a session's token and session variables, a package's variables).
//
// A provider creates the set, marks it once with its kind, fills it inside an editing bracket
// and registers it in its interfaces scope, where workflows find it by the marker interface of
// its kind:
//
//     Owned<TQZServiceVariables> vars = NewOwned<TQZServiceVariables>();
//     vars->InitializeKind(svkPackage);          // now answers IQZPackageVariables
//     vars->Edit();
//     vars->AddServiceVariable("PackageName", "Sales");
//     vars->Post();
//     scope->Add(vars->ServiceVariablesIntf().get());
//
// Service variables can be read in every state of their set, also before it is opened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_intf_forward.h"
#include "data/variables/variables.h"

namespace qz {

inline constexpr TQZMessage<0> SServiceVariablesAlreadyInitialized =
    "Service variables have already been initialized";

// The kind of a service set; it decides the marker interface the set answers. The editable
// custom variables of a package use svkPackageCustom, which answers no marker interface
// through the kind (their class implements IQZPackageCustomVariables itself).
enum TQZServiceVariablesKind : uint8_t {
  svkSystem = 0,         // IQZSystemVariables
  svkToken = 1,          // IQZTokenVariables
  svkSession = 2,        // IQZSessionVariables
  svkPackage = 3,        // IQZPackageVariables
  svkPackageCustom = 4,  // none
};

// A variable that can be read in every state of its set.
class TQZServiceVariable : public TQZVariable {
  QZ_CLASS(TQZServiceVariable, TQZVariable)

 public:
  using TQZVariable::TQZVariable;
  void CheckActive() const override {}
};

class TQZServiceVariableItems : public TQZVariableItems {
  QZ_CLASS(TQZServiceVariableItems, TQZVariableItems)

 public:
  using TQZVariableItems::TQZVariableItems;
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZServiceVariable>(); }
};

class TQZServiceVariables
    : public TQZImplementsForwarding<TQZVariables, TQZForwards<IQZVariables>, IQZServiceVariables> {
  QZ_CLASS(TQZServiceVariables, TQZVariables)

 public:
  using TQZForward::TQZForward;

  TQZVariableItemsClass ItemsClass() const override {
    return VariableItemsClassOf<TQZServiceVariableItems>();
  }

  bool Initialized() const noexcept { return fInitialized; }
  TQZServiceVariablesKind ServiceKind() const noexcept { return fServiceKind; }
  // Marks the set with its kind, once: a second call raises "Service variables have already
  // been initialized" and changes nothing.
  void InitializeKind(TQZServiceVariablesKind kind);

  // A string variable holding the text (inside Edit..Post; the name rules of variables).
  TQZServiceVariable* AddServiceVariable(std::string_view name, std::string_view text);

  // The set's IQZServiceVariables entry (what the marker interfaces answer with).
  Ref<IQZServiceVariables> ServiceVariablesIntf() {
    return Ref<IQZServiceVariables>(static_cast<IQZServiceVariables*>(this));
  }

  // The marker interface of a kind; nil for svkPackageCustom.
  static const TGUID* MarkerInterfaceOf(TQZServiceVariablesKind kind) noexcept;

 protected:
  // The inherited lookup; failing that, the marker interface of the set's own kind once the
  // kind is set.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  bool fInitialized = false;
  TQZServiceVariablesKind fServiceKind = svkSystem;
};

// Fills a system-kind set (InitializeKind(svkSystem) first when the set has no kind yet) with
// the entries SystemEnvironmentEntries admits from the environment ("NAME=value" texts), then
// "ProductVersion" and "ProductEdition", in one editing bracket. The allow-list is the
// server's setting (DefaultSystemEnvironmentAllowList when it has none).
void FillSystemVariables(TQZServiceVariables& vars, const std::vector<std::string>& environment,
                         const std::vector<std::string>& allowList, std::string_view productVersion,
                         std::string_view productEdition);
// The same over the environment of this process.
void FillSystemVariables(TQZServiceVariables& vars, const std::vector<std::string>& allowList,
                         std::string_view productVersion, std::string_view productEdition);

}  // namespace qz
