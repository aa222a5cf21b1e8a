#include "views/tree/data_tree_view.h"

#include "model/ports/datatree_ports.h"
#include "model/ports/port_defs.h"

namespace qz {

TQZDataTreeView::TQZDataTreeView(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor), fInputPort(NewPort<TQZTuneDataTreeEngineInputPort>()) {
  InputPortItems()->AddPortItem(kDataTreeViewPortName, kDataTreeViewPortCaption,
                                static_cast<IQZTuneDataTreeEngineInputPort*>(fInputPort));
}

Ref<IQZTuneDataTree> TQZDataTreeView::get_TuneDataTree() {
  return fInputPort ? fInputPort->get_TuneDataTree() : nullptr;
}

void TQZDataTreeView::Verify() {
  Ref<IQZTuneDataTree> tuned = get_TuneDataTree();
  if (!tuned || !tuned->get_InputDataTree()) CreateError(SNoInputDataTree)->Raise();
}

void TQZDataTreeViewEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZModelViewVendorDefaultGroup>());
}

void TQZDataTreeViewEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* /*outputs*/,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  Ref<IQZModelInputSocketDefVendor> found;
  ModelInputSocketDefVendorsLocator()->GetObject(IQZTuneDataTreeSocketDefVendor::IID, found);
  Ref<IQZTuneDataTreeSocketDefBuilder> def =
      QueryInterfaceOrRaise<IQZTuneDataTreeSocketDefVendor>(found)
          ->GetTuneDataTreeSocketDefFactory()
          ->CreateTuneDataTreeSocketDef();
  def->set_NodeDefsVendor(nullptr);
  Ref<IQZModelInputSocketDefItemBuilder> item = inputs->get_Add();
  item->set_Name(kDataTreeViewPortName);
  item->set_DisplayName(kDataTreeViewPortCaption);
  item->set_SocketDef(def.As<IQZModelSocketDef>().get());
}

namespace {
TQZRegisteredSingletonRegistration gDataTreeVendorReg;
}  // namespace

void RegisterDataTreeView() {
  RegisterVendorClass<TQZDataTreeViewEngineVendor>(ModelComponentEngineVendors(),
                                                   gDataTreeVendorReg);
}

void FinalizeDataTreeView() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gDataTreeVendorReg});
}

}  // namespace qz
