#pragma once
// The package as a make needs it, checked whole before the stick is touched.
#include <cstdint>

class PackageReader;

// True when the open package holds its header and directory whole, is of
// the loader's version, whose boot area fits a made stick (the file
// table ending before the data partition's 1 MiB start, the members within
// `room` bytes), with every member inside the file, a "ravu.iso" that is not
// empty and a first boot member the loader can start. False with
// platform::lastError() saying what is wrong.
bool checkPackage(const PackageReader& package, uint64_t room);
