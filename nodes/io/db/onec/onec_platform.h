// The boundary to the 1C:Enterprise platform. The platform's COM connector exists only on
// Windows; here its objects (the connector, an infobase connection and the objects that one
// creates) are reached through one late-bound interface, T1CObject, that a shared library
// implements: the platform library. Its file is named by the setting of this module
// (Set1CPlatformLibrary, at start the environment variable TAVRELO_1C_PLATFORM_LIBRARY); the
// library exports
//
//     extern "C" bool Tavrelo1CClassExists(const char* progId);
//     extern "C" qz::T1CObject* Tavrelo1CCreateObject(const char* progId);  // new, or nullptr
//     extern "C" const char* Tavrelo1CLastError();  // the calling thread's last failure
//
// Every member call is by name, as a COM dispatch call is: Call runs a method or reads a
// property, Put writes a property. A failing call throws std::exception with the platform's
// text. The test double (testing/onec_double.cc) is such a library.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qz {

class T1CObject;
using T1CObjectPtr = std::shared_ptr<T1CObject>;

// A value that crosses the boundary: empty, the platform's Null, a Boolean, a number, a text
// (UTF-8) or an object.
struct T1CNull {
  bool operator==(const T1CNull&) const = default;
};
using T1CValue = std::variant<std::monostate, T1CNull, bool, double, std::string, T1CObjectPtr>;

class T1CObject {
 public:
  virtual ~T1CObject() = default;
  // A method call or a property read by the member's name.
  virtual T1CValue Call(std::string_view member, const std::vector<T1CValue>& args) = 0;
  // A property write.
  virtual void Put(std::string_view property, const T1CValue& value) = 0;
};

// The failure of a platform call (the platform's own text).
class E1CPlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The object of a value; E1CPlatformError when the value holds none.
T1CObjectPtr As1CObject(const T1CValue& value, std::string_view what);
double As1CNumber(const T1CValue& value, std::string_view what);
std::string As1CText(const T1CValue& value, std::string_view what);
bool As1CBoolean(const T1CValue& value, std::string_view what);

// The platform library's file; empty: no platform on this computer.
void Set1CPlatformLibrary(std::string path);
std::string Get1CPlatformLibrary();

// Whether the class of progId is registered with the platform library (false without one).
bool Is1CClassRegistered(std::string_view progId);
// The object of progId. Fails (EOSError) when there is no platform library, it cannot be
// loaded, or the class is not registered.
T1CObjectPtr Create1CObject(std::string_view progId);

// Whether any 1C COM connector is registered: "V83.COMConnector", "V82.COMConnector",
// "V81.COMConnector", "V8.COMConnector" are looked up in that order on the first call only;
// the answer is kept until Reset1CConnectorCheck (the tests' and a new library's).
bool Is1CConnectorPresent();
void Reset1CConnectorCheck() noexcept;
// How many times the connector check has looked (the tests read it).
int32_t Get1CConnectorLookups() noexcept;

}  // namespace qz
