/*
 * Composes archive bytes in strings and gives tests a temporary directory to keep them in. Block
 * and MainHead start with two placeholder bytes, append the fields, take the CRC from offset 2 on
 * and write it over the placeholder; file, data and end blocks go through Block. The old-format
 * builders just join fields, and an old entry's checksum comes from the caller.
 */
#include "format/builder_helpers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "crypto/crc32.h"

namespace fixture {

std::string Le16(uint32_t value) {
  std::string out;
  out += char(value & 0xFF);
  out += char((value >> 8) & 0xFF);
  return out;
}

std::string Le32(uint32_t value) { return Le16(value & 0xFFFF) + Le16(value >> 16); }

// Returns the register before the final inversion, which the callers apply. It builds the table
// itself, so the builders need no setup.
static uint32_t CrcRegister(const std::string& bytes, size_t from, size_t length) {
  BuildCrcTable();
  return Crc32Update(0xFFFFFFFF, bytes.data() + from, length);
}

uint32_t Crc32Of(const std::string& bytes) { return ~CrcRegister(bytes, 0, bytes.size()); }

// coveredLength is an end offset, not a count: 13 covers the 11 bytes from 2 to 12. The end must
// be at least 2, because end - 2 is unsigned.
uint16_t HeaderCrcOf(const std::string& header, size_t coveredLength) {
  size_t end = coveredLength == std::string::npos ? header.size() : coveredLength;
  return uint16_t(~CrcRegister(header, 2, end - 2) & 0xFFFF);
}

std::string Block(uint8_t type, uint16_t flags, const std::string& body, bool badCrc, int headerSize) {
  std::string header = "xx";
  header += char(type);
  header += Le16(flags);
  header += Le16(headerSize >= 0 ? uint32_t(headerSize) : uint32_t(7 + body.size()));
  header += body;
  // Taken after the size field is in, so a false headerSize still has a matching CRC and a test
  // can get as far as the size itself.
  uint16_t crc = HeaderCrcOf(header);
  if (badCrc) crc ^= 0x5A5A;
  header.replace(0, 2, Le16(crc));
  return header;
}

// The length is explicit because the marker ends in a zero byte, which a C-string constructor
// would drop.
std::string Marker() { return std::string("Kez!\x1A\x07\x00", 7); }
std::string OldMarker() { return "KU~^"; }

std::string MainHead(uint16_t flags, const std::string& oldComment, bool badCrc) {
  std::string header = "xx";
  header += char(0x73);
  header += Le16(flags);
  header += Le16(uint32_t(13 + oldComment.size()));
  header += Le16(0) + Le32(0);
  uint16_t crc = HeaderCrcOf(header);
  if (badCrc) crc ^= 0x5A5A;
  header.replace(0, 2, Le16(crc));
  return header + oldComment;
}

std::string EntryBlock(const Entry& e) {
  std::string body;
  uint32_t packed = e.packedSize >= 0 ? uint32_t(e.packedSize) : uint32_t(e.data.size());
  body += Le32(packed);
  body += Le32(e.unpackedSize);
  body += char(e.host);
  body += Le32(e.dataCrc);
  body += Le32(e.modTime);
  body += char(e.version);
  body += char(e.method);
  body += Le16(e.nameLength != 0xFFFF ? e.nameLength : uint32_t(e.nameField.size()));
  body += Le32(e.attributes);
  if (e.flags & 0x0100) body += Le32(e.packedHigh) + Le32(e.unpackedHigh);
  body += e.nameField;
  body += e.inlineBytes;
  body += e.salt;
  body += e.extTime;
  return Block(e.type, e.flags, body, e.badCrc, e.headerSize) + e.data;
}

std::string StoredFile(const std::string& name, const std::string& contents, uint16_t extraFlags) {
  Entry e;
  e.flags = uint16_t(0x8000 | extraFlags);
  e.nameField = name;
  e.data = contents;
  e.unpackedSize = uint32_t(contents.size());
  e.dataCrc = Crc32Of(contents);
  return EntryBlock(e);
}

std::string EndBlock(uint16_t flags, uint32_t volumeCrc, int extraZeros) {
  std::string body;
  // With both flags the block has 7 + 4 + 7 = 18 bytes. extraZeros lengthen the body and so count
  // in HeaderSize.
  if (flags & 0x0002) body += Le32(volumeCrc);
  if (flags & 0x0004) body += std::string(7, '\0');
  body += std::string(size_t(extraZeros), '\0');
  return Block(0x7B, flags, body);
}

std::string SmallestArchive() { return Marker() + MainHead() + EndBlock(); }

std::string OldMainHead(uint8_t flags, uint16_t headerSize) {
  return OldMarker() + Le16(headerSize) + char(flags);
}

std::string OldEntryBlock(const OldEntry& e) {
  std::string out;
  out += Le32(uint32_t(e.data.size()));
  out += Le32(e.unpackedSize);
  out += Le16(e.checksum);
  // The 21 bytes are 4 + 4 + 2 + 2 + 4 and five single bytes; the data is not counted.
  out += Le16(e.headerSize >= 0 ? uint32_t(e.headerSize) : uint32_t(21 + e.name.size()));
  out += Le32(e.modTime);
  out += char(e.attributes);
  out += char(e.flags);
  out += char(e.version);
  out += char(e.name.size());
  out += char(e.method);
  out += e.name;
  return out + e.data;
}

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && *tmp) ? tmp : "/tmp";
  std::string pattern = base + "/kez_format_XXXXXX";
  std::string buffer = pattern;
  // mkdtemp replaces the X's in place and so needs a writable buffer. If it fails, root_ stays
  // empty and the destructor removes nothing.
  if (mkdtemp(&buffer[0]) != nullptr) root_ = buffer;
}

static void RemoveTree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child = path + "/" + name;
      struct stat st;
      // lstat does not follow links, so a link to a directory is unlinked and its target left
      // alone.
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        RemoveTree(child);
      else
        unlink(child.c_str());
    }
    closedir(dir);
  }
  // rmdir needs an empty directory, hence the children go first.
  rmdir(path.c_str());
}

ScratchDir::~ScratchDir() {
  if (!root_.empty()) RemoveTree(root_);
}

std::string ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  std::string path = Path(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

std::string ScratchDir::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool ScratchDir::Exists(const std::string& name) const {
  struct stat st;
  return stat(Path(name).c_str(), &st) == 0;
}

}  // namespace fixture
