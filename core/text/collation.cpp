/*
 * Turns packed locale identifiers into names, compares text bytewise or through ICU, and converts
 * between code pages and UTF-16. The public comparisons lead to Utf8Path or Utf16Path, which
 * choose by identifier: none compares raw units, unspecified takes the process default collators,
 * and other identifiers go through CollatorFor to a cached collator, with the defaults as
 * fallback. One cache respects case and one ignores it; both are built on first use and shared by
 * threads, while a thread also remembers its last collator per cache. FinalizeCollation destroys
 * the caches, so no comparison may be running then.
 */
#include "core/text/collation.h"

#include <strings.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>

#include "core/text/locale_format.h"
#include "core/text/strutils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Names

std::string UnpackLocaleId(TQZLocaleId id) {
  // Takes five bits at a time from the low end, so the first letter comes out first. For "en" the
  // id is 453: 453 & 31 is 5, giving 'E', and 453 >> 5 is 14, giving 'N'. Code 31 becomes '_' (31
  // + 64 = 95), so a packed '-' comes back as an underscore.
  std::string name;
  while (id != 0) {
    name.push_back(static_cast<char>((id & 31) + 64));
    id >>= 5;
  }
  return name;
}

std::string GetLocaleNameById(TQZLocaleId id) {
  // A packed name fills at most 60 bits (12 characters of 5 bits), so the unspecified marker in
  // bit 63 cannot equal one. It holds no letters and must not reach the unpacking.
  if (id == LocaleIdNone || id == LocaleIdUnspecified) return {};
  if (id == LocaleIdRoot) return "root";
  const std::string raw = UnpackLocaleId(id);
  char buf[256];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = uloc_getName(raw.c_str(), buf, sizeof buf, &status);
  // A name that exactly fills the buffer gives only a warning about the missing terminator, so the
  // length is checked besides the status.
  if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(sizeof buf)) return raw;
  return std::string(buf, static_cast<size_t>(n));
}

std::string GetLocaleName(const TQZLocaleSettings* settings) {
  return settings ? GetLocaleNameById(settings->LocaleId) : std::string();
}

namespace {
// Empty on failure; the caller picks the fallback. GetLocaleDisplayName then says "Unspecified",
// while GetLocaleNameDisplayName returns the name it was given. A length of exactly 256 is fine
// because the count, not a terminator, ends the text.
std::string EnglishDisplayName(const std::string& name) {
  UChar buf[256];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = uloc_getDisplayName(name.c_str(), "en", buf, 256, &status);
  if (U_FAILURE(status) || n <= 0 || n > 256) return {};
  return Utf16UnitsToUtf8(buf, n);
}
}  // namespace

std::string Utf16UnitsToUtf8(const char16_t* units, int32_t count) {
  if (count <= 0) return {};
  return Utf16ToUtf8(std::u16string_view(units, static_cast<size_t>(count)), TQZUtfInvalid::Reject);
}

std::string GetLocaleDisplayName(const TQZLocaleSettings* settings) {
  if (!settings || settings->LocaleId == LocaleIdUnspecified) return "Unspecified";
  if (settings->LocaleId == LocaleIdRoot) return "Invariant";
  std::string name = EnglishDisplayName(GetLocaleNameById(settings->LocaleId));
  return name.empty() ? std::string("Unspecified") : name;
}

std::string GetLocaleNameDisplayName(std::string_view name) {
  if (name.empty()) return "Unspecified";
  if (name == "root") return "Invariant";
  std::string display = EnglishDisplayName(std::string(name));
  return display.empty() ? std::string(name) : display;
}

