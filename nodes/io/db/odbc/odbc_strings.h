// ODBC connection strings and driver families. A connection string typed by the user may hold
// a local file or folder (a relative path has to be resolved like any database path before the
// driver sees it), and where a driver names its file differs by driver family: a driver
// descriptor recognises a family's driver name by a regular expression and names, for each of
// the roles server, port, database and file, the key that carries it and the expressions whose
// group "value" cuts the role's value out of the key's value. The built-in list knows 26
// families; TQZODBCStringBuilder parses a string, finds its descriptor from the Driver item,
// extracts the values, replaces the file value and rebuilds the string.
//
// Values that the system writes into a connection string (a resolved file path, a data source
// name, a user name or password) go in braces with every "}" doubled whenever they hold a
// character the string's syntax gives a meaning to; a braced value is read back without its
// braces before its role is cut out of it.
//
// The installed drivers come from the driver manager (SQLDrivers, one enumeration at a time in
// the process); FindInstalledODBCDriver picks the most preferred of a list of candidates.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/format.h"

namespace qz {

inline constexpr TQZMessage<1> SODBCDriverTemplateError = "Error parsing driver name template: %s";

// The read side of a driver descriptor.
class IQZODBCDriverInfo {
 public:
  virtual ~IQZODBCDriverInfo() = default;
  virtual const std::string& GetNameTemplate() const = 0;
  virtual const std::string& GetServerKey() const = 0;
  virtual const std::vector<std::string>& GetServerTemplates() const = 0;
  virtual const std::string& GetDatabaseKey() const = 0;
  virtual const std::vector<std::string>& GetDatabaseTemplates() const = 0;
  virtual const std::string& GetPortKey() const = 0;
  virtual const std::vector<std::string>& GetPortTemplates() const = 0;
  virtual const std::string& GetFileKey() const = 0;
  virtual const std::vector<std::string>& GetFileTemplates() const = 0;
};

// Keys are kept in lower case (ASCII letters folded). The file templates start as the one
// expression of a value that is not a network share ("\\" or "//" first).
class TQZODBCDriverDesc final : public IQZODBCDriverInfo {
 public:
  static constexpr const char* kDefaultFileTemplate = "^(?!\\\\\\\\|\\/\\/)(?<value>.*)";
  explicit TQZODBCDriverDesc(std::string nameTemplate);

  const std::string& GetNameTemplate() const override { return fName; }
  const std::string& GetServerKey() const override { return fServerKey; }
  const std::vector<std::string>& GetServerTemplates() const override { return fServer; }
  const std::string& GetDatabaseKey() const override { return fDatabaseKey; }
  const std::vector<std::string>& GetDatabaseTemplates() const override { return fDatabase; }
  const std::string& GetPortKey() const override { return fPortKey; }
  const std::vector<std::string>& GetPortTemplates() const override { return fPort; }
  const std::string& GetFileKey() const override { return fFileKey; }
  const std::vector<std::string>& GetFileTemplates() const override { return fFile; }

  TQZODBCDriverDesc& SetServer(std::string_view key, std::vector<std::string> templates = {});
  TQZODBCDriverDesc& SetDatabase(std::string_view key, std::vector<std::string> templates = {});
  TQZODBCDriverDesc& SetPort(std::string_view key, std::vector<std::string> templates = {});
  // Without templates the default file template stays.
  TQZODBCDriverDesc& SetFile(std::string_view key, std::vector<std::string> templates = {});

 private:
  std::string fName, fServerKey, fDatabaseKey, fPortKey, fFileKey;
  std::vector<std::string> fServer, fDatabase, fPort, fFile;
};

// Descriptors ordered by the length of their name template, longest first (among equal
// lengths the later added first). A lookup answers the first whose template is found in the
// driver name without regard to case; a template that does not compile logs
// SODBCDriverTemplateError at error level and raises its error.
class TQZODBCDriverList {
 public:
  void Add(std::shared_ptr<const IQZODBCDriverInfo> descriptor);
  std::shared_ptr<const IQZODBCDriverInfo> FindByDriverName(std::string_view driverName) const;
  const std::vector<std::shared_ptr<const IQZODBCDriverInfo>>& Items() const noexcept {
    return fItems;
  }

 private:
  std::vector<std::shared_ptr<const IQZODBCDriverInfo>> fItems;
};

// The built-in list, built once per process on first use.
const TQZODBCDriverList& ODBCDriverList();

class TQZODBCStringBuilder {
 public:
  // Parses the string and extracts the values; without a descriptor the Driver item's value
  // looks one up in the built-in list. False when there is no descriptor.
  bool Parse(std::string_view connectionString,
             std::shared_ptr<const IQZODBCDriverInfo> driverInfo = nullptr);
  // Replaces the file value inside its item (an item of the file key is appended when there is
  // none); the value is braced when it holds a character the syntax reads.
  void SetFilePath(std::string_view value);
  // "key=value;" for every item, in order.
  std::string GetConnectionString() const;

  const std::string& Server() const noexcept { return fServer; }
  const std::string& Port() const noexcept { return fPort; }
  const std::string& Database() const noexcept { return fDatabase; }
  const std::string& FilePath() const noexcept { return fFile; }
  const std::vector<std::pair<std::string, std::string>>& Items() const noexcept { return fItems; }
  // The value of an item (keys compared without regard to case), as written.
  const std::string* Value(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, std::string>> fItems;
  std::shared_ptr<const IQZODBCDriverInfo> fDriver;
  std::string fServer, fPort, fDatabase, fFile;
};

// A value as a connection string carries it: braced with every "}" doubled when it is empty or
// holds ";", "{", "}", "=" or a blank at either end; as it is otherwise.
std::string ODBCValue(std::string_view value);
// The value always braced, every "}" doubled.
std::string ODBCBracedValue(std::string_view value);
// A value read back: without its braces and with doubled "}" undone when it is braced.
std::string ODBCUnbracedValue(std::string_view value);

// The installed drivers' descriptions as the driver manager lists them (SQLDrivers, first to
// last, one enumeration at a time in the process); raises the driver manager's error.
std::vector<std::string> InstalledODBCDrivers();
// The most preferred of the candidates (first most wanted) that is installed; "" when none is.
std::string FindInstalledODBCDriver(const std::vector<std::string>& candidates);
// The same over a given list of installed descriptions (exact, case-sensitive comparison).
std::string FindODBCDriverIn(const std::vector<std::string>& installed,
                             const std::vector<std::string>& candidates);

}  // namespace qz
