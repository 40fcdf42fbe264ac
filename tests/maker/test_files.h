/*
 * TempDir owns a folder for its own lifetime, and its slash operator yields the string paths that
 * writeFile and readFile take; randomBytes supplies repeatable content.
 */
#pragma once
// Small file helpers for the maker tests: a temporary folder that goes away
// with the test, whatever its outcome, and whole-file reads and writes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace testfiles {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vostrel-maker-XXXXXX").string();
    // mkdtemp fills in the X's in place; on failure path_ stays empty, which the destructor
    // checks.
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy's destructor would remove the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty vector, like an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // The standard fixes mt19937's sequence, so equal seeds give equal bytes.
  std::mt19937 gen(seed);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(gen());
  return v;
}

}  // namespace testfiles
