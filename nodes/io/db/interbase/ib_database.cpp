// The InterBase and Firebird databases, their sessions and their connections.
#include "nodes/io/db/interbase/ib_database.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <list>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/platform/lib_binding.h"
#include "core/text/collation.h"
#include "core/text/strutils.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

using namespace Firebird;

// ---------------------------------------------------------------------------------------
// Paths, character sets, client libraries

TQZIBDatabasePath SplitIBDatabasePath(std::string_view t) {
  // Three remote forms are tested in a fixed order: `\\srv\dir\a.gdb`, then `srv@path`, then
  // `srv:path`. What matches none of them is a local path. Protocol keeps its initial value for
  // the colon and local forms.
  TQZIBDatabasePath r;
  // The name: the file-name part up to its first ".".
  const size_t slash = t.find_last_of("\\/:");
  std::string_view file = slash == std::string_view::npos ? t : t.substr(slash + 1);
  r.Name = std::string(file.substr(0, file.find('.')));
  // For `\\srv\data\a.gdb` the server is `srv` and the path `data\a.gdb`. Without a further
  // backslash after the server there is no path to split off, so just the name is filled in.
  if (t.starts_with("\\\\")) {
    const std::string_view rest = t.substr(2);
    const size_t back = rest.find('\\');
    if (back == std::string_view::npos) return r;
    r.Server = std::string(rest.substr(0, back));
    r.Path = std::string(rest.substr(back + 1));
    r.Protocol = 1;
    return r;
  }
  // Tested before the colon, so that in `srv@C:\data\a.gdb` the drive's colon stays inside the
  // path.
  if (const size_t at = t.find('@'); at != std::string_view::npos) {
    r.Server = std::string(t.substr(0, at));
    r.Path = std::string(t.substr(at + 1));
    r.Protocol = 2;
    return r;
  }
  const size_t colon = t.find(':');
  // A `:\` in second place is a drive, so `C:\data\a.fdb` stays whole as a local path.
  // `srv:C:\data\a.fdb` is cut at its first colon, giving server `srv` and path `C:\data\a.fdb`.
  if (colon != std::string_view::npos && !(t.size() > 2 && t.substr(1, 2) == ":\\")) {
    r.Server = std::string(t.substr(0, colon));
    r.Path = std::string(t.substr(colon + 1));
  } else {
    r.Path = std::string(t);
  }
  return r;
}

// Leaves out directory and extension: `srv:/data/sales.fdb` is shown as `srv:sales`, and a local
// `/data/sales.fdb` as `sales`.
std::string IBDisplayText(std::string_view path) {
  const TQZIBDatabasePath p = SplitIBDatabasePath(path);
  return p.Server.empty() ? p.Name : p.Server + ":" + p.Name;
}

namespace {
// CodePage 0 means that the texts pass through without conversion, which is how ClientTextToUtf8
// and Utf8ToClientText read it. That covers UTF8 as well as the sets for which no code page is
// listed.
struct TCharSet {
  const char* Name;
  int32_t CodePage;
};
constexpr TCharSet kCharSets[] = {
    {"ASCII", 1252},   {"BIG_5", 950},       {"CYRL", 0},        {"DOS437", 437},
    {"DOS850", 850},   {"DOS852", 852},      {"DOS857", 857},    {"DOS860", 860},
    {"DOS861", 861},   {"DOS863", 863},      {"DOS865", 865},    {"DOS866", 866},
    {"EUCJ_0208", 0},  {"ISO8859_1", 28591}, {"NEXT", 0},        {"NONE", 0},
    {"OCTETS", 0},     {"SJIS_0208", 0},     {"UNICODE_FSS", 0}, {"WIN1250", 1250},
    {"WIN1251", 1251}, {"WIN1252", 1252},    {"WIN1253", 1253},  {"WIN1254", 1254},
    {"WIN1255", 1255}, {"WIN1256", 1256},    {"WIN1257", 1257},  {"WIN1258", 1258},
    {"UTF8", 0},
};

std::mutex gFirebirdSettingsLock;
Ref<TQZFirebirdSettings> gFirebirdSettings;  // under gFirebirdSettingsLock
}  // namespace

// Built from the table at the first call and then shared. The static outlives the callers' use, so
// a reference to it can be kept.
const std::vector<std::string>& IBCharacterSets() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const TCharSet& c : kCharSets) v.emplace_back(c.Name);
    return v;
  }();
  return names;
}

// The comparison is exact, including case. -1 means an unknown name and must be kept apart from 0,
// which is a known set without conversion; callers therefore test for a negative result.
int32_t IBCodePage(std::string_view name) noexcept {
  for (const TCharSet& c : kCharSets)
    if (name == c.Name) return c.CodePage;
  return -1;
}

// ---------------------------------------------------------------------------------------
// The Firebird kind's settings

QZ_PUBLISHED_PROPERTIES(
    TQZFirebirdSettings,
    Prop<&TQZFirebirdSettings::GetDefaultPassword, &TQZFirebirdSettings::StoreDefaultPassword>(
        kFirebirdDefaultPasswordSetting)
        .Default(kFirebirdDefaultPassword)
        .Caption(SFirebirdDefaultPasswordCaption))

TQZFirebirdSettings::TQZFirebirdSettings(IUnknown* owner, std::string componentName) noexcept
    : TQZComponentSettings(owner, std::move(componentName)) {
  InitPublishedDefaults(this);
}

// Returns a copy made under the lock, so the caller holds nothing that another thread's store
// could change under it.
std::string TQZFirebirdSettings::GetDefaultPassword() const {
  std::lock_guard guard(fLock);
  return fDefaultPassword;
}

// The setter of the published property: it stores the value without the access check and the
// change notice that SetDefaultPassword adds.
void TQZFirebirdSettings::StoreDefaultPassword(std::string_view value) {
  std::lock_guard guard(fLock);
  fDefaultPassword = value;
}

