#pragma once
// vostrel-cli list [--stick-image FILE]...: one line per USB stick the
// window would offer, its entry text, a tab, "lossless" or "standard".
#include <string>
#include <vector>

int cliList(const std::vector<std::string>& args);
