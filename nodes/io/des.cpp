/*
 * Runs DES-CBC on whole blocks through OpenSSL, choosing between two ciphers that are fetched on
 * first use and kept in one lock-guarded global. Each call makes its own cipher context, so calls
 * share just the fetched ciphers. FinalizeDES must not overlap a running call, which goes on using
 * them after the lock is released; a later call fetches them anew.
 */
#include "nodes/io/des.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <mutex>

namespace qz {

namespace {

struct TDESCiphers {
  OSSL_LIB_CTX* Context = nullptr;
  OSSL_PROVIDER* Provider = nullptr;
  EVP_CIPHER* DES = nullptr;        // DES-CBC of the legacy provider
  EVP_CIPHER* TripleDES = nullptr;  // DES-EDE3-CBC of the default provider
};

std::mutex gLock;
TDESCiphers* gCiphers = nullptr;

// The ciphers, fetched once; what cannot be had stays nil.
const TDESCiphers& Ciphers() {
  std::lock_guard g(gLock);
  if (!gCiphers) {
    // A failed fetch is remembered too: it is not retried until FinalizeDES has run.
    auto* c = new TDESCiphers;
    c->Context = OSSL_LIB_CTX_new();
    if (c->Context) {
      c->Provider = OSSL_PROVIDER_load(c->Context, "legacy");
      if (c->Provider) c->DES = EVP_CIPHER_fetch(c->Context, "DES-CBC", nullptr);
    }
    c->TripleDES = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    gCiphers = c;
  }
  return *gCiphers;
}

}  // namespace

bool HasLegacyDES() { return Ciphers().DES != nullptr; }

bool DESCryptCBC(bool encrypt, const uint8_t (&key)[8], const uint8_t (&iv)[8],
                 std::span<const uint8_t> in, std::span<uint8_t> out, TQZDESEngine engine) {
  // The upper bound is there because EVP_CipherUpdate takes its length as an int.
  if (in.size() != out.size() || in.size() % kDESBlockSize != 0 || in.size() > INT32_MAX)
    return false;
  const TDESCiphers& c = Ciphers();
  const EVP_CIPHER* cipher = nullptr;
  uint8_t tripleKey[24];
  const uint8_t* k = key;
  if (engine != TQZDESEngine::TripleDES && c.DES) {
    cipher = c.DES;
  } else if (engine != TQZDESEngine::Legacy && c.TripleDES) {
    cipher = c.TripleDES;
    // With three equal keys, encrypt-decrypt-encrypt collapses to one DES pass.
    for (int i = 0; i < 3; ++i) std::memcpy(tripleKey + 8 * i, key, 8);
    k = tripleKey;
  }
  if (!cipher) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, rest = 0;
  uint8_t tail[kDESBlockSize];
  // Padding must be off, or encryption would add a block: 16 bytes in must give n = 16 and rest =
  // 0. Empty input skips the update and succeeds with n = 0.
  const bool ok =
      ctx && EVP_CipherInit_ex2(ctx, cipher, k, iv, encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      (in.empty() ||
       EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1) &&
      static_cast<size_t>(n) == in.size() && EVP_CipherFinal_ex(ctx, tail, &rest) == 1 && rest == 0;
  EVP_CIPHER_CTX_free(ctx);  // wipes the key schedule
  OPENSSL_cleanse(tripleKey, sizeof tripleKey);
  return ok;
}

void FinalizeDES() noexcept {
  std::lock_guard g(gLock);
  if (!gCiphers) return;
  EVP_CIPHER_free(gCiphers->DES);
  EVP_CIPHER_free(gCiphers->TripleDES);
  // The ciphers go before their provider, and the provider before the context it was loaded into.
  if (gCiphers->Provider) OSSL_PROVIDER_unload(gCiphers->Provider);
  OSSL_LIB_CTX_free(gCiphers->Context);
  delete gCiphers;
  gCiphers = nullptr;
}

}  // namespace qz
