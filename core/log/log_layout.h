// Pattern layout: literal text and conversion specifiers introduced by "%". The character
// that ends a specifier selects the output; characters between "%" and it have no effect,
// except that for u the character right after "%" goes to the custom handler.
//
//   c logger name      d time stamp        e error message   m message       n CR LF
//   p level name       r ms since start    t thread id       x nothing       % "%"
//   a program file     w user name         h computer name   j extra text    u custom
//   C F l L M          "Unknown"
//
// A pattern that ends inside a specifier prints the message there.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_engine.h"

namespace qz {

// The custom handler of u: gets the character that follows "%" and appends its text.
using TLogPatternHandler = std::function<void(char key, std::string& out)>;

class TLogPatternLayout : public TLogCustomLayout {
 public:
  enum TPartKind : uint8_t {
    pkLiteral = 0,
    pkLogger = 1,
    pkClass = 2,
    pkDate = 3,
    pkError = 4,
    pkFile = 5,
    pkLocation = 6,
    pkLine = 7,
    pkMessage = 8,
    pkMethod = 9,
    pkNewLine = 10,
    pkLevel = 11,
    pkElapsed = 12,
    pkThread = 13,
    pkNdc = 14,
    pkPercent = 15,
    pkProgram = 16,
    pkUser = 17,
    pkHost = 18,
    pkExtra = 19,
    pkCustom = 20,
  };
  struct TPart {
    std::string Text;  // the literal, or the whole specifier ("%2u")
    TPartKind Kind = pkLiteral;
  };

  explicit TLogPatternLayout(std::string_view pattern = "%m%n", TLogPatternHandler handler = {});

  // "pattern": a non-empty value re-parses the pattern.
  void SetOption(std::string_view name, std::string_view value) override;
  using TLogCustomLayout::Format;
  void Format(const TLogEvent& event, std::string& out) const override;

  const std::string& Pattern() const noexcept { return fPattern; }
  const std::vector<TPart>& Parts() const noexcept { return fParts; }

 private:
  void SetPattern(std::string_view pattern);

  std::string fPattern;
  std::vector<TPart> fParts;
  TLogPatternHandler fHandler;
};

// Appends the fixed 23-character time stamp (2024-03-05T07:08:09.010).
void AppendLogTimeStamp(std::string& out, TDateTime value);
// The calling thread's identifier as the pattern prints it.
int64_t LogThreadId() noexcept;
// Texts read once: the program's file name, the user name and the computer name.
const std::string& LogProgramName();
const std::string& LogUserName();
const std::string& LogHostName();

}  // namespace qz
