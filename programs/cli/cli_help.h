#pragma once
// What vostrel-cli says about itself: the usage of every command, the help
// of one command, the version. One table of commands and options serves the
// usage after an error, --help and the man page's check that it names them.
#include <string>
#include <vector>

struct CliOption {
  const char* flags;  // "--disk N|DEVICE"
  const char* text;
};

struct CliCommandHelp {
  const char* name;
  const char* synopsis;  // after "vostrel-cli "
  const char* summary;
  std::vector<CliOption> options;
};

const std::vector<CliCommandHelp>& cliCommands();
// Nullptr for a name no command has.
const CliCommandHelp* cliCommand(const std::string& name);

// Whether a word asks for help: "--help" or "-h".
bool isHelpWord(const std::string& word);

// Printed on standard output; exit status 0.
int printHelp();
int printCommandHelp(const CliCommandHelp& command);
int printVersion();

// After an argument error: the usage of one command (nullptr: of all) on
// standard error; returns the exit status 2.
int printUsageError(const CliCommandHelp* command);
