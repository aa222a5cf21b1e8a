// The test double of the 1C:Enterprise platform library (onec_platform.h): the four COM
// connector classes and a scripted infobase, enough for the connection, its sessions and
// queries to be driven end to end.
//
// Connect takes a platform connection string (parts Name="value" separated by ";", a double
// quote inside a value doubled). File names an infobase folder, which must hold the file
// 1Cv8.1CD; when it also holds users.txt (lines "user<TAB>password"), Usr and Pwd must match
// one of them. Srvr with Ref connects when Srvr is "localhost". Failures throw the texts the
// platform would give.
//
// The infobase holds one catalogue, Catalog.Goods (Name String(25), Price Number, Created Date,
// Active Boolean, Note String+Number+Null, Owner CatalogRef.Goods), three rows. A query text
// that names it returns its columns and rows, "WHERE FALSE" none; one holding "SYNTAX ERROR"
// fails on Execute; "&name" parameters are found with the types: Period Date, Name
// String+Null, Ref CatalogRef.Goods, others String+Number+Null. Every call that the tests look
// for is written to a log (Tavrelo1CDoubleLog, Tavrelo1CDoubleReset).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "nodes/io/db/onec/onec_platform.h"

namespace {

using qz::E1CPlatformError;
using qz::T1CNull;
using qz::T1CObject;
using qz::T1CObjectPtr;
using qz::T1CValue;

std::mutex gLogLock;
std::string gLog;
thread_local std::string gLastError;

void Log(const std::string& line) {
  std::lock_guard guard(gLogLock);
  gLog += line;
  gLog += '\n';
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Text(const T1CValue& v) {
  if (const std::string* s = std::get_if<std::string>(&v)) return *s;
  throw E1CPlatformError("Invalid argument type");
}

double Number(const T1CValue& v) {
  if (const double* d = std::get_if<double>(&v)) return *d;
  throw E1CPlatformError("Invalid argument type");
}

std::string Describe(const T1CValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return "Empty";
  if (std::holds_alternative<T1CNull>(v)) return "Null";
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const double* d = std::get_if<double>(&v)) {
    std::ostringstream s;
    s << *d;
    return s.str();
  }
  if (const std::string* s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
  return "object";
}

// The platform's parsing of a connection string.
std::map<std::string, std::string> ParseConnectionString(std::string_view text) {
  std::map<std::string, std::string> parts;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ';' || text[i] == ' ')) ++i;
    if (i >= text.size()) break;
    const size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) throw E1CPlatformError("Invalid connection string");
    std::string name = Lower(text.substr(i, eq - i));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    i = eq + 1;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (true) {
        if (i >= text.size()) throw E1CPlatformError("Invalid connection string");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            value += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += text[i++];
      }
      while (i < text.size() && text[i] == ' ') ++i;
      if (i < text.size() && text[i] != ';') throw E1CPlatformError("Invalid connection string");
    } else {
      const size_t end = text.find(';', i);
      value =
          std::string(text.substr(i, end == std::string_view::npos ? text.size() - i : end - i));
      i = end == std::string_view::npos ? text.size() : end;
    }
    if (parts.count(name)) throw E1CPlatformError("Invalid connection string");
    parts[name] = value;
  }
  return parts;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---------------------------------------------------------------------------------------
// Types and type descriptions.

struct TType : T1CObject {
  std::string Name;
  explicit TType(std::string name) : Name(std::move(name)) {}
  T1CValue Call(std::string_view member, const std::vector<T1CValue>&) override {
    throw E1CPlatformError("Method not found (" + std::string(member) + ")");
  }
  void Put(std::string_view p, const T1CValue&) override {
    throw E1CPlatformError("Property not found (" + std::string(p) + ")");
  }
};

