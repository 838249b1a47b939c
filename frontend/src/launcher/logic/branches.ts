// Branch choices of the game view.

import type { BranchConfig } from "../../generated/bindings";

// The branch names to offer: the listed ones, with "main" added when missing.
export function branchEntries(names: readonly string[] | null): string[] {
  const list = names ? [...names] : [];
  if (!list.includes("main")) list.push("main");
  return list;
}

// The record a branch starts from when it was never configured. Branches
// other than "main" get a folder of their own beside the default one, so
// that installing one never overwrites another.
export function defaultBranchConfig(branch: string, defaultPath: string): BranchConfig {
  const path = branch === "main" || !defaultPath ? defaultPath : `${defaultPath.replace(/\/+$/, "")} (${branch})`;
  return { BranchName: branch, InstallPath: path, AddedToSteam: false, UpdateInBackground: true };
}
