/*
 * Installs ICU-based SQL functions and collations on an open SQLite connection. Register hands
 * SQLite a heap-allocated TFunction as user data, with Dispatch as the callback; at call time
 * Dispatch fetches that object back and runs its routine. The routines come in a UTF-8 and a
 * UTF-16 form, and both LIKE forms end in the one Match template, which differs only in the
 * NextCodePoint overload it picks. Collations skip Dispatch, since SQLite passes their data
 * straight to the comparison. State shared by all connections is the pair of user-data pointers
 * and the root case map.
 */
#include "nodes/io/db/sqlite/sqlite_functions.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/log/log.h"
#include "core/text/format.h"
#include "nodes/io/db/sqlite/sqlite_database.h"

namespace qz {

namespace {

// SQLITE_DETERMINISTIC promises equal results for equal arguments, which lets SQLite evaluate a
// call with constant arguments once instead of for each row.
constexpr int kDeterministicUtf8 = SQLITE_UTF8 | SQLITE_DETERMINISTIC;    // 2049
constexpr int kDeterministicUtf16 = SQLITE_UTF16 | SQLITE_DETERMINISTIC;  // 2052

// Decodes one code point at p (advancing it); a byte outside a well-formed sequence stands for
// itself.
char32_t NextCodePoint(std::string_view s, size_t& p) noexcept {
  unsigned char c = static_cast<unsigned char>(s[p]);
  // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up get 0 here, like ASCII, and so are
  // returned as they are.
  size_t extra = c >= 0xC0 && c <= 0xDF   ? 1
                 : c >= 0xE0 && c <= 0xEF ? 2
                 : c >= 0xF0 && c <= 0xF7 ? 3
                                          : 0;
  // The last continuation byte sits at p + extra, so this bound keeps a sequence cut off by the
  // end of the text from being read past it.
  if (extra && p + extra < s.size()) {
    bool ok = true;
    for (size_t i = 1; ok && i <= extra; ++i)
      ok = (static_cast<unsigned char>(s[p + i]) & 0xC0) == 0x80;
    if (ok) {
      // The mask keeps the payload bits of the lead byte. For C3 A9, extra is 1 and the mask 0x1F,
      // giving 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
      char32_t cp = c & (0x3F >> extra);
      for (size_t i = 1; i <= extra; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(s[p + i]) & 0x3F);
      p += extra + 1;
      return cp;
    }
  }
  // Only one byte is consumed after a malformed sequence, so the byte that broke it is decoded
  // afresh: C3 28 yields 0xC3 and then "(".
  ++p;
  return c;
}

// The UTF-16 form: a lead surrogate followed by a non-zero unit forms one code point with it;
// every other unit stands for itself.
char32_t NextCodePoint(std::u16string_view s, size_t& p) noexcept {
  char16_t c = s[p++];
  if (c >= 0xD800 && c <= 0xDBFF && p < s.size() && s[p] != 0) {
    char16_t low = s[p++];
    // Each surrogate carries ten bits: D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E.
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
           (static_cast<char32_t>(low) - 0xDC00);
  }
  return c;
}

// Maps one code point to exactly one, so Match can compare character by character. Letters whose
// full upper case is longer, such as "ß", are not expanded.
char32_t Fold(char32_t c) noexcept {
  if (c > 127) return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  return c;
}

// Walks pattern and text together from pp and tp, and recurses only for what follows a "%". Both
// positions are in code units of the view and always move by whole code points, so "_" takes one
// character however many units it has.
template <class View>
bool Match(View pattern, size_t pp, View text, size_t tp, char32_t escape) {
  while (pp < pattern.size()) {
    char32_t pc = NextCodePoint(pattern, pp);
    // The escape is tested before the wildcards and without folding: with escape "a", the pattern
    // "xaA" means "x" and a literal "A", which still matches "a" or "A".
    if (escape != 0 && pc == escape) {
      if (pp >= pattern.size()) return false;  // an escape that ends the pattern
      char32_t literal = NextCodePoint(pattern, pp);
      if (tp >= text.size() || Fold(NextCodePoint(text, tp)) != Fold(literal)) return false;
      continue;
    }
    if (pc == '%') {
      // Merge the run of "%" and "_" after it; each "_" still takes one character.
      while (pp < pattern.size() && (pattern[pp] == '%' || pattern[pp] == '_')) {
        if (pattern[pp] == '_') {
          if (tp >= text.size()) return false;
          NextCodePoint(text, tp);
        }
        ++pp;
      }
      // Nothing is left after the wildcards, so the rest of the text matches unseen, and the
      // recursion below is avoided.
      if (pp >= pattern.size()) return true;
      // Tries the remaining pattern at each later character. It now begins with something that
      // needs a character, so an empty tail of the text need not be tried. For "%_b" on "xab", "_"
      // takes "x", "b" fails at "a" and matches at the last position.
      for (size_t t = tp; t < text.size();) {
        if (Match(pattern, pp, text, t, escape)) return true;
        NextCodePoint(text, t);
      }
      return false;
    }
    if (pc == '_') {
      if (tp >= text.size()) return false;
      NextCodePoint(text, tp);
      continue;
    }
    if (tp >= text.size() || Fold(NextCodePoint(text, tp)) != Fold(pc)) return false;
  }
  // The pattern is used up, so this is a match only if the text is too: "ab" does not match "abc".
  return tp >= text.size();
}

// One registered function: the interface in use and its routine.
struct TFunction {
  // Not owned. Dispatched routines read it on each call, so the table must outlive the
  // registrations made with it.
  const TQZSQLiteApi* Api;
  void (*Routine)(TFunction& self, sqlite3_context* ctx, int argc, sqlite3_value** argv);
};

// The user-data routine of each library (a call context belongs to the library that made it).
std::atomic<void* (*)(sqlite3_context*)> gUserData[2];

// The slot is a template argument because the callback receives only the context, and reaching the
// TFunction already takes the right library's user-data routine.
template <int Slot>
void Dispatch(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* f = static_cast<TFunction*>(gUserData[Slot].load(std::memory_order_relaxed)(ctx));
  f->Routine(*f, ctx, argc, argv);
}

UCaseMap* RootCaseMap() {
  static std::once_flag once;
  static UCaseMap* map = nullptr;
  // Runs once for the process, so a failed open is remembered too: later calls get null again and
  // CaseChange reports an error. The map is kept for reuse and not closed.
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    map = ucasemap_open("root", 0, &status);
    if (U_FAILURE(status)) map = nullptr;
  });
  return map;
}

