// Connection nodes: the engine of a connection node owns one connection object and publishes
// it on its output port "Connection", from which the nodes linked to it take the connection.
// Its one input is an ordinary "ControlVariables" (the engine keeps the variables during a
// run); the component hands them to the connection for substitution.
//
//     Ref<IQZConnectionConfigurator> c = engine->get_Connection();   // made once, then kept
//     engine->ExecuteEx(process);   // Connect; Deactivate disconnects and keeps the object
//
// The connection is made on the first request (get_Connection, a load, a save, an operation
// bracket) by the engine vendor's CreateConnection, under the engine's lock: callers racing
// on the first request get one object from one factory call. The engine hears the
// connection's OnChange as its own change, and an operation bracket of the engine opens one
// on the connection, so a setting changed inside the bracket is announced once, at its end.
//
// Stored form: the child "Connection", written by the connection itself with its own scheme
// type; the engine copies nothing of it elsewhere (credentials stay where the connection
// keeps them).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "model/engines/control_variables_engine.h"
#include "model/engines/engine.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

// What a connection node's engine needs of its vendor: the connection kind's factory.
class IQZConnectionEngineSource {
 public:
  virtual Ref<IQZConnection> CreateConnection() = 0;

 protected:
  ~IQZConnectionEngineSource() = default;
};

class TQZModelConnectionComponentEngine
    : public TQZForwarding<
          TQZImplements<TQZControlVariablesModelComponentEngine, IQZModelConnectionComponentEngine>,
          TQZForwardTo<TQZModelComponentEngine, IQZModelComponentEngine>> {
  QZ_CLASS(TQZModelConnectionComponentEngine, TQZControlVariablesModelComponentEngine)
  QZ_PUBLISHED(TQZModelConnectionComponentEngine)

 public:
  // An ordinary control-variables input; the engine keeps its variables during a run.
  QZ_CONTROL_VARIABLES_MODE(2)
  // Adds the input port item "ControlVariables" and the output port item "Connection"; source makes
  // the connection (it must outlive the engine; the vendor that makes the engine).
  TQZModelConnectionComponentEngine(IQZModelComponentEngineVendor* vendor,
                                    IQZConnectionEngineSource* source);
  // The connection's Verify.
  void Verify() override;
  // The connection's Disconnect (the object stays).
  void Deactivate() override;

  // Made on the first request; "Connection object not created" when the source answers nil
  // or an object without IQZConnectionConfigurator.
  Ref<IQZConnectionConfigurator> get_Connection() override;

  void LoadConnection(IQZConfigReaderElement* parent);
  void SaveConnection(IQZConfigWriterElement* parent);

  TQZConnectionEngineOutputPort* ConnectionPort() const noexcept { return fConnectionPort; }

 protected:
  // Starts the run's process as open-ended (never reported as not responding), connects,
  // completes the process.
  void Execute() override;
  void BeginChange(bool first) override;
  void EndChange(bool cancel) override;
  void DoDispose() override;

 private:
  static void ConnectionChanged(void* target);

  IQZConnectionEngineSource* fSource;
  TQZConnectionEngineOutputPort* fConnectionPort;
  std::mutex fCreateLock;  // the first request
  std::atomic<IQZConnectionConfigurator*> fConnectionPtr{nullptr};
  Ref<IQZConnectionConfigurator> fConnection;  // set once, under fCreateLock
  Ref<IQZNotifyDelegate> fChangeSink;
  Ref<IQZDelegateConnectionCookie> fConnectionChangeCookie;
  Ref<IQZOperationBracketsCookie> fChangeCookie;
};

// The control variables of a connection node, as its connection finds them in its scope.
class TQZVariableUtils : public TQZImplements<TQZCustomInterfacedObject, IQZVariableUtils> {
  QZ_CLASS(TQZVariableUtils, TQZCustomInterfacedObject)

 public:
  explicit TQZVariableUtils(IQZVariables* variables) : fVariables(variables) {}
  // The variables' own substitution; the text unchanged without variables. The result is
  // plain text: a consumer that puts it into a connection string or a statement quotes it.
  std::string Substitute(std::string_view Text) override;

 private:
  Ref<IQZVariables> fVariables;
};

void RegisterConnectionEngines();
void FinalizeConnectionEngines() noexcept;

}  // namespace qz
