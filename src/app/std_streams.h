// The process's standard streams as the log writers and the console copy of
// main need them. Descriptors 1 and 2 are the C runtime's; on Windows the
// system keeps standard handles of its own beside them, and whatever is done
// to a stream here is done to both. One file per system.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "base/fs.h"

namespace orv::std_streams {

// Before any stream is replaced: descriptors 0..2 are open (on the null
// device where they were closed), so that no new descriptor lands on them,
// and a console that went away cannot end the process when written to.
void Prepare();

// A second descriptor of `fd`'s open file, above 2, passed to no child and
// writing bytes as given; invalid when `fd` is not open.
UniqueFd Duplicate(int fd);

// A pipe whose ends no child inherits: {read end, write end}.
Result<std::pair<UniqueFd, UniqueFd>> NewPipe();

// Makes `target` (1 or 2) write where `fd` writes, for every writer of the
// process. What `target` held before is closed.
Status Replace(int target, int fd);

// Points `target` at the null device, which closes what it held.
void Detach(int target);

bool IsTerminal(int fd);

// The log folder and its files are the user's alone.
Status MakePrivateFolder(const std::string& path);
// Opens `path` for appending, created when missing, readable by the user alone.
Result<UniqueFd> OpenPrivateLog(const std::string& path);

}  // namespace orv::std_streams
