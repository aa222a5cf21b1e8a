/*
 * Turns the settings of a 1C connection into the connector's connection string and keeps a session
 * manager made from it between connect and disconnect. The setting is first looked up as an
 * infobase name in the list file of the chosen platform version; when it isn't found there, it is
 * parsed as a connection string and a local File path is resolved through the file storage. User
 * and password are added last. The password is held in memory as plain text, wiped when replaced
 * or disposed of, and stored only in encrypted form.
 */
#include "nodes/io/db/onec/onec_connection.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/published_class_options.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/registry/registries.h"
#include "core/registry/scopes.h"
#include "nodes/io/authorization.h"
#include "nodes/io/password_cipher.h"
#include "storage/file_storage_common.h"

namespace qz {

namespace {

// OPENSSL_cleanse overwrites the characters in a way the optimiser may not drop; clear alone would
// only set the length and leave the text in the buffer. A second call on the emptied string does
// nothing.
void WipeText(std::string& text) noexcept {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// The user's configuration folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::string ConfigFolder() {
  // A relative value is passed over and HOME is tried. With neither usable the result is empty,
  // which callers take as having no list file.
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && *value == '/') return value;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
  return {};
}

// Trims characters up to the space from both ends.
std::string_view TrimControl(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// The lines of INI text (a UTF-8 byte-order mark dropped, CR LF or LF).
std::vector<std::string_view> Lines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The name runs to the first ] and what follows is ignored: "[Base] x" gives Base. Blanks inside
// the brackets stay part of the name, and name is left untouched when the result is false.
bool SectionName(std::string_view line, std::string_view& name) {
  line = TrimControl(line);
  if (line.size() < 2 || line.front() != '[') return false;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = line.substr(1, close - 1);
  return true;
}

// A file that can't be opened reads as empty text, so a missing list means no configured infobases
// and not an error.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Doubles as the marker for a name that isn't configured: ResolveDatabaseName returns it and
// BuildConnectorConnectionString compares the whole string with it, so both must use this
// constant.
constexpr std::string_view kEmptyFilePart = "File=\"\";";

}  // namespace

std::string Get1CInfobaseListFile(TQZ1Cv8Version version) {
  const std::string folder = ConfigFolder();
  if (folder.empty()) return {};
  switch (version) {
    case _1Cv8_0:
      return folder + "/1C/1Cv8/v8ib.lst";
    case _1Cv8_1:
      return folder + "/1C/1Cv81/ibases.v8i";
    // 8.2 and 8.3 share one list.
    default:
      return folder + "/1C/1CEStart/ibases.v8i";
  }
}

std::vector<std::string> Get1CIniSections(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view line : Lines(text)) {
    std::string_view name;
    if (!SectionName(line, name)) continue;
    bool seen = false;
    // A section repeated in another case is listed once, in its first spelling.
    for (const std::string& n : names) seen = seen || SameText(n, name);
    if (!seen) names.emplace_back(name);
  }
  return names;
}

bool Find1CIniValue(std::string_view text, std::string_view section, std::string_view key,
                    std::string& value) {
  bool inSection = false;
  for (std::string_view line : Lines(text)) {
    std::string_view name;
    if (SectionName(line, name)) {
      // Each heading decides anew, so a second section of the same name is searched too if the
      // first one lacks the key.
      inSection = SameText(name, section);
      continue;
    }
    if (!inSection) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!SameText(TrimControl(line.substr(0, eq)), key)) continue;
    // Only the first = separates key and value, which matters as the value is itself made of such
    // pairs: Connect=File="/db/x"; gives File="/db/x"; with nothing trimmed.
    value = std::string(line.substr(eq + 1));
    return true;
  }
  return false;
}

