/*
 * Converts sets between bit strings and text, and frees lists of owned objects. The byte-vector
 * routines do the work; the uint64_t overloads convert with Bytes and Mask around them, and the
 * raising forms wrap the Try forms. Writing and parsing share one layout, in which element i is
 * bit i % 8 of byte i / 8, so a text that was written can be read back with the same names,
 * highest element and delimiter.
 */
#include "core/values/set_texts.h"

#include <algorithm>

#include "core/base/object.h"
#include "core/errors/except_utils.h"
#include "core/text/collation.h"

namespace qz {

namespace {

// A bit past the end of the span counts as not set, so callers may pass a set shorter than the
// element range they walk.
bool BitSet(std::span<const uint8_t> set, int64_t bit) noexcept {
  const int64_t byte = bit / 8;
  return byte >= 0 && byte < static_cast<int64_t>(set.size()) &&
         (set[static_cast<size_t>(byte)] >> (bit % 8)) & 1;
}

// Splits by shifting, so the lowest elements land in byte 0 whatever the byte order of the
// machine: 0x0201 gives 01, 02 and six zero bytes.
std::vector<uint8_t> Bytes(uint64_t set) {
  std::vector<uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(set >> (8 * i));
  return bytes;
}

uint64_t Mask(const std::vector<uint8_t>& bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) v |= uint64_t{bytes[i]} << (8 * i);
  return v;
}

}  // namespace

std::string SetToText(std::span<const uint8_t> set, const TQZSetTypeInfo* info,
                      const TQZSetElementNameFunc& elementName) {
  std::string text = "[";
  const TQZEnumTypeInfo* e = info ? info->Element : nullptr;
  if (e) {
    // Rounds the lowest value down to a multiple of 8. Division truncates toward zero, hence the
    // extra -7 for negatives: -3 gives -10 / 8 * 8 = -8, so value -3 is bit 5. A lowest value of
    // 10 gives origin 8.
    const int64_t origin = e->MinValue >= 0 ? e->MinValue / 8 * 8 : (e->MinValue - 7) / 8 * 8;
    for (int64_t v = e->MinValue; v <= e->MaxValue; ++v) {
      if (!BitSet(set, v - origin)) continue;
      // The text already holds "[", so a size above 1 means a name has been written and a comma is
      // due.
      if (text.size() > 1) text += ',';
      text += elementName ? elementName(e, v) : std::string(e->IdentifierOf(v));
    }
  }
  text += ']';
  return text;
}

int32_t SetStorageSize(int32_t highest) noexcept {
  if (highest < 0) return 0;
  // For highest 8 this is 9 / 8 = 1 plus 1, for highest 15 it is 16 / 8 = 2 plus 0, and for
  // highest 23 it is 3, raised to 4 below.
  int32_t size = (highest + 1) / 8 + (highest % 8 != 7 ? 1 : 0);
  if (size == 3) size = 4;
  return size;
}

std::string SetToDelimitedText(std::span<const uint8_t> set, std::span<const std::string> names,
                               int32_t highest, char delimiter) {
  std::string text;
  bool any = false;
  // The smallest limit wins. With an empty names array or a negative highest, last is negative and
  // the loop does not run.
  const int32_t last = std::min({highest, int32_t{255}, static_cast<int32_t>(names.size()) - 1});
  for (int32_t i = 0; i <= last; ++i) {
    if (!BitSet(set, i)) continue;
    if (any) text += delimiter;
    text += names[static_cast<size_t>(i)];
    any = true;
  }
  return text;
}

std::string SetToDelimitedText(uint64_t set, std::span<const std::string> names, int32_t highest,
                               char delimiter) {
  return SetToDelimitedText(Bytes(set), names, highest, delimiter);
}

bool TryDelimitedTextToSet(std::string_view text, std::vector<uint8_t>& set,
                           std::span<const std::string> names, int32_t highest, char delimiter) {
  set.assign(static_cast<size_t>(SetStorageSize(std::min(highest, int32_t{255}))), 0);
  size_t pos = 0;
  while (pos <= text.size()) {
    // find gives npos when no delimiter is left, and min turns that into the end of the text.
    const size_t end = std::min(text.find(delimiter, pos), text.size());
    const std::string_view token = text.substr(pos, end - pos);
    // This also accepts a trailing delimiter: after "Red;" the position equals the text size and
    // the token is empty.
    if (token.empty()) return true;
    int32_t found = -1;
    const int32_t last = std::min(highest, static_cast<int32_t>(names.size()) - 1);
    for (int32_t i = 0; i <= last && i < 256; ++i) {
      if (DefaultCompareText(token, names[static_cast<size_t>(i)]) == 0) {
        found = i;
        break;
      }
    }
    if (found < 0) return false;
    // The search limits keep found within the storage sized above. Element 9 sets bit 1 of byte 1,
    // and a repeated name sets the same bit again without effect.
    set[static_cast<size_t>(found / 8)] |= static_cast<uint8_t>(1u << (found % 8));
    pos = end + 1;
  }
  return true;
}

bool TryDelimitedTextToSet(std::string_view text, uint64_t& set, std::span<const std::string> names,
                           int32_t highest, char delimiter) {
  std::vector<uint8_t> bytes;
  // The limit of 63 keeps the storage at 8 bytes or fewer, so Mask loses nothing. A name at index
  // 64 or higher is treated as unknown.
  const bool ok =
      TryDelimitedTextToSet(text, bytes, names, std::min(highest, int32_t{63}), delimiter);
  // The result is stored on failure too, holding the elements parsed before the unknown name.
  set = Mask(bytes);
  return ok;
}

std::vector<uint8_t> DelimitedTextToSet(std::string_view text, std::span<const std::string> names,
                                        int32_t highest, char delimiter) {
  std::vector<uint8_t> set;
  if (!TryDelimitedTextToSet(text, set, names, highest, delimiter))
    CreateErrorFmt(SInvalidSetText, {text})->Raise();
  return set;
}

uint64_t DelimitedTextToSet64(std::string_view text, std::span<const std::string> names,
                              int32_t highest, char delimiter) {
  uint64_t set = 0;
  if (!TryDelimitedTextToSet(text, set, names, highest, delimiter))
    CreateErrorFmt(SInvalidSetText, {text})->Raise();
  return set;
}

std::vector<std::string> StringsToArray(std::span<const std::string> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

bool AnyString(std::span<const std::string> list,
               const std::function<bool(const std::string&)>& predicate) {
  for (const std::string& s : list)
    if (predicate(s)) return true;
  return false;
}

void FreeObjects(std::vector<TQZObject*>& list) noexcept {
  for (TQZObject*& slot : list) {
    TQZObject* obj = slot;
    // Code that runs during Free and looks at the list finds nil instead of a dying object. The
    // list must not be resized meanwhile, because the loop holds a reference into it.
    slot = nullptr;
    if (obj) obj->Free();
  }
}

void FreeObjectsAndClear(std::vector<TQZObject*>& list) noexcept {
  FreeObjects(list);
  list.clear();
}

void FreeObjectsAndNil(std::vector<TQZObject*>*& list) noexcept {
  if (!list) return;
  std::vector<TQZObject*>* l = list;
  // The caller's variable is cleared before any object is freed. The list itself must have been
  // created with new, as it is deleted here.
  list = nullptr;
  FreeObjects(*l);
  delete l;
}

}  // namespace qz
