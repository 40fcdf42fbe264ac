#include "programs/cli/cli_help.h"
#include "programs/cli/cli_exit_codes.h"

#include <cstdio>

#include "disk/made_stick.h"

#ifndef VOSTREL_VERSION
#define VOSTREL_VERSION "unknown"
#endif

namespace {

// The options that choose the stick, shared by the commands that work on one.
const CliOption kDiskOption = {
    "--disk N|DEVICE",
    "the USB stick numbered N in \"vostrel-cli list\", or named by its device path (/dev/sdb, "
    "/dev/disk/by-id/usb-...); anything that is not a removable USB stick is refused"};
const CliOption kImageOption = {"--stick-image FILE",
                                "a disk image file, attached as a virtual USB stick for this command"};
const CliOption kIdentityOption = {
    "--stick-maker TEXT, --stick-model TEXT",
    "the maker and model the --stick-image sticks show (for tests and demonstrations)"};
const CliOption kHelpOption = {"-h, --help", "this help"};

}  // namespace

const std::vector<CliCommandHelp>& cliCommands() {
  static const std::vector<CliCommandHelp> commands = {
      {"list",
       "list [--json] [--stick-image FILE]...",
       "Lists the removable USB sticks: the number to give --disk, the device, maker and model, "
       "size, and what is on the stick (made by this program and with which package format, "
       "a lossless make possible, or a plain stick).",
       {{"--json", "one JSON object for scripts instead of the table"},
        kImageOption,
        kIdentityOption,
        kHelpOption}},
      {"make",
       "make [--lossless] [--package FILE] (--disk N|DEVICE | --stick-image FILE) [--yes] [--verify]",
       "Makes the stick a boot stick from the package: a data partition for your files, the boot "
       "area behind it and a UEFI boot partition at its end. The standard make wipes the stick "
       "and asks first.",
       {kDiskOption,
        kImageOption,
        {"--lossless", "keep the files: shrink the stick's NTFS partition instead of wiping it "
                       "(offered when \"list\" says a lossless make is possible)"},
        {"--package FILE", "the package to make the stick from (default: ZQV beside the program)"},
        {"--yes", "wipe without asking (needed without a terminal)"},
        {"--verify", "read the made stick back against the package afterwards"},
        kIdentityOption,
        kHelpOption}},
      {"reset",
       "reset (--disk N|DEVICE | --stick-image FILE) [--yes]",
       "Returns the stick to one plain NTFS partition; everything on it is lost.",
       {kDiskOption, kImageOption, {"--yes", "wipe without asking (needed without a terminal)"},
        kIdentityOption, kHelpOption}},
      {"verify",
       "verify (--disk N|DEVICE | --stick-image FILE) [--package FILE]",
       "Reads a made stick back against its package: boot records, loader, file table, every "
       "member, and the UEFI boot files. Writes nothing.",
       {kDiskOption, kImageOption,
        {"--package FILE", "the package the stick was made from (default: ZQV beside the program)"},
        kIdentityOption, kHelpOption}},
      {"help", "help [COMMAND]", "This overview, or the help of one command.", {}},
  };
  return commands;
}

const CliCommandHelp* cliCommand(const std::string& name) {
  for (const CliCommandHelp& c : cliCommands())
    if (name == c.name) return &c;
  return nullptr;
}

bool isHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

namespace {

void printOptions(FILE* out, const CliCommandHelp& c) {
  for (const CliOption& o : c.options) std::fprintf(out, "  %-40s %s\n", o.flags, o.text);
}

void printSynopses(FILE* out) {
  std::fprintf(out, "usage:\n");
  for (const CliCommandHelp& c : cliCommands()) std::fprintf(out, "  vostrel-cli %s\n", c.synopsis);
  std::fprintf(out, "  vostrel-cli COMMAND --help | --help | --version\n");
}

}  // namespace

int printHelp() {
  std::printf("vostrel-cli: makes bootable BIOS/UEFI maintenance USB sticks (Vostrel U盘启动)\n\n");
  printSynopses(stdout);
  std::printf("\ncommands:\n");
  for (const CliCommandHelp& c : cliCommands()) std::printf("  %-8s %s\n", c.name, c.summary);
  std::printf(
      "\nFirst \"vostrel-cli list\" to find your stick, then for example\n"
      "  vostrel-cli make --disk /dev/sdb\n"
      "Disk work needs administrator rights: run it with pkexec or sudo.\n"
      "Every make and reset writes a job log; \"man vostrel-cli\" says where.\n");
  return 0;
}

int printCommandHelp(const CliCommandHelp& c) {
  std::printf("usage: vostrel-cli %s\n\n%s\n", c.synopsis, c.summary);
  if (!c.options.empty()) {
    std::printf("\noptions:\n");
    printOptions(stdout, c);
  }
  return 0;
}

int printVersion() {
  std::printf("vostrel-cli %s (Vostrel U盘启动)\n", VOSTREL_VERSION);
  std::printf("package format %s: reads and makes sticks from \"FBAR\" packages of this version\n",
              packageFormatVersion().c_str());
  return 0;
}

int printUsageError(const CliCommandHelp* command) {
  if (command) {
    std::fprintf(stderr, "usage: vostrel-cli %s\n", command->synopsis);
    std::fprintf(stderr, "(vostrel-cli %s --help tells more)\n", command->name);
  } else {
    printSynopses(stderr);
  }
  return kExitUsage;
}
