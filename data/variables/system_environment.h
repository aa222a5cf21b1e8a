// The process environment entries that the server's system variables may expose.
//
// The system variables are visible to every workflow node and to the web client, so they carry
// only environment variables that an operator allowed, and never one whose name suggests a
// secret. An entry is exposed when
//   - its name is a valid identifier,
//   - its name is on the allow-list: an entry "NAME" allows exactly that name (case included),
//     an entry ending in "*" allows every name that starts with the text before the "*",
//   - its name does not contain PASS, SECRET, TOKEN, KEY or CREDENTIAL in any letter case (this
//     holds whatever the allow-list says, "*" included).
// The entries keep the environment's order; a name that repeats keeps its first entry (the one
// getenv answers). Names compare exactly, letter case included, as variable names do: "Lang"
// and "LANG" are two entries and become two variables. "ProductVersion" and "ProductEdition"
// follow and replace environment entries of exactly these names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

inline constexpr std::string_view kProductVersionVariable = "ProductVersion";
inline constexpr std::string_view kProductEditionVariable = "ProductEdition";

struct TQZEnvironmentEntry {
  std::string Name;
  std::string Value;
  friend bool operator==(const TQZEnvironmentEntry&, const TQZEnvironmentEntry&) = default;
};

// The allow-list used when the server is given none: the host's name, the locale and time
// zone, the temporary folders (what workflows commonly put into paths and reports), and every
// name with the prefix TAVRELO_, which operators set on purpose for workflows.
const std::vector<std::string>& DefaultSystemEnvironmentAllowList();

// True for a name that contains PASS, SECRET, TOKEN, KEY or CREDENTIAL in any letter case.
bool IsSecretEnvironmentName(std::string_view name);
// True when an entry of the allow-list admits the name (see above; no secret check here).
bool IsAllowedEnvironmentName(std::string_view name, const std::vector<std::string>& allowList);

// The entries to expose from an environment given as "NAME=value" texts (texts without "="
// are skipped; the value is everything after the first "=").
std::vector<TQZEnvironmentEntry> SystemEnvironmentEntries(
    const std::vector<std::string>& environment, const std::vector<std::string>& allowList,
    std::string_view productVersion, std::string_view productEdition);
// The environment of this process as "NAME=value" texts, in its order.
std::vector<std::string> ProcessEnvironment();
// The same over the environment of this process.
std::vector<TQZEnvironmentEntry> SystemEnvironmentEntries(const std::vector<std::string>& allowList,
                                                          std::string_view productVersion,
                                                          std::string_view productEdition);

}  // namespace qz
