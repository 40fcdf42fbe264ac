#pragma once
// The words the command-line program uses for things of the system it runs
// on: how a stick is named on the command line, how to get administrator
// rights, where the manual and the job logs are. UTF-8.
namespace platform {

struct CommandWords {
  const char* diskExample;     // the make example's --disk value: "/dev/sdb", "1"
  const char* diskForms;       // what --disk takes besides the listing's number
  const char* rightsHow;       // how to run a command with administrator rights
  const char* logsWhere;       // where the job logs are, or where that is said
};

const CommandWords& commandWords();

}  // namespace platform
