// The types the file storage interfaces take: open and share modes, and the attribute set of
// file information and listings. Kept apart from storage/file_storage_intf.h so the generated
// interface declarations (storage/storage_intf.h) can include them.
#pragma once

#include <cstdint>

#include "core/values/sets.h"

namespace qz {

enum TQZFileOpenMode : uint8_t {
  fomOpenRead = 0,
  fomOpenWrite = 1,
  fomOpenReadWrite = 2,
  fomRead = fomOpenRead,
  fomWrite = fomOpenWrite,
  fomReadWrite = fomOpenReadWrite,
};

// Accepted and not enforced on Linux (no mandatory sharing locks).
enum TQZShareFileMode : uint8_t {
  sfmExclusive = 0,
  sfmShareDenyWrite = 1,
  sfmShareDenyNone = 2,
  sfmNone = sfmExclusive,
  sfmRead = sfmShareDenyWrite,
  sfmReadWrite = sfmShareDenyNone,
};

enum TQZFileInfoAttribute : uint8_t { fiaReadOnly = 0, fiaHidden = 1, fiaDirectory = 2 };
// A set of TQZFileInfoAttribute: bit n for value n (one byte on the wire).
using TQZFileInfoAttributes = TQZSet<TQZFileInfoAttribute, uint8_t>;
static_assert(sizeof(TQZFileInfoAttributes) == 1);
inline constexpr TQZFileInfoAttributes fiaNone{};
inline constexpr TQZFileInfoAttributes fiaNormalFilesOnly{fiaReadOnly};
inline constexpr TQZFileInfoAttributes fiaFilesOnly{fiaReadOnly, fiaHidden};
inline constexpr TQZFileInfoAttributes fiaNormalDirectoriesOnly{fiaDirectory};
inline constexpr TQZFileInfoAttributes fiaAnyNormalFile{fiaReadOnly, fiaDirectory};
inline constexpr TQZFileInfoAttributes fiaDirectoriesOnly{fiaHidden, fiaDirectory};
inline constexpr TQZFileInfoAttributes fiaAnyFile{fiaReadOnly, fiaHidden, fiaDirectory};

}  // namespace qz
