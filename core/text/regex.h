// Regular expressions over PCRE2 (8-bit, UTF-8 text): the expression object, a process-wide
// cache that lends compiled expressions out exclusively and takes them back, one-call routines
// (match, count, n-th match, group, replace) and a reference-counted expression holder.
//
// Every routine compiles with multiline and UTF (options 130). Matching runs under a match
// limit, so a pattern that backtracks catastrophically fails with the match-limit error
// instead of holding its thread. Replacement texts follow pcre2_substitute: "$1", "${name}",
// "$$"; unknown and unset groups give empty text; the extended syntax adds escapes, case
// forcing and conditional substitutions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/errors/exceptions.h"
#include "core/values/sets.h"

namespace qz {

// Errors of compiling, studying and matching.
class ERegularExpressionError : public Exception {
  QZ_EXCEPTION(ERegularExpressionError, Exception)

 public:
  explicit ERegularExpressionError(std::string message, int32_t errorCode = 0)
      : Exception(std::move(message)), fErrorCode(errorCode) {}
  // The PCRE2 error code (negative), 0 when there is none.
  int32_t ErrorCode() const noexcept { return fErrorCode; }

 private:
  int32_t fErrorCode = 0;
};

// Compile options (the PCRE2 options of the same names), as a set: bit n is the option of
// ordinal n (preMultiLine | preUTF8 is 130).
enum TPerlRegExOption : uint8_t {
  preCaseLess,
  preMultiLine,
  preSingleLine,  // dot-all
  preExtended,
  preAnchored,
  preUnGreedy,
  preNoAutoCapture,
  preUTF8,
  preUnicodeProperties
};
using TPerlRegExOptions = TQZSet<TPerlRegExOption, uint16_t>;
// The options of every expression the cache lends out: multiline and UTF.
inline constexpr TPerlRegExOptions kRegExCacheOptions{preMultiLine, preUTF8};

// Match options.
enum TPerlRegExStateFlag : uint8_t { preNotBOL, preNotEOL, preNotEmpty };
using TPerlRegExState = TQZSet<TPerlRegExStateFlag, uint8_t>;

// The limit on backtracking steps of one match attempt.
inline constexpr uint32_t kRegExMatchLimit = 5'000'000;

// One regular expression with its subject and current match. Not thread-safe: one thread
// uses an object at a time. Offsets are 0-based byte offsets into the subject.
class TPerlRegEx {
 public:
  TPerlRegEx();
  virtual ~TPerlRegEx();
  TPerlRegEx(const TPerlRegEx&) = delete;
  TPerlRegEx& operator=(const TPerlRegEx&) = delete;

  // Changing the pattern or the options drops the compiled form.
  const std::string& get_RegEx() const noexcept { return fRegEx; }
  void set_RegEx(std::string_view pattern);
  TPerlRegExOptions get_Options() const noexcept { return fOptions; }
  void set_Options(TPerlRegExOptions options);
  TPerlRegExState get_State() const noexcept { return fState; }
  void set_State(TPerlRegExState state) noexcept { fState = state; }
  // Partial matching (PCRE2's soft partial match): a partial match counts as a match.
  bool get_PartialMatch() const noexcept { return fPartial; }
  void set_PartialMatch(bool value) noexcept { fPartial = value; }

  // Setting the subject clears the current match.
  const std::string& get_Subject() const noexcept { return fSubject; }
  void set_Subject(std::string_view subject);
  const std::string& get_Replacement() const noexcept { return fReplacement; }
  void set_Replacement(std::string_view replacement) { fReplacement = replacement; }
  // PCRE2's extended substitution syntax for Replace and ReplaceAll.
  bool get_ExtendedSyntax() const noexcept { return fExtendedSyntax; }
  void set_ExtendedSyntax(bool value) noexcept { fExtendedSyntax = value; }

  // Raises ERegularExpressionError "Error in regular expression at offset %d: %s".
  void Compile();
  // JIT compilation (compiles first when needed); a platform without JIT just matches
  // without it.
  void Study();
  bool Compiled() const noexcept { return fCode != nullptr; }
  bool Studied() const noexcept { return fStudied; }

  // The first match from the start of the subject (compiles first when needed).
  bool Match();
  // The next match after the current one; false when there is no current match.
  bool MatchAgain();
  bool FoundMatch() const noexcept { return fMatched; }
  std::string MatchedText() const;
  size_t MatchedOffset() const noexcept { return fStart; }
  size_t MatchedLength() const noexcept { return fEnd - fStart; }
  // Capturing groups of the pattern (0 before compilation).
  int32_t GroupCount() const noexcept;
  // Group 0 is the whole match; a negative index, an index above GroupCount() or an unset
  // group gives an empty text, as does any index without a current match.
  std::string Groups(int32_t index) const;
  // Where a group of the current match lies in the subject; false when Groups gives "" for
  // want of a match or a set group.
  bool GroupSpan(int32_t index, size_t& offset, size_t& length) const;
  // The number of a named group, negative when the name is no group.
  int32_t NamedGroup(std::string_view name);

