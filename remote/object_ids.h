// Object identifiers on the wire: what names an object a session has exported to its peer.
#pragma once

#include <cstdint>

namespace qz {

// Bit 31 is never part of an identifier: in an interface reference it hands a reference back.
inline constexpr uint32_t ReleaseFlag = 0x80000000u;

// Object identifiers (a slot index of the exporting session's object table): indexes up to
// 0x7FFFFF carry a 7-bit check in bits 23..29 and bit 30 set; larger ones up to 0x3FFFFFFF
// stand as they are, without check.
inline constexpr int32_t CheckedObjectIndexLimit = 0x7FFFFF;
inline constexpr int32_t ObjectIndexLimit = 0x3FFFFFFF;
// The identifier of index with the given check (its low 7 bits); -1 beyond ObjectIndexLimit
// or for a negative index.
constexpr int32_t EncodeObjectId(int32_t index, uint8_t check) noexcept {
  if (index < 0 || index > ObjectIndexLimit) return -1;
  if (index > CheckedObjectIndexLimit) return index;
  return index | (static_cast<int32_t>(check & 0x7F) << 23) | 0x40000000;
}
struct TQZDecodedObjectId {
  int32_t Index = -1;    // -1 for a negative identifier
  bool Checked = false;  // bit 30 was set: Check must match the slot's check
  uint8_t Check = 0;
};
// Decodes an identifier without its release flag.
constexpr TQZDecodedObjectId DecodeObjectId(int32_t id) noexcept {
  if (id < 0) return {};
  if (id & 0x40000000) return {id & 0x7FFFFF, true, static_cast<uint8_t>((id >> 23) & 0x7F)};
  return {id, false, 0};
}
// The check of a slot's next occupant. The table keeps a generation per slot and moves it on
// with this each time the slot is filled again: the checks run through 1..127, so a reused
// slot answers a stale identifier with a differing check for 126 reuses in a row, and 0 is
// left for an empty slot.
constexpr uint8_t NextObjectIdCheck(uint8_t previous) noexcept {
  return static_cast<uint8_t>(previous % 127 + 1);
}

}  // namespace qz
