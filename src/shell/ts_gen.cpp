#include "shell/ts_gen.h"

#include "base/strings.h"

namespace orv::shell {

std::string GenerateTypeScript(const BindingRegistry& registry, const std::string& runtime_import) {
  std::string out =
      "// Generated at build time from the launcher's field tables and binding registry.\n"
      "// Do not edit: change the C++ declarations instead.\n"
      "/* eslint-disable */\n"
      "import { callBound } from \"" +
      runtime_import + "\";\n\n";
  for (const auto& [name, text] : registry.Records()) out += text + "\n";
  for (const auto& e : registry.Enumerations()) {
    out += "export const " + e.name + " = {\n";
    for (const auto& [constant, value] : e.values) out += "  " + constant + ": " + Quote(value) + ",\n";
    out += "} as const;\n";
    out += "export type " + e.name + " = (typeof " + e.name + ")[keyof typeof " + e.name + "];\n\n";
  }
  for (const ServiceBinding& s : registry.Services()) {
    out += "export const " + s.name + " = {\n";
    for (const MethodBinding& m : s.methods) {
      std::string params, names;
      for (size_t i = 0; i < m.param_types.size(); ++i) {
        if (i) {
          params += ", ";
          names += ", ";
        }
        params += m.param_names[i] + ": " + m.param_types[i];
        names += m.param_names[i];
      }
      out += "  " + m.name + "(" + params + "): Promise<" + m.result_type + "> {\n";
      out += "    return callBound(\"" + s.name + "\", \"" + m.name + "\", [" + names + "]) as Promise<" +
             m.result_type + ">;\n";
      out += "  },\n";
    }
    out += "} as const;\n\n";
  }
  out += "export const Services = {";
  for (size_t i = 0; i < registry.Services().size(); ++i) {
    out += (i ? ", " : " ") + registry.Services()[i].name;
  }
  out += " } as const;\n";
  return out;
}

}  // namespace orv::shell