void TQZFirebirdSettings::SetDefaultPassword(std::string_view value) {
  CheckAccess();
  bool changed = false;
  {
    // The comparison and the store share one lock, so two concurrent setters can't both compare
    // with the same old value. The notice goes out after the lock is released, which lets a
    // listener read the password without blocking on fLock.
    std::lock_guard guard(fLock);
    changed = fDefaultPassword != value;
    fDefaultPassword = value;
  }
  // The notice carries a fixed mask in place of the password, so listeners learn that it changed
  // but not its value.
  if (changed) NotifySettingChanged(SFirebirdDefaultPasswordCaption, std::string_view("********"));
}

std::vector<TQZComponentSettingInfo> TQZFirebirdSettings::GetInfos() {
  std::vector<TQZComponentSettingInfo> infos = TQZComponentSettings::GetInfos();
  infos.push_back({std::string(kFirebirdDefaultPasswordSetting),
                   std::string(SFirebirdDefaultPasswordCaption), dtString,
                   Variant(GetDefaultPassword())});
  return infos;
}

Variant TQZFirebirdSettings::GetValue(std::string_view name) {
  if (name == kFirebirdDefaultPasswordSetting) return Variant(GetDefaultPassword());
  return TQZComponentSettings::GetValue(name);
}

void TQZFirebirdSettings::SetValue(std::string_view name, const Variant& value) {
  if (name != kFirebirdDefaultPasswordSetting) {
    TQZComponentSettings::SetValue(name, value);
    return;
  }
  // A value of another type is refused before SetDefaultPassword is reached, so the stored
  // password stays as it was.
  if (!value.IsString()) RaiseIncompatibleValue(name);
  SetDefaultPassword(value.RawString());
}

// Creates the shared settings at the first call. Creation happens under the lock, so concurrent
// first callers get the same object; after ReleaseFirebirdSettings the next call makes a new one.
Ref<TQZFirebirdSettings> FirebirdSettings() {
  std::lock_guard guard(gFirebirdSettingsLock);
  if (!gFirebirdSettings) gFirebirdSettings = Make<TQZFirebirdSettings>(nullptr, "Firebird");
  return gFirebirdSettings;
}

void ReleaseFirebirdSettings() noexcept {
  // Declared outside the locked block so that the reference is dropped after the lock is released.
  // If it is the last one, the settings' destructor then runs without gFirebirdSettingsLock held.
  Ref<TQZFirebirdSettings> settings;
  {
    std::lock_guard guard(gFirebirdSettingsLock);
    settings = std::move(gFirebirdSettings);
  }
}

std::string FirebirdDefaultPassword() { return FirebirdSettings()->GetDefaultPassword(); }

// The order is the order of preference. For Firebird it is the copy beside the executable, the
// system's libfbclient, then libgds; for InterBase libgds comes first and the Firebird names
// follow.
std::vector<std::string> IBClientLibraryNames(bool firebird) {
  std::vector<std::string> fb;
  std::error_code ec;
  // The link leads to the running executable, so the private copy is found whatever the working
  // directory is. If it can't be read, the private copy is skipped and the system names remain.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path own = exe.parent_path() / "firebird" / "libfbclient.so.2";
    if (std::filesystem::exists(own, ec)) fb.push_back(own.string());
  }
  fb.emplace_back("libfbclient.so.2");
  std::vector<std::string> list;
  if (!firebird) list.emplace_back("libgds.so.0");
  list.insert(list.end(), fb.begin(), fb.end());
  if (firebird) list.emplace_back("libgds.so.0");
  return list;
}

// Tries the names in order and returns the first master interface obtained. A library that loads
// but lacks the entry point, or returns null from it, counts as a miss. When all miss, the error
// lists the names tried.
IMaster* BindIBClient(const std::vector<std::string>& names) {
  // Library records live for the process (libraries are never unloaded).
  static std::mutex lock;
  // A list, because its elements don't move when others are added: `library` is used after the
  // lock is released, and each record's Name points into the string stored beside it.
  static std::list<std::pair<std::string, TDelayedLibrary>> libraries;
  std::string tried;
  for (const std::string& name : names) {
    if (!tried.empty()) tried += ", ";
    tried += name;
    TDelayedLibrary* library = nullptr;
    {
      // The lock covers the search and the insertion, so a name gets one record. Loading itself
      // runs outside this lock.
      std::lock_guard guard(lock);
      for (auto& [n, l] : libraries)
        if (n == name) library = &l;
      if (!library) {
        libraries.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                               std::forward_as_tuple(nullptr));
        auto& back = libraries.back();
        // Name can be set just now, since it has to point at the string held in the list and not
        // at the caller's, which may go away.
        back.second.Name = back.first.c_str();
        library = &back.second;
      }
    }
    if (void* address = DelayedLoadResolve(*library, "fb_get_master_interface")) {
      using TGetMaster = IMaster* (*)();
      if (IMaster* master = reinterpret_cast<TGetMaster>(address)()) return master;
    }
  }
  EQZDBException(Format(SIBLibraryLoadError, {tried})).Raise();
}

