// Environment, child processes and memory figures.
//
// Child processes are started with posix_spawn from an argument vector, never through a shell;
// the child keeps only the standard descriptors 0, 1 and 2, gets default signal dispositions
// and an empty signal mask.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// "name=value" entries, the form a child process's environment takes.
using TEnvironmentBlock = std::vector<std::string>;

// The current environment without the entries whose names equal one of names (ASCII case
// ignored), followed by "name=value" for every given pair in order. A given name that replaces
// an existing entry keeps that entry's spelling, so "path" replaces and re-adds PATH.
// names and values are parallel lists; extra values are ignored, missing ones are empty.
TEnvironmentBlock BuildEnvironmentBlock(const std::vector<std::string>& names,
                                        const std::vector<std::string>& values);

// Expands %NAME% references from the environment; unknown names and a lone "%" stay as they
// are. A text without "%" or of 32,768 bytes or more is answered unchanged.
std::string ExpandEnvironmentVariables(std::string_view text);

// The program a bare name (no "/") stands for: the first executable regular file of that name
// in an absolute folder of this process's PATH (/bin:/usr/bin when PATH is unset). Relative and
// empty entries are skipped, so neither the current directory nor a child's folder is ever
// searched. Empty with errno set (ENOENT, or EACCES when only files that cannot be executed
// have the name) when there is none, and for a name holding "/" or NUL.
std::string FindProgramOnPath(std::string_view name);

// Results of RunProcess.
inline constexpr int32_t rpFinished = 0;
inline constexpr int32_t rpTimedOut = 258;    // also after a cancel
inline constexpr int32_t rpStartFailed = -1;  // errno tells why
// The child ended, but its exit status was taken before the wait could read it (SIGCHLD
// ignored, or another waiter of the process reaped it): errno is ECHILD, the exit code unknown.
inline constexpr int32_t rpStatusLost = -2;
// The exit code read while the child still runs.
inline constexpr int32_t ProcessStillActive = 259;
inline constexpr uint32_t ProcessInfinite = 0xFFFFFFFFu;

// Asked about every millisecond while the child runs; false cancels the wait.
using TProcessContinueTest = bool (*)(void* userData);

// Receives the child's output (its standard output and standard error, through one pipe) line
// by line, without the line break; a line longer than kProcessOutputLineLimit bytes comes in
// pieces of that size, and a last line without a break comes when the child ends. Called on
// the waiting thread while the wait lasts; for a child left running, on the thread that reaps
// it, until it ends (so it must not refer to anything of the caller's that goes before).
using TProcessOutputSink = std::function<void(std::string_view line)>;
inline constexpr size_t kProcessOutputLineLimit = 65536;

// Starts applicationName (a path; when empty, arguments[0] is searched on the PATH of the
// child's environment: the given one, else the current one) with the
// argument vector arguments (arguments[0] being the program's name for the child), the given
// environment (nullptr: the current one) and working folder (empty: the current one), then
// waits up to timeoutMs (ProcessInfinite: no limit). With continueTest the wait polls every
// millisecond and stops when the test answers false.
// exitCode: the child's exit status, 128 + the signal number when a signal ended it, or
// ProcessStillActive when it still runs. A timed-out child is killed when terminateOnTimeout
// is set; a cancelled child always. A child left running is reaped in the background.
// With output, the child's standard output and error go to it (see TProcessOutputSink)
// instead of this process's; what the child has written when the wait ends is delivered before
// RunProcess answers (a descendant that keeps the pipe open is not waited for).
// Answers rpFinished, rpTimedOut, rpStartFailed (never raises for a start failure) or
// rpStatusLost (exitCode then ProcessStillActive).
int32_t RunProcess(std::string_view applicationName, const std::vector<std::string>& arguments,
                   const TEnvironmentBlock* environment, std::string_view currentFolder,
                   int32_t& exitCode, uint32_t timeoutMs = ProcessInfinite,
                   bool terminateOnTimeout = false, TProcessContinueTest continueTest = nullptr,
                   void* userData = nullptr, TProcessOutputSink output = nullptr);

// The process's private memory (anonymous resident plus swapped) and resident set, in bytes.
bool GetProcessMemory(uint64_t& privateBytes, uint64_t& workingSetBytes);
// Total physical memory and total commit size (physical plus swap), in bytes; on failure
// totalPhysical is 0 and the answer false.
bool GetPhysicalMemory(uint64_t& totalPhysical, uint64_t& totalPageFile);

}  // namespace qz