std::string LocaleBaseName(std::string_view localeName) {
  const std::string src(localeName);
  char buf[157];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = uloc_getBaseName(src.c_str(), buf, sizeof buf, &status);
  if (U_FAILURE(status) || n < 0 || n >= static_cast<int32_t>(sizeof buf)) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string DefaultLocaleBaseName() { return LocaleBaseName(uloc_getDefault()); }

// ---------------------------------------------------------------------------------------
// Collator caches

namespace {

// Id and Collator are set before the node is linked into a list and stay unchanged afterwards, so
// readers that reach it through an acquire load need no lock.
struct CollatorNode {
  TQZLocaleId Id;
  UCollator* Collator;
  std::atomic<CollatorNode*> Next{nullptr};
};

// 16 buckets of lock-free singly linked lists; nodes stay until the cache is destroyed.
class TCollatorCache {
 public:
  TCollatorCache() = default;
  TCollatorCache(const TCollatorCache&) = delete;
  TCollatorCache& operator=(const TCollatorCache&) = delete;
  // Virtual because caches of both kinds are deleted through a TCollatorCache pointer.
  virtual ~TCollatorCache() {
    for (auto& head : fBuckets) {
      CollatorNode* n = head.load(std::memory_order_acquire);
      while (n) {
        CollatorNode* next = n->Next.load(std::memory_order_acquire);
        if (n->Collator) ucol_close(n->Collator);
        delete n;
        n = next;
      }
    }
  }

  // Walks the bucket and, on a miss, appends a node at its tail by compare-and-swap. The collator
  // is opened before the swap, so racing threads may open one each, but a single node per
  // identifier stays. Null means that the name is marked as unknown to ICU.
  UCollator* FindCollator(TQZLocaleId id) {
    // The low four bits come from the first letter alone: names starting with 'E' (5) and 'U' (21,
    // and 21 & 15 is 5) share bucket 5.
    std::atomic<CollatorNode*>* link = &fBuckets[id & 15];
    CollatorNode* node = link->load(std::memory_order_acquire);
    while (node) {
      if (node->Id == id) return node->Collator;
      link = &node->Next;
      node = link->load(std::memory_order_acquire);
    }
    CollatorNode* created = CreateNode(id);
    for (;;) {
      CollatorNode* expected = nullptr;
      // The strong form matters: a spurious failure would leave expected null, and it is
      // dereferenced below.
      if (link->compare_exchange_strong(expected, created, std::memory_order_acq_rel))
        return created->Collator;
      // Another thread appended first: it may have added the same locale.
      if (expected->Id == id) {
        if (created->Collator) ucol_close(created->Collator);
        delete created;
        return expected->Collator;
      }
      // Another locale took the slot. The search goes on behind it without a restart, since nodes
      // are only appended and the earlier ones have been checked.
      link = &expected->Next;
    }
  }

  int Count() const {
    int count = 0;
    for (auto& head : fBuckets)
      for (CollatorNode* n = head.load(std::memory_order_acquire); n;
           n = n->Next.load(std::memory_order_acquire))
        if (n->Collator) ++count;
    return count;
  }

 protected:
  // A node without a collator marks a name ICU cannot open, so it is not tried again.
  virtual CollatorNode* CreateNode(TQZLocaleId id) {
    return new CollatorNode{id, OpenCollator(id)};
  }
  // Nil when ICU fails or only falls back to the root collation because it does not know the
  // name (its valid locale is then root); a known locale whose rules are root's ("en_US")
  // keeps its collator.
  // The POSIX locale (the process default's under the C locale) gets the root collation, as the
  // string manager's collators do: its tailoring orders all capitals before all small letters,
  // so that comparisons ignoring case would respect it.
  static UCollator* OpenCollator(TQZLocaleId id) {
    const std::string name = UnpackLocaleId(id);
    const bool posix = strncasecmp(name.c_str(), "en_US_POSIX", 11) == 0;
    UErrorCode status = U_ZERO_ERROR;
    UCollator* c = ucol_open(posix ? "" : name.c_str(), &status);
    if (posix && U_SUCCESS(status)) return c;
    if (U_FAILURE(status)) {
      if (c) ucol_close(c);
      return nullptr;
    }
    if (status == U_USING_DEFAULT_WARNING || status == U_USING_FALLBACK_WARNING) {
      UErrorCode s = U_ZERO_ERROR;
      const char* valid = ucol_getLocaleByType(c, ULOC_VALID_LOCALE, &s);
      if (U_FAILURE(s) || !valid || std::strcmp(valid, "root") == 0 || valid[0] == '\0') {
        ucol_close(c);
        return nullptr;
      }
    }
    return c;
  }

 private:
  std::atomic<CollatorNode*> fBuckets[16] = {};
};

// Case-ignoring cache: secondary strength (accents respected, case ignored).
class TCollatorCacheI final : public TCollatorCache {
 protected:
  CollatorNode* CreateNode(TQZLocaleId id) override {
    CollatorNode* node = TCollatorCache::CreateNode(id);
    // Done before FindCollator publishes the node, so no other thread meets this collator at its
    // default strength.
    if (node->Collator) ucol_setStrength(node->Collator, UCOL_SECONDARY);
    return node;
  }
};

std::atomic<TCollatorCache*> gCaches[2] = {};
// Bumped whenever a cache is created, so that a thread's remembered collator of a destroyed
// cache is never used again.
std::atomic<uint64_t> gCacheGeneration{0};

struct ThreadLastCollator {
  uint64_t Generation = 0;
  TQZLocaleId Id = 0;
  UCollator* Collator = nullptr;
};
thread_local ThreadLastCollator tLast[2];

TCollatorCache* GetCache(int kind, uint64_t& generation) {
  TCollatorCache* cache = gCaches[kind].load(std::memory_order_acquire);
  if (!cache) {
    TCollatorCache* created =
        kind == 0 ? new TCollatorCache() : static_cast<TCollatorCache*>(new TCollatorCacheI());
    TCollatorCache* expected = nullptr;
    if (gCaches[kind].compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
      gCacheGeneration.fetch_add(1, std::memory_order_acq_rel);
      cache = created;
    } else {
      delete created;
      cache = expected;
    }
  }
  // A thread can arrive here between the winner's swap and its increment. It then remembers an
  // outdated generation, which costs one more list lookup later but never yields a stale collator.
  generation = gCacheGeneration.load(std::memory_order_acquire);
  return cache;
}

// Tries the thread's remembered collator before the shared list. Both kinds share one generation:
// if cache 0 came with generation 1 and cache 1 then raises it to 2, what tLast[0] remembers is
// looked up once more and stored with 2.
UCollator* CollatorFor(int kind, TQZLocaleId id) {
  ThreadLastCollator& last = tLast[kind];
  const uint64_t current = gCacheGeneration.load(std::memory_order_acquire);
  if (last.Collator && last.Id == id && last.Generation == current &&
      gCaches[kind].load(std::memory_order_acquire))
    return last.Collator;
  uint64_t generation = 0;
  UCollator* c = GetCache(kind, generation)->FindCollator(id);
  // Null is not remembered, so an unknown name walks its bucket on each call and finds the node
  // without a collator there.
  if (c) last = {generation, id, c};
  return c;
}

// The run-time string manager's collators: the process default locale, root as fallback.
struct DefaultCollators {
  // Strength is a property of the collator object, so the two modes need one each.
  UCollator* Case = nullptr;
  UCollator* NoCase = nullptr;
  DefaultCollators() {
    // The POSIX locale's tailoring orders all capitals before all small letters, which would
    // make case-insensitive comparison case-sensitive; the root collation stands in for it.
    const char* name = uloc_getDefault();
    if (std::strncmp(name, "en_US_POSIX", 11) == 0) name = "";
    Case = Open(name);
    NoCase = Open(name);
    if (NoCase) ucol_setStrength(NoCase, UCOL_SECONDARY);
  }
  ~DefaultCollators() {
    if (Case) ucol_close(Case);
    if (NoCase) ucol_close(NoCase);
  }
  static UCollator* Open(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* c = ucol_open(name, &status);
    if (U_FAILURE(status)) {
      if (c) ucol_close(c);
      status = U_ZERO_ERROR;
      c = ucol_open("", &status);
      if (U_FAILURE(status)) return nullptr;
    }
    return c;
  }
};
const DefaultCollators& Defaults() {
  // Built once, from the default locale at the moment of first use. A later uloc_setDefault does
  // not change these collators, and FinalizeCollation leaves them alone.
  static const DefaultCollators d;
  return d;
}

int Sign(int v) { return (v > 0) - (v < 0); }

// The common prefix decides first, then the length: "ab" and "abc" agree in 2 bytes, and 2 < 3
// gives -1.
int BytewiseCompare(const char* a, size_t la, const char* b, size_t lb) {
  const size_t n = std::min(la, lb);
  const int c = n == 0 ? 0 : std::memcmp(a, b, n);  // an empty text may come without storage
  if (c != 0) return Sign(c);
  return (la > lb) - (la < lb);
}

// Bytes from 0x80 up pass unchanged, so letters outside ASCII keep their case. The unsigned type
// makes them sort after ASCII, as memcmp does, even where plain char is signed.
inline unsigned char AsciiLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

int AsciiTextCompare(const char* a, size_t la, const char* b, size_t lb) {
  const size_t n = std::min(la, lb);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = AsciiLower(static_cast<unsigned char>(a[i]));
    const unsigned char y = AsciiLower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return (la > lb) - (la < lb);
}

// Orders by code unit, not by code point: U+1F600 starts with 0xD83D and sorts before U+FF01,
// whereas in UTF-8 its first byte 0xF0 sorts after 0xEF.
template <bool IgnoreCase>
int Utf16UnitsCompare(const char16_t* a, int32_t la, const char16_t* b, int32_t lb) {
  const int32_t n = std::min(la, lb);
  for (int32_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if constexpr (IgnoreCase) {
      if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
      if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return (la > lb) - (la < lb);
}

int CollUtf8(UCollator* c, const char* a, int32_t la, const char* b, int32_t lb) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = ucol_strcollUTF8(c, a, la, b, lb, &status);
  if (U_FAILURE(status))
    return BytewiseCompare(a, static_cast<size_t>(la), b, static_cast<size_t>(lb));
  return static_cast<int>(r);
}

int CollUtf16(UCollator* c, const char16_t* a, int32_t la, const char16_t* b, int32_t lb) {
  return static_cast<int>(ucol_strcoll(c, a, la, b, lb));
}

int Utf8Path(const char* a, int32_t la, const char* b, int32_t lb, TQZLocaleId id,
             bool ignoreCase) {
  // Negative lengths count as empty. ICU would take -1 to mean NUL-terminated text, and the casts
  // to size_t below would make it a huge length.
  if (la < 0) la = 0;
  if (lb < 0) lb = 0;
  if (id == LocaleIdNone)
    return ignoreCase ? AsciiTextCompare(a, static_cast<size_t>(la), b, static_cast<size_t>(lb))
                      : BytewiseCompare(a, static_cast<size_t>(la), b, static_cast<size_t>(lb));
  // CollatorFor returns null for a locale ICU does not know, so such a locale continues with the
  // default collators just as Unspecified does.
  UCollator* c = id == LocaleIdUnspecified ? nullptr : CollatorFor(ignoreCase ? 1 : 0, id);
  if (!c) c = ignoreCase ? Defaults().NoCase : Defaults().Case;
  // Without any collator even the case-ignoring form respects case. DefaultCollationKey returns
  // the raw text in that situation, so keys and default comparisons still agree.
  if (!c) return BytewiseCompare(a, static_cast<size_t>(la), b, static_cast<size_t>(lb));
  return CollUtf8(c, a, la, b, lb);
}

int Utf16Path(const char16_t* a, int32_t la, const char16_t* b, int32_t lb, TQZLocaleId id,
              bool ignoreCase) {
  if (la < 0) la = 0;
  if (lb < 0) lb = 0;
  if (id == LocaleIdNone)
    return ignoreCase ? Utf16UnitsCompare<true>(a, la, b, lb)
                      : Utf16UnitsCompare<false>(a, la, b, lb);
  // The same choice as in Utf8Path; change both together, or the two encodings would follow
  // different collations for one identifier.
  UCollator* c = id == LocaleIdUnspecified ? nullptr : CollatorFor(ignoreCase ? 1 : 0, id);
  if (!c) c = ignoreCase ? Defaults().NoCase : Defaults().Case;
  if (!c) return Utf16UnitsCompare<false>(a, la, b, lb);
  return CollUtf16(c, a, la, b, lb);
}

int32_t Len(std::string_view s) { return static_cast<int32_t>(s.size()); }

}  // namespace

int CompareStringsById(std::string_view a, std::string_view b, TQZLocaleId id) {
  return Utf8Path(a.data(), Len(a), b.data(), Len(b), id, false);
}
int CompareTextById(std::string_view a, std::string_view b, TQZLocaleId id) {
  return Utf8Path(a.data(), Len(a), b.data(), Len(b), id, true);
}
int CompareStrings(std::string_view a, std::string_view b, const TQZLocaleSettings* settings) {
  return CompareStringsById(a, b, settings ? settings->LocaleId : LocaleIdNone);
}
int CompareText(std::string_view a, std::string_view b, const TQZLocaleSettings* settings) {
  return CompareTextById(a, b, settings ? settings->LocaleId : LocaleIdNone);
}
int CollateUtf16(const char16_t* a, int32_t lenA, const char16_t* b, int32_t lenB, TQZLocaleId id) {
  return Utf16Path(a, lenA, b, lenB, id, false);
}
int CollateTextUtf16(const char16_t* a, int32_t lenA, const char16_t* b, int32_t lenB,
                     TQZLocaleId id) {
  return Utf16Path(a, lenA, b, lenB, id, true);
}
int CollateUtf8(const char* a, int32_t lenA, const char* b, int32_t lenB, TQZLocaleId id) {
  return Utf8Path(a, lenA, b, lenB, id, false);
}
int CollateTextUtf8(const char* a, int32_t lenA, const char* b, int32_t lenB, TQZLocaleId id) {
  return Utf8Path(a, lenA, b, lenB, id, true);
}
int DefaultCompareStrings(std::string_view a, std::string_view b) {
  return Utf8Path(a.data(), Len(a), b.data(), Len(b), LocaleIdUnspecified, false);
}
int DefaultCompareText(std::string_view a, std::string_view b) {
  return Utf8Path(a.data(), Len(a), b.data(), Len(b), LocaleIdUnspecified, true);
}

std::string DefaultCollationKey(std::string_view text, bool ignoreCase) {
  UCollator* c = ignoreCase ? Defaults().NoCase : Defaults().Case;
  if (!c) return std::string(text);  // the comparison is bytewise then
  UCharIterator it;
  uiter_setUTF8(&it, text.data(), Len(text));
  // The iterator and this state carry the position from one part to the next, so both live outside
  // the loop. A new key has to start from zeros.
  uint32_t state[2] = {0, 0};
  std::string key;
  // Sort keys run to a few bytes per character: read them in parts until a part comes short.
  size_t chunk = std::max<size_t>(32, text.size() * 3);
  for (;;) {
    const size_t start = key.size();
    key.resize(start + chunk);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucol_nextSortKeyPart(c, &it, state, reinterpret_cast<uint8_t*>(&key[start]),
                                           static_cast<int32_t>(chunk), &status);
    if (U_FAILURE(status)) return std::string(text);
    key.resize(start + static_cast<size_t>(n));
    // A part that fills its chunk may or may not be the last, so another read follows, and it may
    // add 0 bytes. A 4-byte text starts with a chunk of 32, a 20-byte text with 60, and the chunk
    // doubles for each further part.
    if (static_cast<size_t>(n) < chunk) return key;
    chunk *= 2;
  }
}

int CollatorCacheCount(bool ignoreCase) {
  // Does not create a missing cache, so counting leaves the state as it was.
  TCollatorCache* c = gCaches[ignoreCase ? 1 : 0].load(std::memory_order_acquire);
  return c ? c->Count() : 0;
}

void FinalizeCollation() noexcept {
  for (auto& cell : gCaches) delete cell.exchange(nullptr, std::memory_order_acq_rel);
  // Retires the collators that threads still remember; they were freed by the line above.
  gCacheGeneration.fetch_add(1, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------
// Code pages: one converter per code page and thread.

namespace {

// The switch lists numbers that the patterns after it do not cover. Those turn 28605 into
// "ISO-8859-15", 1251 into "windows-1251" and 437 into "cp437"; whether ICU has such a converter
// shows when it is opened.
std::string ConverterName(uint16_t cp) {
  switch (cp) {
    case 65001:
      return "UTF-8";
    case 1200:
      return "UTF-16LE";
    case 1201:
      return "UTF-16BE";
    case 12000:
      return "UTF-32LE";
    case 12001:
      return "UTF-32BE";
    case 20127:
      return "US-ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 932:
      return "windows-31j";
    case 936:
      return "windows-936";
    case 949:
      return "windows-949";
    case 950:
      return "windows-950";
    case 54936:
      return "GB18030";
    default:
      break;
  }
  if (cp >= 28591 && cp <= 28606) return "ISO-8859-" + std::to_string(cp - 28590);
  if (cp == 874 || (cp >= 1250 && cp <= 1258)) return "windows-" + std::to_string(cp);
  return "cp" + std::to_string(cp);
}

// ICU converters hold conversion state, so threads must not share one. A thread opens its own on
// demand, and they are closed when it ends.
struct ThreadConverters {
  std::map<uint16_t, UConverter*> Items;
  ~ThreadConverters() {
    for (auto& [cp, c] : Items)
      if (c) ucnv_close(c);
  }
  UConverter* Get(uint16_t cp) {
    auto it = Items.find(cp);
    if (it != Items.end()) return it->second;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(ConverterName(cp).c_str(), &status);
    if (U_FAILURE(status)) {
      if (c) ucnv_close(c);
      c = nullptr;
    }
    // A failed open is stored as null, so an unknown code page is tried once per thread.
    Items.emplace(cp, c);
    return c;
  }
};
thread_local ThreadConverters tConverters;

}  // namespace

int32_t CodePageMaxCharSize(uint16_t codePage) {
  UConverter* c = tConverters.Get(codePage);
  return c ? ucnv_getMaxCharSize(c) : 0;
}

int32_t CodePageFromUtf16(uint16_t codePage, char* dest, int32_t destCapacity, const char16_t* src,
                          int32_t srcLength) {
  UConverter* c = tConverters.Get(codePage);
  if (!c) return 0;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(c);
  const int32_t n = ucnv_fromUChars(c, dest, destCapacity, src, srcLength, &status);
  // Overflow cuts the output at the capacity. A result equal to destCapacity may therefore be an
  // exact fit or a cut text, and a capacity of 0 gives 0, not the size needed.
  if (status == U_BUFFER_OVERFLOW_ERROR) return destCapacity;
  return U_FAILURE(status) ? 0 : std::min(n, destCapacity);
}

int32_t CodePageToUtf16(uint16_t codePage, char16_t* dest, int32_t destCapacity, const char* src,
                        int32_t srcLength) {
  UConverter* c = tConverters.Get(codePage);
  if (!c) return 0;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(c);
  const int32_t n = ucnv_toUChars(c, dest, destCapacity, src, srcLength, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) return destCapacity;
  // Output that exactly fills dest has no terminator. ICU reports that as a warning, so it counts
  // as success, and the returned count marks the end.
  return U_FAILURE(status) ? 0 : std::min(n, destCapacity);
}

}  // namespace qz
