// Which part of an install run sets its pace: the network (download), the
// disk (write and verify) or the player's own speed setting, and the texts of
// the two phases and of a stalled download. Speeds are in kilobits per
// second, sizes in KB.

import type { InstallProgress } from "../../generated/bindings";
import { durationText, speedText, timeRemaining } from "./progress";

export const LIMITED_BY_CONNECTION = "Limited by your connection";
export const LIMITED_BY_DISK = "Limited by the disk";
export const LIMITED_BY_SETTING = "Limited by your speed setting";
export const WAITING_FOR_NETWORK = "Waiting for the network…";
export const HELD_FOR_GAME = "Downloads wait while the game runs";

export type PaceFigures = Pick<
  InstallProgress,
  | "State"
  | "Message"
  | "CompleteCurrent"
  | "CompleteMax"
  | "CompleteRate"
  | "TotalFileSizeToDownloadKB"
  | "FileSizeDownloadedKB"
  | "TotalFilesToUnpack"
  | "FilesDownloaded"
  | "FilesWritten"
  | "WrittenKB"
  | "WriteSpeedKbps"
  | "SpeedLimitKbps"
  | "Stalled"
  | "StallReason"
  | "HeldForGame"
  | "DownloadThreads"
>;

// A limit is taken as reached a little below it: the measured rate swings
// around the limiter's, and a run held by it never quite shows it.
const AT_LIMIT = 0.9;

// Chunk files that are downloaded but not yet checked and written. Each
// download worker hands on one while fetching the next; more than two per
// worker means the write side does not keep up.
function backlogForDisk(s: PaceFigures): boolean {
  const workers = Math.max(1, s.DownloadThreads?.length ?? 0);
  return s.FilesDownloaded - s.FilesWritten > 2 * workers;
}

function downloadsDone(s: PaceFigures): boolean {
  return s.TotalFilesToUnpack > 0 && s.FilesDownloaded >= s.TotalFilesToUnpack;
}

// The line that names the slowest part (or that downloads wait for the game
// to end), or "" while nothing is downloaded (other phases, paused, stalled,
// nothing measured yet).
export function limitedBy(s: PaceFigures, averageKbps: number): string {
  if (s.State !== "installing" || s.Stalled || s.TotalFilesToUnpack <= 0) return "";
  if (downloadsDone(s)) return s.FilesWritten < s.TotalFilesToUnpack ? LIMITED_BY_DISK : "";
  if (s.HeldForGame) return HELD_FOR_GAME;
  if (backlogForDisk(s)) return LIMITED_BY_DISK;
  if (s.SpeedLimitKbps > 0 && averageKbps >= AT_LIMIT * s.SpeedLimitKbps) return LIMITED_BY_SETTING;
  if (averageKbps <= 0) return "";
  return LIMITED_BY_CONNECTION;
}

// "Waiting for the network… (127.0.0.1:8080: received non-200 status code
// of: 503)" while no byte arrives; "" otherwise.
export function networkStatus(s: PaceFigures): string {
  if (s.State !== "installing" || !s.Stalled) return "";
  return s.StallReason ? `${WAITING_FOR_NETWORK} (${s.StallReason})` : WAITING_FOR_NETWORK;
}

export interface PhaseLine {
  name: string;
  text: string;
}

function percent(done: number, total: number): string {
  const f = total > 0 ? Math.min(1, Math.max(0, done / total)) : 0;
  return `${(f * 100).toFixed(2)}%`;
}

// The download and the write-and-verify phase, each with its own share done and rate.
export function phaseLines(s: PaceFigures, averageKbps: number): PhaseLine[] {
  if ((s.State !== "installing" && s.State !== "paused") || s.TotalFileSizeToDownloadKB <= 0) return [];
  const total = s.TotalFileSizeToDownloadKB;
  return [
    { name: "Download", text: `${percent(s.FileSizeDownloadedKB, total)} at ${speedText(averageKbps)}` },
    { name: "Write and verify", text: `${percent(s.WrittenKB, total)} at ${speedText(s.WriteSpeedKbps)}` },
  ];
}

// Seconds until `done` reaches `total` at `rateKBps`; null while unknown.
function secondsLeft(total: number, done: number, rateKBps: number): number | null {
  if (!(rateKBps > 0) || !(total > 0) || !(done > 0)) return null;
  return Math.max(0, total - done) / rateKBps;
}

// The time remaining of the phase under way: while downloading, whichever of
// download and write-and-verify ends later; after the last byte, the writing
// left; while validating, the checked share at its own rate. "—" while stalled
// or while downloads wait for the game.
export function phaseTimeRemaining(s: PaceFigures, averageKbps: number): string {
  if ((s.Stalled || (s.HeldForGame && !downloadsDone(s))) && s.State === "installing") return "—";
  if (s.State === "validating" || s.State === "checking_cache") {
    return timeRemaining(s.CompleteMax, s.CompleteCurrent, s.CompleteRate);
  }
  const total = s.TotalFileSizeToDownloadKB;
  const write = secondsLeft(total, s.WrittenKB, s.WriteSpeedKbps / 8);
  if (downloadsDone(s)) return write === null ? "-" : durationText(write);
  const download = secondsLeft(total, s.FileSizeDownloadedKB, averageKbps / 8);
  if (download === null) return "-";
  return durationText(write === null ? download : Math.max(download, write));
}
