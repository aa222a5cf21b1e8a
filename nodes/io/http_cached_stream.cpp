/*
 * Passes an HTTP response body through to a reader while keeping a copy, so the start can be
 * examined and then read again. Read pulls from the sender's body stream and appends to the cache;
 * ReadCached hands the cache out first and then continues from the same stream. ReadAllText drives
 * Read to the end of the body, checks the size and decodes the cached bytes to UTF-8. Both replay
 * routes end in StopCaching, after which bytes are no longer kept.
 */
#include "nodes/io/http_cached_stream.h"

#include <algorithm>
#include <cmath>

#include "core/errors/except_utils.h"
#include "core/platform/file_utils.h"
#include "core/text/collation.h"
#include "core/text/number_text.h"
#include "core/text/strutils.h"
#include "nodes/io/http_send.h"
#include "xml/xml_encoding.h"

namespace qz {

namespace {

constexpr int32_t kCacheStep = 4096;
constexpr int32_t kReadAllStep = 1024;

// The casts to unsigned keep bytes from 128 up, such as UTF-8 text, from comparing as negative and
// being trimmed.
std::string_view TrimBlanks(std::string_view s) noexcept {
  while (!s.empty() && static_cast<unsigned char>(s.front()) < 33) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 33) s.remove_suffix(1);
  return s;
}

// The charset of a Content-Type value: after the first "charset=" up to the next ";",
// trimmed, one pair of enclosing double quotes removed; "utf-8" without one.
std::string CharsetOf(std::string_view contentType) {
  // For example, text/xml; charset="koi8-r"; a=b is cut to "koi8-r" at the semicolon and then
  // loses its quotes.
  const size_t p = contentType.find("charset=");
  if (p == std::string_view::npos) return "utf-8";
  std::string_view value = contentType.substr(p + 8);
  value = TrimBlanks(value.substr(0, value.find(';')));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace

const std::string& GetUserAgent() {
  // Computed once; the initialisation of a function's static is published to every thread.
  static const std::string agent = "Tavrelo/" + GetFileVersionValue(viFileVersion);
  return agent;
}

TQZCachedHttpStreamSynapse::TQZCachedHttpStreamSynapse(TQZHTTPSend* httpSend)
    : fHTTPSend(httpSend), fStream(nullptr), fCache(kCacheStep) {
  // Checked before the body is touched: the initializer list leaves fStream null so that a null
  // sender is never dereferenced.
  if (!httpSend) CreateParamNotInitializedError("AHttpSend", "Create")->Raise();
  fStream = &httpSend->ResponseBody();
}

Ref<TQZCachedHttpStreamSynapse> TQZCachedHttpStreamSynapse::Create(TQZHTTPSend* httpSend) {
  return Make<TQZCachedHttpStreamSynapse>(httpSend);
}

int32_t TQZCachedHttpStreamSynapse::CheckedCount(TQZByteSpan buffer, int32_t count) {
  const auto size = static_cast<int32_t>(std::min<size_t>(buffer.size(), INT32_MAX));
  // A negative count, the default, asks for the whole buffer.
  if (count < 0) return size;
  if (count > size) CreateErrorFmt(SCachedStreamBufferTooSmall, {size, count})->Raise();
  return count;
}

void TQZCachedHttpStreamSynapse::Append(const uint8_t* data, int32_t n) {
  const int64_t needed = int64_t{fCachedSize} + n;
  const auto capacity = static_cast<int64_t>(fCache.size());
  if (needed > capacity) {
    int64_t grown = kCacheStep;
    if (needed > kCacheStep) {
      // Grows by half or to the need, then moves up to a following multiple of 4096: capacity 4096
      // with 5000 bytes needed gives 6144, then 8192.
      grown = std::max<int64_t>(std::llround(static_cast<double>(capacity) * 1.5), needed);
      grown = grown / kCacheStep * kCacheStep + kCacheStep;
    }
    fCache.resize(static_cast<size_t>(grown));
  }
  std::copy_n(data, n, fCache.data() + fCachedSize);
  fCachedSize += n;
}

int32_t TQZCachedHttpStreamSynapse::Read(TQZByteSpan buffer, int32_t count) {
  count = CheckedCount(buffer, count);
  if (count == 0) return 0;
  const int32_t n = fStream->Read(buffer.data(), count);
  if (n > 0 && fCaching) {
    // Either stop affects only the copy: the bytes just read are already in the caller's buffer
    // and are still returned.
    if (StopCachingQuery && StopCachingQuery()) {
      StopCaching();
    } else if (n > CacheLimit - fCachedSize) {
      StopCaching();
      fLimitReached = true;
    } else {
      Append(buffer.data(), n);
    }
  }
  return n;
}

int32_t TQZCachedHttpStreamSynapse::ReadCached(TQZByteSpan buffer, int32_t count) {
  count = CheckedCount(buffer, count);
  if (count == 0) return 0;
  int32_t total = 0;
  const int32_t available = fCachedSize - fReadPos;
  if (available > 0) {
    total = std::min(available, count);
    std::copy_n(fCache.data() + fReadPos, total, buffer.data());
    fReadPos += total;
    if (total == available) StopCaching();  // the cache is used up
  }
  // One call can span both sources: with 10 bytes cached and 16 asked for, 10 are copied and up to
  // 6 come from the stream. Those 6 bypass the cache.
  if (total < count) {
    const int32_t n = fStream->Read(buffer.data() + total, count - total);
    if (n > 0) total += n;
  }
  return total;
}

int32_t TQZCachedHttpStreamSynapse::Write(TQZConstByteSpan, int32_t, int32_t) {
  CreateError(SCachedStreamWriteDisallowed)->Raise();
}

void TQZCachedHttpStreamSynapse::StopCaching() {
  // Swapping with an empty vector releases the memory, which clear() need not do. fLimitReached
  // stays as it is, so ReadAllText can tell a passed limit from an ordinary stop.
  std::vector<uint8_t>().swap(fCache);
  fCachedSize = 0;
  fReadPos = 0;
  fCaching = false;
}

std::string TQZCachedHttpStreamSynapse::ReadAllText() {
  if (fLimitReached) CreateErrorFmt(SCachedStreamTooLarge, {CacheLimit})->Raise();
  if (!fCaching) return {};
  std::string value;
  FindHeader(fHTTPSend->Headers, "Content-Type", value);
  const std::string charset = CharsetOf(value);
  const int32_t announced =
      FindHeader(fHTTPSend->Headers, "Content-Length", value) >= 0 ? StrToInt(value) : 0;

  uint8_t step[kReadAllStep];
  while (Read(TQZByteSpan(step, kReadAllStep), kReadAllStep) == kReadAllStep) {
  }
  // Tested again because the loop above may itself have passed the limit and emptied the cache.
  if (fLimitReached) CreateErrorFmt(SCachedStreamTooLarge, {CacheLimit})->Raise();
  if (announced > 0 && announced != fCachedSize)
    CreateErrorFmt(SCachedStreamSizeMismatch, {fCachedSize, announced})->Raise();
  // The whole cache, replayed: caching ends with it.
  std::string bytes(reinterpret_cast<const char*>(fCache.data()), static_cast<size_t>(fCachedSize));
  StopCaching();

  if (charset == "utf-8") return bytes;
  uint16_t codePage = 0;
  if (!GetCharsetCodePage(charset, codePage))
    CreateErrorFmt(SCodePageNotSupported, {charset})->Raise();
  if (codePage == 65001) return bytes;
  // Code page 1200 is little-endian UTF-16 and 1201 big-endian: bytes 41 00 under 1200 and 00 41
  // under 1201 both give U+0041. An odd last byte is dropped by the halving.
  if (codePage == 1200 || codePage == 1201) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      const auto b0 = static_cast<uint8_t>(bytes[2 * i]),
                 b1 = static_cast<uint8_t>(bytes[2 * i + 1]);
      units[i] = codePage == 1200 ? static_cast<char16_t>(b0 | (b1 << 8))
                                  : static_cast<char16_t>((b0 << 8) | b1);
    }
    return Utf16ToUtf8(units);
  }
  // An empty body must leave here, since a result of zero units below is treated as a failed
  // conversion.
  if (bytes.empty()) return {};
  std::u16string units(bytes.size(), u'\0');
  const int32_t n = CodePageToUtf16(codePage, units.data(), static_cast<int32_t>(units.size()),
                                    bytes.data(), static_cast<int32_t>(bytes.size()));
  if (n <= 0) CreateErrorFmt(SCodePageNotSupported, {charset})->Raise();
  units.resize(static_cast<size_t>(n));
  return Utf16ToUtf8(units);
}

}  // namespace qz