template <bool Upper>
void CaseChange(TFunction& f, sqlite3_context* ctx, int, sqlite3_value** argv) {
  const TQZSQLiteApi& api = *f.Api;
  const char* text = reinterpret_cast<const char*>(api.sqlite3_value_text(argv[0]));
  if (!text) return;  // NULL
  // Asked for after sqlite3_value_text, because that call may convert the value and so change its
  // byte count.
  int32_t length = api.sqlite3_value_bytes(argv[0]);
  UCaseMap* map = RootCaseMap();
  if (!map) return api.sqlite3_result_error_nomem(ctx);
  std::array<char, 4096> buffer;
  UErrorCode status = U_ZERO_ERROR;
  auto convert = Upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
  int32_t n =
      convert(map, buffer.data(), static_cast<int32_t>(buffer.size()), text, length, &status);
  // On overflow ICU returns the length it needs, so n exceeds the buffer: a 5000-byte result fails
  // here and is redone in a block of 5001. An exactly full buffer passes, as a missing terminator
  // is only a warning and n is given to SQLite explicitly.
  if (n <= static_cast<int32_t>(buffer.size()) && U_SUCCESS(status)) {
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the buffer dies with
    // this call.
    api.sqlite3_result_text(ctx, buffer.data(), n, SQLITE_TRANSIENT);
    return;
  }
  char* block = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (!block) return api.sqlite3_result_error_nomem(ctx);
  // ICU functions do nothing when the status passed in already holds a failure, so the overflow
  // must be cleared before the second try.
  status = U_ZERO_ERROR;
  n = convert(map, block, n + 1, text, length, &status);
  // The block now belongs to SQLite, which releases it with std::free.
  api.sqlite3_result_text(ctx, block, n, std::free);
}

