// Archive and file comments. The routines are members of Archive
// (LoadComment, LoadDataHeaderComment, ShowComment, CommentFromFile,
// StoreComment); this header holds what their callers share.
#pragma once

#include "format/archive.h"

// A comment file or standard input gives at most this many bytes.
inline constexpr int32_t kMaxCommentSize = 65536;
// The -z name that means standard input.
inline constexpr char kCommentFromStdin[] = "stdin";
// Comments are shown only up to a Ctrl-Z.
inline constexpr uint8_t kCommentEnd = 0x1A;
