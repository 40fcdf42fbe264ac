// Unpacking the WinPE boot files out of the ISO with the 7-Zip command-line
// program. A 7-Zip that ran and failed (a damaged ISO, a full partition) fails
// the unpack as one that could not start does.
#include "maker/iso_unpack.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_runs.h"

namespace {
// Enough of 7-Zip's output to say what it choked on.
constexpr size_t kReasonOutputLines = 5;
}  // namespace

bool unpackIsoBootFiles(const std::string& isoPath, const std::string& targetDir) {
  // "7z.exe" beside the executable, else the program on PATH.
  const std::string sevenZip = platform::findProgram("7z.exe");
  if (sevenZip.empty()) {
    platform::setLastError("7-Zip not found beside the executable or on PATH");
    return false;
  }
  // A target with no volume behind it has no path: 7-Zip would be handed a
  // bare "-o" and the make would go on without its boot files.
  const std::string target = platform::nativePath(targetDir);
  if (target.empty()) {
    platform::setLastError("no place to unpack the boot files: " + targetDir);
    return false;
  }
  // One argument per word and "--" before the ISO, so that no path can turn
  // into a switch or a list file. Names match without regard to case, as they
  // do on Windows.
  const std::vector<std::string> args = {
      "x",
      "-o" + target,
      "-y",
      "-ssc-",
      "-i!boot/boot.sdi",
      "-i!efi/*",
      "-i!sources/*",
      "--",
      platform::nativePath(isoPath),
  };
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
