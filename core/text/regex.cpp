// Wraps PCRE2 in TPerlRegEx, lends compiled expressions from a process-wide cache, and builds
// one-call helpers and the IRegEx object on top. A pattern is compiled on first use. Match then
// searches from the start of the subject, MatchAgain continues from the stored span, and the group
// readers and Replace work on that last result. Changing the pattern, options or subject drops the
// result, so a search must come after those setters. An expression leaves the cache while lent and
// goes back through ReleaseRegEx, so the cache lock covers only the links between idle
// expressions, not matching.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/text/regex.h"

#include <pcre2.h>

#include <atomic>
#include <mutex>

#include "core/text/format.h"
#include "core/text/strutils.h"

namespace qz {

namespace {

// The members hold the PCRE2 handles as void*; these three casts give them back their types for
// the library calls.
pcre2_code* Code(void* p) noexcept { return static_cast<pcre2_code*>(p); }
pcre2_match_data* Data(void* p) noexcept { return static_cast<pcre2_match_data*>(p); }
pcre2_match_context* Context(void* p) noexcept { return static_cast<pcre2_match_context*>(p); }

std::string ErrorText(int code) {
  PCRE2_UCHAR buf[256];
  // PCRE2 returns a negative value for a code it has no text for, so the bare number is reported
  // instead.
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return Format("error %d", {code});
  return std::string(reinterpret_cast<const char*>(buf));
}

[[noreturn]] void RaiseMatchError(int code) {
  throw ERegularExpressionError(Format("Error matching the regex: %s", {ErrorText(code)}), code);
}

// Each option adds its own bit, and an empty set gives 0. The bits are independent: preMultiLine
// changes where ^ and $ match, while preSingleLine lets a dot match a newline, so both can be on
// together.
uint32_t CompileOptions(TPerlRegExOptions o) noexcept {
  uint32_t r = 0;
  if (o.Contains(preCaseLess)) r |= PCRE2_CASELESS;
  if (o.Contains(preMultiLine)) r |= PCRE2_MULTILINE;
  if (o.Contains(preSingleLine)) r |= PCRE2_DOTALL;
  if (o.Contains(preExtended)) r |= PCRE2_EXTENDED;
  if (o.Contains(preAnchored)) r |= PCRE2_ANCHORED;
  if (o.Contains(preUnGreedy)) r |= PCRE2_UNGREEDY;
  if (o.Contains(preNoAutoCapture)) r |= PCRE2_NO_AUTO_CAPTURE;
  if (o.Contains(preUTF8)) r |= PCRE2_UTF;
  if (o.Contains(preUnicodeProperties)) r |= PCRE2_UCP;
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------
TPerlRegEx::TPerlRegEx() = default;

// The match context survives Invalidate so that a recompile can reuse it; it is freed only here.
TPerlRegEx::~TPerlRegEx() {
  Invalidate();
  if (fMatchContext) pcre2_match_context_free(Context(fMatchContext));
}

// Drops everything derived from the pattern and options, including the last match, whose group
// offsets live in fMatchData. The pointers are nulled because a null fCode is what makes
// EnsureCompiled compile again.
void TPerlRegEx::Invalidate() noexcept {
  ClearMatch();
  if (fMatchData) pcre2_match_data_free(Data(fMatchData));
  if (fCode) pcre2_code_free(Code(fCode));
  fMatchData = nullptr;
  fCode = nullptr;
  fStudied = false;
}

void TPerlRegEx::set_RegEx(std::string_view pattern) {
  // The same pattern keeps its compiled code, and also the current match, since nothing is cleared
  // on this path.
  if (pattern == fRegEx && fCode) return;
  Invalidate();
  fRegEx = pattern;
}

void TPerlRegEx::set_Options(TPerlRegExOptions options) {
  if (options == fOptions) return;
  Invalidate();
  fOptions = options;
}

void TPerlRegEx::set_Subject(std::string_view subject) {
  ClearMatch();
  fSubject = subject;
}

// Forgets the last result but keeps the compiled code. fUtfChecked goes too, because it vouches
// for the subject's bytes and set_Subject is about to replace them; Match, which keeps the
// subject, puts the flag back.
void TPerlRegEx::ClearMatch() noexcept {
  fMatched = false;
  fGroupsValid = false;
  fLastEmpty = false;
  fUtfChecked = false;
  fStart = fEnd = 0;
}

// Builds code and match data in locals and stores them only once everything has succeeded. If a
// step throws, fCode stays null, the object counts as uncompiled, and the next use tries again.
void TPerlRegEx::Compile() {
  Invalidate();
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(fRegEx.data()), fRegEx.size(),
                                   CompileOptions(fOptions), &err, &offset, nullptr);
  if (!code)
    throw ERegularExpressionError(Format("Error in regular expression at offset %d: %s",
                                         {static_cast<int64_t>(offset), ErrorText(err)}),
                                  err);
  // Sizing the match data from the pattern leaves room for every capture group, so it must be
  // rebuilt whenever the code is.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  if (!data) {
    pcre2_code_free(code);
    throw ERegularExpressionError(Format("Error in regular expression at offset %d: %s",
                                         {0, ErrorText(PCRE2_ERROR_NOMEMORY)}),
                                  PCRE2_ERROR_NOMEMORY);
  }
  if (!fMatchContext) {
    pcre2_match_context* ctx = pcre2_match_context_create(nullptr);
    if (!ctx) {
      pcre2_match_data_free(data);
      pcre2_code_free(code);
      RaiseMatchError(PCRE2_ERROR_NOMEMORY);
    }
    // Caps the work of one match. A pattern that backtracks past the limit makes PCRE2 return an
    // error, which RunMatch raises as an exception instead of reporting no match.
    pcre2_set_match_limit(ctx, kRegExMatchLimit);
    fMatchContext = ctx;
  }
  fCode = code;
  fMatchData = data;
}

void TPerlRegEx::EnsureCompiled() {
  if (!fCode) Compile();
}

// Asks for JIT code for both full and soft partial matches, because fPartial can be switched on
// after studying. fStudied is set even when JIT is unavailable, so the request isn't repeated
// until Invalidate.
void TPerlRegEx::Study() {
  EnsureCompiled();
  if (fStudied) return;
  const int rc = pcre2_jit_compile(Code(fCode), PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_SOFT);
  // Without JIT support the interpreter matches; any other failure is an error.
  if (rc != 0 && rc != PCRE2_ERROR_JIT_BADOPTION)
    throw ERegularExpressionError(Format("Error studying the regex: %s", {ErrorText(rc)}), rc);
  fStudied = true;
}

// Counts the capturing groups without group 0, so (a)(b) gives 2. It does not compile: before the
// first compile the answer is 0 for any pattern.
int32_t TPerlRegEx::GroupCount() const noexcept {
  if (!fCode) return 0;
  uint32_t n = 0;
  pcre2_pattern_info(Code(fCode), PCRE2_INFO_CAPTURECOUNT, &n);
  return static_cast<int32_t>(n);
}

uint32_t TPerlRegEx::MatchOptions() const noexcept {
  uint32_t r = 0;
  if (fState.Contains(preNotBOL)) r |= PCRE2_NOTBOL;
  if (fState.Contains(preNotEOL)) r |= PCRE2_NOTEOL;
  if (fState.Contains(preNotEmpty)) r |= PCRE2_NOTEMPTY;
  if (fPartial) r |= PCRE2_PARTIAL_SOFT;
  return r;
}

// Runs one search from a byte offset and records the result. False means no match, and other PCRE2
// errors throw. A partial match counts as true but has no usable groups. The caller must have
// compiled the pattern and cleared the old match flags, since a false return leaves the fields
// untouched.
bool TPerlRegEx::RunMatch(size_t offset, uint32_t extraOptions) {
  uint32_t options = MatchOptions() | extraOptions;
  // The subject's UTF-8 is checked once; later matches on the same subject skip the check.
  if (fUtfChecked) options |= PCRE2_NO_UTF_CHECK;
  const int rc =
      pcre2_match(Code(fCode), reinterpret_cast<PCRE2_SPTR>(fSubject.data()), fSubject.size(),
                  offset, options, Data(fMatchData), Context(fMatchContext));
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0 && rc != PCRE2_ERROR_PARTIAL) RaiseMatchError(rc);
  if (fOptions.Contains(preUTF8)) fUtfChecked = true;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(Data(fMatchData));
  fStart = ov[0];
  // A \K inside a lookahead can put the start after the end. The span is then taken as empty at
  // the start: offsets 5 and 3 become 5 and 5, so fEnd - fStart can't wrap around.
  fEnd = ov[1] < ov[0] ? ov[0] : ov[1];
  fLastEmpty = fStart == fEnd;
  fMatched = true;
  fGroupsValid = rc != PCRE2_ERROR_PARTIAL;
  return true;
}

