/*
 * Composes and checks the provisional names of proxy infos, in which "#" either divides a base
 * from its postfix or closes the name. The functions share no state: ProxyNameOfBase and
 * ChildProxyName only concatenate, and the validators judge a finished name separately.
 */
#include "data/proxy_items.h"

namespace qz {

namespace {

bool IsLatinLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

bool IsValidNewbornProxyName(std::string_view name) noexcept {
  if (name.empty()) return false;
  const char last = name.back();
  // A lone digit fails here, though a digit may end a longer name.
  if (name.size() == 1) return IsLatinLetter(last) || last == '_' || last == kProxyNameSeparator;
  return TQZCollection::IsValidName(name.substr(0, name.size() - 1)) &&
         (IsLatinLetter(last) || last == '_' || last == kProxyNameSeparator || IsDigit(last));
}

bool IsValidChildProxyName(std::string_view name) noexcept {
  const size_t sep = name.find(kProxyNameSeparator);
  if (name.size() <= 1 || sep == std::string_view::npos) return TQZCollection::IsValidName(name);
  // In "PriceSum#" the separator comes last, so sep + 1 equals the size and substr gives an empty
  // view, which passes.
  const std::string_view after = name.substr(sep + 1);
  return TQZCollection::IsValidName(name.substr(0, sep)) &&
         (after.empty() || TQZCollection::IsValidName(after));
}

bool IsValidChildProxyNameDigitPostfix(std::string_view name) noexcept {
  const size_t sep = name.find(kProxyNameSeparator);
  if (name.size() <= 1 || sep == std::string_view::npos) return TQZCollection::IsValidName(name);
  if (!TQZCollection::IsValidName(name.substr(0, sep))) return false;
  // A second "#" fails here, as in "a#1#"; an empty rest skips the loop.
  for (const char c : name.substr(sep + 1))
    if (!IsLatinLetter(c) && !IsDigit(c) && c != '_') return false;
  return true;
}

std::string ProxyNameOfBase(TQZProxyDeriveType deriveType, std::string_view nameBase) {
  std::string name(nameBase);
  if (deriveType == pdtChild || deriveType == pdtNewborn) name += kProxyNameSeparator;
  return name;
}

std::string ChildProxyName(std::string_view sourceName, std::string_view postfix,
                           bool postfixOptional) {
  std::string name(sourceName);
  // Source "Price" and postfix "Sum" give "PriceSum#" when optional, otherwise "Price#Sum".
  if (postfixOptional) {
    name += postfix;
    name += kProxyNameSeparator;
  } else {
    name += kProxyNameSeparator;
    name += postfix;
  }
  return name;
}

}  // namespace qz