// For example a"b becomes "a""b", and an empty value becomes a pair of quotes.
std::string Quote1CValue(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------------------

TQZ1CConnection::TQZ1CConnection(IQZClassVendor* vendor) : TQZForward(vendor) {
  // Fields take the defaults of the published table here: fSavePassword goes from false to true.
  InitPublishedDefaults(this);
}

TQZ1CConnection::~TQZ1CConnection() { WipeText(fPassword); }

void TQZ1CConnection::DoDispose() {
  WipeText(fPassword);
  TQZImplements::DoDispose();
}

void TQZ1CConnection::set_ConnectionString(std::string_view value) {
  // An equal value returns before Changed, so assigning the same text again is not reported; the
  // other setters follow the same rule.
  if (value == fConnectionString) return;
  fConnectionString = std::string(value);
  Changed();
}

void TQZ1CConnection::set_UserName(std::string_view value) {
  if (value == fUserName) return;
  fUserName = std::string(value);
  Changed();
}

// Readers of the property see only the mask; code that needs the text itself uses Password().
std::string TQZ1CConnection::get_Password() { return std::string(kHiddenPassword); }

void TQZ1CConnection::set_Password(std::string_view value) {
  if (value == fPassword) return;
  // Wiped before the assignment, which could otherwise free the old buffer with the old password
  // still in it.
  WipeText(fPassword);
  fPassword = std::string(value);
  Changed();
}

void TQZ1CConnection::set_SavePassword(bool value) {
  if (value == fSavePassword) return;
  fSavePassword = value;
  Changed();
}

// An empty setting resolves to an empty string and skips the parsing, as does a configured
// infobase, whose Connect value is used as it stands. Otherwise the setting is split at semicolons
// and needs a File part with a value, or else a Srvr or Ref part.
std::string TQZ1CConnection::BuildConnectorConnectionString() {
  std::string result = ResolveDatabaseName(fConnectionString);
  if (result == kEmptyFilePart) {
    // Not a configured infobase: the setting is a connection string itself.
    std::vector<std::string> parts;
    std::string_view rest = fConnectionString;
    while (true) {
      // A closing semicolon yields an empty last part, so joining the parts again restores it.
      const size_t sep = rest.find(';');
      parts.emplace_back(rest.substr(0, sep));
      if (sep == std::string_view::npos) break;
      rest.remove_prefix(sep + 1);
    }
    auto nameOf = [](const std::string& part) {
      return TrimControl(std::string_view(part).substr(0, part.find('=')));
    };
    // Points into parts, which must not grow or shrink until the part has been rewritten. The
    // first File part with an = wins.
    std::string* file = nullptr;
    bool server = false, ref = false;
    for (std::string& part : parts) {
      const std::string_view name = nameOf(part);
      if (!file && SameText(name, "File") && part.find('=') != std::string::npos) file = &part;
      server = server || SameText(name, "Srvr");
      ref = ref || SameText(name, "Ref");
    }
    if (!file) {
      if (!server && !ref) EQZException(this, std::string(S1CConnectionStringError)).Raise();
      // A server connection string passes through unchanged.
      result = fConnectionString;
    } else {
      const size_t eq = file->find('=');
      std::string_view path = TrimControl(std::string_view(*file).substr(eq + 1));
      if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        path = path.substr(1, path.size() - 2);
      std::string resolved(path);
      // A network share is kept as written; other paths must be turned into a local path by the
      // storage. With File="x.1cd" resolved to /data/x.1cd the part becomes File="/data/x.1cd" and
      // its neighbours stay as they were.
      if (!(path.substr(0, 2) == "\\\\" || path.substr(0, 2) == "//")) {
        Ref<IQZFileStorage> storage;
        GetFileStorage(storage, static_cast<IQZInterfacesScopeEx*>(Scope()));
        std::string local;
        if (!storage || !storage->TryGetLocalPath(path, local) || local.empty())
          EQZException(this, std::string(S1CDBPathError)).Raise();
        resolved = std::move(local);
      }
      *file = file->substr(0, eq + 1) + Quote1CValue(resolved);
      result.clear();
      for (size_t i = 0; i < parts.size(); ++i) {
        if (i) result += ';';
        result += parts[i];
      }
    }
  }
  // The user and the password as parts of their own, each value quoted with its double
  // quotes doubled, so that no value can end its part or add another.
  if (!result.empty() && result.back() != ';') result += ';';
  if (!fUserName.empty()) result += "Usr=" + Quote1CValue(fUserName) + ";";
  if (!fPassword.empty()) result += "Pwd=" + Quote1CValue(fPassword) + ";";
  return result;
}

std::optional<std::vector<uint8_t>> TQZ1CConnection::StoredPassword() const {
  // Nothing is stored in these cases, and loading then clears the password.
  if (!fSavePassword || fPassword.empty()) return std::nullopt;
  return EncryptPassword(fUserName, fPassword);
}

// The user name takes part in the decryption, so it must already be the one the bytes were
// encrypted under. The local copy is wiped once the setter has taken its own.
void TQZ1CConnection::LoadStoredPassword(std::span<const uint8_t> bytes) {
  std::string password = bytes.empty() ? std::string() : DecryptPassword(fUserName, bytes);
  set_Password(password);
  WipeText(password);
}

void TQZ1CConnection::BeginLoadUpdate() { BeginUpdate(fLoadCookie); }

void TQZ1CConnection::EndLoadUpdate() {
  // The cookie moves to a local first, so the member isn't in use while EndUpdate runs.
  Ref<IQZUpdateCookie> cookie = std::move(fLoadCookie);
  EndUpdate(cookie, true);
}

// UserName must stay ahead of the Bytes entry, because loading the password needs the loaded name.
// Password itself is marked as not stored, since its getter would write the mask; the Bytes entry
// writes the encrypted form under the same name.
QZ_PUBLISHED_PROPERTIES_WITH(
    TQZ1CConnection,
    (PublishedClassOptions()
         .LoadBracket<&TQZ1CConnection::BeginLoadUpdate, &TQZ1CConnection::EndLoadUpdate>()),
    QZ_PROP_INTF(ConnectionString).Caption("Строка подключения"),
    QZ_PROP_INTF(UserName).Caption("Имя пользователя"),
    QZ_PROP_INTF(SavePassword).Default(true).Caption("Сохранять пароль"),
    QZ_PROP_INTF(Password).Stored(false),
    Bytes<&TQZ1CConnection::StoredPassword, &TQZ1CConnection::LoadStoredPassword>("Password"))

// ---------------------------------------------------------------------------------------

TQZ1Cv8Connection::TQZ1Cv8Connection(IQZClassVendor* vendor) : TQZForward(vendor) {
  InitPublishedDefaults(this);
}

TQZ1Cv8Connection::~TQZ1Cv8Connection() = default;

void TQZ1Cv8Connection::DoDispose() {
  fSessionManager.reset();
  TQZImplements::DoDispose();
}

void TQZ1Cv8Connection::set_PlatformVersion(TQZ1Cv8Version value) {
  // Limited before the comparison, so a value above 8.3 on a connection already at 8.3 counts as
  // no change.
  if (value > _1Cv8_3) value = _1Cv8_3;
  if (value == fPlatformVersion) return;
  fPlatformVersion = value;
  Changed();
}

void TQZ1Cv8Connection::set_PoolCapacity(int32_t value) {
  // Negative numbers become 0 before the comparison, as in set_PoolTimeout.
  if (value < 0) value = 0;
  if (value == fPoolCapacity) return;
  fPoolCapacity = value;
  Changed();
}

void TQZ1Cv8Connection::set_PoolTimeout(int32_t value) {
  if (value < 0) value = 0;
  if (value == fPoolTimeout) return;
  fPoolTimeout = value;
  Changed();
}

std::vector<std::string> TQZ1Cv8Connection::GetDatabaseNamesByVersion(TQZ1Cv8Version version) {
  const std::string file = Get1CInfobaseListFile(version);
  if (file.empty()) return {};
  return Get1CIniSections(ReadFileText(file));
}

std::string TQZ1Cv8Connection::ResolveDatabaseName(std::string_view name) {
  if (name.empty()) return {};
  const std::string file = Get1CInfobaseListFile(fPlatformVersion);
  std::string value;
  // The infobase name serves as the section name of the list file. No folder, no file, no section
  // and no Connect key all lead to the marker below.
  if (!file.empty() && Find1CIniValue(ReadFileText(file), name, "Connect", value)) return value;
  return std::string(kEmptyFilePart);
}

// Settings are read at this moment; the setters in this class don't touch a manager made earlier.
Ref<TQZ1Cv8SessionManager> TQZ1Cv8Connection::MakeSessionManager() {
  Ref<TQZ1Cv8SessionManager> manager =
      Make<TQZ1Cv8SessionManager>(fPlatformVersion, fPoolCapacity, fPoolTimeout);
  manager->SetConnectionString(BuildConnectorConnectionString());
  return manager;
}

// The member is assigned only after the manager is complete, so an error while building the string
// leaves it as it was.
void TQZ1Cv8Connection::DoConnect() { fSessionManager = MakeSessionManager(); }

void TQZ1Cv8Connection::DoDisconnect() { fSessionManager.reset(); }

Ref<TQZ1Cv8Session> TQZ1Cv8Connection::GetSession() {
  if (!get_Connected() || !fSessionManager)
    EQZException(this, std::string(S1CNotConnected)).Raise();
  return fSessionManager->CreateSession();
}

void TQZ1Cv8Connection::DoTestConnection() {
  // Checked outside the try, so this error names the property and isn't wrapped as a test error.
  if (get_ConnectionString().empty())
    CreatePropertyErrorFmt(this, "ConnectionString", S1CEmptyConnectionString)->Raise();
  // Tests the live manager when connected, else a temporary one that is released after the test
  // and leaves the connection unconnected. The string is built inside the try, so a bad path is
  // reported as a test error too.
  try {
    if (fSessionManager) {
      fSessionManager->TestConnection();
    } else {
      MakeSessionManager()->TestConnection();
    }
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& e) {
    EQZException(this, Format(S1CConnectionTestError, {std::string(e.what())}),
                 AsException(std::current_exception()))
        .Raise();
  }
}

QZ_PUBLISHED_PROPERTIES(
    TQZ1Cv8Connection, QZ_PROP_INTF(PlatformVersion).Default(_1Cv8_3).Caption("Версия платформы"),
    QZ_PROP_INTF(PoolCapacity).Default(10).Caption("Максимальное число соединений в пуле"),
    QZ_PROP_INTF(PoolTimeout).Default(60).Caption("Время жизни неиспользуемого соединения"))

Ref<IUnknown> TQZ1Cv8ConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZ1Cv8Connection> c = Make<TQZ1Cv8Connection>(static_cast<IQZ1Cv8ConnectionVendor*>(this));
  Ref<IUnknown> r;
  // On an unsupported interface the result is nil, and the new object goes when c lets go of it.
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

namespace {
TQZRegisteredSingletonRegistration g1Cv8VendorReg;
// In the order of the enum's values, from _1Cv8_0 to _1Cv8_3.
constexpr std::string_view k1Cv8VersionCaptions[] = {"8.0", "8.1", "8.2", "8.3"};
}  // namespace

void Register1CConnectionKind() {
  RegisterEnumDescriptions(EnumInfoOf<TQZ1Cv8Version>(), "1C:Enterprise platform version",
                           k1Cv8VersionCaptions);
  RegisterPublishedClass<TQZ1CConnection>();
  RegisterPublishedClass<TQZ1Cv8Connection>();
  RegisterVendorClass<TQZ1Cv8ConnectionVendor>(ConnectionVendors(), g1Cv8VendorReg);
}

// Undoes the registration in reverse: the vendor first, then the derived class, then its base.
// Each try stands alone, so a failure in one step doesn't skip the next, and nothing may leave a
// noexcept function.
void Finalize1CConnectionKind() noexcept {
  try {
    ConnectionVendors().RemoveRegistration(&g1Cv8VendorReg);
  } catch (...) {
  }
  g1Cv8VendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZ1Cv8Connection>();
    ReleasePublishedClassTypes<TQZ1CConnection>();
  } catch (...) {
  }
}

}  // namespace qz