namespace {
std::mutex gClientsLock;
// Index 0 is InterBase, index 1 Firebird. A slot is null until ClientFor first needs it and again
// after ShutdownIBClients.
IMaster* gClients[2] = {nullptr, nullptr};

// Binding happens under the lock, so concurrent first users of a kind share one result. If
// BindIBClient raises, the slot stays null and the next call tries again.
IMaster* ClientFor(bool firebird) {
  std::lock_guard guard(gClientsLock);
  IMaster*& m = gClients[firebird ? 1 : 0];
  if (!m) m = BindIBClient(IBClientLibraryNames(firebird));
  return m;
}

// A status of its own for one call sequence, disposed at the end.
struct TStatus {
  explicit TStatus(IMaster* master) : Status(master->getStatus()), Wrapper(Status) {}
  ~TStatus() { Status->dispose(); }
  // Tests the error bit alone, so a status that carries just warnings counts as success.
  bool Failed() const { return (Status->getState() & IStatus::STATE_ERRORS) != 0; }
  // Must stay declared before Wrapper: members are initialized in declaration order and Wrapper is
  // built from this pointer.
  IStatus* Status;
  CheckStatusWrapper Wrapper;
};

// Plain ASCII is taken to have the same bytes in the code pages used here, so the converters and
// ClientStatementText return early on it.
bool IsAscii(std::string_view text) noexcept {
  return std::none_of(text.begin(), text.end(), [](char ch) { return (ch & 0x80) != 0; });
}

// A text the client handed over in the connection's code page, as the system's UTF-8 (code
// page 0: the texts are UTF-8 already).
void ClientTextToUtf8(uint16_t codePage, std::string& text) {
  // 65001 is the code page number of UTF-8, so it needs no conversion either.
  if (codePage == 0 || codePage == 65001 || IsAscii(text)) return;
  std::u16string wide(text.size() + 16, u'\0');
  const int32_t n = CodePageToUtf16(codePage, wide.data(), static_cast<int32_t>(wide.size()),
                                    text.data(), static_cast<int32_t>(text.size()));
  // A negative count from the converter is raised to 0, so a failed conversion yields an empty
  // text.
  text = Utf16ToUtf8(std::u16string_view(wide.data(), static_cast<size_t>(std::max(n, 0))));
}

// The system's text in the connection's code page; false when a character has no form there
// (never replaced by another one).
bool Utf8ToClientText(uint16_t codePage, std::string& text) {
  if (codePage == 0 || codePage == 65001 || IsAscii(text)) return true;
  const std::u16string wide = Utf8ToUtf16(text);
  // The buffer allows the widest character of the page for each UTF-16 unit, with some spare: 10
  // units in a two-byte page give 10 * 2 + 16 = 36 bytes.
  const int32_t width = std::max(1, CodePageMaxCharSize(codePage));
  std::string bytes(wide.size() * static_cast<size_t>(width) + 16, '\0');
  const int32_t n = CodePageFromUtf16(codePage, bytes.data(), static_cast<int32_t>(bytes.size()),
                                      wide.data(), static_cast<int32_t>(wide.size()));
  if (n <= 0) return false;
  bytes.resize(static_cast<size_t>(n));
  // The bytes are converted back and compared with the input. If the converter put a substitute
  // such as "?" for a letter, the two differ and the result is false. `text` is still untouched
  // then, and ClientStatementText relies on that for comments.
  std::u16string back(bytes.size() + 16, u'\0');
  const int32_t m = CodePageToUtf16(codePage, back.data(), static_cast<int32_t>(back.size()),
                                    bytes.data(), static_cast<int32_t>(bytes.size()));
  if (m < 0 || std::u16string_view(back.data(), static_cast<size_t>(m)) != wide) return false;
  text = std::move(bytes);
  return true;
}

std::string FormatStatus(IMaster* master, IStatus* status) {
  char buffer[2048];
  const unsigned n = master->getUtilInterface()->formatStatus(buffer, sizeof buffer, status);
  // The returned length is capped at the buffer's size, so a longer message can't cause a read
  // past its end. Trailing line ends and zeros are then cut off.
  std::string text(buffer, std::min<size_t>(n, sizeof buffer));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

// The error vector holds pairs of tag and value. The code is taken when the first tag is
// isc_arg_gds; an empty vector or another tag gives 0.
intptr_t FirstCode(IStatus* status) {
  const intptr_t* v = status->getErrors();
  return v && v[0] == isc_arg_gds ? v[1] : 0;
}

// The errors of an attachment that is gone.
bool LostAttachment(IStatus* status) {
  switch (FirstCode(status)) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_att_shutdown:
    case isc_shutdown:
      return true;
    default:
      return false;
  }
}
}  // namespace

void ShutdownIBClients() noexcept {
  // Held for the whole shutdown, so ClientFor can't hand out an interface halfway through. The
  // slots end up null, and a later ClientFor binds afresh.
  std::lock_guard guard(gClientsLock);
  IMaster* done = nullptr;
  for (IMaster*& m : gClients) {
    // Both kinds can share one client library: it is shut down once.
    if (m && m != done) {
      IStatus* status = m->getStatus();
      CheckStatusWrapper wrapper(status);
      IProvider* provider = m->getDispatcher();
      provider->shutdown(&wrapper, 0, fb_shutrsn_app_stopped);
      provider->release();
      status->dispose();
      done = m;
    }
    m = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Connection

void TQZIBConnection::Raise(IStatus* status) const {
  // The mark is set before the exception leaves, so that Reset later refuses to put this
  // connection back into use. Raise doesn't return, and callers count on that: the code after
  // their check assumes success.
  if (LostAttachment(status)) fLost = true;
  std::string text = FormatStatus(fMaster, status);
  // The client's message arrives in the connection's code page and is made UTF-8 before it goes
  // into the exception.
  FromClientText(text);
  EQZIBException(text, FirstCode(status)).Raise();
}

TQZIBConnection::TQZIBConnection(TQZIBParams params)
    : fParams(std::move(params)),
      fCodePage(static_cast<uint16_t>(std::max(0, IBCodePage(fParams.CharacterSet)))) {
  // Shared by all connections and atomic, so each gets its own number, starting from 1. An unknown
  // character set has by now become code page 0 through the max above, that is, no conversion.
  static std::atomic<uint64_t> serials{0};
  fSerial = ++serials;
}

void TQZIBConnection::FromClientText(std::string& text) const { ClientTextToUtf8(fCodePage, text); }

bool TQZIBConnection::ToClientText(std::string& text) const {
  return Utf8ToClientText(fCodePage, text);
}

// Splits the statement into elements, converts each in its own code page and joins them again in
// order. A character without a form raises, unless it stands in a comment.
std::string TQZIBConnection::ClientStatementText(const std::string& sql) const {
  if (IsAscii(sql)) return sql;
  // The text goes in the connection's code page, except a literal with a character set's
  // introducer (_UTF8 '...'), which goes in that character set's.
  TQZSQLSimpleParser parser(sql);
  std::string out;
  out.reserve(sql.size());
  uint16_t introduced = 0;
  bool hasIntroducer = false;
  for (int32_t i = 0; i < parser.Count(); ++i) {
    const TSQLElementInfo e = parser.ElementInfo(i);
    // End is the index of the element's last byte, not one past it, hence the + 1.
    std::string piece = sql.substr(e.Start, e.End + 1 - e.Start);
    const bool literal = e.Kind == sekStringLiteral;
    // The introduced page applies to a string literal that directly follows the introducer; the
    // flag is renewed after each element.
    const uint16_t page = literal && hasIntroducer ? introduced : fCodePage;
    if (!Utf8ToClientText(page, piece)) {
      if (e.Kind != sekSingleLineComment && e.Kind != sekMultiLineComment)
        EQZIBException(std::string(SIBNoCharacterForm), 0).Raise();
      // A comment's letters are no one's data: those without a form become "?".
      std::string ascii;
      // Works on the UTF-8 bytes that the failed conversion left in place. A lead byte gives one
      // "?" and continuation bytes (10xxxxxx) give nothing, so a two-byte letter such as C3 A9
      // becomes a single "?".
      for (size_t k = 0; k < piece.size(); ++k) {
        const auto ch = static_cast<unsigned char>(piece[k]);
        if (ch < 0x80)
          ascii += static_cast<char>(ch);
        else if ((ch & 0xC0) != 0x80)
          ascii += '?';
      }
      piece = std::move(ascii);
    }
    out += piece;
    // An introducer ends the plain text right before a literal: "_" and the set's name.
    hasIntroducer = false;
    if (e.Kind == sekNone) {
      std::string_view tail(sql.data() + e.Start, e.End + 1 - e.Start);
      // Spaces may stand between introducer and literal, so they are dropped before the last word
      // is looked for. Plain text ending in `= _win1251 ` gives the word `_win1251`, then the name
      // `WIN1251` and page 1251.
      while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back())))
        tail.remove_suffix(1);
      size_t k = tail.size();
      while (k > 0 && (std::isalnum(static_cast<unsigned char>(tail[k - 1])) || tail[k - 1] == '_'))
        --k;
      std::string_view word = tail.substr(k);
      if (word.size() > 1 && word.front() == '_') {
        std::string name(word.substr(1));
        // IBCodePage compares exactly and its names are in capitals, while SQL may write the
        // introducer in either case.
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const int32_t page = IBCodePage(name);
        // A word that merely begins with "_" and names no known set is no introducer, and the
        // literal after it stays in the connection's page.
        if (page >= 0) {
          hasIntroducer = true;
          introduced = static_cast<uint16_t>(page);
        }
      }
    }
  }
  return out;
}

