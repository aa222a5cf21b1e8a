// The command of the program execution node: a command-line template made into an argument
// vector and run without a shell.
//
// The template is split first: the program (the text between a leading pair of double quotes,
// else up to the first blank), then the parameters by the Windows command-line rules (blanks
// and tabs separate, double quotes group, "" inside quotes and \" give a quote, 2n backslashes
// before a quote give n), so that stored templates keep their meaning. Only then are the
// node's %NAME% references substituted and the environment's %NAME% references expanded,
// within each argument: a value fills its own argument and never adds one, whatever blanks or
// quotes it holds. The environment is expanded in the template's own text only: a value is
// inserted once, as it is, so a value holding "%NAME%" never reaches the process environment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/format.h"

namespace qz {

inline constexpr TQZMessage<0> SEmptyCommandLine = "Empty command line.";
inline constexpr TQZMessage<0> SEmptyResultCommandLine = "Empty result command line.";
inline constexpr TQZMessage<0> SNoExecutableFileName = "Failed to determine executable file name.";
inline constexpr TQZMessage<0> SExecutionTimeExpired = "Execution time expired.";
inline constexpr TQZMessage<0> SFailedToGetCurrentDirectory = "Failed to get current directory";
// A program that could not be started: its name, then the system's error.
inline constexpr TQZMessage<2> SExecProgramNotStarted = "Failed to start \"%s\": %s";
inline constexpr int32_t kExecTimeExpiredCode = -258;

// The parameters split by the Windows command-line rules.
std::vector<std::string> SplitWindowsArguments(std::string_view parameters);

struct TQZExecCommand {
  std::string Program;
  bool Quoted = false;                 // the template wrote the program in double quotes
  std::vector<std::string> Arguments;  // without the program
};

// The node's variable of a %NAME% reference: true and its text for a known name.
using TQZExecSubstitute = std::function<bool(std::string_view name, std::string& value)>;

// The command of a template: raises "Empty command line." for an empty template, "Failed to
// determine executable file name." for an unclosed or empty quoted program, and "Empty result
// command line." when the program is empty after substitution. substitute (may be empty) is
// asked about the references of every part holding "%" (the variables' %Name% rules,
// data/variables/substitute.h), then the environment is expanded in the rest of the part.
TQZExecCommand PrepareExecCommand(std::string_view commandLine,
                                  const TQZExecSubstitute& substitute);

// The names of the %NAME% references of a text that are valid identifiers, sorted without
// regard to case, each once.
std::vector<std::string> ExecCommandVariableNames(std::string_view commandLine);

// What a run tells the node's outputs.
struct TQZExecOutcome {
  bool Cancelled = false;  // no outputs at all
  bool HasResult = false;
  int32_t ResultCode = 0;
  std::string ErrorMessage;
};

struct TQZExecOptions {
  int32_t Timeout = -1;  // ms; -1: by TerminateByTimeout (wait for the end, or not at all)
  bool TerminateByTimeout = true;
  std::string WorkingFolder;  // empty: the process's
  // Asked about every millisecond while the program runs; false cancels (the program is
  // terminated and the outcome is Cancelled).
  std::function<bool()> Continue;
  // Each line the program writes (standard output and error); empty: they go where this
  // process's go. A program left running gives its later lines from another thread.
  std::function<void(std::string_view line)> Output;
};

// Starts the program (a name without "/" is looked for on the PATH only, FindProgramOnPath; a
// relative path such as "./tool" is taken against the working folder) and waits as the options
// say. A program that cannot be started, or a name the PATH does not have, raises "Failed to
// start "<program>": " and the operating system's error.
TQZExecOutcome RunExecCommand(const TQZExecCommand& command, const TQZExecOptions& options);

}  // namespace qz
