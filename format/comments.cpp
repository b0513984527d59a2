// Archive comments in every form the format has known, and the storing of
// archive and file comments as "CMT" data headers.
#include "format/comments.h"

#include <cstring>
#include <memory>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "codec/coder_io.h"
#include "codec/decompressor.h"
#include "crypto/crc32.h"

namespace {

// Unpacks `packedSize` bytes at the archive's position into `text`.
void UnpackComment(Archive& archive, int32_t packedSize, int32_t unpackedSize, int version,
                   bool oldCipher, GrowBuffer<uint8_t>& text) {
  CoderIO channel;
  if (oldCipher) channel.SetOldDecryption13();
  channel.AttachFiles(&archive, nullptr);
  channel.PackedLeft = packedSize;
  channel.ShowPercent = false;
  text.SetSize(unpackedSize);
  channel.SetMemoryTarget(text.Items, uint32_t(unpackedSize));
  std::unique_ptr<Decompressor> decoder(new Decompressor(&channel));
  decoder->SetWindow(nullptr);
  decoder->TargetSize = unpackedSize;
  decoder->Run(version, false);
  // Bytes the decoder never wrote count as missing.
  int32_t written = unpackedSize - int32_t(channel.MemoryRoom);
  // With 500 bytes declared and 120 of room left, 380 were written; text is cut to that, so
  // callers don't see unwritten bytes.
  if (written < 0) written = 0;
  text.SetSize(written);
}

}  // namespace

// Picks one of three sources: the bytes after the old format's main header, a "CMT" data header,
// or, when the OldComment flag is set, the old comment block. An empty comment gives false, like a
// missing one.
bool Archive::LoadComment(GrowBuffer<uint8_t>& text) {
  text.SetSize(0);
  if (!HasComment) return false;
  BlockPlaceGuard guard(this);
  // Reading blocks below changes the last block type, so the caller's value is kept here and put
  // back before the return.
  BlockType last = LastBlockType;
  bool result = false;
  if (IsOldFormat) {
    Seek(int64_t(MarkerOffset) + kOldMainHeadSize);
    uint8_t lengthBytes[2];
    if (Read(lengthBytes, 2) == 2) {
      int32_t length = lengthBytes[0] | (lengthBytes[1] << 8);
      if (OldMainHead.Flags & kOldFlagPackedComment) {
        uint8_t sizeBytes[2];
        if (length >= 2 && Read(sizeBytes, 2) == 2) {
          int32_t unpacked = sizeBytes[0] | (sizeBytes[1] << 8);
          // The stored length counts the two size bytes too: a length of 100 leaves 98 packed
          // bytes.
          UnpackComment(*this, length - 2, unpacked, 15, true, text);
        }
      } else {
        text.SetSize(length);
        int32_t got = length > 0 ? Read(text.Items, length) : 0;
        text.SetSize(got > 0 ? got : 0);
      }
    }
    result = text.Count > 0;
  } else if ((MainHead.Flags & ArchiveFlag::OldComment) == 0) {
    Seek(MarkerOffset);
    if (ReadBlock() != 0) {
      SkipBlock();
      while (FindDataHeader(kCommentHeadName) != 0) {
        // File comments are attached to their files; only the archive's counts.
        if ((DataHead.Flags & EntryFlag::Attached) == 0) {
          result = LoadDataHeaderComment(text) != 0;
          break;
        }
        SkipBlock();
      }
    }
  } else {
    // An old comment block is looked for only directly after the main header, 7 + 13 = 20 bytes
    // past the marker.
    Seek(int64_t(MarkerOffset) + kFirstBlockOffset);
    if (ReadBlock() != 0 && LastBlockType == BlockType::OldComment) {
      if (OldComment.HeaderCrc != ComputedCrc) {
        PrintAndLogError(FileName, "\nThe comment header is corrupt\n");
        Beep();
      } else {
        // The text lies inside the header, behind the fixed fields: a header size of 113 means 100
        // bytes of text.
        int32_t length = int32_t(OldComment.HeaderSize) - kOldCommentFixedSize;
        bool known = true;
        if (OldComment.Method != '0') {
          known = OldComment.NeededVersion >= 15 && OldComment.NeededVersion <= 29 &&
                  OldComment.Method <= '5';
          if (known)
            UnpackComment(*this, length, OldComment.UnpackedSize, OldComment.NeededVersion, false, text);
        } else if (length > 0) {
          text.SetSize(length);
          int32_t got = Read(text.Items, length);
          text.SetSize(got > 0 ? got : 0);
        }
        if (known) {
          uint32_t crc = ~Crc32Update(0xFFFFFFFF, text.Items, size_t(text.Count));
          // Only the low half of the CRC is stored: 0x1234ABCD matches a stored 0xABCD. It covers
          // the unpacked text, so damage in the packed form shows up here as well.
          if (uint16_t(crc & 0xFFFF) != OldComment.CommentCrc) {
            PrintAndLogError(FileName, "\nThe archive comment is corrupt");
            Beep();
            text.SetSize(0);
          }
          result = text.Count > 0;
        } else {
          text.SetSize(0);
        }
      }
    }
  }
  LastBlockType = last;
  return result && text.Count > 0;
}

