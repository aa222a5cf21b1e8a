// The 1C:Enterprise 8 session manager and sessions over the platform's COM connector
// (onec_platform.h). The session manager creates the connector object of one platform version
// and sets its pool; each session holds one infobase connection opened through the connector
// and maps the platform's type descriptions to the system's data types. Queries
// (onec_query.h) are made by sessions.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/object.h"
#include "core/errors/exceptions.h"
#include "core/text/format.h"
#include "core/values/enum_registry.h"
#include "core/values/variant.h"
#include "model/model_types.h"
#include "nodes/io/db/onec/onec_intf.h"
#include "nodes/io/db/onec/onec_platform.h"

namespace qz {

// The platform versions 8.0 to 8.3 (TQZ1Cv8Version) are the model's: its IQZ1Cv8Connection
// answers the version.

// The error of the COM connector and the 1C query.
class EQZ1CException : public EQZException {
  QZ_EXCEPTION(EQZ1CException, EQZException)

 public:
  using EQZException::EQZException;
};

inline constexpr TQZMessage<0> S1CEmptyConnectionString = "Empty connection string";
inline constexpr TQZMessage<0> S1CComConnectError = "Error executing 1C ComConnector.Connect";

class TQZ1Cv8Query;

// The connector's ProgID of a version ("V83.COMConnector" for _1Cv8_3 ...).
std::string_view Get1Cv8ProgID(TQZ1Cv8Version version) noexcept;

// The platform value of a system value (numbers as doubles; a date as its day count) and the
// system value of a platform value (objects give Empty).
T1CValue VariantTo1CValue(const Variant& value);
Variant T1CValueToVariant(const T1CValue& value);

class TQZ1Cv8Session : public TQZImplements<TQZInterfacedObject, IQZ1Cv8Session> {
  QZ_CLASS(TQZ1Cv8Session, TQZInterfacedObject)

 public:
  TQZ1Cv8Session(T1CObjectPtr connector, std::string connectionString);
  ~TQZ1Cv8Session() override;

  // IQZ1Cv8Session.
  bool get_Connected() override { return Connected(); }
  std::string get_ConnectionString() override { return fConnectionString; }
  void set_ConnectionString(std::string_view value) override {
    fConnectionString = std::string(value);
  }
  void CreateQuery(Ref<IQZ1Cv8Query>& query) override;

  // True while the infobase connection is assigned.
  bool Connected() const noexcept { return fConnection != nullptr; }
  const std::string& ConnectionString() const noexcept { return fConnectionString; }
  void SetConnectionString(std::string value) { fConnectionString = std::move(value); }
  // A new query bound to this session.
  Ref<TQZ1Cv8Query> CreateQuery();
  // The connector's Connect with the connection string; replaces a connection held. Fails
  // as EQZ1CException S1CComConnectError, the platform's failure as its inner exception.
  void Connect() override;
  // Releases the cached type objects and the infobase connection.
  void Disconnect() noexcept override;

  // The infobase connection (nil when not connected).
  const T1CObjectPtr& Connection() const noexcept { return fConnection; }
  // The data type of a platform type description: String dtString, else Date dtDateTime,
  // else Boolean dtBoolean, else Number dtFloat, else dtNone; dtVariant when the description
  // allows another type besides the one found (and Null). Platform failures propagate.
  TQZDataType MapTypeDescription(const T1CObjectPtr& description);

 protected:
  void DoDispose() override;

 private:
  // The type object of one of the five cached type names.
  const T1CObjectPtr& TypeObject(int index);

  T1CObjectPtr fConnector;
  T1CObjectPtr fConnection;
  std::string fConnectionString;
  T1CObjectPtr fTypes[5];  // Null, String, Date, Number, Boolean
};

class TQZ1Cv8SessionManager : public TQZImplements<TQZInterfacedObject, IQZ1Cv8SessionManager> {
  QZ_CLASS(TQZ1Cv8SessionManager, TQZInterfacedObject)

 public:
  // Creates the connector of the version's ProgID (its failure, an EOSError, propagates) and
  // writes the pool capacity and timeout to it.
  TQZ1Cv8SessionManager(TQZ1Cv8Version version, int32_t poolCapacity, int32_t poolTimeout);
  ~TQZ1Cv8SessionManager() override;

  // IQZ1Cv8SessionManager.
  int32_t get_PoolCapacity() override { return fPoolCapacity; }
  int32_t get_PoolTimeout() override { return fPoolTimeout; }
  std::string get_ConnectionString() override { return fConnectionString; }
  void set_PoolCapacity(int32_t value) override { SetPoolCapacity(value); }
  void set_PoolTimeout(int32_t value) override { SetPoolTimeout(value); }
  void set_ConnectionString(std::string_view value) override {
    fConnectionString = std::string(value);
  }
  void CreateSession(Ref<IQZ1Cv8Session>& session) override;
  void ReleaseSession(Ref<IQZ1Cv8Session>& session) override { session.reset(); }

  int32_t PoolCapacity() const noexcept { return fPoolCapacity; }
  int32_t PoolTimeout() const noexcept { return fPoolTimeout; }
  const std::string& ConnectionString() const noexcept { return fConnectionString; }
  // Written to the connector's property of the same name, then kept.
  void SetPoolCapacity(int32_t value);
  void SetPoolTimeout(int32_t value);
  void SetConnectionString(std::string value) { fConnectionString = std::move(value); }
  // A new unconnected session over the connector with the connection string.
  Ref<TQZ1Cv8Session> CreateSession();
  void ReleaseSession(Ref<TQZ1Cv8Session>& session) noexcept { session.reset(); }
  // "Empty connection string" before any platform call; then Connect and drop the
  // connection (a failure: EQZ1CException S1CComConnectError with the platform's inner).
  void TestConnection() override;

 private:
  T1CObjectPtr fConnector;
  int32_t fPoolCapacity = 0;
  int32_t fPoolTimeout = 0;
  std::string fConnectionString;
};

// Raises EQZ1CException message with the exception being handled as its inner exception.
[[noreturn]] void Raise1CError(const TQZObject* sender, std::string_view message);

}  // namespace qz