void LikeRoutine(TFunction& f, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const TQZSQLiteApi& api = *f.Api;
  // A new limit of -1 changes nothing and returns the current one.
  int limit =
      api.sqlite3_limit(api.sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  // SQLite turns "X LIKE Y" into like(Y, X), so the pattern is the first argument and the text the
  // second.
  const char* pattern = reinterpret_cast<const char*>(api.sqlite3_value_text(argv[0]));
  int patternLength = api.sqlite3_value_bytes(argv[0]);
  if (patternLength > limit) return api.sqlite3_result_error(ctx, "LIKE pattern too complex", -1);
  const char* text = reinterpret_cast<const char*>(api.sqlite3_value_text(argv[1]));
  int textLength = api.sqlite3_value_bytes(argv[1]);
  char32_t escape = 0;
  if (argc == 3) {
    const char* e = reinterpret_cast<const char*>(api.sqlite3_value_text(argv[2]));
    if (!e) return;  // NULL
    // The UTF-8 form counts bytes: a character of two or more bytes is refused like two
    // characters.
    const int escapeLength = api.sqlite3_value_bytes(argv[2]);
    if (escapeLength > 1)
      return api.sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
    if (escapeLength == 1) escape = static_cast<unsigned char>(e[0]);
  }
  // Leaving without a result gives SQL NULL. The pattern and escape lengths are checked earlier,
  // so their errors are raised even when the text is NULL.
  if (!pattern || !text) return;
  api.sqlite3_result_int(ctx, SQLiteLikeMatch({pattern, static_cast<size_t>(patternLength)},
                                              {text, static_cast<size_t>(textLength)}, escape)
                                  ? 1
                                  : 0);
}

// lower() and upper() on the database's UTF-16 texts: ICU's root locale casing.
template <bool Upper>
void CaseChange16(TFunction& f, sqlite3_context* ctx, int, sqlite3_value** argv) {
  const TQZSQLiteApi& api = *f.Api;
  const auto* text = static_cast<const UChar*>(api.sqlite3_value_text16(argv[0]));
  if (!text) return;  // NULL
  std::array<UChar, 2048> buffer;
  UErrorCode status = U_ZERO_ERROR;
  auto convert = Upper ? u_strToUpper : u_strToLower;
  // The length -1 makes ICU read up to the zero unit that ends the text from sqlite3_value_text16.
  int32_t n =
      convert(buffer.data(), static_cast<int32_t>(buffer.size()), text, -1, "root", &status);
  if (n <= static_cast<int32_t>(buffer.size()) && U_SUCCESS(status)) {
    // ICU counts UTF-16 units while SQLite expects bytes, hence n * 2.
    api.sqlite3_result_text16(ctx, buffer.data(), n * 2, SQLITE_TRANSIENT);
    return;
  }
  auto* block = static_cast<UChar*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(UChar)));
  if (!block) return api.sqlite3_result_error_nomem(ctx);
  status = U_ZERO_ERROR;
  n = convert(block, n + 1, text, -1, "root", &status);
  api.sqlite3_result_text16(ctx, block, n * 2, std::free);
}

