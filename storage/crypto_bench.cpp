// The digest and cipher that packages run over all their bytes: MD5 (computed while a package
// is written) and AES-256 in counter mode (ZIP entry encryption), each beside OpenSSL's EVP
// on the same data in the same run. Sizes from 1 KB to 256 MB; throughput is bytes_per_second.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/values/md5.h"
#include "storage/aes.h"

namespace qz {
namespace {

const std::vector<uint8_t>& Data() {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(size_t{256} << 20);
    std::mt19937 rng(7);
    for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
    return d;
  }();
  return data;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {int64_t{1} << 10, int64_t{1} << 14, int64_t{1} << 17, int64_t{1} << 20,
                    int64_t{16} << 20, int64_t{256} << 20})
    b->Arg(n);
}

void BM_MD5(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const uint8_t* p = Data().data();
  for (auto _ : state) {
    TQZMD5Context c;
    MD5Update(c, p, static_cast<uint32_t>(n));
    TQZMD5Digest d;
    MD5Final(d, c);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5)->Apply(Sizes);

// Written in pieces of 4 KB, as a stream that hashes what it writes sees them.
void BM_MD5_Pieces(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const uint8_t* p = Data().data();
  for (auto _ : state) {
    TQZMD5Context c;
    for (size_t at = 0; at < n; at += 4096)
      MD5Update(c, p + at, static_cast<uint32_t>(std::min<size_t>(4096, n - at)));
    TQZMD5Digest d;
    MD5Final(d, c);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5_Pieces)->Apply(Sizes);

void BM_EVP_MD5(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const uint8_t* p = Data().data();
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(c, EVP_md5(), nullptr);
    EVP_DigestUpdate(c, p, n);
    unsigned char d[16];
    EVP_DigestFinal_ex(c, d, nullptr);
    benchmark::DoNotOptimize(d);
  }
  EVP_MD_CTX_free(c);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EVP_MD5)->Apply(Sizes);

// A procedure of the caller's own (called once per block).
void OwnIncrementBigEndian(uint8_t* counter) {
  for (int i = 15; i >= 0; --i)
    if (++counter[i] != 0) break;
}

template <TQZAESIncrementProc Increment>
void BM_AES256_CTR(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const uint8_t* p = Data().data();
  std::vector<uint8_t> out(n);
  const uint8_t key[32] = {1, 2, 3};
  TQZAESContext ctx;
  QZ_AES::SetEncryptKey(key, 32, ctx);
  for (auto _ : state) {
    uint8_t counter[16] = {};
    QZ_AES::ResetStreamPosition(ctx);
    QZ_AES::CryptCTR(p, out.data(), static_cast<int32_t>(n), counter, Increment, ctx);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AES256_CTR<&QZ_AES::IncrementBigEndian>)->Apply(Sizes);
BENCHMARK(BM_AES256_CTR<&QZ_AES::IncrementLittleEndian64>)->Apply(Sizes);
BENCHMARK(BM_AES256_CTR<&OwnIncrementBigEndian>)->Apply(Sizes);

void BM_EVP_AES256_CTR(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const uint8_t* p = Data().data();
  std::vector<uint8_t> out(n);
  const uint8_t key[32] = {1, 2, 3};
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    const uint8_t iv[16] = {};
    EVP_EncryptInit_ex(c, EVP_aes_256_ctr(), nullptr, key, iv);
    int written = 0;
    EVP_EncryptUpdate(c, out.data(), &written, p, static_cast<int>(n));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(c);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EVP_AES256_CTR)->Apply(Sizes);

}  // namespace
}  // namespace qz