bool TPerlRegEx::Match() {
  EnsureCompiled();
  // Read after EnsureCompiled, because compiling clears the flag. The subject is the same as in
  // the last search, so a check already made still holds.
  const bool checked = fUtfChecked;
  ClearMatch();
  fUtfChecked = checked;
  return RunMatch(0, 0);
}

// Finds the next match after the current one. For b* on "abc" the sequence is empty at 0, "b" at
// 1, empty at 2 and empty at 3, then false.
bool TPerlRegEx::MatchAgain() {
  if (!fMatched || !fCode) return false;
  size_t offset = fEnd;
  // Cleared before searching, so once a step fails further calls return false until Match starts
  // over.
  fMatched = false;
  fGroupsValid = false;
  if (fLastEmpty) {
    // An empty match is not repeated at the same place: try a non-empty one there, else go
    // on one character later.
    if (offset >= fSubject.size()) return false;
    // Anchored, so this attempt can't skip ahead; the step below moves on by exactly one
    // character.
    if (RunMatch(offset, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED)) return true;
    ++offset;
    // In UTF-8, continuation bytes have the form 10xxxxxx. Skipping them keeps the offset on a
    // character start: from the first byte of a two-byte character it moves by 2, not 1.
    if (fOptions.Contains(preUTF8))
      while (offset < fSubject.size() &&
             (static_cast<unsigned char>(fSubject[offset]) & 0xC0) == 0x80)
        ++offset;
  }
  if (offset > fSubject.size()) return false;
  return RunMatch(offset, 0);
}

