#include "nodes/io/exec_command.h"

#include <algorithm>
#include <cerrno>

#include "core/errors/except_utils.h"
#include "core/platform/process_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/strutils.h"
#include "data/variables/substitute.h"

namespace qz {

namespace {

std::string_view TrimLeftControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One part of the command: the node's references become their values, and the environment's
// references are expanded in the template's own text around them. A value goes in once, as it
// is: nothing it holds is expanded, and no reference spans it.
std::string Fill(std::string_view part, const TQZExecSubstitute& substitute) {
  if (part.find('%') == std::string_view::npos) return std::string(part);
  std::string result;
  size_t taken = 0;  // the template's text before this is in result
  if (substitute)
    SubstituteVariables(part, [&](std::string_view name, std::string& value) {
      if (!substitute(name, value)) return false;
      // The lookup sees the name inside the part: its reference starts one "%" before it.
      const size_t begin = static_cast<size_t>(name.data() - part.data()) - 1;
      result += ExpandEnvironmentVariables(part.substr(taken, begin - taken));
      result += value;
      taken = begin + name.size() + 2;
      return true;
    });
  result += ExpandEnvironmentVariables(part.substr(taken));
  return result;
}

}  // namespace

std::vector<std::string> SplitWindowsArguments(std::string_view s) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = s.size();
  for (;;) {
    while (i < n && IsBlank(s[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = s[i];
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && s[i] == '\\') ++slashes, ++i;
        if (i < n && s[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < n && s[i + 1] == '"') {
          arg += '"';  // "" inside quotes
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (!quoted && IsBlank(c)) {
        break;
      } else {
        arg += c;
        ++i;
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

TQZExecCommand PrepareExecCommand(std::string_view commandLine,
                                  const TQZExecSubstitute& substitute) {
  if (commandLine.empty()) CreateError(SEmptyCommandLine)->Raise();
  std::string_view text = TrimLeftControls(commandLine);
  if (text.empty()) CreateError(SEmptyResultCommandLine)->Raise();
  TQZExecCommand command;
  std::string_view program, parameters;
  if (text.front() == '"') {
    const size_t close = text.find('"', 1);
    if (close == std::string_view::npos || close == 1) CreateError(SNoExecutableFileName)->Raise();
    program = text.substr(1, close - 1);
    command.Quoted = true;
    parameters = text.substr(close + 1);
  } else {
    const size_t blank = text.find(' ');
    program = text.substr(0, blank);
    if (blank != std::string_view::npos) parameters = text.substr(blank + 1);
  }
  command.Program = std::string(TrimLeftControls(Fill(program, substitute)));
  if (command.Program.empty()) CreateError(SEmptyResultCommandLine)->Raise();
  for (std::string& arg : SplitWindowsArguments(parameters))
    command.Arguments.push_back(Fill(arg, substitute));
  return command;
}

std::vector<std::string> ExecCommandVariableNames(std::string_view commandLine) {
  std::vector<std::string> names;
  const size_t first = commandLine.find('%');
  if (first == std::string_view::npos) return names;
  ExpandPlaceholders(commandLine, '%', static_cast<int32_t>(first) + 1,
                     [&](std::string_view name, std::string&) {
                       if (IsValidIdent(name)) names.emplace_back(name);
                       return false;
                     });
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return LowerCaseText(a) < LowerCaseText(b);
  });
  names.erase(
      std::unique(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return SameText(a, b); }),
      names.end());
  return names;
}

TQZExecOutcome RunExecCommand(const TQZExecCommand& command, const TQZExecOptions& options) {
  uint32_t limit;
  if (options.Timeout >= 0) {
    limit = static_cast<uint32_t>(options.Timeout);
  } else {
    limit = options.TerminateByTimeout ? ProcessInfinite : 0;
  }
  // A relative path ("./tool", "bin/tool") is the working folder's: that is how a package
  // names its own tools. A name without a folder comes from the PATH alone (its absolute
  // folders): neither the working folder nor the process's current directory is searched.
  std::string path;
  const std::string folder = options.WorkingFolder.empty() || options.WorkingFolder.back() == '/'
                                 ? options.WorkingFolder
                                 : options.WorkingFolder + "/";
  if (command.Program.find('/') != std::string::npos) {
    path = command.Program;
    if (path.front() != '/' && !folder.empty()) path = folder + path;
  } else {
    path = FindProgramOnPath(command.Program);
  }
  std::vector<std::string> argv;
  argv.reserve(command.Arguments.size() + 1);
  argv.push_back(command.Program);
  argv.insert(argv.end(), command.Arguments.begin(), command.Arguments.end());

  struct TAsk {
    const std::function<bool()>* Continue;
    bool Cancelled = false;
  } ask{&options.Continue};
  TProcessContinueTest test = nullptr;
  if (options.Continue) {
    test = [](void* data) {
      auto* a = static_cast<TAsk*>(data);
      if ((*a->Continue)()) return true;
      a->Cancelled = true;
      return false;
    };
  }
  int32_t exitCode = 0;
  const bool terminate = options.TerminateByTimeout;
  // No program of that name on the PATH: a start failure (errno tells why).
  const int32_t rc = path.empty() ? rpStartFailed
                                  : RunProcess(path, argv, nullptr, options.WorkingFolder, exitCode,
                                               limit, terminate, test, &ask, options.Output);
  TQZExecOutcome outcome;
  // A program that could not start, or whose exit code was lost: the system's error, with the
  // program it concerns.
  if (rc == rpStartFailed || rc == rpStatusLost)
    CreateErrorFmt(SExecProgramNotStarted, {command.Program, CreateLastOSError()->Message()})
        ->Raise();
  if (ask.Cancelled) {
    outcome.Cancelled = true;
  } else if (rc == rpTimedOut) {
    outcome.HasResult = true;
    outcome.ResultCode = kExecTimeExpiredCode;
    outcome.ErrorMessage = std::string(SExecutionTimeExpired.Text());
  } else {
    outcome.HasResult = options.TerminateByTimeout;
    outcome.ResultCode = exitCode;
  }
  return outcome;
}

}  // namespace qz
