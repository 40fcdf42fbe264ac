#pragma once
// Files a user names to a program raised to root (by pkexec or sudo) are
// opened with that user's rights, never root's: a name the user gives can
// reach only what the user could open without us.
#include <string>

namespace platform {
namespace detail {

// The descriptor of `path` opened with `flags` (O_CLOEXEC added): by the user
// root was raised for, in a short child process that takes that user's ids
// and groups, when root works for a user; by the process itself otherwise.
// -1 with errno set when the open fails.
int openAsTheUser(const std::string& path, int flags);

// Whether the process is root raised for another user (pkexec or sudo).
bool worksForAUser();

}  // namespace detail
}  // namespace platform
