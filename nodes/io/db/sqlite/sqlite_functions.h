// The Unicode-aware SQL functions and collations the SQLite connector installs on every
// connection (ICU): case-insensitive like() and ilike() with ESCAPE, lower() and upper() by the
// root locale, and the collations NOCASE (root, case-insensitive), UNICODE (root) and
// LOCALIZED (the database's locale). The function settings choose which of them replace
// SQLite's built-ins.
#pragma once

#include <string>
#include <string_view>

#include "nodes/io/db/sqlite/sqlite_api.h"

namespace qz {

struct TQZSQLiteFunctionDefs;

// Registers on the connection what the settings ask for; a failing registration raises
// EQZSQLiteException. Functions need 3.7.3 or later (older: logged, the collations still made).
// utf8: the database's text encoding; the functions take the database's form (UTF-8 or UTF-16),
// so SQLite converts no text on the way in or out.
void SetupSQLiteConnection(const TQZSQLiteApi& api, sqlite3* db, const TQZSQLiteFunctionDefs& defs,
                           int32_t cacheSize, const TQZSQLiteVersion& version,
                           const std::string& locale, bool utf8);

// The LIKE matching of like() and ilike() on UTF-8 texts (code points folded by ICU's
// upper-casing); escape 0 for none.
bool SQLiteLikeMatch(std::string_view pattern, std::string_view text, char32_t escape);
// The same on UTF-16 texts (a lead surrogate and the unit after it are one code point).
bool SQLiteLikeMatch16(std::u16string_view pattern, std::u16string_view text, char32_t escape);

}  // namespace qz