struct TList : T1CObject {
  std::vector<T1CValue> Items;
  T1CValue Call(std::string_view member, const std::vector<T1CValue>& args) override {
    if (member == "Count") return static_cast<double>(Items.size());
    if (member == "Get") {
      const auto i = static_cast<size_t>(Number(args.at(0)));
      if (i >= Items.size()) throw E1CPlatformError("Index out of range");
      return Items[i];
    }
    throw E1CPlatformError("Method not found (" + std::string(member) + ")");
  }
  void Put(std::string_view p, const T1CValue&) override {
    throw E1CPlatformError("Property not found (" + std::string(p) + ")");
  }
};

struct TTypeDescription : T1CObject {
  std::vector<std::string> Types;
  int Width = 0;
  explicit TTypeDescription(std::string_view spec) {
    std::string s(spec);
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) {
      item.erase(0, item.find_first_not_of(' '));
      item.erase(item.find_last_not_of(' ') + 1);
      if (item.empty()) continue;
      const size_t paren = item.find('(');
      if (paren != std::string::npos) {
        Width = std::stoi(item.substr(paren + 1));
        item = item.substr(0, paren);
      }
      static const char* known[] = {"Null",   "String",  "Date",
                                    "Number", "Boolean", "CatalogRef.Goods"};
      if (std::find(std::begin(known), std::end(known), item) == std::end(known))
        throw E1CPlatformError("Type is not defined (" + item + ")");
      Types.push_back(item);
    }
  }
  T1CValue Call(std::string_view member, const std::vector<T1CValue>& args) override {
    if (member == "Types") {
      auto list = std::make_shared<TList>();
      for (const std::string& t : Types) list->Items.emplace_back(std::make_shared<TType>(t));
      return T1CObjectPtr(list);
    }
    if (member == "ContainsType") {
      const auto* type = dynamic_cast<const TType*>(std::get<T1CObjectPtr>(args.at(0)).get());
      if (!type) throw E1CPlatformError("Invalid argument type");
      return std::find(Types.begin(), Types.end(), type->Name) != Types.end();
    }
    throw E1CPlatformError("Method not found (" + std::string(member) + ")");
  }
  void Put(std::string_view p, const T1CValue&) override {
    throw E1CPlatformError("Property not found (" + std::string(p) + ")");
  }
};

// ---------------------------------------------------------------------------------------
// Queries.

struct TNamed : T1CObject {
  std::map<std::string, T1CValue, std::less<>> Members;
  T1CValue Call(std::string_view member, const std::vector<T1CValue>&) override {
    auto it = Members.find(member);
    if (it == Members.end())
      throw E1CPlatformError("Method not found (" + std::string(member) + ")");
    return it->second;
  }
  void Put(std::string_view p, const T1CValue&) override {
    throw E1CPlatformError("Property not found (" + std::string(p) + ")");
  }
};

struct TParameters : T1CObject {
  std::vector<std::shared_ptr<TNamed>> Items;
  T1CValue Call(std::string_view member, const std::vector<T1CValue>& args) override {
    if (member == "Count") return static_cast<double>(Items.size());
    if (member == "Find") {
      const std::string name = Lower(Text(args.at(0)));
      for (const auto& item : Items)
        if (Lower(std::get<std::string>(item->Members["Name"])) == name) return T1CObjectPtr(item);
      return std::monostate{};
    }
    throw E1CPlatformError("Method not found (" + std::string(member) + ")");
  }
  void Put(std::string_view p, const T1CValue&) override {
    throw E1CPlatformError("Property not found (" + std::string(p) + ")");
  }
};

struct TTempTables : T1CObject {
  T1CValue Call(std::string_view member, const std::vector<T1CValue>&) override {
    if (member == "Close") {
      Log("TempTablesManager.Close");
      return std::monostate{};
    }
    throw E1CPlatformError("Method not found (" + std::string(member) + ")");
  }
  void Put(std::string_view p, const T1CValue&) override {
    throw E1CPlatformError("Property not found (" + std::string(p) + ")");
  }
};

