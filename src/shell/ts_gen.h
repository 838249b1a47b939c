// Writes the pages' TypeScript module for a binding registry: one interface
// per wire record and one typed function per bound method, so that a page
// calling a method that does not exist, or with the wrong arguments, does not
// compile.
#pragma once

#include <string>

#include "shell/bindings.h"

namespace orv::shell {

// `runtime_import` is the module that exports `callBound(service, method, args)`.
std::string GenerateTypeScript(const BindingRegistry& registry, const std::string& runtime_import);

}  // namespace orv::shell
