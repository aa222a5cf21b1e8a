// ODBC connection strings, the driver descriptors and the installed drivers.
#include "nodes/io/db/odbc/odbc_strings.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <mutex>

#include "core/log/log.h"
#include "core/text/regex.h"
#include "nodes/io/db/db_types.h"
#include "nodes/io/db/odbc/odbc_handles.h"

namespace qz {

namespace {

// Folds ASCII letters only, leaving the other bytes of UTF-8 text alone. Descriptor keys are
// stored in this form, so Parse lowers an item's key before comparing.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool SameKey(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// Trailing characters of code 32 or below and trailing no-break spaces (C2 A0) removed.
void TrimRight(std::string& text) {
  for (;;) {
    if (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) {
      text.pop_back();
    } else if (text.size() >= 2 && static_cast<unsigned char>(text[text.size() - 2]) == 0xC2 &&
               static_cast<unsigned char>(text.back()) == 0xA0) {
      text.resize(text.size() - 2);
    } else {
      return;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Descriptors

TQZODBCDriverDesc::TQZODBCDriverDesc(std::string nameTemplate)
    : fName(std::move(nameTemplate)), fFile{kDefaultFileTemplate} {}

TQZODBCDriverDesc& TQZODBCDriverDesc::SetServer(std::string_view key,
                                                std::vector<std::string> templates) {
  fServerKey = Lower(key);
  fServer = std::move(templates);
  return *this;
}

TQZODBCDriverDesc& TQZODBCDriverDesc::SetDatabase(std::string_view key,
                                                  std::vector<std::string> templates) {
  fDatabaseKey = Lower(key);
  fDatabase = std::move(templates);
  return *this;
}

TQZODBCDriverDesc& TQZODBCDriverDesc::SetPort(std::string_view key,
                                              std::vector<std::string> templates) {
  fPortKey = Lower(key);
  fPort = std::move(templates);
  return *this;
}

TQZODBCDriverDesc& TQZODBCDriverDesc::SetFile(std::string_view key,
                                              std::vector<std::string> templates) {
  fFileKey = Lower(key);
  // An empty list must not replace the default: CutValue takes the whole value when there are no
  // templates, and a network share would then count as a local file.
  if (!templates.empty()) fFile = std::move(templates);
  return *this;
}

void TQZODBCDriverList::Add(std::shared_ptr<const IQZODBCDriverInfo> descriptor) {
  // Read before the pointer is moved away. The order matters: "SQL Server Native Client 11.0"
  // matches both "SQL Server Native Client" and "SQL Server", and the longer template has to be
  // tried first for its file key AttachDbFilename to be found.
  const size_t length = descriptor->GetNameTemplate().size();
  auto at = fItems.begin();
  while (at != fItems.end() && (*at)->GetNameTemplate().size() > length) ++at;
  fItems.insert(at, std::move(descriptor));
}

// A template may match anywhere in the name, so "ODBC Driver 17 for SQL Server" needs no entry for
// its version. Null when no template matches.
std::shared_ptr<const IQZODBCDriverInfo> TQZODBCDriverList::FindByDriverName(
    std::string_view driverName) const {
  for (const auto& d : fItems) {
    TPerlRegEx r;
    try {
      r.set_RegEx(d->GetNameTemplate());
      r.set_Options({preCaseLess, preUTF8});
      r.set_Subject(driverName);
      if (r.Match()) return d;
    } catch (const std::exception&) {
      LogError(Format(SODBCDriverTemplateError, {d->GetNameTemplate()}));
      throw;
    }
  }
  return nullptr;
}

namespace {

TQZODBCDriverList BuildDriverList() {
  TQZODBCDriverList list;
  // The descriptor enters the list before its setters run. That works because the list orders by
  // the name template, which the constructor fixes, and both pointers share one object.
  auto add = [&list](std::string name) {
    auto d = std::make_shared<TQZODBCDriverDesc>(std::move(name));
    list.Add(d);
    return d;
  };
  add("SQL Server")->SetServer("Server").SetDatabase("Database");
  add("SQL Server Native Client")
      ->SetServer("Server")
      .SetDatabase("Database")
      .SetFile("AttachDbFilename");
  add("ODBC Driver.* for SQL Server")->SetServer("Server").SetDatabase("Database");
  add("Microsoft.* Text Driver")->SetDatabase("Dbq").SetFile("Dbq");
  // One key carries server, port and path together. "host/3050:/data/x.fdb" gives server "host",
  // port "3050" and database "/data/x.fdb". In "C:\x.fdb" a backslash follows the colon, which the
  // first server template refuses, so the drive letter is not taken for a host and the whole value
  // is both database and file.
  add(R"re(Firebird\/InterBase\(r\) driver)re")
      ->SetServer("DBname",
                  {R"re(^(?!(inet|wnet|xnet):\/\/)(?<value>[^:\/]+)(\/\w+)?:[^\\])re",
                   R"re(^(inet|wnet):\/\/(?<value>[^:\/]+)(:\w+)?\/)re",
                   R"re(^\\\\(?<value>[^@\\]+)(@\w+)?\\)re", R"re(^(?<value>[^@\\\/]+)@)re"})
      .SetPort("DBname", {R"re(^(?!(inet|wnet|xnet):\/\/)[^:\/]+\/(?<value>\w+):[^\\])re",
                          R"re(^(inet|wnet):\/\/[^:\/]+:(?<value>\w+)\/)re",
                          R"re(^\\\\[^@\\]+@(?<value>\w+)\\)re"})
      .SetDatabase("DBname",
                   {R"re(^(?<value>([A-Za-z]:|\/|\.|(?!.*(\/|\\))).*))re",
                    R"re(^(?!(inet|wnet|xnet):\/\/)[^:\/]+(\/\w+)?:(?<value>[^\\].*))re",
                    R"re(^(inet|wnet|xnet):\/\/(?<value>([A-Za-z]:|\/|(?!.*\/)).*))re",
                    R"re(^(inet|wnet):\/\/[^:\/]+(:\w+)?\/(?<value>.*))re",
                    R"re(^\\\\[^@\\]+(@\w+)?\\(?<value>.*))re", R"re(^[^@\\\/]+@(?<value>.*))re"})
      .SetFile("DBname", {R"re(^(?<value>([A-Za-z]:|\/|\.|(?!.*(\/|\\))).*))re",
                          R"re(^(inet|wnet|xnet):\/\/(?<value>([A-Za-z]:|\/|(?!.*\/)).*))re"});
  add("Microsoft Excel Driver")->SetDatabase("Dbq").SetFile("Dbq");
  add("CData ODBC Driver for.* Excel")->SetDatabase("URI").SetFile("URI");
  add("Microsoft Access Driver")->SetDatabase("Dbq").SetFile("Dbq");
  add("CData ODBC Driver for.* Access")->SetDatabase("DataSource").SetFile("DataSource");
  add("Microsoft.* dBASE Driver")->SetDatabase("Dbq").SetFile("Dbq");
  add("Oracle")->SetServer("Server");
  add("Microsoft ODBC for Oracle")->SetServer("Server");
  add("SQLite3 ODBC Driver")->SetDatabase("Database").SetFile("Database");
  add("MySQL")->SetServer("Server").SetPort("Port").SetDatabase("Database");
  add("Microsoft Paradox Driver")->SetDatabase("Dbq").SetFile("Dbq");
  add("Microsoft Visual FoxPro Driver")->SetDatabase("SourceDB").SetFile("SourceDB");
  add("PostgreSQL")->SetServer("server").SetPort("port").SetDatabase("database");
  add("Adaptive Server Enterprise")->SetServer("server").SetPort("port").SetDatabase("db");
  add("Sybase")->SetServer("srvr");
  add("Advantage StreamlineSQL ODBC")->SetDatabase("DataDirectory").SetFile("DataDirectory");
  add("Simba ODBC Driver for Google BigQuery.*")->SetDatabase("catalog");
  // Server and port share a key: "db1:30015" is cut into "db1" and "30015", and a plain "db1"
  // leaves the port empty.
  add("HDBODBC.*|.*libodbcHDB.so$")
      ->SetServer("serverNode", {R"re(^(?<value>.*?)(:\d+)?$)re"})
      .SetPort("serverNode", {R"re((?<=:)(?<value>\d+)$)re"})
      .SetDatabase("databaseName");
  for (const char* hive : {"Simba Hive ODBC Driver", "Microsoft Hive ODBC Driver",
                           "Cloudera ODBC Driver for Apache Hive", "MapR Hive ODBC Connector"})
    add(hive)->SetServer("Host").SetPort("Port").SetDatabase("Schema");
  return list;
}

// The "value" group of the first template that matches (case-sensitive); false when templates
// exist and none matches. Without templates the whole value.
bool CutValue(const std::vector<std::string>& templates, const std::string& value,
              std::string& out) {
  if (templates.empty()) {
    out = value;
    return true;
  }
  // out is written only on a match, so a role whose templates all fail stays empty, as Parse
  // cleared it.
  for (const std::string& t : templates) {
    TPerlRegEx r;
    r.set_RegEx(t);
    r.set_Options({preUTF8});
    r.set_Subject(value);
    if (r.Match()) {
      out = r.Groups(r.NamedGroup("value"));
      return true;
    }
  }
  return false;
}

bool IsBlank(unsigned char c) { return (c >= 9 && c <= 13) || c == ' '; }

}  // namespace

const TQZODBCDriverList& ODBCDriverList() {
  static const TQZODBCDriverList list = BuildDriverList();  // built once, under the static's lock
  return list;
}

// ---------------------------------------------------------------------------------------
// Values

std::string ODBCBracedValue(std::string_view value) {
  // "a}b" becomes "{a}}b}"; the doubling tells a brace inside the value from the closing one.
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

std::string ODBCValue(std::string_view value) {
  // The empty test comes first because front and back need a character. Blanks at the ends call
  // for braces since Parse drops them from an unbraced value.
  bool needs = value.empty() || IsBlank(static_cast<unsigned char>(value.front())) ||
               IsBlank(static_cast<unsigned char>(value.back())) ||
               value.find_first_of(";{}=") != std::string_view::npos;
  if (!needs && value.size() >= 2) {
    // A no-break space is the two bytes C2 A0 in UTF-8, and Parse trims it at the ends like a
    // blank.
    needs = (static_cast<unsigned char>(value[0]) == 0xC2 &&
             static_cast<unsigned char>(value[1]) == 0xA0) ||
            (static_cast<unsigned char>(value[value.size() - 2]) == 0xC2 &&
             static_cast<unsigned char>(value.back()) == 0xA0);
  }
  return needs ? ODBCBracedValue(value) : std::string(value);
}

std::string ODBCUnbracedValue(std::string_view value) {
  if (value.size() < 2 || value.front() != '{' || value.back() != '}') return std::string(value);
  std::string out;
  // Runs between the outer braces and writes one "}" for each pair: "{a}}b}" becomes "a}b", and
  // "{}" becomes an empty string.
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    out += value[i];
    if (value[i] == '}' && i + 2 < value.size() && value[i + 1] == '}') ++i;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Builder

const std::string* TQZODBCStringBuilder::Value(std::string_view key) const {
  // The pointer goes into fItems, so do not hold it across a Parse or SetFilePath.
  for (const auto& [k, v] : fItems)
    if (SameKey(k, key)) return &v;
  return nullptr;
}

// Splits the text in one pass steered by keyComplete and inBraces, then finds the descriptor and
// cuts the roles. Items keep their values as written, braces included, so the string can be
// rebuilt; the roles are cut from the unbraced values. On false the items are filled but the roles
// are empty.
bool TQZODBCStringBuilder::Parse(std::string_view text,
                                 std::shared_ptr<const IQZODBCDriverInfo> driverInfo) {
  fItems.clear();
  fServer.clear();
  fPort.clear();
  fDatabase.clear();
  fFile.clear();
  std::string key, value;
  bool keyComplete = false, inBraces = false;
  // Closes an item at ";" and at the end of the text. Text without "=" or with an empty key is
  // dropped. A repeated key overwrites the earlier item in its place: "Dbq=a;Driver=x;DBQ=b"
  // leaves DBQ=b, then Driver=x.
  auto endItem = [&] {
    if (keyComplete && !key.empty()) {
      TrimRight(value);
      bool replaced = false;
      for (auto& item : fItems)
        if (SameKey(item.first, key)) {
          item = {key, value};
          replaced = true;
          break;
        }
      if (!replaced) fItems.emplace_back(key, value);
    }
    key.clear();
    value.clear();
    keyComplete = inBraces = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& buffer = keyComplete ? value : key;
    if (c == ';' && !inBraces) {
      endItem();
    } else if (c == '=' && !keyComplete) {
      // Only the first "=" ends the key; "Opt=a=b" has the value "a=b".
      TrimRight(key);
      keyComplete = true;
    } else if (c == '{' && keyComplete && value.empty() && !inBraces) {
      // A brace opens only as the first character of a value; leading blanks are not stored, so
      // "Dbq= {a;b}" counts too. If it is not closed, the value runs on to the end of the text,
      // ";" included.
      inBraces = true;
      value += c;
    } else if (c == '}' && inBraces) {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        // Stays doubled, as items hold the written form; ODBCUnbracedValue undoes it. The second
        // brace is skipped so that it does not close the value.
        value += "}}";
        ++i;
      } else {
        inBraces = false;
        value += c;
      }
    } else if (IsBlank(static_cast<unsigned char>(c))) {
      // Leading blanks are dropped here, trailing ones by TrimRight. A closed braced value ends in
      // "}", which shields the blanks inside it.
      if (!buffer.empty() || inBraces) buffer += c;
    } else if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      if (!buffer.empty() || inBraces) buffer += "\xC2\xA0";
      ++i;
    } else {
      buffer += c;
    }
  }
  // The last item needs no ";" after it.
  endItem();

  // A descriptor from the caller takes precedence over the Driver item.
  fDriver = std::move(driverInfo);
  if (!fDriver) {
    const std::string* driver = Value("Driver");
    if (driver) fDriver = ODBCDriverList().FindByDriverName(ODBCUnbracedValue(*driver));
  }
  if (!fDriver) return false;
  // The roles are tested one by one, without else, because one key may serve several, as Dbq does
  // for database and file.
  for (const auto& [k, raw] : fItems) {
    const std::string lk = Lower(k);
    const std::string v = ODBCUnbracedValue(raw);
    if (!fDriver->GetServerKey().empty() && lk == fDriver->GetServerKey())
      CutValue(fDriver->GetServerTemplates(), v, fServer);
    if (!fDriver->GetPortKey().empty() && lk == fDriver->GetPortKey())
      CutValue(fDriver->GetPortTemplates(), v, fPort);
    if (!fDriver->GetDatabaseKey().empty() && lk == fDriver->GetDatabaseKey())
      CutValue(fDriver->GetDatabaseTemplates(), v, fDatabase);
  }
  // With a server named, the path belongs to that host: "host:/data/x.fdb" leaves the file value
  // empty.
  if (fServer.empty() && !fDriver->GetFileKey().empty())
    if (const std::string* raw = Value(fDriver->GetFileKey()))
      CutValue(fDriver->GetFileTemplates(), ODBCUnbracedValue(*raw), fFile);
  return true;
}

void TQZODBCStringBuilder::SetFilePath(std::string_view path) {
  if (path == fFile || !fDriver || fDriver->GetFileKey().empty()) return;
  const std::string& fileKey = fDriver->GetFileKey();
  // Points into fItems; it stays valid because the only append happens when no item was found.
  std::pair<std::string, std::string>* item = nullptr;
  for (auto& i : fItems)
    if (SameKey(i.first, fileKey)) {
      item = &i;
      break;
    }
  if (!item) {
    fItems.emplace_back(fileKey, ODBCValue(path));
  } else {
    // Braces already in the string are kept even when the new path would not need them.
    const bool braced =
        item->second.size() >= 2 && item->second.front() == '{' && item->second.back() == '}';
    const std::string inner = ODBCUnbracedValue(item->second);
    const std::vector<std::string>& templates = fDriver->GetFileTemplates();
    std::string next;
    bool matched = templates.empty();
    if (matched) next = std::string(path);
    for (const std::string& t : templates) {
      TPerlRegEx r;
      r.set_RegEx(t);
      r.set_Options({preUTF8});
      r.set_Subject(inner);
      size_t offset = 0, length = 0;
      if (r.Match() && r.GroupSpan(r.NamedGroup("value"), offset, length)) {
        next = inner.substr(0, offset) + std::string(path) + inner.substr(offset + length);
        matched = true;
        break;
      }
    }
    if (matched) item->second = braced ? ODBCBracedValue(next) : ODBCValue(next);
  }
  fFile = std::string(path);
}

std::string TQZODBCStringBuilder::GetConnectionString() const {
  std::string out;
  for (const auto& [k, v] : fItems) out += k + "=" + v + ";";
  return out;
}

// ---------------------------------------------------------------------------------------
// Installed drivers

std::vector<std::string> InstalledODBCDrivers() {
  static std::mutex lock;
  // The enumeration's position lives in the shared environment handle, so two loops running at
  // once would take drivers from each other.
  std::lock_guard guard(lock);
  SQLHENV env = ODBCEnvironment();
  std::vector<std::string> out;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLCHAR description[256];
    SQLSMALLINT length = 0;
    SQLCHAR attributes[1];
    SQLSMALLINT attributesLength = 0;
    const SQLRETURN rc =
        SQLDrivers(env, direction, description, 255, &length, attributes, 0, &attributesLength);
    // Tested before the error check, because SQL_NO_DATA is not a success code. Coming at the
    // first call, it means an empty list.
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) RaiseODBCError(SQL_HANDLE_ENV, env);
    // The reported length can exceed the buffer when a description was cut, so it is clamped to
    // stay inside.
    out.emplace_back(reinterpret_cast<const char*>(description),
                     static_cast<size_t>(std::clamp<SQLSMALLINT>(length, 0, 255)));
    direction = SQL_FETCH_NEXT;
  }
  return out;
}

std::string FindODBCDriverIn(const std::vector<std::string>& installed,
                             const std::vector<std::string>& candidates) {
  // The index of the best candidate so far; the list's size means none. Only better places are
  // searched: for candidates A, B, C and installed C, B it goes from 3 to 2 to 1 and answers B.
  // Index 0 cannot be beaten and ends the search.
  size_t best = candidates.size();
  for (const std::string& name : installed) {
    for (size_t i = 0; i < best; ++i)
      if (candidates[i] == name) {
        best = i;
        break;
      }
    if (best == 0) break;
  }
  return best < candidates.size() ? candidates[best] : std::string();
}

std::string FindInstalledODBCDriver(const std::vector<std::string>& candidates) {
  return FindODBCDriverIn(InstalledODBCDrivers(), candidates);
}

}  // namespace qz