std::vector<std::vector<T1CValue>> GoodsRows() {
  return {{std::string("Tea"), 3.5, 45000.0, true, std::string("green"), std::monostate{}},
          {std::string("Coffee"), 7.25, 45001.5, false, 12.0, std::monostate{}},
          {std::string("Cocoa"), 4.0, 45002.0, true, T1CNull{}, std::monostate{}}};
}

T1CObjectPtr Column(const std::string& name, const std::string& type) {
  auto column = std::make_shared<TNamed>();
  auto description = std::make_shared<TTypeDescription>(type);
  column->Members["Name"] = name;
  column->Members["ValueType"] = T1CObjectPtr(description);
  column->Members["Width"] = static_cast<double>(description->Width);
  return column;
}

struct TQuery : T1CObject {
  std::string QueryText;
  std::map<std::string, T1CValue> Values;
  T1CValue Call(std::string_view member, const std::vector<T1CValue>& args) override {
    if (member == "FindParameters") {
      auto params = std::make_shared<TParameters>();
      for (size_t at = QueryText.find('&'); at != std::string::npos;
           at = QueryText.find('&', at + 1)) {
        size_t end = at + 1;
        while (end < QueryText.size() &&
               (std::isalnum(static_cast<unsigned char>(QueryText[end])) || QueryText[end] == '_' ||
                static_cast<unsigned char>(QueryText[end]) >= 0x80))
          ++end;
        const std::string name = QueryText.substr(at + 1, end - at - 1);
        if (name.empty()) continue;
        bool known = false;
        for (const auto& item : params->Items)
          known = known || Lower(std::get<std::string>(item->Members["Name"])) == Lower(name);
        if (known) continue;
        auto item = std::make_shared<TNamed>();
        item->Members["Name"] = name;
        const std::string lower = Lower(name);
        const char* type = lower == "period" ? "Date"
                           : lower == "name" ? "String, Null"
                           : lower == "ref"  ? "CatalogRef.Goods"
                                             : "String, Number, Null";
        item->Members["ValueType"] = T1CObjectPtr(std::make_shared<TTypeDescription>(type));
        params->Items.push_back(item);
      }
      return T1CObjectPtr(params);
    }
    if (member == "SetParameter") {
      Log("SetParameter " + Text(args.at(0)) + " = " + Describe(args.at(1)));
      Values[Text(args.at(0))] = args.at(1);
      return std::monostate{};
    }
    if (member == "Execute") {
      Log("Execute");
      const std::string upper = Upper(QueryText);
      if (upper.find("SYNTAX ERROR") != std::string::npos)
        throw E1CPlatformError("{(1, 1)}: Syntax error");
      auto result = std::make_shared<TNamed>();
      auto columns = std::make_shared<TList>();
      auto table = std::make_shared<TList>();
      if (upper.find("CATALOG.GOODS") != std::string::npos) {
        columns->Items = {Column("Name", "String(25)"),
                          Column("Price", "Number"),
                          Column("Created", "Date"),
                          Column("Active", "Boolean"),
                          Column("Note", "String, Number, Null"),
                          Column("Owner", "CatalogRef.Goods")};
        if (upper.find("WHERE FALSE") == std::string::npos) {
          for (auto& cells : GoodsRows()) {
            auto row = std::make_shared<TList>();
            row->Items = cells;
            table->Items.emplace_back(T1CObjectPtr(row));
          }
        }
      }
      result->Members["Columns"] = T1CObjectPtr(columns);
      result->Members["Unload"] = T1CObjectPtr(table);
      return T1CObjectPtr(result);
    }
    throw E1CPlatformError("Method not found (" + std::string(member) + ")");
  }
  void Put(std::string_view p, const T1CValue& value) override {
    if (p == "Text") {
      QueryText = Text(value);
      return;
    }
    if (p == "TempTablesManager") {
      Log("Query.TempTablesManager");
      return;
    }
    throw E1CPlatformError("Property not found (" + std::string(p) + ")");
  }
};

