// What the portable part of the file layer asks of each system's part; not
// for callers outside base/fs.
#pragma once

#include <cstdint>
#include <string>

#include "base/fs.h"

namespace orv::fs_internal {

// The system's own copy between two open files; false when it cannot copy
// between them at all, so the caller reads and writes instead.
Result<bool> FastCopy(int in, int out, const std::string& from, const std::string& to, const CopyOptions& options);
// One folder; ErrExist when something has that name.
Status MakeDir(const std::string& path, mode_t mode);
// Makes a rename or a new entry in `path` last across a crash, where the
// system needs that; failures are ignored, the entry is written either way.
void SyncDir(const std::string& path);
uint64_t ProcessId();
// close(2) or its C runtime twin: 0, or -1 with errno set.
int CloseFd(int fd);
// `n` random letters and digits, for names nobody else picks.
std::string RandomLetters(int n);

}  // namespace orv::fs_internal