  // Replaces the current match in the subject with the replacement and returns the inserted
  // text; MatchAgain continues after it. Without a current match nothing changes.
  std::string Replace();
  // Replaces every match; true when at least one was replaced.
  bool ReplaceAll();

  // Clears the match state and the subject.
  void ClearMatch() noexcept;

 private:
  void Invalidate() noexcept;
  void EnsureCompiled();
  bool RunMatch(size_t offset, uint32_t extraOptions);
  uint32_t MatchOptions() const noexcept;
  int Substitute(size_t offset, uint32_t options, std::string& out);

  std::string fRegEx;
  TPerlRegExOptions fOptions;
  TPerlRegExState fState;
  bool fPartial = false;
  std::string fSubject;
  std::string fReplacement;
  bool fExtendedSyntax = false;
  void* fCode = nullptr;       // pcre2_code_8
  void* fMatchData = nullptr;  // pcre2_match_data_8
  void* fMatchContext = nullptr;
  bool fStudied = false;
  bool fMatched = false;
  bool fGroupsValid = false;  // false after Replace changed the subject
  bool fLastEmpty = false;
  bool fUtfChecked = false;
  size_t fStart = 0;
  size_t fEnd = 0;
};

// ---------------------------------------------------------------------------------------
// The cache. An acquired expression (options 130, compiled, studied when asked) belongs to
// the caller until ReleaseRegEx; the cache keeps at most 64 idle expressions and drops the
// least recently returned one first.
TPerlRegEx* AcquireRegEx(std::string_view pattern, bool study);
// Returns the expression (nil allowed) and clears the variable; an expression that the cache
// did not lend out is freed.
void ReleaseRegEx(TPerlRegEx*& regEx) noexcept;
// Frees every idle expression (process shutdown).
void FinalizeRegExCache() noexcept;
// Inspection of the cache.
int32_t RegExCacheCount() noexcept;
bool IsRegExCached(std::string_view pattern,
                   TPerlRegExOptions options = kRegExCacheOptions) noexcept;

// Borrows an expression for a scope and returns it on every exit.
class TRegExLease {
 public:
  TRegExLease(std::string_view pattern, bool study) : fRegEx(AcquireRegEx(pattern, study)) {}
  ~TRegExLease() { ReleaseRegEx(fRegEx); }
  TRegExLease(const TRegExLease&) = delete;
  TRegExLease& operator=(const TRegExLease&) = delete;
  TPerlRegEx* operator->() const noexcept { return fRegEx; }
  TPerlRegEx& operator*() const noexcept { return *fRegEx; }

 private:
  TPerlRegEx* fRegEx;
};

// ---------------------------------------------------------------------------------------
// One-call routines; indices count from 0. Errors of the expression pass through.
bool RegExIsMatch(std::string_view pattern, std::string_view subject, bool study = false);
int32_t RegExCountMatches(std::string_view pattern, std::string_view subject, bool study = false);
std::string RegExGetMatch(std::string_view pattern, std::string_view subject, int32_t matchIndex,
                          bool study = false);
std::string RegExGetGroup(std::string_view pattern, std::string_view subject, int32_t groupIndex,
                          int32_t matchIndex, bool study = false);
std::string RegExGetNamedGroup(std::string_view pattern, std::string_view subject,
                               std::string_view groupName, int32_t matchIndex, bool study = false);
std::string RegExReplaceMatch(std::string_view pattern, std::string_view subject,
                              std::string_view replacement, int32_t matchIndex,
                              bool extendedSyntax = false, bool study = false);
std::string RegExReplaceAllMatches(std::string_view pattern, std::string_view subject,
                                   std::string_view replacement, bool extendedSyntax = false,
                                   bool study = false);

inline constexpr std::string_view kRegExEmailPattern =
    R"re((?i)\b[A-Z0-9._%+-]+@(?:[A-Z0-9-]+\.)+[A-Z]{2,4}\b)re";
inline constexpr std::string_view kRegExDomainPattern =
    R"re((?i)\b((ftps?|https?)://)?(www\d?\.)?([\w\d\-]+(\.[\w\d\-]+)+)(:\d\d?\d?\d?\d?)?(((/[%+&?~=\w\d\-\\\.]*)+)*))re";

// That match of the e-mail pattern.
std::string RegExGetEmail(std::string_view text, int32_t matchIndex);
// The host name (group 4) of that match of the domain pattern.
std::string RegExGetDomain(std::string_view text, int32_t matchIndex);

// ---------------------------------------------------------------------------------------
// IRegEx is declared by the generated core/core_intf.h.

// Acquires an expression and sets the subject when one is given.
Ref<IRegEx> CreateRegEx(std::string_view pattern, std::string_view subject = {},
                        bool study = false);

}  // namespace qz