// Does nothing when already attached. Otherwise it attaches with the parameters given at
// construction and then loads the character sets; it ends either fully open or detached with an
// exception.
void TQZIBConnection::Open() {
  if (fAttachment) return;
  fMaster = ClientFor(fParams.Firebird);
  TStatus st(fMaster);
  IXpbBuilder* dpb =
      fMaster->getUtilInterface()->getXpbBuilder(&st.Wrapper, IXpbBuilder::DPB, nullptr, 0);
  if (st.Failed()) Raise(st.Status);
  // Disposes the parameter block on each way out from here, including the exceptions that Raise
  // throws.
  struct TDpb {
    IXpbBuilder* B;
    ~TDpb() { B->dispose(); }
  } own{dpb};
  // An empty user or password is left out of the block instead of being sent as an empty value.
  if (!fParams.User.empty())
    dpb->insertString(&st.Wrapper, isc_dpb_user_name, fParams.User.c_str());
  if (!fParams.Password.empty())
    dpb->insertString(&st.Wrapper, isc_dpb_password, fParams.Password.c_str());
  dpb->insertString(&st.Wrapper, isc_dpb_lc_ctype, fParams.CharacterSet.c_str());
  if (st.Failed()) Raise(st.Status);
  IProvider* provider = fMaster->getDispatcher();
  IAttachment* a =
      provider->attachDatabase(&st.Wrapper, fParams.Target.c_str(),
                               dpb->getBufferLength(&st.Wrapper), dpb->getBuffer(&st.Wrapper));
  // Released before the check, so that the failing path gives up the provider as well.
  provider->release();
  if (st.Failed()) Raise(st.Status);
  // Has to be set before ReadCharSets, which prepares its query through this attachment.
  fAttachment = a;
  try {
    ReadCharSets();
  } catch (...) {
    // Without this, fAttachment would stay set and a second Open would return at once on a
    // connection whose character sets were not loaded.
    Close();
    throw;
  }
}

// A statement prepared with its metadata in the explicit transaction or a new one (own: the
// caller ends it); a failure ends the new one and raises.
IStatement* TQZIBConnection::PrepareInTransaction(const std::string& sql, ITransaction*& t,
                                                  bool& own) {
  t = TransactionFor(own);
  TStatus st(fMaster);
  IStatement* s = fAttachment->prepare(&st.Wrapper, t, 0, sql.c_str(), SQL_DIALECT_V6,
                                       IStatement::PREPARE_PREFETCH_METADATA);
  if (st.Failed()) {
    // EndOwn works with a status of its own and doesn't raise on a rollback, so `st` still holds
    // the prepare error that is reported next.
    if (own) EndOwn(t, false);
    Raise(st.Status);
  }
  return s;
}

