#pragma once
// Timing and input helpers the benchmarks share.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// -1 for no samples.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// `bytes` of incompressible xorshift output, so no layer below can cheat;
// different seeds give different files.
inline bool writeRandom(const std::string& path, uint64_t bytes, uint64_t seed = 0) {
  constexpr uint64_t kBlock = 1 << 20;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block(kBlock / sizeof(uint64_t));
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (uint64_t done = 0; done < bytes; done += kBlock) {
    for (uint64_t& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(kBlock, bytes - done)));
  }
  return static_cast<bool>(out);
}

}  // namespace bench
