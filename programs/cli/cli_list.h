#pragma once
// vostrel-cli list [--json] [--stick-image FILE]...: the USB sticks the
// window would offer, one line each: the number to give --disk, the device,
// maker and model, size, and what is on the stick.
#include <string>
#include <vector>

int cliList(const std::vector<std::string>& args);