// like() and ilike() on UTF-16 texts: lengths count UTF-16 code units.
void LikeRoutine16(TFunction& f, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const TQZSQLiteApi& api = *f.Api;
  int limit =
      api.sqlite3_limit(api.sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  const auto* pattern = static_cast<const char16_t*>(api.sqlite3_value_text16(argv[0]));
  // The byte count is halved to units before the limit check: "é%" counts 2 here but 3 in
  // LikeRoutine.
  int patternLength = api.sqlite3_value_bytes16(argv[0]) / 2;
  if (patternLength > limit)
    return api.sqlite3_result_error16(ctx, u"LIKE pattern too complex", -1);
  const auto* text = static_cast<const char16_t*>(api.sqlite3_value_text16(argv[1]));
  int textLength = api.sqlite3_value_bytes16(argv[1]) / 2;
  char32_t escape = 0;
  if (argc == 3) {
    const auto* e = static_cast<const char16_t*>(api.sqlite3_value_text16(argv[2]));
    if (!e) return;  // NULL
    int escapeLength = api.sqlite3_value_bytes16(argv[2]) / 2;
    if (escapeLength > 1)
      return api.sqlite3_result_error16(ctx, u"ESCAPE expression must be a single character", -1);
    // One unit covers the whole basic plane, so "é" is accepted here though LikeRoutine refuses
    // its two bytes.
    if (escapeLength == 1) escape = e[0];
  }
  if (!pattern || !text) return;
  api.sqlite3_result_int(ctx, SQLiteLikeMatch16({pattern, static_cast<size_t>(patternLength)},
                                                {text, static_cast<size_t>(textLength)}, escape)
                                  ? 1
                                  : 0);
}

// SQLite calls this when the function is replaced or the connection closes, and also when the
// registration itself fails, so Register must not delete the object.
void Destroy(void* data) { delete static_cast<TFunction*>(data); }

void Register(const TQZSQLiteApi& api, sqlite3* db, const char* name, int args, bool utf8,
              decltype(TFunction::Routine) routine) {
  const int slot = api.HasKey() ? 1 : 0;  // SQLCipher's table has the key routine
  // Stored before the function is created, so Dispatch finds the pointer set from the first call
  // on.
  gUserData[slot].store(api.sqlite3_user_data, std::memory_order_relaxed);
  auto* f = new TFunction{&api, routine};
  int rc = api.sqlite3_create_function_v2(
      db, name, args, utf8 ? kDeterministicUtf8 : kDeterministicUtf16, f,
      slot ? &Dispatch<1> : &Dispatch<0>, nullptr, nullptr, &Destroy);
  if (rc != SQLITE_OK) RaiseSQLiteError(api, db, rc);
}

// A collation: an ICU collator of a locale, case-insensitive (secondary strength) or not.
struct TCollation {
  UCollator* Collator = nullptr;
  ~TCollation() {
    if (Collator) ucol_close(Collator);
  }
};

TCollation* MakeCollation(const std::string& locale, bool caseSensitive) {
  auto c = std::make_unique<TCollation>();
  UErrorCode status = U_ZERO_ERROR;
  c->Collator = ucol_open(locale.c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    // If the requested locale cannot be opened, the collator is made with the locale name that
    // NOCASE and UNICODE use, so an unsupported locale does not by itself stop the setup.
    c->Collator = ucol_open("", &status);
  }
  // Secondary strength ignores case but still tells accents apart: "é" equals "É" but not "e".
  if (!caseSensitive && c->Collator) ucol_setStrength(c->Collator, UCOL_SECONDARY);
  return c.release();
}

// ICU's -1, 0 and 1 for less, equal and greater already have the signs SQLite expects from a
// collation.
int CompareUtf8(void* data, int la, const void* a, int lb, const void* b) {
  UErrorCode status = U_ZERO_ERROR;
  return ucol_strcollUTF8(static_cast<TCollation*>(data)->Collator, static_cast<const char*>(a), la,
                          static_cast<const char*>(b), lb, &status);
}

// SQLite gives lengths in bytes, ICU takes units, so both are halved.
int CompareUtf16(void* data, int la, const void* a, int lb, const void* b) {
  return ucol_strcoll(static_cast<TCollation*>(data)->Collator, static_cast<const UChar*>(a),
                      la / 2, static_cast<const UChar*>(b), lb / 2);
}

void DestroyCollation(void* data) { delete static_cast<TCollation*>(data); }

void Collation(const TQZSQLiteApi& api, sqlite3* db, const char* name, const std::string& locale,
               bool caseSensitive) {
  int rc = api.sqlite3_create_collation_v2(
      db, name, SQLITE_UTF8, MakeCollation(locale, caseSensitive), &CompareUtf8, &DestroyCollation);
  // The second encoding gets its own TCollation, because SQLite destroys the data of each
  // registration separately; a shared one would be closed twice.
  if (rc == SQLITE_OK)
    rc = api.sqlite3_create_collation_v2(db, name, SQLITE_UTF16,
                                         MakeCollation(locale, caseSensitive), &CompareUtf16,
                                         &DestroyCollation);
  if (rc != SQLITE_OK) RaiseSQLiteError(api, db, rc);
}

void Exec(const TQZSQLiteApi& api, sqlite3* db, const std::string& sql) {
  int rc = api.sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) RaiseSQLiteError(api, db, rc);
}

}  // namespace

