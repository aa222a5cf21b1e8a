/*
 * Hashes names with MD5 and packs the 16-byte digest into a GUID marked as version 3. With a
 * namespace, the work runs through the incremental builder, whose MD5 context is the shared state:
 * Begin resets it and feeds the namespace bytes, the Add calls append, and End finalises. The form
 * without a namespace hashes the name in one call. Both paths finish in GuidFromDigest, which
 * reverses the byte order of GuidToNetworkBytes and stamps the version and variant bits.
 */
#include "core/values/name_guid.h"

namespace qz {

namespace {
// The 16 bytes of a GUID with its three number fields in network byte order.
void GuidToNetworkBytes(const TGUID& g, uint8_t out[16]) noexcept {
  out[0] = static_cast<uint8_t>(g.D1 >> 24);
  out[1] = static_cast<uint8_t>(g.D1 >> 16);
  out[2] = static_cast<uint8_t>(g.D1 >> 8);
  out[3] = static_cast<uint8_t>(g.D1);
  out[4] = static_cast<uint8_t>(g.D2 >> 8);
  out[5] = static_cast<uint8_t>(g.D2);
  out[6] = static_cast<uint8_t>(g.D3 >> 8);
  out[7] = static_cast<uint8_t>(g.D3);
  for (int i = 0; i < 8; ++i) out[8 + i] = g.D4[i];
}

void AddBytes(TQZMD5Context& c, const void* data, size_t size) noexcept {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // The chunk length is 32 bits wide, so a larger size must be split: 0x50000000 bytes go in as
    // 0x40000000 and then 0x10000000.
    const uint32_t n = size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
    MD5Update(c, p, n);
    p += n;
    size -= n;
  }
}
}  // namespace

TGUID GuidFromDigest(const TQZMD5Digest& d, uint8_t version) {
  TGUID g;
  // The bytes are widened to uint32_t first, because a plain uint8_t promotes to signed int and a
  // shift by 24 could reach its sign bit.
  g.D1 = (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
  g.D2 = static_cast<uint16_t>((d[4] << 8) | d[5]);
  g.D3 = static_cast<uint16_t>((d[6] << 8) | d[7]);
  for (int i = 0; i < 8; ++i) g.D4[i] = d[8 + i];
  // Both masks overwrite digest bits. With version 5, FFFF becomes 5FFF here, and a ninth byte of
  // FF becomes BF on the next line.
  g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | ((version & 0x0F) << 12));
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

TGUID CreateNameBasedGuid(std::string_view name) {
  TQZMD5Digest d;
  MD5Digest(d, name.data(), static_cast<int64_t>(name.size()));
  return GuidFromDigest(d, 3);
}

TGUID CreateNameBasedGuid(std::string_view name, const TGUID& nameSpace) {
  TQZNameBasedGuidBuilder b;
  NameBasedGuidBegin(b, nameSpace);
  NameBasedGuidAddString(b, name);
  return NameBasedGuidEnd(b);
}

void GuidFromText(TGUID& guid, std::string_view text) { guid = CreateNameBasedGuid(text); }

void NameBasedGuidBegin(TQZNameBasedGuidBuilder& builder, const TGUID& nameSpace) {
  // A fresh context drops whatever an earlier run left behind, so a builder can be used again
  // after End.
  builder.Context = TQZMD5Context{};
  uint8_t bytes[16];
  GuidToNetworkBytes(nameSpace, bytes);
  MD5Update(builder.Context, bytes, 16);
}

void NameBasedGuidAdd(TQZNameBasedGuidBuilder& builder, const void* buffer, uint32_t length) {
  // An empty addition changes nothing, so a null buffer is accepted together with length 0.
  if (length > 0) MD5Update(builder.Context, buffer, length);
}

void NameBasedGuidAddString(TQZNameBasedGuidBuilder& builder, std::string_view text) {
  AddBytes(builder.Context, text.data(), text.size());
}

TGUID NameBasedGuidEnd(TQZNameBasedGuidBuilder& builder) {
  TQZMD5Digest d;
  MD5Final(d, builder.Context);
  return GuidFromDigest(d, 3);
}

}  // namespace qz
