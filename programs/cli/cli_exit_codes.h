#pragma once
// vostrel-cli's exit status, one table for every command (the man page and
// the README print it). A job that ran and failed exits with its result code
// (maker/make_error.h: 1, 3, 4, 6, 7, 8, 21); the codes here are above them.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 64;          // the command line is not usable; nothing ran
constexpr int kExitCancelled = 65;      // the wipe was not confirmed; the stick is unchanged
constexpr int kExitNoStick = 66;        // the image cannot be used, or the disk is no removable USB stick
constexpr int kExitVerifyDiffers = 67;  // verify read the stick and found it differs from the package
constexpr int kExitNoPackage = 68;      // verify: the package cannot be opened or read; the stick was not read
constexpr int kExitNoJob = 70;          // no job could be started (no worker thread)
constexpr int kExitNoRights = 77;       // the rights to open disks are missing
