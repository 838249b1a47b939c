// How the game view groups the game states the services report for a branch.

import { GameState } from "../../generated/bindings";

// The state texts are the services' own, generated from their one C++ table.
export { GameState };

export type GameView = "playing" | "progress" | "installed" | "install";

const installing: readonly string[] = [
  GameState.InstallerInitialized,
  GameState.InstallerInstalling,
  GameState.InstallerPaused,
  GameState.InstallerValidating,
];

export function isInstalling(state: string): boolean {
  return installing.includes(state);
}

export function isInstalledGroup(state: string): boolean {
  return state === GameState.Installed || state === GameState.Running;
}

// Running first, then installing, installed, and everything else (unknown,
// uninstalled, not yet received) shows the install form.
export function viewFor(state: string): GameView {
  if (state === GameState.Running) return "playing";
  if (isInstalling(state)) return "progress";
  if (state === GameState.Installed) return "installed";
  return "install";
}

// The installer state to show before the first progress event arrives.
export function initialInstallerLabel(state: string): string {
  switch (state) {
    case GameState.InstallerInitialized:
      return "initializing";
    case GameState.InstallerPaused:
      return "paused";
    case GameState.InstallerValidating:
      return "validating";
    default:
      return "";
  }
}

// "Krelon" for the one game the launcher knows.
export function gameName(appId: string): string {
  return appId === "1" ? "Krelon" : "Game";
}

// " - beta" in headings of other branches than "main"; `sep` is the joiner.
export function branchSuffix(branch: string, sep: string): string {
  return branch === "main" ? "" : `${sep}${branch}`;
}
