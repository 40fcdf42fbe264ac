// vostrel-cli: the engine from the command line. Each subcommand is one entry
// of the table below, implemented in its own cli_<name>.cpp.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli/cli_list.h"
#include "tools/cli/cli_make.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
  const char* usage;
};

const Command kCommands[] = {
    {"list", cliList, "list [--stick-image FILE]..."},
    {"make", cliMake, "make [--lossless] [--package FILE] (--stick-image FILE | --disk N) [--yes]"},
    {"reset", cliReset, "reset (--stick-image FILE | --disk N) [--yes]"},
};

int usage() {
  std::fprintf(stderr, "usage:\n");
  for (const Command& c : kCommands) std::fprintf(stderr, "  vostrel-cli %s\n", c.usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command& c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) return c.run(args);
  std::fprintf(stderr, "vostrel-cli: unknown command \"%s\"\n", argv[1]);
  return usage();
}