void TQZIBConnection::ReadCharSets() {
  // The casts fix the first two columns as four-byte integers, and TRIM makes the name a varying
  // string, so the row can be read with the fixed layouts used below.
  const std::string sql =
      "SELECT CAST(RDB$CHARACTER_SET_ID AS INTEGER), CAST(RDB$BYTES_PER_CHARACTER AS INTEGER), "
      "TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$CHARACTER_SETS";
  bool own = false;
  ITransaction* t = nullptr;
  IStatement* s = PrepareInTransaction(sql, t, own);
  TStatus st(fMaster);
  IMessageMetadata* meta = s->getOutputMetadata(&st.Wrapper);
  IResultSet* rs = st.Failed() ? nullptr : s->openCursor(&st.Wrapper, t, nullptr, nullptr, meta, 0);
  std::vector<TCharSet> sets;
  if (rs && !st.Failed()) {
    // One row arrives as one message in this buffer. Values and null indicators lie at the offsets
    // the metadata gives; an indicator is a 16-bit number, and nonzero means NULL.
    std::vector<unsigned char> row(meta->getMessageLength(&st.Wrapper));
    const unsigned offsets[] = {meta->getOffset(&st.Wrapper, 0), meta->getOffset(&st.Wrapper, 1),
                                meta->getOffset(&st.Wrapper, 2)};
    const unsigned nulls[] = {meta->getNullOffset(&st.Wrapper, 0),
                              meta->getNullOffset(&st.Wrapper, 1)};
    while (rs->fetchNext(&st.Wrapper, row.data()) == IStatus::RESULT_OK) {
      if (*reinterpret_cast<const int16_t*>(row.data() + nulls[0]) != 0) continue;
      int32_t id = 0, bytes = 1;
      std::memcpy(&id, row.data() + offsets[0], 4);
      if (*reinterpret_cast<const int16_t*>(row.data() + nulls[1]) == 0)
        std::memcpy(&bytes, row.data() + offsets[1], 4);
      // A varying string is a 16-bit byte length followed by its characters, hence the + 2 where
      // the name is read.
      uint16_t length = 0;
      std::memcpy(&length, row.data() + offsets[2], 2);
      if (id < 0 || id > 255) continue;
      // The vector is indexed by the set's id. Ids that don't occur leave entries with an empty
      // Name, which CharSet reports as unknown.
      if (sets.size() <= static_cast<size_t>(id)) sets.resize(static_cast<size_t>(id) + 1);
      TCharSet& set = sets[static_cast<size_t>(id)];
      set.Name.assign(reinterpret_cast<const char*>(row.data() + offsets[2] + 2), length);
      // At least 1, since Characters divides by it.
      set.BytesPerChar = static_cast<unsigned>(std::max(1, bytes));
    }
  }
  // The error's text and code are copied out first, because the same status is cleared and reused
  // by the cleanup calls below. The exception is raised after cursor, metadata, statement and
  // transaction are done with.
  const bool failed = st.Failed();
  std::string text = failed ? FormatStatus(fMaster, st.Status) : std::string();
  FromClientText(text);
  const intptr_t code = failed ? FirstCode(st.Status) : 0;
  st.Status->init();
  if (rs) rs->close(&st.Wrapper);
  if (meta) meta->release();
  s->free(&st.Wrapper);
  if (own) EndOwn(t, !failed);
  if (failed) EQZIBException(text, code).Raise();
  fCharSets = std::move(sets);
  // Stays 1 when the connection's character set is not among those the server lists.
  fCharLength = 1;
  for (const TCharSet& set : fCharSets)
    if (set.Name == fParams.CharacterSet) fCharLength = set.BytesPerChar;
}

// Null for an id past the end as well as for a gap in the numbering, so callers have one case to
// test.
const TQZIBConnection::TCharSet* TQZIBConnection::CharSet(unsigned id) const noexcept {
  return id < fCharSets.size() && !fCharSets[id].Name.empty() ? &fCharSets[id] : nullptr;
}

// Turns a byte length into a character count: 40 bytes in a set of 4 bytes per character are 10
// characters. For an unknown set the byte length is returned unchanged.
unsigned TQZIBConnection::Characters(unsigned charSet, unsigned bytes) const noexcept {
  const TCharSet* set = CharSet(charSet);
  return set ? bytes / set->BytesPerChar : bytes;
}

// Asks the server, so it costs a round trip. A failure is just reported as false; fLost is not set
// here.
bool TQZIBConnection::Ping() {
  if (!fAttachment) return false;
  TStatus st(fMaster);
  fAttachment->ping(&st.Wrapper);
  return !st.Failed();
}

void TQZIBConnection::Close() noexcept {
  if (!fAttachment) return;
  TStatus st(fMaster);
  if (fExplicit) {
    fExplicit->rollback(&st.Wrapper);
    // A successful rollback gives up the interface itself. After a failed one the reference is
    // still held here and must be released; detach below follows the same rule.
    if (st.Failed()) fExplicit->release();
    fExplicit = nullptr;
  }
  // Clears a failure left by the rollback, so that the check after detach sees the result of
  // detach alone.
  st.Status->init();
  fAttachment->detach(&st.Wrapper);
  if (st.Failed()) fAttachment->release();
  fAttachment = nullptr;
  fLost = false;
}

// With a transaction already open the call does nothing, so that one keeps its own isolation
// level.
void TQZIBConnection::Begin(TQZTransactionIsolationLevel level) {
  if (fExplicit) return;
  TStatus st(fMaster);
  IXpbBuilder* tpb =
      fMaster->getUtilInterface()->getXpbBuilder(&st.Wrapper, IXpbBuilder::TPB, nullptr, 0);
  tpb->insertTag(&st.Wrapper, isc_tpb_write);
  tpb->insertTag(&st.Wrapper, isc_tpb_wait);
  // Serializable maps to the consistency mode, which reserves tables; snapshot and repeatable read
  // share the concurrency mode. The other levels read committed data, and with rec_version they
  // get the last committed version while another transaction has the row changed.
  if (level == tilSerializable) {
    tpb->insertTag(&st.Wrapper, isc_tpb_consistency);
  } else if (level == tilSnapshot || level == tilRepeatableRead) {
    tpb->insertTag(&st.Wrapper, isc_tpb_concurrency);
  } else {
    tpb->insertTag(&st.Wrapper, isc_tpb_read_committed);
    tpb->insertTag(&st.Wrapper, isc_tpb_rec_version);
  }
  ITransaction* t = fAttachment->startTransaction(&st.Wrapper, tpb->getBufferLength(&st.Wrapper),
                                                  tpb->getBuffer(&st.Wrapper));
  // Disposed before the check, because Raise would leave without reaching it.
  tpb->dispose();
  if (st.Failed()) Raise(st.Status);
  fExplicit = t;
}

void TQZIBConnection::Commit() {
  if (!fExplicit) return;
  TStatus st(fMaster);
  fExplicit->commit(&st.Wrapper);
  if (st.Failed()) {
    // On a lost attachment the transaction can't be finished, so its interface is dropped. After
    // another failure, such as a violated deferred check, fExplicit stays set and the caller can
    // still roll back.
    if (LostAttachment(st.Status)) {
      fExplicit->release();
      fExplicit = nullptr;
    }
    Raise(st.Status);
  }
  fExplicit = nullptr;
}

