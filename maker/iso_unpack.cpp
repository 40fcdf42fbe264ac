// Unpacking the WinPE boot files out of the ISO with the 7-Zip command-line
// program. A 7-Zip that ran and failed (a damaged ISO, a full partition) fails
// the unpack as one that could not start does.
#include "maker/iso_unpack.h"

#include <algorithm>

#include <cctype>
#include <cstdlib>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_runs.h"

namespace {
// Enough of 7-Zip's output to say what it choked on.
constexpr size_t kReasonOutputLines = 5;
constexpr char kSevenZip[] = "7z.exe";
// A listing is read whole up to this size (some 500 000 entries) or refused.
constexpr size_t kMaxListing = size_t{64} << 20;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "7z.exe" beside the executable, else the program on PATH; empty with the
// reason set when there is none.
std::string sevenZipProgram() {
  const std::string sevenZip = platform::findProgram(kSevenZip);
  if (sevenZip.empty()) platform::setLastError("7-Zip not found beside the executable or on PATH");
  return sevenZip;
}

// "Key = value" lines of one block of a technical listing (-slt).
std::string field(const std::string& block, const std::string& key) {
  const std::string head = key + " = ";
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find('\n', at);
    if (end == std::string::npos) end = block.size();
    if (block.compare(at, head.size(), head) == 0) {
      std::string value = block.substr(at + head.size(), end - at - head.size());
      if (!value.empty() && value.back() == '\r') value.pop_back();
      return value;
    }
    at = end + 1;
  }
  return std::string();
}

std::vector<std::string> blocks(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += line + "\n";
    }
    at = end + 1;
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

}  // namespace

bool unpackTakes(const std::string& path) {
  const std::string p = lower(path);
  return p == "boot/boot.sdi" || p.compare(0, 4, "efi/") == 0 || p.compare(0, 8, "sources/") == 0;
}

bool listIso(const std::string& isoPath, IsoListing& listing) {
  listing = IsoListing();
  const std::string sevenZip = sevenZipProgram();
  if (sevenZip.empty()) return false;
  const platform::ProcessResult result = platform::runProgram(
      sevenZip, {"l", "-slt", "--", platform::nativePath(isoPath)}, -1, std::string(), kMaxListing);
  if (!result.started) return false;  // the layer has said why
  if (result.outputCut) {
    platform::setLastError("7-Zip's listing of " + isoPath + " is longer than " +
                           std::to_string(kMaxListing >> 20) + " MiB: too many files to check");
    return false;
  }
  if (result.exitCode != 0) {
    platform::setLastError("7-Zip cannot read " + isoPath + " (exit code " + std::to_string(result.exitCode) +
                           "):\n" + platform::lastLines(result.output, kReasonOutputLines));
    return false;
  }
  const size_t split = result.output.find("\n----------");
  if (split == std::string::npos) {
    platform::setLastError("7-Zip lists no files in " + isoPath);
    return false;
  }
  for (const std::string& b : blocks(result.output.substr(0, split))) {
    if (field(b, "Type").empty()) continue;
    listing.type = field(b, "Type");
    listing.offset = std::strtoull(field(b, "Offset").c_str(), nullptr, 10);
    listing.physicalSize = std::strtoull(field(b, "Physical Size").c_str(), nullptr, 10);
  }
  for (const std::string& b : blocks(result.output.substr(split + 11))) {
    IsoEntry e;
    e.path = field(b, "Path");
    if (e.path.empty()) continue;
    // 7-Zip separates the parts of a path as the system does; on Linux a
    // backslash is part of a name (Rock Ridge allows it), which FAT refuses.
    if (platform::pathSeparator() != '/') std::replace(e.path.begin(), e.path.end(), platform::pathSeparator(), '/');
    e.folder = field(b, "Folder") == "+";
    e.link = !field(b, "Symbolic Link").empty() || field(b, "Mode").compare(0, 1, "l") == 0;
    e.size = std::strtoull(field(b, "Size").c_str(), nullptr, 10);
    listing.entries.push_back(e);
  }
  return true;
}

namespace {

// The switches that pick the boot files: names match without regard to
// case, as they do on Windows.
const std::vector<std::string> kBootFileSwitches = {"-ssc-", "-i!boot/boot.sdi", "-i!efi/*", "-i!sources/*"};

}  // namespace

bool unpackIsoBootFiles(const std::string& isoPath, const std::string& targetDir) {
  const std::string sevenZip = sevenZipProgram();
  if (sevenZip.empty()) return false;
  // A target with no volume behind it has no path: 7-Zip would be handed a
  // bare "-o" and the make would go on without its boot files.
  const std::string target = platform::nativePath(targetDir);
  if (target.empty()) {
    platform::setLastError("no place to unpack the boot files: " + targetDir);
    return false;
  }
  // One argument per word and "--" before the ISO, so that no path can turn
  // into a switch or a list file.
  std::vector<std::string> args = {"x", "-o" + target, "-y"};
  args.insert(args.end(), kBootFileSwitches.begin(), kBootFileSwitches.end());
  args.insert(args.end(), {"--", platform::nativePath(isoPath)});
  const platform::ProcessResult result = platform::runProgram(sevenZip, args);
  if (!result.started) return false;  // the layer has said why
  if (result.exitCode != 0) {
    platform::setLastError("7-Zip " + sevenZip + " exited with code " + std::to_string(result.exitCode) +
                           " unpacking " + isoPath + " into " + target + ":\n" +
                           platform::lastLines(result.output, kReasonOutputLines));
    return false;
  }
  return true;
}

std::vector<IsoEntry> isoBootFiles(const IsoListing& listing) {
  std::vector<IsoEntry> files;
  for (const IsoEntry& e : listing.entries)
    if (!e.folder && !e.link && unpackTakes(e.path)) files.push_back(e);
  return files;
}

platform::ProgramOutput streamIsoBootFiles(const std::string& isoPath) {
  const std::string sevenZip = sevenZipProgram();
  if (sevenZip.empty()) return platform::ProgramOutput();
  // The files' bytes alone on standard output: no progress and no messages
  // there, errors on the error output.
  std::vector<std::string> args = {"x", "-so", "-bso0", "-bsp0"};
  args.insert(args.end(), kBootFileSwitches.begin(), kBootFileSwitches.end());
  args.insert(args.end(), {"--", platform::nativePath(isoPath)});
  return platform::ProgramOutput::start(sevenZip, args);
}

std::string isoStreamFailure(const std::string& isoPath, int exitCode, const std::string& errorOutput) {
  // 1 is 7-Zip's word for warnings (an ISO found at an offset in its file).
  if (exitCode == 0 || exitCode == 1) return std::string();
  return "7-Zip could not read the ISO in " + isoPath + " (exit code " + std::to_string(exitCode) + ")" +
         (errorOutput.empty() ? std::string() : ":\n" + platform::lastLines(errorOutput, kReasonOutputLines));
}
