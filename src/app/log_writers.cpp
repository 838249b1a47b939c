#include "app/log_writers.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <thread>

#include "app/std_streams.h"
#include "base/app_info.h"
#include "base/fs.h"
#include "base/log.h"

namespace orv {
namespace {

// The bytes of `data` that reach `fd` before a write fails.
size_t WriteUpTo(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// A log file that may refuse writes for a while (a full disk): what it
// refuses is counted, and the next write tries again, first with a line that
// marks the gap.
class LogFileSink {
 public:
  explicit LogFileSink(int fd) : fd_(fd) {}

  void Write(std::string_view piece) {
    if (lost_ > 0) {
      const std::string note = fmt::format("{}[{} bytes of output were lost here: the log file could not be written]\n",
                                           line_start_ ? "" : "\n", lost_);
      if (const size_t written = WriteUpTo(fd_, note); written < note.size()) {
        if (written > 0) line_start_ = false;
        lost_ += piece.size();
        return;
      }
      lost_ = 0;
      line_start_ = true;
    }
    const size_t written = WriteUpTo(fd_, piece);
    if (written > 0) line_start_ = piece[written - 1] == '\n';
    lost_ += piece.size() - written;
  }

 private:
  int fd_;
  uint64_t lost_ = 0;
  bool line_start_ = true;
};

// Copies one pipe into the previous stream and a log file until the pipe's
// write end is closed. Nothing but the end of the pipe stops it: a copier
// that stopped would leave the pipe full and every printing thread blocked.
void Copy(int from, int previous, int file) {
  LogFileSink sink(file);
  char buf[32 * 1024];
  while (true) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    const std::string_view piece(buf, static_cast<size_t>(n));
    // Without a console the previous stream fails; the file still gets everything.
    if (previous >= 0) (void)WriteAll(previous, piece);
    sink.Write(piece);
  }
}

struct Writers {
  UniqueFd out_file, err_file;
  UniqueFd out_read, err_read;
  UniqueFd previous_out, previous_err;
  std::jthread out_copier, err_copier;
};

// Replaces `target` (1 or 2) with a pipe's write end and returns the read end.
Result<UniqueFd> RedirectIntoPipe(int target, UniqueFd& previous) {
  auto pipe = std_streams::NewPipe();
  if (!pipe) return Fail(pipe.error());
  auto& [read_end, write_end] = *pipe;
  previous = std_streams::Duplicate(target);
  if (auto s = std_streams::Replace(target, write_end.Get()); !s) return Fail(s.error());
  return std::move(read_end);
}

}  // namespace

Result<CloseLogWriters> SetupLogWritersIn(const std::string& data_dir) {
  // The logs carry e-mail addresses: the folder and its files are the
  // user's alone, also where an older launcher made them readable to all.
  const std::string logs = data_dir + "/logs";
  if (auto s = MkdirAll(logs, 0700); !s) return Fail(s.error());
  if (auto s = std_streams::MakePrivateFolder(logs); !s) return Fail(s.error());

  // 0..2 occupied, so that the pipes below never land on them.
  std_streams::Prepare();

  auto w = std::make_shared<Writers>();
  auto err_file = std_streams::OpenPrivateLog(logs + "/error.log");
  if (!err_file) return Fail(err_file.error());
  w->err_file = std::move(*err_file);
  auto out_file = std_streams::OpenPrivateLog(logs + "/out.log");
  if (!out_file) return Fail(out_file.error());
  w->out_file = std::move(*out_file);

  auto out_read = RedirectIntoPipe(STDOUT_FILENO, w->previous_out);
  if (!out_read) return Fail(out_read.error());
  w->out_read = std::move(*out_read);
  SetLogOutput(w->out_file.Get());
  w->out_copier = std::jthread([w = w.get()] { Copy(w->out_read.Get(), w->previous_out.Get(), w->out_file.Get()); });

  auto err_read = RedirectIntoPipe(STDERR_FILENO, w->previous_err);
  if (!err_read) {
    // Go on as before, without log files: the console keeps its output.
    SetLogOutput(STDERR_FILENO);
    if (!w->previous_out.Valid() || !std_streams::Replace(STDOUT_FILENO, w->previous_out.Get())) {
      std_streams::Detach(STDOUT_FILENO);
    }
    w->out_copier.join();
    return Fail(err_read.error());
  }
  w->err_read = std::move(*err_read);
  w->err_copier = std::jthread([w = w.get()] { Copy(w->err_read.Get(), w->previous_err.Get(), w->err_file.Get()); });

  return CloseLogWriters([w] {
    std_streams::Detach(STDOUT_FILENO);
    std_streams::Detach(STDERR_FILENO);
    if (w->out_copier.joinable()) w->out_copier.join();
    if (w->err_copier.joinable()) w->err_copier.join();
    SetLogOutput(STDERR_FILENO);
    (void)w->out_file.Close();
    (void)w->err_file.Close();
  });
}

Result<CloseLogWriters> setupLogWriters() { return SetupLogWritersIn(GetAppDataPath()); }

}  // namespace orv
