// Windows command lines, split the way the C runtime builds argv and built so
// that it reads them back. Every backend needs it: the XP tool and the format
// job are started by command line.
#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

std::vector<std::string> splitWindowsCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = commandLine.size();
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };

  while (i < n && isBlank(commandLine[i])) ++i;
  if (i >= n) return words;

  // The program name: quotes group, backslashes are plain characters.
  std::string program;
  if (commandLine[i] == '"') {
    ++i;
    while (i < n && commandLine[i] != '"') program += commandLine[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !isBlank(commandLine[i])) program += commandLine[i++];
  }
  words.push_back(program);

  // The arguments: 2n backslashes before a quote give n and the quote toggles
  // quoting; 2n+1 give n and a literal quote; "" inside quotes is a literal quote.
  for (;;) {
    while (i < n && isBlank(commandLine[i])) ++i;
    if (i >= n) break;
    std::string word;
    bool quoted = false;
    while (i < n && (quoted || !isBlank(commandLine[i]))) {
      char c = commandLine[i];
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && commandLine[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && commandLine[i] == '"') {
          word.append(slashes / 2, '\\');
          if (slashes % 2) {
            word += '"';
            ++i;
          }
        } else {
          word.append(slashes, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
          word += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        word += c;
        ++i;
      }
    }
    words.push_back(word);
  }
  return words;
}

namespace {

std::string quoteArgument(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped; elsewhere
    // they stand for themselves.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');  // before the closing quote
  return out + "\"";
}

}  // namespace

std::string joinWindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = "\"" + program + "\"";
  for (const std::string& a : args) line += " " + quoteArgument(a);
  return line;
}

}  // namespace platform
