// What both systems' child-process helpers share.
#include "test_util/process.h"

#include "base/fs.h"

namespace orv {

ProcessRun WaitProcess(ChildProcess& child, const std::string& capture_dir) {
  ProcessRun r;
  r.code = child.Wait();
  r.out = ReadFile(capture_dir + "/.stdout").value_or("");
  r.err = ReadFile(capture_dir + "/.stderr").value_or("");
  return r;
}

}  // namespace orv
