// How the game view groups the game states the services report for a branch.

import { GameState } from "../../generated/bindings";

// The state texts are the services' own, generated from their one C++ table.
export { GameState };

export type GameView = "loading" | "playing" | "progress" | "installed" | "install";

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

// Nothing is chosen before the first state of the branch arrives (the empty
// state), so that an installed game never shows the install form first.
// Then running, installing, installed, and everything else (unknown,
// uninstalled) shows the install form.
export function viewFor(state: string): GameView {
  if (state === "") return "loading";
  if (state === GameState.Running) return "playing";
  if (isInstalling(state)) return "progress";
  if (state === GameState.Installed) return "installed";
  return "install";
}

// What the game routes know of the branch's install, for the views that
// only summarise it (the server browser's bottom button): not known yet,
// installed (or running), an install under way, an install that ran into an
// error and waits for the player, or nothing installed.
export type InstallPhase = "loading" | "installed" | "installing" | "failed" | "uninstalled";

export function installPhase(state: string, snapshot: { State: string } | null): InstallPhase {
  if (state === "") return "loading";
  if (isInstalledGroup(state)) return "installed";
  if (isInstalling(state)) return snapshot?.State === "error" ? "failed" : "installing";
  return "uninstalled";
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
