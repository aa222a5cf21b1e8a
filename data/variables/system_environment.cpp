/*
 * Builds the list of name and value pairs by passing each "NAME=value" text through the checks in
 * turn and then appending the two product entries. The overload without an environment argument
 * first copies the process environment, then hands it to the one that filters. The name checks
 * share no state and do not consult each other, so a name the allow-list admits can still be
 * dropped as a secret.
 */
#include "data/variables/system_environment.h"

#include <unistd.h>

#include <algorithm>

#include "core/platform/sysutils.h"
#include "core/text/strutils.h"

namespace qz {

const std::vector<std::string>& DefaultSystemEnvironmentAllowList() {
  static const std::vector<std::string> list{"HOSTNAME", "COMPUTERNAME", "LANG", "TZ",
                                             "TMPDIR",   "TEMP",         "TMP",  "TAVRELO_*"};
  return list;
}

bool IsSecretEnvironmentName(std::string_view name) {
  static constexpr std::string_view kMarks[] = {"PASS", "SECRET", "TOKEN", "KEY", "CREDENTIAL"};
  return std::any_of(std::begin(kMarks), std::end(kMarks),
                     [name](std::string_view mark) { return ContainsText(name, mark); });
}

bool IsAllowedEnvironmentName(std::string_view name, const std::vector<std::string>& allowList) {
  return std::any_of(allowList.begin(), allowList.end(), [name](std::string_view entry) {
    // The empty test must come first, as back() on an empty string is undefined. For "APP_*" the
    // compared prefix is "APP_"; for "*" alone it is empty, which every name starts with.
    if (!entry.empty() && entry.back() == '*')
      return name.starts_with(entry.substr(0, entry.size() - 1));
    return name == entry;
  });
}

std::vector<TQZEnvironmentEntry> SystemEnvironmentEntries(
    const std::vector<std::string>& environment, const std::vector<std::string>& allowList,
    std::string_view productVersion, std::string_view productEdition) {
  std::vector<TQZEnvironmentEntry> result;
  const auto taken = [&result](std::string_view name) {
    return std::any_of(result.begin(), result.end(),
                       [name](const TQZEnvironmentEntry& e) { return e.Name == name; });
  };
  for (const std::string& text : environment) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view name = std::string_view(text).substr(0, eq);
    // The product names are dropped here so that the entries appended after the loop stay the only
    // ones with these names, even when the allow-list admits them.
    if (!IsValidIdent(name) || !IsAllowedEnvironmentName(name, allowList) ||
        IsSecretEnvironmentName(name) || name == kProductVersionVariable ||
        name == kProductEditionVariable || taken(name))
      continue;
    result.push_back({std::string(name), text.substr(eq + 1)});
  }
  result.push_back({std::string(kProductVersionVariable), std::string(productVersion)});
  result.push_back({std::string(kProductEditionVariable), std::string(productEdition)});
  return result;
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> environment;
  // environ ends with a null pointer and may itself be null, for instance after clearenv().
  for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);
  return environment;
}

std::vector<TQZEnvironmentEntry> SystemEnvironmentEntries(const std::vector<std::string>& allowList,
                                                          std::string_view productVersion,
                                                          std::string_view productEdition) {
  return SystemEnvironmentEntries(ProcessEnvironment(), allowList, productVersion, productEdition);
}

}  // namespace qz
