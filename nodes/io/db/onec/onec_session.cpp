/*
 * Turns a connector object into infobase connections and translates values and types between the
 * platform and the system. The manager owns the connector and hands it, with its connection
 * string, to each session it creates; a session connects through it and makes the queries bound to
 * itself. Type objects are cached per connection, so Connect and Disconnect both clear them.
 * Platform failures in Connect and TestConnection leave as EQZ1CException through Raise1CError.
 */
#include "nodes/io/db/onec/onec_session.h"

#include <cmath>

#include "core/values/value_convert.h"
#include "nodes/io/db/onec/onec_query.h"

namespace qz {

std::string_view Get1Cv8ProgID(TQZ1Cv8Version version) noexcept {
  switch (version) {
    case _1Cv8_0:
      return "V8.COMConnector";
    case _1Cv8_1:
      return "V81.COMConnector";
    case _1Cv8_2:
      return "V82.COMConnector";
    // Takes _1Cv8_3 and also a value outside the enumeration.
    default:
      return "V83.COMConnector";
  }
}

// Call it only inside a catch block: the inner exception is read from std::current_exception.
void Raise1CError(const TQZObject* sender, std::string_view message) {
  EQZ1CException(sender, std::string(message), AsException(std::current_exception())).Raise();
}

T1CValue VariantTo1CValue(const Variant& value) {
  // Empty and Null have platform values of their own and must be told apart before the conversions
  // by type.
  if (value.IsEmpty()) return std::monostate{};
  if (value.IsNull()) return T1CNull{};
  switch (value.VarType()) {
    case varBoolean: {
      bool b = false;
      TryVarToBoolean(value, b);
      return b;
    }
    case varOleStr:
    case varString:
    case varUString:
    case varUntypedText: {
      std::string text;
      TryVarToStr(value, text);
      return text;
    }
    default: {
      double d = 0;
      // Integers, floats and dates arrive here, so an integer 5 is sent as 5.0. During a query run
      // this failure surfaces as S1CQueryExecuteError with this text inside.
      if (!TryVarToFloat(value, d)) throw E1CPlatformError("Unsupported parameter value");
      return d;
    }
  }
}

Variant T1CValueToVariant(const T1CValue& value) {
  if (std::holds_alternative<T1CNull>(value)) return Variant::Null();
  if (const bool* b = std::get_if<bool>(&value)) return Variant(*b);
  if (const double* d = std::get_if<double>(&value)) return Variant(*d);
  if (const std::string* s = std::get_if<std::string>(&value)) return Variant(*s);
  // Both the empty platform value and an object end here.
  return Variant();
}

// ---------------------------------------------------------------------------------------

TQZ1Cv8Session::TQZ1Cv8Session(T1CObjectPtr connector, std::string connectionString)
    : fConnector(std::move(connector)), fConnectionString(std::move(connectionString)) {}

TQZ1Cv8Session::~TQZ1Cv8Session() { Disconnect(); }

void TQZ1Cv8Session::DoDispose() {
  Disconnect();
  fConnector.reset();
  TQZInterfacedObject::DoDispose();
}

Ref<TQZ1Cv8Query> TQZ1Cv8Session::CreateQuery() {
  Ref<TQZ1Cv8Query> query = Make<TQZ1Cv8Query>();
  // The query keeps a Ref to this session until it is disposed or bound to another.
  query->Bind(this);
  return query;
}

void TQZ1Cv8Session::CreateQuery(Ref<IQZ1Cv8Query>& query) { query = CreateQuery(); }

void TQZ1Cv8Session::Connect() {
  try {
    // Thrown inside the try block so that a session without a connector, such as a disposed one,
    // fails with the same error as a refused connection.
    if (!fConnector) throw E1CPlatformError("No COM connector");
    T1CObjectPtr connection =
        As1CObject(fConnector->Call("Connect", {fConnectionString}), "Connect");
    // Reached only after the new connection is obtained, so a failed Connect leaves the old
    // connection and its types in place. The cached types came from the old connection and must
    // not outlive it.
    for (T1CObjectPtr& type : fTypes) type.reset();
    fConnection = std::move(connection);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    Raise1CError(this, S1CComConnectError);
  }
}

void TQZ1Cv8Session::Disconnect() noexcept {
  for (T1CObjectPtr& type : fTypes) type.reset();
  fConnection.reset();
}

// Gets a type object by building a description of that single type and taking its first entry. The
// index must be 0 to 4, and kNames must keep the order of fTypes. The slot is filled only on
// success, so a failed lookup is tried again.
const T1CObjectPtr& TQZ1Cv8Session::TypeObject(int index) {
  static constexpr const char* kNames[] = {"Null", "String", "Date", "Number", "Boolean"};
  T1CObjectPtr& type = fTypes[index];
  if (!type) {
    if (!fConnection) throw E1CPlatformError("Not connected to infobase");
    T1CObjectPtr description =
        As1CObject(fConnection->Call("NewObject",
                                     {std::string("TypeDescription"), std::string(kNames[index])}),
                   "NewObject");
    T1CObjectPtr types = As1CObject(description->Call("Types", {}), "Types");
    type = As1CObject(types->Call("Get", {0.0}), "Get");
  }
  return type;
}

TQZDataType TQZ1Cv8Session::MapTypeDescription(const T1CObjectPtr& description) {
  if (!description) return dtNone;
  auto contains = [&](int index) {
    return As1CBoolean(description->Call("ContainsType", {TypeObject(index)}), "ContainsType");
  };
  TQZDataType result;
  if (contains(1))
    result = dtString;
  else if (contains(2))
    result = dtDateTime;
  else if (contains(4))
    result = dtBoolean;
  else if (contains(3))
    result = dtFloat;
  else
    return dtNone;
  const bool allowsNull = contains(0);
  T1CObjectPtr types = As1CObject(description->Call("Types", {}), "Types");
  const double count = As1CNumber(types->Call("Count", {}), "Count");
  // Null does not count as a second type. String with Null has count 2 against a limit of 2 and
  // stays dtString; String with Number has 2 against 1 and becomes dtVariant. Null alone has
  // already returned dtNone.
  if (count > (allowsNull ? 2 : 1)) result = dtVariant;
  return result;
}

// ---------------------------------------------------------------------------------------

TQZ1Cv8SessionManager::TQZ1Cv8SessionManager(TQZ1Cv8Version version, int32_t poolCapacity,
                                             int32_t poolTimeout)
    : fConnector(Create1CObject(Get1Cv8ProgID(version))) {
  // The setters write through fConnector, so the initializer list has to create it first.
  SetPoolCapacity(poolCapacity);
  SetPoolTimeout(poolTimeout);
}

TQZ1Cv8SessionManager::~TQZ1Cv8SessionManager() = default;

void TQZ1Cv8SessionManager::SetPoolCapacity(int32_t value) {
  fConnector->Put("PoolCapacity", static_cast<double>(value));
  // Kept only after the connector has accepted it, so when Put throws, the getter still gives the
  // previous value.
  fPoolCapacity = value;
}

void TQZ1Cv8SessionManager::SetPoolTimeout(int32_t value) {
  fConnector->Put("PoolTimeout", static_cast<double>(value));
  fPoolTimeout = value;
}

Ref<TQZ1Cv8Session> TQZ1Cv8SessionManager::CreateSession() {
  // Sessions share the connector but hold their own copy of the connection string; a later change
  // in the manager reaches new sessions only.
  return Make<TQZ1Cv8Session>(fConnector, fConnectionString);
}

void TQZ1Cv8SessionManager::CreateSession(Ref<IQZ1Cv8Session>& session) {
  session = CreateSession();
}

void TQZ1Cv8SessionManager::TestConnection() {
  // Raised outside the try block, so it is not wrapped as a connection error.
  if (fConnectionString.empty()) EQZException(this, std::string(S1CEmptyConnectionString)).Raise();
  try {
    T1CValue connection = fConnector->Call("Connect", {fConnectionString});
    (void)connection;  // dropped at once
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    Raise1CError(this, S1CComConnectError);
  }
}

}  // namespace qz
