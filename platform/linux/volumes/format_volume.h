#pragma once
// A format request on Linux: the volume's own device handed to mkntfs or
// mkfs.fat.
#include <string>
#include <vector>

#include "platform/format_request.h"

namespace platform {
namespace detail {

// The program and its arguments for the request; the volume's device is set
// up for the tool alone. False (lastError() set) when the partition has no
// volume.
bool formatProgram(const FormatRequest& request, std::string& program, std::vector<std::string>& args);

}  // namespace detail
}  // namespace platform
