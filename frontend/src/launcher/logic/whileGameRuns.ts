// The "While the game runs" part of the game settings form.

import type { GameSettings } from "../../generated/bindings";

export type WhileGameRunsChoice = "keep" | "limit" | "pause";

// In the order the form lists them; "limit" is the launcher's default.
export const WHILE_GAME_RUNS_CHOICES: readonly { value: WhileGameRunsChoice; label: string }[] = [
  { value: "keep", label: "Keep downloading" },
  { value: "limit", label: "Limit downloads to" },
  { value: "pause", label: "Pause downloads" },
];

export const DEFAULT_WHILE_GAME_RUNS_LIMIT_KBPS = 2000;

export interface WhileGameRunsForm {
  whileGameRuns: WhileGameRunsChoice;
  whileGameRunsLimit: string; // kilobits per second, used with "limit"
}

type WhileGameRunsSettings = Pick<GameSettings, "WhileGameRuns" | "WhileGameRunsLimitKbps">;

function isChoice(value: string): value is WhileGameRunsChoice {
  return WHILE_GAME_RUNS_CHOICES.some((c) => c.value === value);
}

function limitKbps(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) && n >= 1 && n <= 2_147_483_647 ? n : null;
}

export function whileGameRunsForm(s: WhileGameRunsSettings): WhileGameRunsForm {
  const limit = s.WhileGameRunsLimitKbps > 0 ? s.WhileGameRunsLimitKbps : DEFAULT_WHILE_GAME_RUNS_LIMIT_KBPS;
  return {
    whileGameRuns: isChoice(s.WhileGameRuns) ? s.WhileGameRuns : "limit",
    whileGameRunsLimit: String(limit),
  };
}

// The limit matters only with "limit"; with another choice a limit that does
// not read is replaced by the default, so that it never stands in the way.
export function whileGameRunsSettings(f: WhileGameRunsForm): WhileGameRunsSettings | { error: string } {
  const limit = limitKbps(f.whileGameRunsLimit);
  if (f.whileGameRuns === "limit" && limit === null) {
    return { error: "The download limit while the game runs must be a whole number of kilobits per second, from 1." };
  }
  return { WhileGameRuns: f.whileGameRuns, WhileGameRunsLimitKbps: limit ?? DEFAULT_WHILE_GAME_RUNS_LIMIT_KBPS };
}
