// The game settings form: text fields to the stored record and back.

import type { GameSettings } from "../../generated/bindings";
import { whileGameRunsForm, whileGameRunsSettings, type WhileGameRunsForm } from "./whileGameRuns";

export interface GameSettingsForm extends WhileGameRunsForm {
  speedLimit: string; // kilobits per second; empty = unlimited
  automaticThreads: boolean;
  downloadThreads: string;
  unpackerThreads: string;
  notifications: boolean;
}

export const MAX_THREADS = 64;

export function formFromSettings(s: GameSettings): GameSettingsForm {
  const automatic = !s.DownloadThreads && !s.UnpackerThreads;
  return {
    speedLimit: s.MaxDownloadSpeedKbps > 0 ? String(s.MaxDownloadSpeedKbps) : "",
    automaticThreads: automatic,
    downloadThreads: automatic ? "" : String(s.DownloadThreads || ""),
    unpackerThreads: automatic ? "" : String(s.UnpackerThreads || ""),
    notifications: s.DesktopNotifications,
    ...whileGameRunsForm(s),
  };
}

function wholeNumber(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) ? n : null;
}

type DownloadSettings = Pick<
  GameSettings,
  "MaxDownloadSpeedKbps" | "DownloadThreads" | "UnpackerThreads" | "DesktopNotifications"
>;

// The record to save, or the message that says what is wrong.
export function settingsFromForm(f: GameSettingsForm): { settings: GameSettings } | { error: string } {
  const downloads = downloadSettingsFromForm(f);
  if ("error" in downloads) return downloads;
  const playing = whileGameRunsSettings(f);
  if ("error" in playing) return playing;
  return { settings: { ...downloads.settings, ...playing } };
}

function downloadSettingsFromForm(f: GameSettingsForm): { settings: DownloadSettings } | { error: string } {
  let speed = 0;
  if (f.speedLimit.trim() !== "") {
    const n = wholeNumber(f.speedLimit);
    if (n === null || n < 1 || n > 2_147_483_647) {
      return {
        error: "The download speed limit must be a whole number of kilobits per second, or empty for no limit.",
      };
    }
    speed = n;
  }
  const switches = { DesktopNotifications: f.notifications };
  if (f.automaticThreads) {
    return { settings: { MaxDownloadSpeedKbps: speed, DownloadThreads: 0, UnpackerThreads: 0, ...switches } };
  }
  const threads = (text: string, what: string): number | string => {
    const n = wholeNumber(text);
    if (n === null || n < 1 || n > MAX_THREADS) return `${what} must be a whole number from 1 to ${MAX_THREADS}.`;
    return n;
  };
  const download = threads(f.downloadThreads, "Download threads");
  if (typeof download === "string") return { error: download };
  const unpack = threads(f.unpackerThreads, "Unpack threads");
  if (typeof unpack === "string") return { error: unpack };
  return { settings: { MaxDownloadSpeedKbps: speed, DownloadThreads: download, UnpackerThreads: unpack, ...switches } };
}
