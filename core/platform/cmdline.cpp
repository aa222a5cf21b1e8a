/*
 * Holds the process-wide parameter list and searches it for switches and for the first plain
 * argument. The list is filled on first use from /proc/self/cmdline or replaced by
 * SetCmdLineParams, both under one mutex. Searches work on a copy from GetCmdLineParams, and
 * IsSwitch decides for all of them what counts as a switch.
 */
#include "core/platform/cmdline.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "core/platform/sysutils.h"

namespace qz {
namespace {

std::mutex& ParamsLock() {
  static std::mutex lock;
  return lock;
}
// Empty until the parameters are read or set, which differs from a stored list with no entries.
// Access it only with ParamsLock held.
std::optional<std::vector<std::string>>& ParamsSlot() {
  static std::optional<std::vector<std::string>> params;
  return params;
}

// The kernel ends each argument with a NUL, so two NULs in a row yield an empty argument, which is
// kept. An unreadable file yields an empty list.
std::vector<std::string> ReadProcessParams() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program
  return args;
}

// A parameter is a switch when it starts with a switch character, except that one starting
// with "/" whose name part (before "=", or all of it) holds another "/" is an absolute path
// ("/home/u/pkg.tvp", "/tmp/a=b/c.tvp"), not a switch.
bool IsSwitch(std::string_view param, std::string_view switchChars) {
  if (param.empty() || switchChars.find(param[0]) == std::string_view::npos) return false;
  if (param[0] != '/') return true;
  // For "/X=1" the "=" is at 2 and the length is 1, giving "X". Without "=", npos - 1 is still
  // larger than any string, so substr takes the rest.
  const std::string_view namePart = param.substr(1, param.find('=') - 1);
  return namePart.find('/') == std::string_view::npos;
}

bool SameName(std::string_view a, std::string_view b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  return ignoreCase ? SameText(a, b) : a == b;
}

}  // namespace

void SetCmdLineParams(std::vector<std::string> params) {
  std::lock_guard guard(ParamsLock());
  ParamsSlot() = std::move(params);
}

void SetCmdLineParams(int argc, const char* const* argv) {
  std::vector<std::string> params;
  // A null entry becomes an empty string, so later parameters keep their positions.
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i] ? argv[i] : "");
  SetCmdLineParams(std::move(params));
}

std::vector<std::string> GetCmdLineParams() {
  std::lock_guard guard(ParamsLock());
  if (!ParamsSlot()) ParamsSlot() = ReadProcessParams();
  // Returned by value, so callers iterate without the lock while another thread may replace the
  // list.
  return *ParamsSlot();
}

bool FindCmdLineSwitchValue(std::string_view name, std::string_view switchChars, bool ignoreCase,
                            std::string_view defaultValue, std::string& value) {
  if (name.empty()) return false;
  for (const std::string& param : GetCmdLineParams()) {
    if (!IsSwitch(param, switchChars)) continue;
    std::string_view rest = std::string_view(param).substr(1);
    // "=" directly after the name splits name and value; otherwise the whole rest is the name.
    bool hasValue = rest.size() > name.size() && rest[name.size()] == '=';
    // Looking for "Flag" in "-FlagX=1" finds "X" where "=" should be, so the whole "FlagX=1" is
    // compared and fails on length.
    std::string_view namePart = hasValue ? rest.substr(0, name.size()) : rest;
    if (!SameName(namePart, name, ignoreCase)) continue;
    // Assigned only on a match; otherwise the caller's value keeps its content.
    value = hasValue ? std::string(rest.substr(name.size() + 1)) : std::string(defaultValue);
    return true;
  }
  return false;
}

bool FindCmdLineSwitchValue(std::string_view name, std::string_view switchChars, bool ignoreCase,
                            std::string& value) {
  return FindCmdLineSwitchValue(name, switchChars, ignoreCase, {}, value);
}

bool FindCmdLineSwitchValue(std::string_view name, std::string& value) {
  return FindCmdLineSwitchValue(name, StdSwitchChars, true, {}, value);
}

bool FindCmdLineFlag(std::string_view name, std::string_view switchChars, bool ignoreCase) {
  std::string value;
  // Only the first matching switch counts: "-x=1 -x" is no flag, because the search stops at the
  // value "1".
  return FindCmdLineSwitchValue(name, switchChars, ignoreCase, value) && value.empty();
}

void GetCmdLineSwitches(std::string_view switchChars, std::string_view defaultValue,
                        std::vector<std::string>& names, std::vector<std::string>& values) {
  names.clear();
  values.clear();
  for (const std::string& param : GetCmdLineParams()) {
    if (!IsSwitch(param, switchChars)) continue;
    std::string_view rest = std::string_view(param).substr(1);
    size_t eq = rest.find('=');
    // With no "=", eq is npos and substr returns the whole rest.
    names.emplace_back(rest.substr(0, eq));
    values.emplace_back(eq == std::string_view::npos ? defaultValue : rest.substr(eq + 1));
  }
}

bool FindFirstNonSwitchParam(std::string& param) {
  for (const std::string& p : GetCmdLineParams()) {
    if (p.empty() || IsSwitch(p, StdSwitchChars)) continue;
    param = p;
    return true;
  }
  return false;
}

}  // namespace qz
