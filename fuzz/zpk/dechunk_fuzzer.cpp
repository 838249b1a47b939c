// Dechunk over arbitrary chunk bytes: nothing may crash, hang or write
// anywhere but the one output file.
//
// The seed corpus holds small valid chunks of every header version,
// compression and encryption, encrypted with kKey below, so the fuzzer starts
// from inputs that reach the payload stages.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "zpk/dechunk.h"

namespace {

constexpr orv::zpk::Key kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

const std::string& WorkDir() {
  // Never destroyed, so the clean-up at exit can still use it.
  static const std::string* const dir = new std::string([] {
    // Memory-backed when the system has it: the target does file work on
    // every input.
    const bool shm = orv::Exists("/dev/shm").value_or(false);
    std::string templ = (shm ? std::string("/dev/shm") : orv::SystemTempDir()) + "/zpk-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    std::atexit([] { (void)orv::RemoveAll(WorkDir()); });
    return templ;
  }());
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string chunk = WorkDir() + "/chunk.zpk";
  const std::string out = WorkDir() + "/out/file.bin";
  if (!orv::WriteFile(chunk, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  // Half the inputs also carry the size a manifest would give, as the
  // unpacker passes it; the rest only have the header's own bound.
  orv::zpk::DechunkOptions options;
  if (size % 2 == 0) options.max_output_size = 1 << 20;
  (void)orv::zpk::Dechunk(chunk, out, kKey, options);
  (void)orv::RemoveAll(WorkDir() + "/out");
  return 0;
}