void TQZIBConnection::Rollback() {
  if (!fExplicit) return;
  TStatus st(fMaster);
  // Once the attachment is known to be lost, a call to the server would just fail, so the local
  // interface is released and the rollback counts as done.
  if (Lost()) {
    fExplicit->release();
    fExplicit = nullptr;
    return;
  }
  fExplicit->rollback(&st.Wrapper);
  ITransaction* t = fExplicit;
  // Cleared before the result is examined, so the connection has no explicit transaction
  // afterwards, even when an exception leaves.
  fExplicit = nullptr;
  if (st.Failed()) {
    t->release();
    // Losing the attachment during a rollback is not raised, since the server undoes the work of a
    // broken attachment itself. The loss shows in fLost, which Reset checks after calling this.
    if (LostAttachment(st.Status)) {
      fLost = true;
      return;
    }
    Raise(st.Status);
  }
}

// Returns the explicit transaction with `own` false, or starts a new one with `own` true. In the
// second case the caller has to finish it through EndOwn, on its error paths too.
ITransaction* TQZIBConnection::TransactionFor(bool& own) {
  own = fExplicit == nullptr;
  if (!own) return fExplicit;
  TStatus st(fMaster);
  // Read committed, record versions, waiting: what an autocommitted statement sees.
  const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                               isc_tpb_rec_version, isc_tpb_wait};
  ITransaction* t = fAttachment->startTransaction(&st.Wrapper, sizeof tpb, tpb);
  if (st.Failed()) Raise(st.Status);
  return t;
}

void TQZIBConnection::EndOwn(ITransaction* t, bool commit) {
  if (!t) return;
  TStatus st(fMaster);
  if (commit)
    t->commit(&st.Wrapper);
  else
    t->rollback(&st.Wrapper);
  if (st.Failed()) {
    // Released before Raise, since the interface survives a failed call. A failed commit is raised
    // because the statement's changes are not kept; a failed rollback is ignored, so an earlier
    // error can be reported instead.
    t->release();
    if (commit) Raise(st.Status);
  }
}

void TQZIBConnection::Exec(const std::string& sql) {
  // Converted before the transaction starts, so that a character without a form raises while there
  // is nothing to end.
  const std::string text = ClientStatementText(sql);
  bool own = false;
  ITransaction* t = TransactionFor(own);
  TStatus st(fMaster);
  fAttachment->execute(&st.Wrapper, t, 0, text.c_str(), SQL_DIALECT_V6, nullptr, nullptr, nullptr,
                       nullptr);
  if (st.Failed()) {
    if (own) EndOwn(t, false);
    Raise(st.Status);
  }
  if (own) EndOwn(t, true);
}

// Prepares a connection for its next user: open work is rolled back and session variables are
// removed. False means it can't be reused, and exceptions are turned into false as well.
bool TQZIBConnection::Reset() noexcept {
  if (!fAttachment || fLost) return false;
  try {
    Rollback();
    // Rollback can find the attachment lost and return normally, so the mark is tested again
    // before Exec uses it.
    if (fLost) return false;
    // RDB$SET_CONTEXT with NULL removes a variable; the attachment's own are listed by the
    // monitoring table (those of a transaction have its id).
    if (fParams.Firebird)
      Exec(
          "EXECUTE BLOCK AS DECLARE N VARCHAR(80); DECLARE R INTEGER; BEGIN "
          "FOR SELECT MON$VARIABLE_NAME FROM MON$CONTEXT_VARIABLES "
          "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION AND MON$TRANSACTION_ID IS NULL INTO :N "
          "DO R = RDB$SET_CONTEXT('USER_SESSION', :N, NULL); END");
    return true;
  } catch (...) {
    return false;
  }
}

// Asks the client to break off the operation in progress. It uses a status of its own, so it
// doesn't disturb the one of the running call, and it doesn't report a failure.
void TQZIBConnection::Cancel() noexcept {
  if (!fAttachment) return;
  TStatus st(fMaster);
  fAttachment->cancelOperation(&st.Wrapper, fb_cancel_raise);
}

std::vector<dataaccess::TTableInfo> TQZIBConnection::ListTables(bool systemTables) {
  // A relation with a stored view definition is a view; the second column carries this as a
  // boolean.
  std::string sql = "SELECT TRIM(RDB$RELATION_NAME), RDB$VIEW_BLR IS NOT NULL FROM RDB$RELATIONS";
  // COALESCE counts a NULL flag as 0, so relations without the flag are listed as user tables.
  sql += systemTables ? "" : " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0";
  sql += " ORDER BY RDB$RELATION_NAME";
  const std::string clientSql = ClientStatementText(sql);
  bool own = false;
  ITransaction* t = nullptr;
  IStatement* s = PrepareInTransaction(clientSql, t, own);
  TStatus st(fMaster);
  std::vector<dataaccess::TTableInfo> tables;
  IMessageMetadata* meta = s->getOutputMetadata(&st.Wrapper);
  IResultSet* rs = s->openCursor(&st.Wrapper, t, nullptr, nullptr, meta, 0);
  if (!st.Failed()) {
    std::vector<unsigned char> row(meta->getMessageLength(&st.Wrapper));
    const unsigned nameOffset = meta->getOffset(&st.Wrapper, 0);
    const unsigned viewOffset = meta->getOffset(&st.Wrapper, 1);
    while (rs->fetchNext(&st.Wrapper, row.data()) == IStatus::RESULT_OK) {
      const auto length = *reinterpret_cast<const uint16_t*>(row.data() + nameOffset);
      dataaccess::TTableInfo info;
      std::string name(reinterpret_cast<const char*>(row.data() + nameOffset + 2), length);
      FromClientText(name);
      // The name is returned as a quoted identifier with inner quotes doubled: `a"b` becomes
      // `"a""b"`. Case and special characters survive, and ListColumns can put the result into its
      // query as it is.
      std::string quoted = "\"";
      for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      info.Name = quoted + "\"";
      info.Type = row[viewOffset] ? dboView : dboTable;
      tables.push_back(std::move(info));
    }
  }
  // As in ReadCharSets, the error is saved before the cleanup reuses the status.
  const bool failed = st.Failed();
  std::string text = failed ? FormatStatus(fMaster, st.Status) : std::string();
  FromClientText(text);
  const intptr_t code = failed ? FirstCode(st.Status) : 0;
  st.Status->init();
  if (rs) rs->close(&st.Wrapper);
  if (meta) meta->release();
  s->free(&st.Wrapper);
  if (own) EndOwn(t, !failed);
  if (failed) EQZIBException(text, code).Raise();
  return tables;
}

