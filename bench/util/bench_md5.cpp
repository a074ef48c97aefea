// MD5 of one 64 MiB buffer: ours against OpenSSL's EVP MD5, in MB/s.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "util/md5.h"

namespace {

// Built once on the first call and shared by both benchmarks and the digest check in main; 64u <<
// 20 is 67,108,864 bytes.
const std::vector<std::uint8_t>& buffer() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(64u << 20);
        // A fixed nonzero seed gives the same bytes on every run; an xorshift state of zero would
        // stay zero.
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& b : d) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // Each byte is the low 8 bits of the state after one step.
            b = std::uint8_t(x);
        }
        return d;
    }();
    return data;
}

std::string quillmate_md5(const std::vector<std::uint8_t>& data) {
    qm::Md5 md5;
    md5.update(data.data(), data.size());
    std::uint8_t digest[16];
    md5.finish(digest);
    return qm::to_hex(digest, 16);
}

std::string openssl_md5(const std::vector<std::uint8_t>& data) {
    // The deleter frees the context on every return path.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx.get(), data.data(), data.size());
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return qm::to_hex(digest, length);
}

void BM_Md5_Quillmate(benchmark::State& state) {
    const auto& data = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(quillmate_md5(data));
    // Each iteration hashes the whole buffer, so iterations times 67,108,864 bytes gives the MB/s
    // figure.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}

void BM_Md5_OpenSSL(benchmark::State& state) {
    const auto& data = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(openssl_md5(data));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
}

BENCHMARK(BM_Md5_Quillmate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5_OpenSSL)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The comparison means nothing unless both agree.
    if (quillmate_md5(buffer()) != openssl_md5(buffer())) {
        std::fprintf(stderr, "MD5 digests differ from OpenSSL\n");
        return 1;
    }
    // The check above runs before any benchmark flags are parsed, so every run first hashes the
    // buffer once with each implementation.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