std::string TPerlRegEx::MatchedText() const {
  if (!fMatched) return {};
  return fSubject.substr(fStart, fEnd - fStart);
}

// Gives an empty string for a bad index, an unset group and a group that matched nothing;
// GroupSpan tells these apart. Group 0 comes from fStart and fEnd, so it still works after a
// partial match or a Replace, when the other groups don't.
std::string TPerlRegEx::Groups(int32_t index) const {
  if (!fMatched || index < 0) return {};
  if (index == 0) return MatchedText();
  if (!fGroupsValid || index > GroupCount()) return {};
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(Data(fMatchData));
  if (static_cast<uint32_t>(index) >= pcre2_get_ovector_count(Data(fMatchData))) return {};
  // Offsets are stored in pairs. With (a)|(b) on "b", group 1 is unset, and group 2 is read from
  // ov[4] and ov[5] as 0 and 1.
  const PCRE2_SIZE s = ov[2 * index], e = ov[2 * index + 1];
  if (s == PCRE2_UNSET || e < s) return {};
  return fSubject.substr(s, e - s);
}

// Spans are in bytes. On false, offset and length are left as they were; an empty group returns
// true with length 0.
bool TPerlRegEx::GroupSpan(int32_t index, size_t& offset, size_t& length) const {
  if (!fMatched || index < 0) return false;
  if (index == 0) {
    offset = fStart;
    length = fEnd - fStart;
    return true;
  }
  if (!fGroupsValid || index > GroupCount()) return false;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(Data(fMatchData));
  if (static_cast<uint32_t>(index) >= pcre2_get_ovector_count(Data(fMatchData))) return false;
  const PCRE2_SIZE s = ov[2 * index], e = ov[2 * index + 1];
  if (s == PCRE2_UNSET || e < s) return false;
  offset = s;
  length = e - s;
  return true;
}

int32_t TPerlRegEx::NamedGroup(std::string_view name) {
  EnsureCompiled();
  // PCRE2 needs a zero-terminated name, which a string_view doesn't promise, hence the copy. An
  // unknown name gives a negative error code, not an exception.
  const std::string n(name);
  return pcre2_substring_number_from_name(Code(fCode), reinterpret_cast<PCRE2_SPTR>(n.c_str()));
}

