#pragma once
// The package as a make needs it, checked whole before the stick is touched.
#include <cstdint>
#include <string>

class PackageReader;
struct IsoListing;

// True when the open package holds its header and directory whole, is of
// the loader's version, whose boot area fits a made stick (the file
// table ending before the data partition's 1 MiB start, the members within
// `room` bytes), with every member inside the file, a "ravu.iso" that is not
// empty and a first boot member the loader can start. False with
// platform::lastError() saying what is wrong.
bool checkPackage(const PackageReader& package, uint64_t room);

// What makes the package's ISO, as 7-Zip lists it, unusable for a make whose
// boot partition is `bootPartition` bytes: not an ISO, no
// efi/boot/bootx64.efi as a plain file, a link among what the unpack takes,
// a file larger than the ISO itself, or files that do not fit the partition.
// Empty when it is usable.
std::string isoProblem(const IsoListing& listing, uint64_t isoSize, uint64_t bootPartition);

// The package at `path` as a make would take it, opened and checked whole
// (checkPackage), before the user is asked anything: empty when it is
// usable, else what is wrong, "无法打开安装包" and the layer's detail.
std::string packageProblem(const std::string& path);

// What a make says when the package it read was written to after its open
// (and its check): the stick may hold other bytes than those checked.
constexpr char kPackageChangedText[] = "安装包在制作过程中被改动，U盘上的启动数据可能不完整：请勿改动安装包，重新制作";
