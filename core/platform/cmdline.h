// The program's command line: switches written "-name=value" or "/name=value" (or without a
// value), and the first argument that is not a switch (the package file to open).
//
// A parameter that starts with "/" is a switch only when the text before its first "=" (the
// whole parameter when it has none) holds no further "/": "/X=1" and "/workdir=/srv" are
// switches, the absolute paths "/home/u/pkg.tvp" and "/tmp/a=b/c.tvp" are not.
//
// Parameters are the program's arguments 1..N; argument 0 (the program) is never examined.
// They are read from /proc/self/cmdline unless the program sets them with SetCmdLineParams.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The standard switch characters.
inline constexpr std::string_view StdSwitchChars = "-/";

// Replaces the parameters (arguments 1..N) that the routines below examine.
void SetCmdLineParams(std::vector<std::string> params);
// From main's arguments: argv[1..argc-1].
void SetCmdLineParams(int argc, const char* const* argv);
std::vector<std::string> GetCmdLineParams();

// The first parameter "<switch char><name>" or "<switch char><name>=<value>" whose name equals
// name (ASCII letters without regard to case when ignoreCase); value = the text after "=", or
// defaultValue when the parameter has none. An empty name finds nothing. The name itself may
// begin with a switch character ("-remote-debugging-port" is found in
// "--remote-debugging-port=9222" with the switch set "-").
bool FindCmdLineSwitchValue(std::string_view name, std::string_view switchChars, bool ignoreCase,
                            std::string_view defaultValue, std::string& value);
bool FindCmdLineSwitchValue(std::string_view name, std::string_view switchChars, bool ignoreCase,
                            std::string& value);
// The standard switch characters, case ignored, empty default.
bool FindCmdLineSwitchValue(std::string_view name, std::string& value);

// The switch is present with an empty value (written without "=" or with nothing after it).
bool FindCmdLineFlag(std::string_view name, std::string_view switchChars = StdSwitchChars,
                     bool ignoreCase = true);

// One (name, value) per parameter that starts with a switch character, in order: name = the
// characters between the switch character and the first "=" (or all), value = the text after
// "=" or defaultValue.
void GetCmdLineSwitches(std::string_view switchChars, std::string_view defaultValue,
                        std::vector<std::string>& names, std::vector<std::string>& values);

// The first non-empty parameter that is not a switch of the standard set.
bool FindFirstNonSwitchParam(std::string& param);

}  // namespace qz
