// The 1C:Enterprise connection: the settings the user edits (a connection string of the
// platform or the name of a configured infobase, the user, the password, the platform
// version and the connector's pool), the infobases configured for the current user, the
// connector's connection string built from them, the session manager (onec_session.h) between
// connect and disconnect, and the connection test. Its kind "1C:Enterprise 8" is listed among
// the business-application connections while a 1C COM connector is registered
// (onec_platform.h).
//
// Configured infobases are read from the platform's list files under the user's configuration
// folder ($XDG_CONFIG_HOME, default ~/.config): 1C/1Cv8/v8ib.lst (8.0), 1C/1Cv81/ibases.v8i
// (8.1), 1C/1CEStart/ibases.v8i (8.2, 8.3); each section an infobase, its key Connect its
// connection string.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/vendors/model_vendors.h"
#include "nodes/io/connection.h"
#include "nodes/io/connections_intf.h"
#include "nodes/io/db/onec/onec_intf.h"
#include "nodes/io/db/onec/onec_intf_forward.h"
#include "nodes/io/db/onec/onec_session.h"

namespace qz {

inline constexpr TQZMessage<0> S1CConnectionStringError = "Error in connection string";
inline constexpr TQZMessage<0> S1CDBPathError = "Failed to get path to DB";
inline constexpr TQZMessage<0> S1CNotConnected = "Not connected to infobase";
inline constexpr TQZMessage<1> S1CConnectionTestError = "1C connection test error:\r\n%s";

// The list file of a platform version under the configuration folder.
std::string Get1CInfobaseListFile(TQZ1Cv8Version version);
// The sections of INI text in file order and the value of key in one of them (names without
// regard to case); false when there is no such section or key.
std::vector<std::string> Get1CIniSections(std::string_view text);
bool Find1CIniValue(std::string_view text, std::string_view section, std::string_view key,
                    std::string& value);
// A value in a part of a platform connection string: in double quotes, each double quote
// inside doubled.
std::string Quote1CValue(std::string_view value);

class TQZ1CConnection : public TQZImplementsForwarding<
                            TQZConnection, TQZForwards<IQZConnection, IQZConnectionConfigurator>,
                            IQZConnectionLocation, IQZ1CConnection, IQZ1CConnectionConfigurator> {
  QZ_CLASS(TQZ1CConnection, TQZConnection)
  QZ_PUBLISHED(TQZ1CConnection)

 public:
  explicit TQZ1CConnection(IQZClassVendor* vendor);
  ~TQZ1CConnection() override;

  std::string get_ConnectionString() override { return fConnectionString; }
  void set_ConnectionString(std::string_view value) override;
  std::string get_UserName() override { return fUserName; }
  void set_UserName(std::string_view value) override;
  // Always "********".
  std::string get_Password() override;
  void set_Password(std::string_view value) override;
  bool get_SavePassword() override { return fSavePassword; }
  void set_SavePassword(bool value) override;
  std::vector<std::string> get_DatabaseNames() override { return GetDatabaseNames(); }
  // IQZConnectionLocation: the connection string.
  std::string get_ServerLocation() override { return fConnectionString; }

  // The password as set (for the connector's connection string).
  const std::string& Password() const noexcept { return fPassword; }
  // The connector's connection string (Building, in the class's header comment).
  std::string BuildConnectorConnectionString();

  // The element "Password": sealed under the user name, stored while SavePassword is on and a
  // password is set; its line comes after UserName's, so a load opens it under the loaded
  // name (a file without it clears the password).
  std::optional<std::vector<uint8_t>> StoredPassword() const;
  void LoadStoredPassword(std::span<const uint8_t> bytes);
  // The bracket of the table's load: a load reports one change.
  void BeginLoadUpdate();
  void EndLoadUpdate();

 protected:
  // A configured infobase's connection string; for a name not configured the empty File
  // part ("File=\"\";"); nothing for an empty name.
  virtual std::string ResolveDatabaseName(std::string_view name) = 0;
  virtual std::vector<std::string> GetDatabaseNames() = 0;
  void DoDispose() override;

 private:
  std::string fConnectionString;
  std::string fUserName;
  std::string fPassword;
  bool fSavePassword{};              // the table's default (the constructor takes it)
  Ref<IQZUpdateCookie> fLoadCookie;  // while a load assigns
};

class TQZ1Cv8Connection
    : public TQZImplementsForwarding<TQZ1CConnection,
                                     TQZForwards<IQZConnection, IQZ1CConnectionConfigurator>,
                                     IQZ1Cv8Connection, IQZ1Cv8ConnectionConfigurator> {
  QZ_CLASS(TQZ1Cv8Connection, TQZ1CConnection)
  QZ_PUBLISHED(TQZ1Cv8Connection)

 public:
  explicit TQZ1Cv8Connection(IQZClassVendor* vendor);
  ~TQZ1Cv8Connection() override;

  TQZ1Cv8Version get_PlatformVersion() override { return fPlatformVersion; }
  void set_PlatformVersion(TQZ1Cv8Version value) override;
  int32_t get_PoolCapacity() override { return fPoolCapacity; }
  void set_PoolCapacity(int32_t value) override;
  int32_t get_PoolTimeout() override { return fPoolTimeout; }
  void set_PoolTimeout(int32_t value) override;
  std::vector<std::string> GetDatabaseNamesByVersion(TQZ1Cv8Version version) override;

  // For the import: "Not connected to infobase" when not connected; else a new session.
  Ref<TQZ1Cv8Session> GetSession();
  void ReleaseSession(Ref<TQZ1Cv8Session>& session) noexcept { session.reset(); }
  // The session manager while connected (nil otherwise).
  TQZ1Cv8SessionManager* SessionManager() const noexcept { return fSessionManager.get(); }

 protected:
  std::string ResolveDatabaseName(std::string_view name) override;
  std::vector<std::string> GetDatabaseNames() override {
    return GetDatabaseNamesByVersion(fPlatformVersion);
  }
  void DoConnect() override;
  void DoDisconnect() override;
  void DoTestConnection() override;
  void DoDispose() override;

 private:
  Ref<TQZ1Cv8SessionManager> MakeSessionManager();

  // The table's defaults (the constructor takes them).
  TQZ1Cv8Version fPlatformVersion{};
  int32_t fPoolCapacity{};
  int32_t fPoolTimeout{};
  Ref<TQZ1Cv8SessionManager> fSessionManager;
};

// The vendor base of the 1C connection kinds (the business-application group).
class TQZ1CConnectionVendor
    : public TQZImplementsForwarding<TQZConnectionVendor, TQZForwards<IQZConnectionVendor>,
                                     IQZ1CConnectionVendor> {
  QZ_CLASS(TQZ1CConnectionVendor, TQZConnectionVendor)

 public:
  const TQZTypeInfo* OutputSocketDefVendorType() const override {
    return TypeInfoOf<IQZ1CConnectionOutputSocketDefVendor>();
  }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZBusinessAppConnectionVendorGroup>());
  }
};

class TQZ1Cv8ConnectionVendor
    : public TQZForwarding<
          TQZImplements<TQZBetaVendor<TQZ1CConnectionVendor>, IQZ1Cv8ConnectionVendor>,
          TQZForwardTo<TQZ1CConnectionVendor, IQZConnectionVendor>> {
  QZ_CLASS(TQZ1Cv8ConnectionVendor, TQZ1CConnectionVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZ1Cv8ConnectionVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZ1Cv8Connection>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZ1Cv8ConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "1C:Enterprise 8"; }
  std::string GetDescription() override { return "Database - 1C:Enterprise 8"; }
  // betEnabled while a 1C COM connector is registered (looked up once), else betDisabled.
  TQZBetaEnableType GetBetaEnabled() override {
    return Is1CConnectorPresent() ? betEnabled : betDisabled;
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

void Register1CConnectionKind();
void Finalize1CConnectionKind() noexcept;

}  // namespace qz
