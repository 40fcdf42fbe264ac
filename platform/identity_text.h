#pragma once
// The maker and model a disk reports about itself, made fit to show: SCSI
// inquiry fields come space-padded to a fixed width, sysfs adds a newline,
// and a cheap stick may answer with control bytes or nothing at all.
#include <cstddef>
#include <string>

namespace platform {

constexpr size_t kMaxIdentityText = 64;

// Printable ASCII only (anything else becomes '?'), runs of blanks as one
// space, no blank at either end, at most kMaxIdentityText bytes.
std::string identityText(const std::string& raw);

}  // namespace platform
