// Extracting a large package member against cp of a file of the same size on
// the same file system. Prints both times and their ratio (target: within 1.2).
//
// usage: bench_package [WORK_DIR] [SIZE_MIB] [ROUNDS]
// WORK_DIR defaults to a folder beside the build's bin folder; it is removed
// at the end.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "disk/package_reader.h"
#include "platform/error.h"
#include "platform/process.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path work = argc > 1 ? fs::path(argv[1]) : exeDir.parent_path() / "bench-package";
  const uint64_t sizeMib = argc > 2 ? std::stoull(argv[2]) : 512;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
  const uint64_t size = sizeMib << 20;

  fs::remove_all(work);
  fs::create_directories(work);
  const std::string src = (work / "member.bin").string();
  const std::string package = (work / "ZQV").string();
  if (!bench::writeRandom(src, size)) {
    std::fprintf(stderr, "bench_package: cannot write %s\n", src.c_str());
    return 1;
  }
  const std::string pack = platform::findProgram("vostrel-pack");
  const auto packed = platform::runProgram(pack, {"create", package, "ravu.iso=" + src});
  if (packed.exitCode != 0) {
    std::fprintf(stderr, "bench_package: vostrel-pack failed: %s\n", packed.output.c_str());
    return 1;
  }
  PackageReader reader;
  if (!reader.open(package)) {
    std::fprintf(stderr, "bench_package: %s\n", platform::lastError().c_str());
    return 1;
  }

  std::vector<double> extractTimes, cpTimes;
  const std::string outExtract = (work / "extracted.iso").string();
  const std::string outCp = (work / "copied.bin").string();
  for (int round = 0; round < rounds; ++round) {
    for (int which = 0; which < 2; ++which) {
      // Alternate the order; start each run with no dirty pages of the last.
      const bool extractNow = (which == 0) == (round % 2 == 0);
      fs::remove(outExtract);
      fs::remove(outCp);
      platform::runProgram("sync", {});
      const bench::Clock::time_point start = bench::Clock::now();
      if (extractNow) {
        if (reader.extract("ravu.iso", outExtract) != size) {
          std::fprintf(stderr, "bench_package: extract failed: %s\n", platform::lastError().c_str());
          return 1;
        }
        extractTimes.push_back(bench::since(start));
      } else {
        if (platform::runProgram("cp", {src, outCp}).exitCode != 0) return 1;
        cpTimes.push_back(bench::since(start));
      }
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  // Other work on the machine only ever adds time, so the best run of each is
  // the figure; the medians show how noisy the machine was.
  const double eBest = *std::min_element(extractTimes.begin(), extractTimes.end());
  const double cBest = *std::min_element(cpTimes.begin(), cpTimes.end());
  const double eMedian = bench::median(extractTimes), cMedian = bench::median(cpTimes);
  std::printf("member size        %llu MiB, %d rounds, on %s\n",
              static_cast<unsigned long long>(sizeMib), rounds, work.c_str());
  std::printf("extract            best %.3f s   median %.3f s\n", eBest, eMedian);
  std::printf("cp                 best %.3f s   median %.3f s\n", cBest, cMedian);
  std::printf("ratio extract/cp   %.2f (best)   %.2f (median)   target: 1.20 or less\n",
              eBest / cBest, eMedian / cMedian);
  std::printf("peak RSS           %ld MiB\n", usage.ru_maxrss / 1024);
  fs::remove_all(work);
  return 0;
}
