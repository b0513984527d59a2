// Archive: carrying an old archive's head, data headers, file headers and
// packed data into a rewritten one.
#include <cstring>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "codec/compressor.h"
#include "format/archive.h"

void Archive::CopyArchiveHead(Archive& source, bool copyModule, const char* commentName) {
  bool sourceOpen = source.IsOpen();
  if (copyModule && MarkerOffset == 0) {
    if (options_->SfxModule[0] != 0) {
      File module;
      module.OpenOrExit(options_->SfxModule);
      MarkerOffset = uint32_t(module.CopyTo(*this, kCopyToEnd));
    } else if (sourceOpen && source.MarkerOffset != 0) {
      source.Seek(0);
      MarkerOffset = uint32_t(source.CopyTo(*this, source.MarkerOffset));
    }
  }
  if (source.HeadsEncrypted) HeadsEncrypted = true;
  MainHead.HeaderSize = source.MainHead.HeaderSize;
  MainHead.Flags = uint16_t(source.MainHead.Flags &
                            ~(ArchiveFlag::OldAuth | ArchiveFlag::HasRecovery | ArchiveFlag::EncryptedHeads));
  if (source.IsOldFormat) {
    // The old format's main header says nothing this one could keep.
    MainHead.HeaderSize = kMainHeadSize;
    MainHead.Flags &= uint16_t(~(ArchiveFlag::OldComment | ArchiveFlag::NumberedVolumes));
  }
  MainHead.AuthPos = 0;
  MainHead.AuthPosHigh = 0;
  if (options_->LockArchive) {
    MainHead.Flags |= ArchiveFlag::Locked;
    IsLocked = true;
  }
  if (IsSolid) MainHead.Flags |= ArchiveFlag::Solid;
  if (HeadsEncrypted) MainHead.Flags |= ArchiveFlag::EncryptedHeads;
  bool newComment = options_->CommentFile[0] != 0;
  if (newComment) {
    MainHead.HeaderSize = kMainHeadSize;
    MainHead.Flags &= uint16_t(~ArchiveFlag::OldComment);
  }
  Seek(MarkerOffset);
  EmitBlock(BlockType::Marker);
  EmitBlock(BlockType::Archive);

  const char* promptName = commentName != nullptr ? commentName : (sourceOpen ? source.Name() : FileName);
  // A comment read from the -z source replaces the old one, also when it is
  // empty (the comment is then deleted).
  bool dropComment = newComment && CommentFromFile(promptName);
  if (!sourceOpen) return;
  if ((MainHead.Flags & ArchiveFlag::OldComment) && MainHead.HeaderSize > kMainHeadSize) {
    source.Seek(int64_t(source.MarkerOffset) + kFirstBlockOffset);
    source.CopyTo(*this, int64_t(MainHead.HeaderSize) - kMainHeadSize);
  }
  source.Seek(source.MarkerOffset);
  if (source.ReadBlock() == 0) return;
  source.SkipBlock();
  CopyDataHeaders(source, true, nullptr, dropComment ? kCommentHeadName : nullptr);
  source.Seek(source.CurrentBlockOffset);
}

bool Archive::CopyDataHeaders(Archive& source, bool fateCopy, Compressor* compressor,
                              const char* dropName) {
  bool fate = fateCopy;
  for (;;) {
    IdleHook();
    if (!source.ReadBlockToRewrite()) return false;
    BlockType kind = source.LastBlockType;
    bool isEntry = kind == BlockType::File || kind == BlockType::DataHeader;
    if (isEntry && !source.HeadsEncrypted && options_->EncryptHeaders && options_->Password[0] != 0) {
      // Each block is judged by its own flag; the last file header read says
      // nothing about the data headers before the first file.
      const EntryHead& own = kind == BlockType::File ? source.FileHead : source.DataHead;
      if (own.Flags & EntryFlag::Encrypted) {
        PrintAndLogError(source.Name(), "\nCannot encrypt archive already contained encrypted files");
        ErrState.Quit(kExitFatal);
        return false;
      }
    }
    if (kind == BlockType::File) {
      FileHead = source.FileHead;
      FileHead.Flags &= uint16_t(~EntryFlag::OldComment);
      return true;
    }
    bool attached = kind == BlockType::OldSubheader ||
                    (kind == BlockType::DataHeader && (source.DataHead.Flags & EntryFlag::Attached));
    bool drop = (attached && !fate) || (!attached && (source.Prefix.Flags & BlockFlag::DropOnChange)) ||
                (kind == BlockType::DataHeader && dropName != nullptr &&
                 std::strcmp(source.DataHead.Name, dropName) == 0);
    if (drop) {
      source.SkipBlock();
      fate = false;
      continue;
    }
    if (compressor != nullptr) compressor->Finish();
    if (source.HeadsEncrypted || !HeadsEncrypted) {
      source.Seek(source.CurrentBlockOffset);
      source.CopyTo(*this, source.NextBlockOffset - source.CurrentBlockOffset);
    } else if (kind == BlockType::DataHeader) {
      DataHead = source.DataHead;
      EmitBlock(BlockType::DataHeader);
      int64_t left = source.NextBlockOffset - source.Tell();
      if (left > 0) source.CopyTo(*this, left);
    } else {
      source.SkipBlock();
      fate = false;
      continue;
    }
    source.Seek(source.NextBlockOffset);
    fate = true;
  }
}

void Archive::CopyPackedData(Archive& source) {
  int64_t size = source.FileHead.FullPackedSize;
  source.Seek(source.NextBlockOffset - size);
  // A short copy would leave the new archive without data the old one
  // promised: stop before anything replaces it.
  if (size < 0 || source.CopyTo(*this, size) != size) FailCorruptArchive(source);
}

bool Archive::ReadBlockToRewrite() {
  int64_t start = Tell();
  if (ReadBlock() == 0) {
    // The file may end after a whole block (an archive without end block);
    // anything else is a block the reader refused or a wrong password.
    if (!IsOpen() || start < Length()) FailCorruptArchive(*this);
    return false;
  }
  if (DamagedHeader || NextBlockOffset > Length()) FailCorruptArchive(*this);
  // Nothing behind the end block belongs to the archive, whatever the end
  // block's flags say; the rewrite writes an end block of its own. Nor is
  // anything copied from authenticity information on: readers take no file
  // after it, and a rewrite that carried such a file over (or put new files
  // behind a copied record) would change what the archive holds.
  return !BlockEndsArchive() && !BlockIsAuthenticity();
}

void FailCorruptArchive(Archive& archive) {
  PrintAndLogError(archive.Name(), "\n%s", MessageText("Corrupt archive - use 'Repair' command"));
  ErrState.Raise(3);
  throw 3;  // Raise of 3 always throws
}

void Archive::CopyRemainingEntries(Archive& source) {
  while (CopyDataHeaders(source, true, nullptr, nullptr)) {
    SizeEntryHead();
    EmitBlock(BlockType::File);
    CopyPackedData(source);
  }
}