bool SQLiteLikeMatch(std::string_view pattern, std::string_view text, char32_t escape) {
  return Match(pattern, 0, text, 0, escape);
}

bool SQLiteLikeMatch16(std::u16string_view pattern, std::u16string_view text, char32_t escape) {
  return Match(pattern, 0, text, 0, escape);
}

// Steps run in order and the first failure raises, leaving whatever was installed before it on the
// connection.
void SetupSQLiteConnection(const TQZSQLiteApi& api, sqlite3* db, const TQZSQLiteFunctionDefs& defs,
                           int32_t cacheSize, const TQZSQLiteVersion& version,
                           const std::string& locale, bool utf8) {
  // Zero keeps the library's own cache size. SQLite reads a positive value as pages and a negative
  // one as KiB.
  if (cacheSize != 0) Exec(api, db, Format("PRAGMA cache_size = %d;", {cacheSize}));
  // Register needs sqlite3_create_function_v2, which SQLite has only since 3.7.3.
  const bool functions = version.AtLeast(3, 7, 3);
  if (!functions) LogError("Function override for SQLite versions below 3.7.3 not supported");
  const auto like = utf8 ? &LikeRoutine : &LikeRoutine16;
  if (functions && defs.CaseChangeUnicode) {
    Register(api, db, "lower", 1, utf8, utf8 ? &CaseChange<false> : &CaseChange16<false>);
    Register(api, db, "upper", 1, utf8, utf8 ? &CaseChange<true> : &CaseChange16<true>);
  }
  switch (defs.LikeMode) {
    case sqltLikeNoCase:
      Exec(api, db, "PRAGMA case_sensitive_like=OFF;");
      break;
    case sqltLikeCase:
      Exec(api, db, "PRAGMA case_sensitive_like=ON;");
      break;
    case sqltLikeUnicode:
      if (functions) {
        // The LIKE operator itself calls like(), with a third argument when ESCAPE is given, so
        // both argument counts must be replaced to cover both forms.
        Register(api, db, "like", 2, utf8, like);
        Register(api, db, "like", 3, utf8, like);
      }
      break;
  }
  // ilike() is added in every LikeMode, so a case-insensitive match stays available when LIKE is
  // case-sensitive.
  if (functions) {
    Register(api, db, "ilike", 2, utf8, like);
    Register(api, db, "ilike", 3, utf8, like);
  }
  // Replaces SQLite's built-in NOCASE, which folds ASCII letters only; without the setting the
  // built-in stays.
  if (defs.NoCaseUnicode) Collation(api, db, "NOCASE", "", false);
  Collation(api, db, "UNICODE", "", true);
  Collation(api, db, "LOCALIZED", locale, true);
}

}  // namespace qz
