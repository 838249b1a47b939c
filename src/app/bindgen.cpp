// orvanta-bindgen OUT.ts: writes the pages' TypeScript definitions of every
// bound operation and wire record; the file is left alone when unchanged so
// that the front-end is not rebuilt for nothing.
#include <cstdio>

#include "app/bindings.h"
#include "base/fs.h"
#include "base/log.h"
#include "shell/ts_gen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvanta-bindgen OUT.ts\n");
    return 2;
  }
  orv::shell::BindingRegistry registry;
  orv::DeclareBindings(registry);
  const std::string text = orv::shell::GenerateTypeScript(registry, "../runtime/bridge");
  const std::string out = argv[1];
  if (auto old = orv::ReadFile(out); old && *old == text) return 0;
  if (auto s = orv::MkdirAll(orv::DirName(out), 0755); !s) {
    std::fprintf(stderr, "orvanta-bindgen: %s\n", s.error().Message().c_str());
    return 1;
  }
  if (auto s = orv::WriteFile(out, text); !s) {
    std::fprintf(stderr, "orvanta-bindgen: %s\n", s.error().Message().c_str());
    return 1;
  }
  return 0;
}