// Works on the header that DataHead holds, so a search must have filled it first. Returns the text
// length in bytes, with 0 for both a failure and an empty comment.
int32_t Archive::LoadDataHeaderComment(GrowBuffer<uint8_t>& text) {
  if (!ReadDataHeaderPayload(&text, nullptr)) {
    text.SetSize(0);
    return 0;
  }
  if (DataHead.Attributes & kCommentWideText) {
    // 16-bit text: the low byte of each unit up to the first zero unit.
    int32_t units = text.Count / 2;
    int32_t n = 0;
    for (; n < units; n++) {
      uint8_t low = text.Items[2 * n];
      uint8_t high = text.Items[2 * n + 1];
      if (low == 0 && high == 0) break;
      // Narrowing in place works because unit n is read from 2n, at or ahead of the write
      // position: 41 00 42 00 00 00 becomes 41 42 with n = 2.
      text.Items[n] = low;
    }
    text.SetSize(n);
  }
  return text.Count;
}

void Archive::ShowComment() {
  if (options_->NoComments) return;
  GrowBuffer<uint8_t> text;
  if (!LoadComment(text)) return;
  int32_t length = 0;
  while (length < text.Count && text.Items[length] != kCommentEnd) length++;
  ConsolePrint("\n");
  PrintComment(reinterpret_cast<const char*>(text.Items), length);
}

bool Archive::CommentFromFile(const char* name) {
  GrowBuffer<uint8_t> text(kMaxCommentSize);
  int32_t got = 0;
  if (std::strcmp(options_->CommentFile, kCommentFromStdin) == 0) {
    ConsolePrint("\nReading comment from stdin\n");
    File input;
    input.BindStdHandle(kStdInOut);
    got = input.Read(text.Items, kMaxCommentSize);
  } else {
    ConsolePrint("\nReading comment from %s", GuardedName(options_->CommentFile));
    File input;
    // Opening comes before the header is rewritten, so a file that can't be opened leaves the
    // archive as it was.
    if (!input.OpenReporting(options_->CommentFile)) return false;
    got = input.Read(text.Items, kMaxCommentSize);
  }
  if (got < 0) got = 0;
  {
    // Clearing the flag makes LoadComment look for a "CMT" header instead of an old block. The
    // guard's scope ends before StoreComment, which writes at the current position and so needs
    // the one from before this rewrite.
    FilePosGuard guard(this);
    MainHead.Flags &= uint16_t(~ArchiveFlag::OldComment);
    MainHead.HeaderSize = kMainHeadSize;
    Seek(int64_t(MarkerOffset) + kMarkerSize);
    EmitBlock(BlockType::Archive);
  }
  if (got == 0) {
    ConsolePrint("\nDeleting comment from %s", GuardedName(name));
  } else {
    ConsolePrint("\nAdding comment to %s", GuardedName(name));
    StoreComment(text.Items, got, false);
  }
  return true;
}

void Archive::StoreComment(const uint8_t* text, int32_t size, bool fileComment) {
  // DataHead is shared with reading, so inline bytes and flags left by an earlier header must go,
  // or WriteDataHeader would count them in.
  DataHead.InlineBytes.SetSize(0);
  DataHead.Flags = BlockFlag::HasDataSize;
  DataHead.Attributes = 0;
  if (fileComment) {
    DataHead.Flags |= EntryFlag::Attached;
    DataHead.Attributes = kFileCommentAttr;
  }
  WriteDataHeader(text, size, nullptr, kCommentHeadName, true);
}