// Runs pcre2_substitute into out and returns the number of replacements. References in the
// replacement to unknown or unset groups become empty text instead of errors.
int TPerlRegEx::Substitute(size_t offset, uint32_t options, std::string& out) {
  options |= PCRE2_SUBSTITUTE_UNKNOWN_UNSET | PCRE2_SUBSTITUTE_UNSET_EMPTY |
             PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | MatchOptions();
  // pcre2_substitute rejects partial matching, so the bit that MatchOptions may have added has to
  // come off.
  options &= ~static_cast<uint32_t>(PCRE2_PARTIAL_SOFT);
  if (fUtfChecked) options |= PCRE2_NO_UTF_CHECK;
  if (fExtendedSyntax) options |= PCRE2_SUBSTITUTE_EXTENDED;
  // A first guess at the size: a 10-byte subject and a 5-byte replacement give 79 bytes. If that
  // is too small, OVERFLOW_LENGTH makes PCRE2 report the size needed, so one retry is enough.
  out.assign(fSubject.size() + fReplacement.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE outLen = out.size();
    const int rc =
        pcre2_substitute(Code(fCode), reinterpret_cast<PCRE2_SPTR>(fSubject.data()),
                         fSubject.size(), offset, options, Data(fMatchData), Context(fMatchContext),
                         reinterpret_cast<PCRE2_SPTR>(fReplacement.data()), fReplacement.size(),
                         reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
    if (rc == PCRE2_ERROR_NOMEMORY && attempt == 0) {
      // The first call told the length needed.
      out.assign(outLen, '\0');
      continue;
    }
    if (rc < 0) RaiseMatchError(rc);
    // On success outLen excludes the terminating zero, so this trims the buffer to the text
    // itself.
    out.resize(outLen);
    return rc;
  }
  RaiseMatchError(PCRE2_ERROR_NOMEMORY);
}

// Replaces only the current match and returns the inserted text. It needs a full match whose
// groups are still valid, so a second call without a new search returns an empty string and
// changes nothing.
std::string TPerlRegEx::Replace() {
  if (!fMatched || !fGroupsValid) return {};
  // The replacement of the current match alone, built from its groups.
  std::string repl;
  Substitute(fStart, PCRE2_SUBSTITUTE_MATCHED | PCRE2_SUBSTITUTE_REPLACEMENT_ONLY, repl);
  fSubject.replace(fStart, fEnd - fStart, repl);
  // The next MatchAgain starts behind the inserted text and doesn't search it. Replacing "1" in
  // "a1b" with "222" gives "a222b" with the span 1 to 4.
  fEnd = fStart + repl.size();
  // The stored group offsets refer to the old subject and would cut wrong text from the new one.
  fGroupsValid = false;
  fUtfChecked = false;
  return repl;
}

bool TPerlRegEx::ReplaceAll() {
  EnsureCompiled();
  std::string out;
  const int count = Substitute(0, PCRE2_SUBSTITUTE_GLOBAL, out);
  // The substitution ran its own searches over the shared match data, so any earlier match is no
  // longer readable.
  ClearMatch();
  // No match leaves the subject as it was.
  if (count == 0) return false;
  fSubject = std::move(out);
  return true;
}

// ---------------------------------------------------------------------------------------
// The cache: 256 hash buckets chained through the idle expressions and a list in the order
// they came back, under one lock. Compiling, studying and freeing run outside the lock.
namespace {

// An expression with its cache links. The key is stored apart from the live pattern and options
// because a borrower may change those, while Hash must keep naming the bucket for as long as the
// node is linked.
class TInternalPerlRegEx final : public TPerlRegEx {
 public:
  std::string KeyPattern;
  TPerlRegExOptions KeyOptions;
  uint64_t Hash = 0;
  TInternalPerlRegEx* NextInBucket = nullptr;
  TInternalPerlRegEx* Prev = nullptr;  // least-recently-returned list
  TInternalPerlRegEx* Next = nullptr;
};

constexpr size_t kBucketCount = 256;
// Limits idle expressions only; those lent out are not counted.
constexpr int32_t kMaxIdle = 64;

uint64_t KeyHash(std::string_view pattern, TPerlRegExOptions options) noexcept {
  return HashBytes(pattern.data(), pattern.size(), options.Bits());
}

struct TRegExCache {
  std::mutex Lock;
  std::atomic<TInternalPerlRegEx*> Buckets[kBucketCount] = {};
  TInternalPerlRegEx* Head = nullptr;  // least recently returned
  TInternalPerlRegEx* Tail = nullptr;
  int32_t Count = 0;

  std::atomic<TInternalPerlRegEx*>& BucketOf(uint64_t hash) noexcept {
    // Masking works because the bucket count is a power of two: hash 0x1234 goes to bucket 0x34,
    // which is 52.
    return Buckets[hash & (kBucketCount - 1)];
  }

  // Both unlinks run under the lock.
  void UnlinkFromBucket(TInternalPerlRegEx* r) noexcept {
    std::atomic<TInternalPerlRegEx*>& bucket = BucketOf(r->Hash);
    TInternalPerlRegEx* p = bucket.load(std::memory_order_relaxed);
    if (p == r) {
      bucket.store(r->NextInBucket, std::memory_order_relaxed);
    } else {
      while (p && p->NextInBucket != r) p = p->NextInBucket;
      if (p) p->NextInBucket = r->NextInBucket;
    }
    r->NextInBucket = nullptr;
  }
  // A node without a predecessor is the head and one without a successor is the tail, so in those
  // cases Head or Tail is moved instead of a neighbour's link.
  void UnlinkFromList(TInternalPerlRegEx* r) noexcept {
    (r->Prev ? r->Prev->Next : Head) = r->Next;
    (r->Next ? r->Next->Prev : Tail) = r->Prev;
    r->Prev = r->Next = nullptr;
  }
  void Remove(TInternalPerlRegEx* r) noexcept {
    UnlinkFromBucket(r);
    UnlinkFromList(r);
    --Count;
  }
  // Call with the lock held. Different keys can share a hash, so options and pattern are compared
  // as well. The node stays linked; a caller that wants to lend it must Remove it first.
  TInternalPerlRegEx* Find(std::string_view pattern, TPerlRegExOptions options,
                           uint64_t hash) noexcept {
    for (TInternalPerlRegEx* r = BucketOf(hash).load(std::memory_order_relaxed); r;
         r = r->NextInBucket)
      if (r->Hash == hash && r->KeyOptions == options && r->KeyPattern == pattern) return r;
    return nullptr;
  }
};

// The cache object is never deleted, so a ReleaseRegEx that runs in a static destructor still
// finds it.
TRegExCache& Cache() {
  static TRegExCache* cache = new TRegExCache;  // lives until process exit
  return *cache;
}

// A cached expression may come back uncompiled, after a borrower changed its pattern, or
// unstudied, so both are checked. On failure r is deleted, which is possible because it is no
// longer linked in the cache.
void PrepareBorrowed(TInternalPerlRegEx* r, bool study) {
  try {
    if (!r->Compiled()) r->Compile();
    if (study && !r->Studied()) r->Study();
  } catch (...) {
    delete r;
    throw;
  }
}

}  // namespace

// The caller owns the result until ReleaseRegEx. Because a found expression is unlinked, two
// callers asking for the same pattern at once get separate objects, and both may later sit idle
// under the same key.
TPerlRegEx* AcquireRegEx(std::string_view pattern, bool study) {
  const TPerlRegExOptions options = kRegExCacheOptions;
  const uint64_t hash = KeyHash(pattern, options);
  TRegExCache& cache = Cache();
  TInternalPerlRegEx* found = nullptr;
  // An empty bucket is read without the lock: at worst an idle expression is missed.
  if (cache.BucketOf(hash).load(std::memory_order_relaxed)) {
    std::lock_guard<std::mutex> guard(cache.Lock);
    found = cache.Find(pattern, options, hash);
    if (found) cache.Remove(found);
  }
  if (!found) {
    found = new TInternalPerlRegEx;
    found->set_RegEx(pattern);
    found->set_Options(options);
    found->KeyPattern = pattern;
    found->KeyOptions = options;
    found->Hash = hash;
  }
  PrepareBorrowed(found, study);
  return found;
}

// Nulls the caller's pointer first, so releasing the same variable again does nothing.
void ReleaseRegEx(TPerlRegEx*& regEx) noexcept {
  TPerlRegEx* p = std::exchange(regEx, nullptr);
  if (!p) return;
  auto* r = dynamic_cast<TInternalPerlRegEx*>(p);
  if (!r) {  // not lent by the cache
    delete p;
    return;
  }
  // A borrower that changed the pattern or the options returns it under the new key.
  if (r->get_RegEx() != r->KeyPattern || r->get_Options() != r->KeyOptions) {
    r->KeyPattern = r->get_RegEx();
    r->KeyOptions = r->get_Options();
    r->Hash = KeyHash(r->KeyPattern, r->KeyOptions);
  }
  // Resets the per-use settings so the next borrower doesn't inherit them; set_Subject also clears
  // the match. Compiled code and study results are kept, which is the point of caching.
  r->set_State({});
  r->set_PartialMatch(false);
  r->set_Subject({});
  r->set_Replacement({});
  r->set_ExtendedSyntax(false);

  TRegExCache& cache = Cache();
  TInternalPerlRegEx* evicted = nullptr;
  {
    std::lock_guard<std::mutex> guard(cache.Lock);
    std::atomic<TInternalPerlRegEx*>& bucket = cache.BucketOf(r->Hash);
    r->NextInBucket = bucket.load(std::memory_order_relaxed);
    bucket.store(r, std::memory_order_relaxed);
    r->Prev = cache.Tail;
    r->Next = nullptr;
    (cache.Tail ? cache.Tail->Next : cache.Head) = r;
    cache.Tail = r;
    // r is already linked at the tail, so the head is an older expression. With 64 idle, one comes
    // in and one leaves, so Count stays 64; that is why Remove, which lowers it, isn't used.
    if (cache.Count >= kMaxIdle) {
      evicted = cache.Head;
      cache.UnlinkFromBucket(evicted);
      cache.UnlinkFromList(evicted);
    } else {
      ++cache.Count;
    }
  }
  // Freed after the lock is released; deleting null is a no-op when nothing was evicted.
  delete evicted;
}

// Detaches the whole list under the lock and frees it afterwards. Expressions on loan aren't in
// the list, so they survive, and the empty cache goes on accepting returns.
void FinalizeRegExCache() noexcept {
  TRegExCache& cache = Cache();
  TInternalPerlRegEx* list = nullptr;
  {
    std::lock_guard<std::mutex> guard(cache.Lock);
    list = cache.Head;
    cache.Head = cache.Tail = nullptr;
    cache.Count = 0;
    for (auto& b : cache.Buckets) b.store(nullptr, std::memory_order_relaxed);
  }
  while (list) delete std::exchange(list, list->Next);
}

int32_t RegExCacheCount() noexcept {
  TRegExCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.Lock);
  return cache.Count;
}

