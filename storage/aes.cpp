#include "storage/aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace qz {

namespace {

constexpr int BlockSize = 16;
// Counter blocks enciphered in one call (the counters filled, enciphered in place, XOR'd into
// the data): enough for the cipher's parallel (AES-NI) path at full width, and few enough that
// the counters, the keystream and the data's lines stay in the first-level cache from the fill
// to the XOR. On 256 MB, 32 blocks ran at 0.82 of OpenSSL's own counter mode where 256 blocks
// (4 KB) ran at 0.75; the cipher alone is as fast as the counter mode at any call size.
constexpr int BatchBlocks = 32;

// The block cipher (ECB) and OpenSSL's counter mode of a key length.
const EVP_CIPHER* CipherForKeyLength(uint32_t keyLength, uint8_t& rounds,
                                     const EVP_CIPHER*& counterMode) {
  switch (keyLength) {
    case 16:
    case 128:
      rounds = 10;
      counterMode = EVP_aes_128_ctr();
      return EVP_aes_128_ecb();
    case 24:
    case 192:
      rounds = 12;
      counterMode = EVP_aes_192_ctr();
      return EVP_aes_192_ecb();
    case 32:
    case 256:
      rounds = 14;
      counterMode = EVP_aes_256_ctr();
      return EVP_aes_256_ecb();
    default:
      return nullptr;
  }
}

bool HasKey(const TQZAESContext& ctx) {
  const uint8_t r = ctx.Info[0];
  return r == 160 || r == 192 || r == 224;
}

int SetKey(const uint8_t* key, uint32_t keyLength, TQZAESContext& ctx, bool decrypt,
           evp_cipher_ctx_st*& handle, evp_cipher_ctx_st*& counterHandle, bool& directionOut) {
  uint8_t rounds = 0;
  const EVP_CIPHER* counterMode = nullptr;
  const EVP_CIPHER* cipher = CipherForKeyLength(keyLength, rounds, counterMode);
  if (!cipher) return 1;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return 1;
  const int ok = decrypt ? EVP_DecryptInit_ex(c, cipher, nullptr, key, nullptr)
                         : EVP_EncryptInit_ex(c, cipher, nullptr, key, nullptr);
  if (ok != 1 || EVP_CIPHER_CTX_set_padding(c, 0) != 1) {
    EVP_CIPHER_CTX_free(c);
    return 1;
  }
  // Counter mode enciphers only: an encryption schedule gets its counter-mode twin (the IV
  // is set on each call from the caller's counter block).
  EVP_CIPHER_CTX* counter = nullptr;
  if (!decrypt) {
    counter = EVP_CIPHER_CTX_new();
    if (!counter || EVP_EncryptInit_ex(counter, counterMode, nullptr, key, nullptr) != 1) {
      EVP_CIPHER_CTX_free(counter);
      EVP_CIPHER_CTX_free(c);
      return 1;
    }
  }
  ctx.Clear();
  handle = c;
  counterHandle = counter;
  directionOut = decrypt;
  ctx.Info[0] = static_cast<uint8_t>(16 * rounds);
  ctx.Info[1] = ctx.Info[2] = ctx.Info[3] = 0;
  return 0;
}

// Runs whole blocks through the schedule's direction.
bool Blocks(evp_cipher_ctx_st* c, const uint8_t* in, uint8_t* out, int length) {
  int written = 0;
  return EVP_CipherUpdate(c, out, &written, in, length) == 1 && written == length;
}

// Copies a counter block byte by byte. The increment procedure has just changed single bytes
// of it: a wider load of those bytes would wait for the stores to reach the cache, byte loads
// take them from the store buffer.
void CopyCounter(uint8_t* to, const uint8_t* counter) {
  const volatile uint8_t* from = counter;
  for (int i = 0; i < BlockSize; ++i) to[i] = from[i];
}

// The standard increments passed to CryptCTR run on machine words instead of a call per
// block. They are recognised by the procedure itself, never by its results on some counters:
// another procedure may agree with them on any number of values and differ on the next.
enum class TCounterOrder : uint8_t { Unknown, LittleEndian64, BigEndian };

TCounterOrder StandardIncrement(TQZAESIncrementProc increment) {
  if (increment == &QZ_AES::IncrementBigEndian) return TCounterOrder::BigEndian;
  if (increment == &QZ_AES::IncrementLittleEndian64) return TCounterOrder::LittleEndian64;
  return TCounterOrder::Unknown;
}

uint64_t LoadBigEndian(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::big ? v : __builtin_bswap64(v);
}

void StoreBigEndian(uint8_t* p, uint64_t v) {
  if (std::endian::native != std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

uint64_t LoadLittleEndian(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::little ? v : __builtin_bswap64(v);
}

void StoreLittleEndian(uint8_t* p, uint64_t v) {
  if (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Fills whole counter blocks of batch from counter with a standard increment and leaves counter
// advanced past them.
void FillCounters(uint8_t* batch, int32_t whole, uint8_t* counter, TCounterOrder order) {
  if (order == TCounterOrder::BigEndian) {
    uint64_t high = LoadBigEndian(counter), low = LoadBigEndian(counter + 8);
    for (int32_t b = 0; b < whole; ++b) {
      StoreBigEndian(batch + b * BlockSize, high);
      StoreBigEndian(batch + b * BlockSize + 8, low);
      if (++low == 0) ++high;
    }
    StoreBigEndian(counter, high);
    StoreBigEndian(counter + 8, low);
  } else {
    uint64_t low = LoadLittleEndian(counter);
    for (int32_t b = 0; b < whole; ++b, ++low) {
      StoreLittleEndian(batch + b * BlockSize, low);
      std::memcpy(batch + b * BlockSize + 8, counter + 8, 8);
    }
    StoreLittleEndian(counter, low);
  }
}

// Eight bytes at a time; out may be a.
void Xor(const uint8_t* a, const uint8_t* b, uint8_t* out, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(out + i, &x, 8);
  }
  for (; i < n; ++i) out[i] = a[i] ^ b[i];
}

}  // namespace

TQZAESContext::TQZAESContext(const TQZAESContext& other) { *this = other; }

TQZAESContext& TQZAESContext::operator=(const TQZAESContext& other) {
  if (this == &other) return *this;
  Clear();
  if (other.fCtx) {
    fCtx = EVP_CIPHER_CTX_new();
    if (!fCtx || EVP_CIPHER_CTX_copy(fCtx, other.fCtx) != 1) {
      Clear();
      return *this;
    }
    if (other.fCounterCtx) {
      fCounterCtx = EVP_CIPHER_CTX_new();
      if (!fCounterCtx || EVP_CIPHER_CTX_copy(fCounterCtx, other.fCounterCtx) != 1) {
        Clear();
        return *this;
      }
    }
    fDecrypt = other.fDecrypt;
    std::memcpy(Info, other.Info, sizeof Info);
  }
  return *this;
}

TQZAESContext::~TQZAESContext() { Clear(); }

void TQZAESContext::Clear() noexcept {
  EVP_CIPHER_CTX_free(fCtx);  // wipes the key schedule before freeing it
  EVP_CIPHER_CTX_free(fCounterCtx);
  fCtx = nullptr;
  fCounterCtx = nullptr;
  fDecrypt = false;
  std::memset(Info, 0, sizeof Info);
}

int QZ_AES::SetEncryptKey(const uint8_t* key, uint32_t keyLength, TQZAESContext& ctx) {
  evp_cipher_ctx_st* handle = nullptr;
  evp_cipher_ctx_st* counterHandle = nullptr;
  bool decrypt = false;
  const int r = SetKey(key, keyLength, ctx, false, handle, counterHandle, decrypt);
  if (r == 0) {
    ctx.fCtx = handle;
    ctx.fCounterCtx = counterHandle;
    ctx.fDecrypt = decrypt;
  }
  return r;
}

int QZ_AES::SetDecryptKey(const uint8_t* key, uint32_t keyLength, TQZAESContext& ctx) {
  evp_cipher_ctx_st* handle = nullptr;
  evp_cipher_ctx_st* counterHandle = nullptr;
  bool decrypt = false;
  const int r = SetKey(key, keyLength, ctx, true, handle, counterHandle, decrypt);
  if (r == 0) {
    ctx.fCtx = handle;
    ctx.fCounterCtx = counterHandle;
    ctx.fDecrypt = decrypt;
  }
  return r;
}

int QZ_AES::EncryptBlock(const uint8_t* in, uint8_t* out, TQZAESContext& ctx) {
  if (!HasKey(ctx) || !ctx.fCtx || ctx.fDecrypt) return 1;
  return Blocks(ctx.fCtx, in, out, BlockSize) ? 0 : 1;
}

int QZ_AES::DecryptBlock(const uint8_t* in, uint8_t* out, TQZAESContext& ctx) {
  if (!HasKey(ctx) || !ctx.fCtx || !ctx.fDecrypt) return 1;
  return Blocks(ctx.fCtx, in, out, BlockSize) ? 0 : 1;
}

int QZ_AES::EncryptECB(const uint8_t* in, uint8_t* out, int32_t length, TQZAESContext& ctx) {
  if (length < 0 || length % BlockSize != 0) return 1;
  for (int32_t i = 0; i < length; i += BlockSize)
    if (EncryptBlock(in + i, out + i, ctx) != 0) return 1;
  return 0;
}

int QZ_AES::DecryptECB(const uint8_t* in, uint8_t* out, int32_t length, TQZAESContext& ctx) {
  if (length < 0 || length % BlockSize != 0) return 1;
  for (int32_t i = 0; i < length; i += BlockSize)
    if (DecryptBlock(in + i, out + i, ctx) != 0) return 1;
  return 0;
}

int QZ_AES::EncryptCBC(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* iv,
                       TQZAESContext& ctx) {
  if (length < 0 || length % BlockSize != 0) return 1;
  for (int32_t i = 0; i < length; i += BlockSize) {
    Xor(iv, in + i, iv, BlockSize);
    if (EncryptBlock(iv, iv, ctx) != 0) return 1;
    std::memcpy(out + i, iv, BlockSize);
  }
  return 0;
}

int QZ_AES::DecryptCBC(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* iv,
                       TQZAESContext& ctx) {
  if (length < 0 || length % BlockSize != 0) return 1;
  for (int32_t i = 0; i < length; i += BlockSize) {
    uint8_t saved[BlockSize];
    uint8_t plain[BlockSize];
    std::memcpy(saved, in + i, BlockSize);
    if (DecryptBlock(saved, plain, ctx) != 0) return 1;
    Xor(plain, iv, out + i, BlockSize);
    std::memcpy(iv, saved, BlockSize);
  }
  return 0;
}

namespace {

enum class TFeedback { CFBEncrypt, CFBDecrypt, OFB };

// CFB-128 and OFB: the IV buffer is encrypted in place whenever a new block starts.
int Feedback(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* iv, TQZAESContext& ctx,
             TFeedback kind) {
  if (length < 0) return 1;
  uint8_t p = ctx.Info[2] & 15;  // 16 is the same as 0 here: the block was used up
  for (int32_t i = 0; i < length; ++i) {
    if (p == 0 && QZ_AES::EncryptBlock(iv, iv, ctx) != 0) return 1;
    const uint8_t b = in[i];
    switch (kind) {
      case TFeedback::CFBEncrypt:
        iv[p] ^= b;
        out[i] = iv[p];
        break;
      case TFeedback::CFBDecrypt:
        out[i] = b ^ iv[p];
        iv[p] = b;
        break;
      case TFeedback::OFB:
        out[i] = b ^ iv[p];
        break;
    }
    p = (p + 1) & 15;
  }
  ctx.Info[2] = p;
  return 0;
}

}  // namespace

int QZ_AES::EncryptCFB(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* iv,
                       TQZAESContext& ctx) {
  return Feedback(in, out, length, iv, ctx, TFeedback::CFBEncrypt);
}

int QZ_AES::DecryptCFB(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* iv,
                       TQZAESContext& ctx) {
  return Feedback(in, out, length, iv, ctx, TFeedback::CFBDecrypt);
}

int QZ_AES::CryptOFB(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* iv,
                     TQZAESContext& ctx) {
  return Feedback(in, out, length, iv, ctx, TFeedback::OFB);
}

int QZ_AES::CryptCTR(const uint8_t* in, uint8_t* out, int32_t length, uint8_t* counter,
                     TQZAESIncrementProc increment, TQZAESContext& ctx) {
  if (length < 0) return 1;
  if (!HasKey(ctx) || !ctx.fCtx || ctx.fDecrypt) return 1;
  if (length == 0) return 0;
  uint8_t p = ctx.Info[2];
  int32_t done = 0;
  if (p != 0) {
    // Resume inside the block in use: its counter was not advanced yet.
    if (p < BlockSize) {
      uint8_t keystream[BlockSize];
      if (EncryptBlock(counter, keystream, ctx) != 0) return 1;
      while (p < BlockSize && done < length) {
        out[done] = in[done] ^ keystream[p];
        ++done;
        ++p;
      }
      OPENSSL_cleanse(keystream, sizeof keystream);
    }
    if (p < BlockSize) {
      ctx.Info[2] = p;
      return 0;
    }
    increment(counter);
    p = 0;
  }
  if (done == length) {
    ctx.Info[2] = 0;
    return 0;
  }
  const TCounterOrder order = StandardIncrement(increment);
  if (order == TCounterOrder::BigEndian && ctx.fCounterCtx) {
    // OpenSSL's counter mode counts the same way (the whole block as a 128-bit big-endian
    // number): it runs from the caller's counter, which then advances past the completed
    // blocks; a block only partly used keeps its value for the next call.
    const int32_t rest = length - done;
    int written = 0;
    if (EVP_EncryptInit_ex(ctx.fCounterCtx, nullptr, nullptr, nullptr, counter) != 1 ||
        EVP_EncryptUpdate(ctx.fCounterCtx, out + done, &written, in + done, rest) != 1 ||
        written != rest)
      return 1;
    uint64_t high = LoadBigEndian(counter), low = LoadBigEndian(counter + 8);
    const auto whole = static_cast<uint64_t>(rest / BlockSize);
    if (low + whole < low) ++high;
    low += whole;
    StoreBigEndian(counter, high);
    StoreBigEndian(counter + 8, low);
    ctx.Info[2] = static_cast<uint8_t>(rest % BlockSize);
    return 0;
  }
  uint8_t batch[BatchBlocks * BlockSize];
  const int32_t used = std::min<int32_t>(length - done, sizeof batch);
  while (done < length) {
    const int32_t chunk = std::min<int32_t>(length - done, sizeof batch);
    const int32_t whole = chunk / BlockSize;
    const int32_t tail = chunk % BlockSize;
    if (order != TCounterOrder::Unknown) {
      FillCounters(batch, whole, counter, order);
    } else {
      for (int32_t b = 0; b < whole; ++b) {
        CopyCounter(batch + b * BlockSize, counter);
        increment(counter);
      }
    }
    if (tail) CopyCounter(batch + whole * BlockSize, counter);
    const int blocks = whole + (tail ? 1 : 0);
    if (!Blocks(ctx.fCtx, batch, batch, blocks * BlockSize)) return 1;
    Xor(in + done, batch, out + done, chunk);
    done += chunk;
    p = static_cast<uint8_t>(tail);
  }
  // The keystream of the batch is wiped as far as it was used.
  OPENSSL_cleanse(batch, static_cast<size_t>((used + BlockSize - 1) / BlockSize * BlockSize));
  ctx.Info[2] = p;
  return 0;
}

void QZ_AES::IncrementBigEndian(uint8_t* counter) noexcept {
  for (int i = BlockSize - 1; i >= 0; --i)
    if (++counter[i] != 0) break;
}

void QZ_AES::IncrementLittleEndian64(uint8_t* counter) noexcept {
  for (int i = 0; i < 8; ++i)
    if (++counter[i] != 0) break;
}

int QZ_AES::ResetStreamPosition(TQZAESContext& ctx) noexcept {
  ctx.Info[2] = 0;
  return 0;
}

namespace {

const EVP_CIPHER* GCMCipher(uint32_t keyLength) {
  switch (keyLength) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      return nullptr;
  }
}

// One GCM pass; tagInOut is written (encrypt) or checked (decrypt).
bool RunGCM(bool encrypt, const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
            const uint8_t* aad, int32_t aadLength, const uint8_t* in, uint8_t* out, int32_t length,
            uint8_t* tagInOut) {
  const EVP_CIPHER* cipher = GCMCipher(keyLength);
  if (!cipher || aadLength < 0 || length < 0) return false;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (!c) return false;
  int n = 0;
  bool ok = EVP_CipherInit_ex(c, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, QZ_AES::GCMIVSize, nullptr) == 1 &&
            EVP_CipherInit_ex(c, nullptr, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            (aadLength == 0 || EVP_CipherUpdate(c, nullptr, &n, aad, aadLength) == 1) &&
            (length == 0 || (EVP_CipherUpdate(c, out, &n, in, length) == 1 && n == length));
  if (ok && !encrypt)
    ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, QZ_AES::GCMTagSize, tagInOut) == 1;
  uint8_t rest[BlockSize];
  ok = ok && EVP_CipherFinal_ex(c, rest, &n) == 1 && n == 0;
  if (ok && encrypt)
    ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, QZ_AES::GCMTagSize, tagInOut) == 1;
  EVP_CIPHER_CTX_free(c);  // wipes the key schedule before freeing it
  return ok;
}

}  // namespace

int QZ_AES::EncryptGCM(const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                       const uint8_t* aad, int32_t aadLength, const uint8_t* in, uint8_t* out,
                       int32_t length, uint8_t* tag) {
  return RunGCM(true, key, keyLength, iv, aad, aadLength, in, out, length, tag) ? 0 : 1;
}

int QZ_AES::DecryptGCM(const uint8_t* key, uint32_t keyLength, const uint8_t* iv,
                       const uint8_t* aad, int32_t aadLength, const uint8_t* in, uint8_t* out,
                       int32_t length, const uint8_t* tag) {
  uint8_t expected[GCMTagSize];
  std::memcpy(expected, tag, sizeof expected);
  if (RunGCM(false, key, keyLength, iv, aad, aadLength, in, out, length, expected)) return 0;
  if (length > 0) OPENSSL_cleanse(out, static_cast<size_t>(length));
  return 1;
}

}  // namespace qz