// Prepares a select without executing it, so the columns come from the statement's metadata and no
// rows are read. The table name goes into the text as given and must already be quoted where it
// needs quotes.
std::vector<dataaccess::TColumnInfo> TQZIBConnection::ListColumns(std::string_view table) {
  const std::string sql = "SELECT * FROM " + std::string(table);
  const std::string clientSql = ClientStatementText(sql);
  bool own = false;
  ITransaction* t = nullptr;
  IStatement* s = PrepareInTransaction(clientSql, t, own);
  TStatus st(fMaster);
  IMessageMetadata* meta = s->getOutputMetadata(&st.Wrapper);
  std::vector<dataaccess::TColumnInfo> columns;
  const unsigned n = meta->getCount(&st.Wrapper);
  for (unsigned i = 0; i < n; ++i) {
    dataaccess::TColumnInfo c;
    c.Name = meta->getAlias(&st.Wrapper, i);
    FromClientText(c.Name);
    // The client's numeric type code written as text, not an SQL type name.
    c.NativeType = std::to_string(meta->getType(&st.Wrapper, i));
    c.Precision = meta->getSubType(&st.Wrapper, i);
    c.Scale = meta->getScale(&st.Wrapper, i);
    // The lowest bit of a type code can mark a nullable column, so it is masked off before
    // comparing: 449 and 448 both mean SQL_VARYING.
    const unsigned type = meta->getType(&st.Wrapper, i) & ~1u;
    const unsigned length = meta->getLength(&st.Wrapper, i);
    // Strings get their size in characters, other types in bytes. The low byte of the character
    // set number is the set's id and the rest is the collation, hence the mask.
    c.Size = static_cast<int32_t>(type == SQL_TEXT || type == SQL_VARYING
                                      ? Characters(meta->getCharSet(&st.Wrapper, i) & 0xFF, length)
                                      : length);
    c.Nullable = meta->isNullable(&st.Wrapper, i);
    columns.push_back(std::move(c));
  }
  meta->release();
  s->free(&st.Wrapper);
  if (own) EndOwn(t, true);
  return columns;
}

// ---------------------------------------------------------------------------------------
// Session

TQZIBSession::TQZIBSession(TQZIBDatabase& database, bool pooled)
    : TQZPooledSession(database, pooled), fIB(database) {}

TQZIBSession::~TQZIBSession() { PhysicalDisconnect(); }

// Builds the parameters from the session's address and login and the database's settings. The two
// protocols recognized by SplitIBDatabasePath as 1 and 2 raise here; a local path is made
// absolute, a remote one becomes `srv:path`.
TQZIBParams TQZIBSession::ConnectParams() {
  TQZIBParams p;
  const TQZIBDatabasePath path = SplitIBDatabasePath(fAddress);
  if (path.Protocol == 1) EQZIBException(std::string(SIBNamedPipes), 0).Raise();
  if (path.Protocol == 2) EQZIBException(std::string(SIBSPX), 0).Raise();
  if (path.Server.empty()) {
    p.Target = fIB.ResolveLocalFile(path.Path);
    p.Local = true;
  } else {
    p.Target = path.Server + ":" + path.Path;
  }
  p.User = fUser;
  p.Password = fPassword;
  p.CharacterSet = fIB.CharacterSet();
  p.Firebird = fIB.IsFirebird();
  return p;
}

void TQZIBSession::PhysicalConnect() {
  if (Connected()) return;
  TQZIBParams params = ConnectParams();
  // Read now, because `params` is moved away in both branches below.
  const bool local = params.Local;
  if (HasPool()) {
    fConnection =
        AcquirePooled([&] { return std::make_unique<TQZIBConnection>(std::move(params)); });
    fIB.SetLocal(local);
    return;
  }
  auto connection = std::make_unique<TQZIBConnection>(std::move(params));
  // Opened while still held locally, so a connection that fails to open is destroyed and
  // fConnection stays as it was.
  connection->Open();
  fIB.SetLocal(local);
  // The database keeps one character length, and it is taken from the main session's connection.
  if (this == &fIB.MainSession()) fIB.SetCharLength(connection->CharLength());
  fConnection = std::move(connection);
}

// Reset runs only after the two cheaper tests pass, so with live commands or outdated settings
// there is no traffic to the server. False from any of the three keeps the connection out of
// reuse.
bool TQZIBSession::ResetForPool(TQZIBConnection& connection) {
  // A lost attachment is detached.
  return LiveCommands() == 0 && !Outdated() && connection.Reset();
}

std::unique_ptr<TQZCustomSqlCommand> TQZIBSession::CreateCommand(TQZSQLCommandType type) {
  return std::make_unique<TQZIBCommand>(*this, type);
}

// ---------------------------------------------------------------------------------------
// Database

TQZIBDatabase::TQZIBDatabase()
    : TQZPooledSessionsDatabase([this] {
        // A pooled attachment takes the settings as the main session has them.
        auto& main = static_cast<TQZIBSession&>(MainSession());
        return std::make_unique<TQZIBConnection>(main.ConnectParams());
      }) {
  // The factory above casts the main session to TQZIBSession, which holds because this is the type
  // installed here.
  InitMainSession(std::make_unique<TQZIBSession>(*this));
  InitPublishedDefaults(this);
  // Comes after the published defaults, so a newly made database starts with UTF8 whatever they
  // hold.
  SetCharacterSet("UTF8");
}