bool IsRegExCached(std::string_view pattern, TPerlRegExOptions options) noexcept {
  TRegExCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.Lock);
  return cache.Find(pattern, options, KeyHash(pattern, options)) != nullptr;
}

// ---------------------------------------------------------------------------------------
namespace {

// Steps to the match of that index; false when it does not exist.
bool MatchAt(TPerlRegEx& r, int32_t matchIndex) {
  // The index is zero-based: index 2 takes one Match and two MatchAgain calls.
  if (matchIndex < 0 || !r.Match()) return false;
  for (int32_t i = 0; i < matchIndex; ++i)
    if (!r.MatchAgain()) return false;
  return true;
}

}  // namespace

bool RegExIsMatch(std::string_view pattern, std::string_view subject, bool study) {
  TRegExLease r(pattern, study);
  r->set_Subject(subject);
  return r->Match();
}

// Empty matches count too, so b* on "abc" gives 4.
int32_t RegExCountMatches(std::string_view pattern, std::string_view subject, bool study) {
  TRegExLease r(pattern, study);
  r->set_Subject(subject);
  if (!r->Match()) return 0;
  int32_t n = 1;
  while (r->MatchAgain()) ++n;
  return n;
}

std::string RegExGetMatch(std::string_view pattern, std::string_view subject, int32_t matchIndex,
                          bool study) {
  TRegExLease r(pattern, study);
  r->set_Subject(subject);
  return MatchAt(*r, matchIndex) ? r->MatchedText() : std::string();
}

