// Extended attributes of host files, in the "user." namespace: the program's
// attribute name N is the host name "user." + N.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HostAttribute {
  std::string Name;  // without the "user." prefix
  std::vector<uint8_t> Value;
};

// Reads every "user." attribute of a file (links are not followed). False
// when the file cannot be asked; a file system without support gives true
// and an empty list.
bool HostReadAttributes(const char* name, std::vector<HostAttribute>* out);
// Results of HostWriteAttribute.
constexpr int kHostXattrDone = 0;
constexpr int kHostXattrUnsupported = 1;  // the file system keeps no such attributes
constexpr int kHostXattrFailed = 2;
// Sets one attribute as "user." + name.
int HostWriteAttribute(const char* name, const std::string& attribute, const uint8_t* value, size_t size);