// The sessions keep a reference to this database, so they are released while its members still
// exist.
TQZIBDatabase::~TQZIBDatabase() { ReleaseAllSessions(); }

std::unique_ptr<TQZDatabaseSession> TQZIBDatabase::NewSession() {
  return std::make_unique<TQZIBSession>(*this, true);
}

void TQZIBDatabase::SetCharacterSet(const std::string& value) {
  const int32_t page = IBCodePage(value);
  // Checked before anything is stored, so an unknown name leaves the previous character set and
  // code page in place.
  if (page < 0) EQZDBException("Unknown character set: " + value).Raise();
  if (value == fCharacterSet) return;
  fCharacterSet = value;
  fCodePage = page;
  Changed();
}

// Lists the candidate names in the order they would be tried, separated by commas; it doesn't tell
// which library was loaded, and it loads none.
std::string TQZIBDatabase::GetClientLibrary() {
  std::string text;
  for (const std::string& name : IBClientLibraryNames(IsFirebird())) {
    if (!text.empty()) text += ",";
    text += name;
  }
  return text;
}

// The context's own resolver goes first, if there is one and it succeeds. Otherwise the path is
// taken relative to the process's working directory, and on an error it is returned unchanged.
std::string TQZIBDatabase::ResolveLocalFile(const std::string& path) {
  std::string absolute;
  if (Context().AbsolutePath && Context().AbsolutePath(path, absolute)) return absolute;
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

// Besides composing the text, this updates fLocal from the current path, so the flag is set even
// without a connection. The path is split after substitution, since substituted text may contain
// the server.
std::string TQZIBDatabase::ConnectionDescription() {
  const TQZIBDatabasePath p = SplitIBDatabasePath(Substituted(DatabasePath()));
  std::string s = "ProviderName=InterBase;";
  if (!p.Server.empty()) {
    s += "Server=" + p.Server + ";Database=" + p.Path + ";";
    fLocal = false;
  } else {
    s += "Database=" + ResolveLocalFile(p.Path) + ";";
    fLocal = true;
  }
  s += "Protocol=" + std::to_string(p.Protocol) + ";";
  s += "Charset=" + fCharacterSet + ";";
  s += "UseUnicode=False;";
  s += "ClientLibrary=" + GetClientLibrary() + ";";
  return s;
}

TQZDatabaseFeatures TQZIBDatabase::GetDatabaseFeatures() {
  TQZDatabaseFeatures f = TQZDatabase::GetDatabaseFeatures();
  f.Include(dfCursorTransaction).Include(dfSupportPooling);
  return f;
}

TQZDatabaseFeatures TQZFBDatabase::GetDatabaseFeatures() {
  TQZDatabaseFeatures f = TQZIBDatabase::GetDatabaseFeatures();
  f.Exclude(dfSupportTruncate);
  return f;
}

void TQZIBDatabase::SetConnectionTimeout(int32_t value) {
  // Setting the same value again is no change, so Changed is not called for it. SetLockTimeout
  // does the same.
  if (value == fConnectionTimeout) return;
  fConnectionTimeout = value;
  Changed();
}

void TQZIBDatabase::SetLockTimeout(int32_t value) {
  if (value == fLockTimeout) return;
  fLockTimeout = value;
  Changed();
}

TQZDatabaseConfigurableOptions TQZIBDatabase::ConfigurableOptions() {
  TQZDatabaseConfigurableOptions o = TQZDatabase::ConfigurableOptions();
  o.Include(dcoCharacterSet).Include(dcoTransactionIsolation).Exclude(dcoConnectionTimeout);
  o.Include(dcoPooling);
  return o;
}

std::string TQZIBDatabase::GetSQLTypeName(TFieldType type) {
  switch (type) {
    case ftFloat:
      return "DOUBLE PRECISION";
    case ftCurrency:
      return "DECIMAL(18, 4)";
    case ftTime:
      return "TIME";
    case ftDateTime:
    case ftTimeStamp:
      return "TIMESTAMP";
    case ftMemo:
    case ftWideMemo:
      return "BLOB SUB_TYPE TEXT";
    case ftLargeint:
      // A 64-bit integer is declared as an 18-digit decimal here; TQZFBDatabase overrides this one
      // type with BIGINT and passes the others on.
      return "DECIMAL(18)";
    case ftSingle:
      return "FLOAT";
    default:
      return TQZDatabase::GetSQLTypeName(type);
  }
}

std::string TQZFBDatabase::GetSQLTypeName(TFieldType type) {
  return type == ftLargeint ? "BIGINT" : TQZIBDatabase::GetSQLTypeName(type);
}

TQZFBDatabase::TQZFBDatabase() {
  // Groups the two assignments into one update. The default password is read once, at
  // construction, so a later change of the setting doesn't reach databases that already exist.
  BeginUpdate();
  SetUserName("sysdba");
  SetPassword(FirebirdDefaultPassword());
  EndUpdate();
}

QZ_PUBLISHED_PROPERTIES(
    TQZIBDatabase, QZ_POOLED_DATABASE_LINES(DeclaredDirectLine(false)),
    Prop<&TQZIBDatabase::CharacterSet, &TQZIBDatabase::LoadCharacterSet>("CodePage")
        .Default("NONE")
        .Caption("Кодовая страница"))

const TQZPublishedClass& TQZIBDatabase::SettingsClass() const {
  return DatabaseSettingsOf<TQZIBDatabase>();
}

Ref<IQZConfigSchemeType> TQZIBDatabase::SettingsSchemeType() {
  // Static, so that the scheme's cell is shared by all databases of this class and lasts for the
  // process.
  static TQZSchemeTypeCell cell;
  return DatabaseSettingsScheme(cell, "TQZIBUniDACDatabase", DatabaseSettingsOf<TQZIBDatabase>());
}

// Used when settings are loaded: an unknown name falls back to NONE, where SetCharacterSet would
// raise, so a stored configuration with such a name can still be opened.
void TQZIBDatabase::LoadCharacterSet(const std::string& value) {
  SetCharacterSet(IBCodePage(value) < 0 ? std::string("NONE") : value);
}

}  // namespace qz
