#include "nodes/io/testing/legacy_password_writer.h"

#include <algorithm>
#include <stdexcept>

#include "nodes/io/des.h"

namespace qz::testing {

std::vector<uint8_t> EncryptLegacyPassword(std::string_view keyText, std::string_view value,
                                           uint8_t terminator, uint32_t seed) {
  std::vector<uint8_t> data(value.begin(), value.end());
  const size_t n = data.size();
  const size_t target = n <= 32 ? 32 : (n + 7) / 8 * 8;
  if (n < target) {
    data.push_back(terminator);
    data.resize(target);
    QZ_LegacyPasswordCipher::Fill(data.data() + n + 1, target - n - 1, seed);
  }
  std::reverse(data.begin(), data.end());
  uint8_t key[8], iv[8];
  QZ_LegacyPasswordCipher::DeriveKey(keyText, terminator, seed, key, iv);
  std::vector<uint8_t> out(data.size());
  if (!DESCryptCBC(true, key, iv, data, out)) throw std::runtime_error("DES failed");
  return out;
}

}  // namespace qz::testing
