// Whether a Windows test runs under Wine, for the few things Wine lacks: a
// test skips them only after it has seen them fail.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace orv {

inline bool RunsUnderWine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace orv