struct TConnection : T1CObject {
  T1CValue Call(std::string_view member, const std::vector<T1CValue>& args) override {
    if (member == "NewObject") {
      const std::string type = Text(args.at(0));
      if (type == "TypeDescription")
        return T1CObjectPtr(std::make_shared<TTypeDescription>(Text(args.at(1))));
      if (type == "Query") {
        Log("NewObject Query");
        return T1CObjectPtr(std::make_shared<TQuery>());
      }
      if (type == "TempTablesManager") {
        Log("NewObject TempTablesManager");
        return T1CObjectPtr(std::make_shared<TTempTables>());
      }
      throw E1CPlatformError("Type is not defined (" + type + ")");
    }
    throw E1CPlatformError("Method not found (" + std::string(member) + ")");
  }
  void Put(std::string_view p, const T1CValue&) override {
    throw E1CPlatformError("Property not found (" + std::string(p) + ")");
  }
};

struct TConnector : T1CObject {
  std::string ProgId;
  explicit TConnector(std::string progId) : ProgId(std::move(progId)) {}
  T1CValue Call(std::string_view member, const std::vector<T1CValue>& args) override {
    if (member == "Connect") {
      const std::string text = Text(args.at(0));
      Log("Connect " + text);
      auto parts = ParseConnectionString(text);
      for (const auto& [name, value] : parts) Log("  " + name + "=" + value);
      if (auto file = parts.find("file"); file != parts.end()) {
        if (!IsFile(file->second + "/1Cv8.1CD"))
          throw E1CPlatformError("Infobase not found! " + file->second);
        std::ifstream users(file->second + "/users.txt");
        if (users) {
          bool ok = false;
          std::string line;
          while (std::getline(users, line)) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            ok =
                ok || (line.substr(0, tab) == parts["usr"] && line.substr(tab + 1) == parts["pwd"]);
          }
          if (!ok) throw E1CPlatformError("Infobase user authentication failed");
        }
      } else if (parts.count("srvr") && parts.count("ref")) {
        if (Lower(parts["srvr"]) != "localhost")
          throw E1CPlatformError("Server not available: " + parts["srvr"]);
      } else {
        throw E1CPlatformError("Invalid connection string");
      }
      return T1CObjectPtr(std::make_shared<TConnection>());
    }
    throw E1CPlatformError("Method not found (" + std::string(member) + ")");
  }
  void Put(std::string_view p, const T1CValue& value) override {
    if (p == "PoolCapacity" || p == "PoolTimeout") {
      Log(ProgId + "." + std::string(p) + " = " + Describe(value));
      return;
    }
    throw E1CPlatformError("Property not found (" + std::string(p) + ")");
  }
};

bool Registered(std::string_view progId) {
  return progId == "V83.COMConnector" || progId == "V82.COMConnector" ||
         progId == "V81.COMConnector" || progId == "V8.COMConnector";
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) bool Tavrelo1CClassExists(const char* progId) {
  Log(std::string("ClassExists ") + progId);
  return Registered(progId);
}

__attribute__((visibility("default"))) qz::T1CObject* Tavrelo1CCreateObject(const char* progId) {
  if (!Registered(progId)) {
    gLastError = "Class not registered";
    return nullptr;
  }
  Log(std::string("Create ") + progId);
  return new TConnector(progId);
}

__attribute__((visibility("default"))) const char* Tavrelo1CLastError() {
  return gLastError.c_str();
}

// The calls logged since the last reset, one a line.
__attribute__((visibility("default"))) const char* Tavrelo1CDoubleLog() {
  static thread_local std::string copy;
  std::lock_guard guard(gLogLock);
  copy = gLog;
  return copy.c_str();
}

__attribute__((visibility("default"))) void Tavrelo1CDoubleReset() {
  std::lock_guard guard(gLogLock);
  gLog.clear();
}

}  // extern "C"
