// vostrel-pack: builds and lists package files (the "ZQV" beside the program).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "disk/package_reader.h"
#include "formats/package_format.h"
#include "platform/console.h"
#include "platform/error.h"
#include "programs/pack/package_writer.h"

namespace {

// Help prints this to stdout, and usageError prints it to stderr after the reason. The figures are
// typed in here, not taken from the constants layoutPackage checks against, so a limit changed
// there has to be changed here by hand.
const char kUsage[] =
    "usage: vostrel-pack create OUT [--boot] [--extended] [--value N] MEMBER=PATH ...\n"
    "       vostrel-pack list FILE\n"
    "\n"
    "create  writes the package OUT from host files. MEMBER is the name the\n"
    "        member gets inside the package: lower case, \"/\" between folders,\n"
    "        no leading \"/\", at most 239 bytes. Members are stored whole, in the\n"
    "        order given, each at a 512-byte sector boundary.\n"
    "        Options apply to the next MEMBER=PATH only:\n"
    "          --boot       mark it as a boot member (flag bit 1, value 2): the\n"
    "                       stick's loader starts the first boot member\n"
    "          --extended   keep it out of the primary area (flag bit 0)\n"
    "          --value N    the value carried into the boot-area file table\n"
    "                       (decimal or 0x hex; 0 when not given)\n"
    "\n"
    "        The header gets the magic \"FBAR\", version bytes 1 and 6, D (the\n"
    "        directory sectors), and the two area sizes the boot-area writer uses:\n"
    "          P (primary)  = 68 (boot records and loader) + D (file table)\n"
    "                         + the boot members that are not --extended and at\n"
    "                         most 480 KiB, at 510 bytes per sector;\n"
    "          E (extended) = every other member at 512 bytes per sector.\n"
    "        P + E, rounded up to 256 sectors, must stay below the 754 MiB a made\n"
    "        stick keeps for the members between its data and UEFI partitions,\n"
    "        and the file table must end before the data partition's 1 MiB\n"
    "        start: 68 + D at most 2048 sectors.\n"
    "\n"
    "list    prints the header and one line per member:\n"
    "        start sector, size in bytes, flags (hex), carried value, name.\n";

// Returns the exit status so that a caller can end with it in one statement: 2 for a wrong command
// line, while 1 is for a command that was understood but failed on its files.
int usageError(const std::string& why) {
  std::fprintf(stderr, "vostrel-pack: %s\n\n%s", why.c_str(), kUsage);
  return 2;
}

// Base 0 lets strtoull read the prefix, so 16 and 0x10 give the same number. A leading minus is
// refused first, because strtoull would wrap it instead of failing. Text left over, as in 12k, is
// refused, and so is 4294967296, one past the 32-bit range. value is written only on success.
bool parseValue(const std::string& text, uint32_t& value) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// Options collect in next until a MEMBER=PATH argument completes it and queues it. The queue's
// order is the order of the members in the package.
int create(const std::vector<std::string>& args) {
  if (args.empty()) return usageError("create needs an output file");
  const std::string out = args[0];
  std::vector<PackMember> members;
  PackMember next;
  bool pendingOptions = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--boot") {
      // Flags are OR-ed, so --boot and --extended can both stand on one member; layoutPackage then
      // counts it in the extended area.
      next.flags |= package::kFlagBoot;
      pendingOptions = true;
    } else if (a == "--extended") {
      next.flags |= package::kFlagExtendedOnly;
      pendingOptions = true;
    } else if (a == "--value") {
      // The bounds test comes first, so args[i + 1] is not read when --value is the last argument.
      if (i + 1 >= args.size() || !parseValue(args[i + 1], next.value))
        return usageError("--value needs a number from 0 to 4294967295");
      ++i;
      pendingOptions = true;
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      return usageError("unknown option " + a);
    } else {
      // The first "=" splits, so a path may hold more of them but a member name cannot: a=b=c is
      // member a from path b=c.
      const size_t eq = a.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == a.size())
        return usageError("\"" + a + "\" is not MEMBER=PATH");
      next.name = a.substr(0, eq);
      next.sourcePath = a.substr(eq + 1);
      members.push_back(next);
      // Without this reset the flags and value would carry over to the member after.
      next = PackMember();
      pendingOptions = false;
    }
  }
  if (pendingOptions) return usageError("options after the last MEMBER=PATH apply to nothing");
  if (members.empty()) return usageError("create needs at least one MEMBER=PATH");

  PackLayout layout;
  std::string error;
  // A refused layout stops the condition here, so writePackage, which creates the output, does not
  // run. Either call leaves its reason in error.
  if (!layoutPackage(members, layout, error) || !writePackage(members, layout, out, error)) {
    std::fprintf(stderr, "vostrel-pack: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %zu members, D=%u P=%u E=%u\n", out.c_str(), members.size(),
              layout.header.directorySectors, layout.header.primarySectors,
              layout.header.extendedSectors);
  return 0;
}

int list(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("list takes one package file");
  PackageReader reader;
  if (!reader.open(args[0])) {
    std::fprintf(stderr, "vostrel-pack: %s\n", platform::lastError().c_str());
    return 1;
  }
  const package::Header& h = reader.header();
  // A successful open is not taken as proof of a package: the file must also hold a whole header
  // sector and carry the magic.
  if (reader.fileSize() < package::kSectorSize || !h.magicOk) {
    std::fprintf(stderr, "vostrel-pack: %s: not a package (no \"FBAR\" header)\n", args[0].c_str());
    return 1;
  }
  const std::vector<PackageEntry>& entries = reader.entries();
  std::printf("# version %u.%u  D=%u  P=%u  E=%u  members=%zu\n", h.version[0], h.version[1],
              h.directorySectors, h.primarySectors, h.extendedSectors, entries.size());
  for (const PackageEntry& e : entries)
    std::printf("%u\t%u\t0x%02x\t%u\t%s\n", e.startSector, e.size, e.flags, e.extra,
                e.name.c_str());
  return 0;
}

int run(std::vector<std::string> args) {
  if (!args.empty()) args.erase(args.begin());
  if (args.empty()) return usageError("no command");
  // Copied, not referenced: the erase below shifts the arguments, and a reference would then show
  // the command's first argument.
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "create") return create(args);
  if (command == "list") return list(args);
  return usageError("unknown command " + command);
}

}  // namespace

#ifdef _WIN32
// wmain: the arguments (file names among them) in UTF-16, not in the ANSI
// code page.
int wmain(int argc, wchar_t** argv) {
  platform::useUtf8Console();
  return run(platform::utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