// An empty result can mean a bad index, no such match, an unset group or a group that matched no
// text. An index above the group count returns before any search runs.
std::string RegExGetGroup(std::string_view pattern, std::string_view subject, int32_t groupIndex,
                          int32_t matchIndex, bool study) {
  if (groupIndex < 0) return {};
  TRegExLease r(pattern, study);
  r->set_Subject(subject);
  if (groupIndex > r->GroupCount()) return {};
  return MatchAt(*r, matchIndex) ? r->Groups(groupIndex) : std::string();
}

std::string RegExGetNamedGroup(std::string_view pattern, std::string_view subject,
                               std::string_view groupName, int32_t matchIndex, bool study) {
  TRegExLease r(pattern, study);
  // Looked up before searching, so an unknown name costs no match.
  const int32_t group = r->NamedGroup(groupName);
  if (group < 0) return {};
  r->set_Subject(subject);
  return MatchAt(*r, matchIndex) ? r->Groups(group) : std::string();
}

// Returns the subject unchanged when there is no match of that index. With \d on "a1b2",
// replacement "#" and index 1, the result is "a1b#". extendedSyntax affects how the replacement is
// read, not the pattern.
std::string RegExReplaceMatch(std::string_view pattern, std::string_view subject,
                              std::string_view replacement, int32_t matchIndex, bool extendedSyntax,
                              bool study) {
  TRegExLease r(pattern, study);
  r->set_Subject(subject);
  if (!MatchAt(*r, matchIndex)) return std::string(subject);
  r->set_Replacement(replacement);
  r->set_ExtendedSyntax(extendedSyntax);
  r->Replace();
  return r->get_Subject();
}

