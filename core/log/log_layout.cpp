/*
 * Turns log events into text by a pattern. SetPattern parses the pattern once into a list of
 * parts, and Format walks that list for each event, appending to the caller's string without
 * looking at the pattern again. Program, user and host name are read from the system on first use
 * and then kept for the life of the process, as the thread id is for each thread.
 */
#include "core/log/log_layout.h"

#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/text/date_periods.h"
#include "core/text/number_text.h"

namespace qz {

namespace {

// The order is tied to TPartKind: the position plus one is the kind. "c" at 0 gives pkLogger (1),
// "m" at 7 gives pkMessage (8) and "u" at 19 gives pkCustom (20). A change here needs the same
// change in the enum.
constexpr std::string_view kConversionChars = "cCdeFlLmMnprtx%awhju";

TLogPatternLayout::TPartKind KindOf(char ch) {
  const auto pos = kConversionChars.find(ch);
  return static_cast<TLogPatternLayout::TPartKind>(pos == std::string_view::npos ? 8 : pos + 1);
}

// Fills from the right with leading zeros: 10 at width 3 gives "010". The value must not be
// negative, the width may be at most 12, and digits beyond the width are cut off at the front.
void AppendDigits(std::string& out, int32_t value, int width) {
  char buf[12];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

void AppendInt(std::string& out, int64_t value) {
  // The longest int64_t has 20 characters with its sign, so the text is never cut and n is its
  // true length.
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
  out.append(buf, static_cast<size_t>(n));
}

std::string ReadProgramName() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink adds no terminating zero, so the length has to come from n.
  std::string_view path(buf, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ReadUserName() {
  std::array<char, 4096> buf{};
  passwd pw{};
  passwd* result = nullptr;
  // The call also returns 0 when the user has no entry, with result left null, so both are tested.
  // pw_name points into buf and is copied into the returned string before buf goes away.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
      result->pw_name)
    return result->pw_name;
  return {};
}

std::string ReadHostName() {
  char buf[257] = {};
  // One zeroed byte is held back, so the text stays terminated even if a long name is cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace

const std::string& LogProgramName() {
  static const std::string name = ReadProgramName();
  return name;
}
const std::string& LogUserName() {
  static const std::string name = ReadUserName();
  return name;
}
const std::string& LogHostName() {
  static const std::string name = ReadHostName();
  return name;
}

// Reads the values up front, so that the first record does not have to wait for the system calls.
void RegisterLogEngine() {
  LogEngineStartTime();
  LogProgramName();
  LogUserName();
  LogHostName();
}

int64_t LogThreadId() noexcept {
  thread_local const int64_t id = static_cast<int64_t>(::syscall(SYS_gettid));
  return id;
}

void AppendLogTimeStamp(std::string& out, TDateTime value) {
  TQZDateParts p;
  TryDecodeDateTime(value, p);  // zeros for a value out of range
  AppendDigits(out, p.Year, 4);
  out += '-';
  AppendDigits(out, p.Month, 2);
  out += '-';
  AppendDigits(out, p.Day, 2);
  out += 'T';
  AppendDigits(out, p.Hour, 2);
  out += ':';
  AppendDigits(out, p.Minute, 2);
  out += ':';
  AppendDigits(out, p.Second, 2);
  out += '.';
  AppendDigits(out, p.MSec, 3);
}

TLogPatternLayout::TLogPatternLayout(std::string_view pattern, TLogPatternHandler handler)
    : fHandler(std::move(handler)) {
  SetPattern(pattern);
}

void TLogPatternLayout::SetOption(std::string_view name, std::string_view value) {
  // The base class sees each option first, which is how "dateFormat" takes effect here.
  TLogCustomLayout::SetOption(name, value);
  if (name == "pattern" && !value.empty()) SetPattern(value);
}

void TLogPatternLayout::SetPattern(std::string_view pattern) {
  fPattern = pattern;
  fParts.clear();
  size_t i = 0;
  const size_t n = pattern.size();
  while (i < n) {
    if (pattern[i] != '%') {
      const size_t end = std::min(pattern.find('%', i), n);
      fParts.push_back({std::string(pattern.substr(i, end - i)), pkLiteral});
      i = end;
      continue;
    }
    // Skips whatever is not a conversion character, so "%5p" becomes one part that ends at "p". In
    // "%%" the second sign is itself a conversion character and ends the specifier at once.
    size_t j = i + 1;
    while (j < n && kConversionChars.find(pattern[j]) == std::string_view::npos) ++j;
    if (j < n) {
      fParts.push_back({std::string(pattern.substr(i, j - i + 1)), KindOf(pattern[j])});
      i = j + 1;
    } else {
      // Unfinished specifier: prints the message.
      fParts.push_back({std::string(pattern.substr(i)) + 'm', pkMessage});
      i = n;
    }
  }
  fParts.shrink_to_fit();
}

void TLogPatternLayout::Format(const TLogEvent& event, std::string& out) const {
  if (out.capacity() - out.size() < 128) out.reserve(out.size() + 128);
  for (const TPart& part : fParts) {
    switch (part.Kind) {
      case pkLiteral:
        out += part.Text;
        break;
      case pkLogger:
        out += event.LoggerName();
        break;
      case pkDate:
        // An empty format stands for the fixed time stamp, which needs no format text to be
        // interpreted.
        if (DateFormat().empty())
          AppendLogTimeStamp(out, event.TimeStamp);
        else
          out += FormatDateTime(DateFormat(), event.TimeStamp);
        break;
      case pkError:
        out += event.ErrorMessage;
        break;
      case pkClass:
      case pkFile:
      case pkLocation:
      case pkLine:
      case pkMethod:
        out += "Unknown";
        break;
      case pkMessage:
        out += event.Message;
        break;
      case pkNewLine:
        out += "\r\n";
        break;
      case pkLevel:
        out += event.Level->Name;
        break;
      case pkElapsed:
        AppendInt(out, event.ElapsedMs());
        break;
      case pkThread:
        AppendInt(out, LogThreadId());
        break;
      case pkNdc:
        break;
      case pkPercent:
        out += '%';
        break;
      case pkProgram:
        out += LogProgramName();
        break;
      case pkUser:
        out += LogUserName();
        break;
      case pkHost:
        out += LogHostName();
        break;
      case pkExtra:
        out += event.Extra;
        break;
      case pkCustom:
        // Text[1] is the character after "%": "2" for "%2u", and "u" itself for a plain "%u".
        // Without a handler the part prints nothing.
        if (fHandler) fHandler(part.Text.size() > 1 ? part.Text[1] : '\0', out);
        break;
    }
  }
}

}  // namespace qz
