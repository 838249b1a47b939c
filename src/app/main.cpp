// The launcher's entry point. The start sequence grows with the services and
// the desktop shell; for now it sets up logging and reports who it is.
#include <string>
#include <vector>

#include "app/log_writers.h"
#include "base/app_info.h"
#include "base/json.h"
#include "base/log.h"

int main(int argc, char** argv) {
  using namespace orv;
  CloseLogWriters close_logs;
  if (auto writers = setupLogWriters(); writers) {
    close_logs = std::move(*writers);
  } else {
    Logf("failed to set up log writers: {}", writers.error().Message());
  }
  const std::vector<std::string> args(argv, argv + argc);
  Logf("[main] arguments {}\n", V(args));
  Printf("{} {}\n", kAppName, GetAppVersionString());
  Printf("data folder: {}\n", GetAppDataPath());
  if (close_logs) close_logs();
  return 0;
}