std::string RegExReplaceAllMatches(std::string_view pattern, std::string_view subject,
                                   std::string_view replacement, bool extendedSyntax, bool study) {
  TRegExLease r(pattern, study);
  r->set_Subject(subject);
  r->set_Replacement(replacement);
  r->set_ExtendedSyntax(extendedSyntax);
  return r->ReplaceAll() ? r->get_Subject() : std::string(subject);
}

std::string RegExGetEmail(std::string_view text, int32_t matchIndex) {
  return RegExGetMatch(kRegExEmailPattern, text, matchIndex, true);
}

std::string RegExGetDomain(std::string_view text, int32_t matchIndex) {
  // 4 is a capture group number in kRegExDomainPattern, so adding or removing capturing
  // parentheses there may require changing it here.
  return RegExGetGroup(kRegExDomainPattern, text, 4, matchIndex, true);
}

// ---------------------------------------------------------------------------------------
namespace {

// Owns a borrowed expression and releases it in the destructor. After SetRegEx with a new pattern,
// the next Match compiles it but doesn't study it, and the expression goes back to the cache under
// the new pattern.
class TRegExInterfacedObject final : public TImplements<TCustomInterfacedObject, IRegEx> {
  QZ_CLASS(TRegExInterfacedObject, TCustomInterfacedObject)

 public:
  explicit TRegExInterfacedObject(TPerlRegEx* regEx) noexcept : fRegEx(regEx) {}

  std::string MatchedText() override { return fRegEx->MatchedText(); }
  std::string Groups(int32_t index) override { return fRegEx->Groups(index); }
  std::string Subject() override { return fRegEx->get_Subject(); }
  std::string RegEx() override { return fRegEx->get_RegEx(); }
  void SetSubject(std::string_view subject) override { fRegEx->set_Subject(subject); }
  void SetRegEx(std::string_view pattern) override { fRegEx->set_RegEx(pattern); }
  bool Match() override { return fRegEx->Match(); }
  bool MatchAgain() override { return fRegEx->MatchAgain(); }
  int32_t NamedGroup(std::string_view name) override { return fRegEx->NamedGroup(name); }

 protected:
  ~TRegExInterfacedObject() override { ReleaseRegEx(fRegEx); }

 private:
  TPerlRegEx* fRegEx;
};

}  // namespace

Ref<IRegEx> CreateRegEx(std::string_view pattern, std::string_view subject, bool study) {
  TPerlRegEx* regEx = AcquireRegEx(pattern, study);
  Ref<TRegExInterfacedObject> obj;
  try {
    obj = Make<TRegExInterfacedObject>(regEx);
  } catch (...) {
    // If creating the object fails, nobody owns regEx yet, so it is released here. The constructor
    // is noexcept, so this can't release it a second time.
    ReleaseRegEx(regEx);
    throw;
  }
  // An empty subject needs no call: new and returned expressions already have an empty one. From
  // here on obj owns the expression, so this can stay outside the try.
  if (!subject.empty()) obj->SetSubject(subject);
  return Ref<IRegEx>(obj.get());
}

}  // namespace qz
