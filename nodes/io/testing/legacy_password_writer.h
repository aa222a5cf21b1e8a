// Test helper: writes passwords in the old DES form, which the library only reads, so that the
// tests can check what reading gives for bytes of that form.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "nodes/io/password_cipher.h"

namespace qz::testing {

// The UTF-8 bytes of value, brought to 32 bytes (or, when longer, to whole 8-byte blocks) by
// the terminator and filler bytes, reversed and encrypted with DES-CBC under the key and IV
// derived from keyText. A value of exactly that length gets no terminator.
std::vector<uint8_t> EncryptLegacyPassword(std::string_view keyText, std::string_view value,
                                           uint8_t terminator = 0,
                                           uint32_t seed = kLegacyPasswordFillerSeed);

}  // namespace qz::testing
