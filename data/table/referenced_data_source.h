// A table that presents another table (the output of another node) as its own: the input's
// column definitions, its readers and its row count while it is open, and a change
// notification (OnChange) whenever the input changes or another input is connected.
//
// The referenced table is configured at most partly (cosDeferred, dssPartlyConfigured): its
// content is the input's business. It can be opened while the input is closed; it then has no
// rows and its readers read through its own columns.
#pragma once

#include <memory>

#include "data/data_intf_forward.h"
#include "data/table/data_set.h"
#include "data/table/data_source.h"
#include "data/table/data_source_acceptor.h"

namespace qz {

class TQZReferencedDataSource
    : public TQZImplementsForwarding<TQZCustomDataSource, TQZForwards<IQZDataSource>,
                                     IQZReferencedDataSource> {
  QZ_CLASS(TQZReferencedDataSource, TQZCustomDataSource)

 public:
  explicit TQZReferencedDataSource(TQZIntfComponent* owner = nullptr);
  TQZReferencedDataSource(IUnknown* controller, TQZIntfComponent* owner);

  // IQZReferencedDataSource: the connected input (nil when none, and once disposed).
  Ref<IQZDataSource> get_InputDataSource() override;
  // Connects the input through the acceptor: false when it is connected already; otherwise
  // OnChange fires (the state is not computed again: the owner does that).
  bool SetInputDataSource(IQZDataSource* source);
  // The acceptor (nil once disposed).
  TQZDataSourceAcceptor* Acceptor() const noexcept { return fAcceptor.get(); }

  // The input's definitions; nil without an input.
  Ref<IQZColumnInfos> GetColumnDefs() override;

 protected:
  // Asks the input for its definitions.
  void PrepareColumnDefs() override;
  // cosNotConfigured without an input, else the input's state with cosConfigured reported as
  // cosDeferred.
  TQZConfigurableObjectState GetConfigurableStateInternal() override;
  // Rebuilds the columns from the input's definitions.
  void PrepareOpen() override { BuildColumns(); }
  // The input's row count while it is open, else 0.
  void GetRowCount(int64_t& rowCount) override;
  bool CreateReadersAtEnd() override { return true; }
  // The input's reader of column while it is open, else a converting reader over the
  // referenced table's own column.
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType dataType) override;
  // Frees the acceptor (ending its subscriptions to the input) first.
  void DoDispose() override;

 private:
  void CreateAcceptor();
  void InputChanged() { Changed(); }
  // The input while it is open, else nil.
  IQZDataSource* ActiveInput() const;

  std::unique_ptr<TQZDataSourceAcceptor> fAcceptor;
};

}  // namespace qz
