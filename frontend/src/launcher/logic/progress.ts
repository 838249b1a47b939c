// Texts and figures of the install progress view, computed from the
// installer's snapshots. Speeds are in kilobits per second, sizes in KB.

import type { InstallProgress } from "../../generated/bindings";

export const SPEED_HISTORY_LENGTH = 40;

// Newest first, at most SPEED_HISTORY_LENGTH entries.
export function pushSpeed(history: readonly number[], speedKbps: number): number[] {
  const value = Number.isFinite(speedKbps) ? speedKbps : 0;
  return [value, ...history].slice(0, SPEED_HISTORY_LENGTH);
}

export function averageSpeed(history: readonly number[]): number {
  if (history.length === 0) return 0;
  return history.reduce((sum, v) => sum + v, 0) / history.length;
}

function unit(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

// "17 Minutes", "1 Hour 7 Minutes", "30 Seconds"; "-" while nothing is known.
export function timeRemaining(totalKB: number, doneKB: number, rateKBps: number): string {
  if (!rateKBps || !totalKB || !doneKB) return "-";
  return durationText((totalKB - doneKB) / rateKBps);
}

export function durationText(seconds: number): string {
  const minutes = seconds / 60;
  const hours = minutes / 60;
  if (hours >= 1) return `${unit(Math.floor(hours), "Hour")} ${unit(Math.round(minutes % 60), "Minute")}`;
  if (minutes >= 1) return unit(Math.round(minutes), "Minute");
  return unit(Math.round(seconds), "Second");
}

export function speedText(kbps: number): string {
  if (kbps > 1_000_000) return `${(kbps / 1_000_000).toFixed(2)} Gbps`;
  if (kbps > 1_000) return `${(kbps / 1_000).toFixed(2)} Mbps`;
  if (kbps > 0) return `${kbps.toFixed(0)} Kbps`;
  return "0 bps";
}

// The parts of an installer snapshot the progress view's texts are made of.
export type ProgressFigures = Pick<
  InstallProgress,
  | "State"
  | "TotalFileSizeToDownloadKB"
  | "FileSizeDownloadedKB"
  | "TotalFilesToUnpack"
  | "FilesUnpacked"
  | "CompleteCurrent"
  | "CompleteMax"
  | "CompletePercent"
>;

// The smaller of the download and the unpack fractions.
export function progressFraction(s: ProgressFigures): number {
  const download = s.TotalFileSizeToDownloadKB ? s.FileSizeDownloadedKB / s.TotalFileSizeToDownloadKB : 0;
  const unpack = s.TotalFilesToUnpack ? s.FilesUnpacked / s.TotalFilesToUnpack : 0;
  return Math.min(download, unpack);
}

export function statusText(s: ProgressFigures, averageKbps: number): string {
  if (s.State === "paused") return "Paused";
  if (s.State === "installing") return `${(progressFraction(s) * 100).toFixed(2)}% - ${speedText(averageKbps)}`;
  return "";
}

export function transferredText(s: ProgressFigures): string {
  return `${(s.CompleteCurrent / 1_000_000).toFixed(2)} GB / ${(s.CompleteMax / 1_000_000).toFixed(2)} GB`;
}

// The bar's width in percent, kept inside the bar.
export function barPercent(s: ProgressFigures): number {
  const p = (Number.isFinite(s.CompletePercent) ? s.CompletePercent : 0) * 100;
  return Math.min(100, Math.max(0, p));
}
