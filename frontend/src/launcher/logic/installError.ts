// What a player reads when an install ran into an error: a short sentence of
// what went wrong and what to do, chosen from the kind of the installer's
// message. The message itself stays available behind "Details" for a report.

import type { InstallProgress } from "../../generated/bindings";

export type InstallErrorKind = "disk" | "refused" | "server" | "permission" | "damaged" | "other";

// The installer's messages are free text built from its own and the
// system's words; these patterns are the parts that say what kind of
// failure it was. The first kind that matches wins: a full disk also makes
// downloads fail, and its words are the ones that say why.
const KINDS: readonly (readonly [InstallErrorKind, RegExp])[] = [
  ["disk", /not enough disk space|no space left on device|disk quota exceeded/i],
  [
    "permission",
    /permission denied|access is denied|read-only file system|operation not permitted|run as administrator/i,
  ],
  // The server answered, but will not hand out a file: waiting for the
  // connection would not help.
  ["refused", /non-200 status code of: (?:401|403|404)\b/],
  [
    "server",
    /non-200 status|non 200 response|max retries exceeded|request could not be completed|couldn't connect|could not connect|connection refused|timed out|timeout|no data received|could not resolve/i,
  ],
  ["damaged", /checksum|failed to unpack|does not decode|corrupt/i],
];

export function installErrorKind(message: string): InstallErrorKind {
  for (const [kind, pattern] of KINDS) if (pattern.test(message)) return kind;
  return "other";
}

const KB = 1000;
const MB = 1000 * KB;
const GB = 1000 * MB;

// Sizes as a person reads them, in the units the installer counts in (1000s).
export function readableSize(bytes: number): string {
  const b = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (b >= GB) return `${(b / GB).toFixed(2)} GB`;
  if (b >= MB) return `${(b / MB).toFixed(1)} MB`;
  if (b >= KB) return `${Math.round(b / KB)} KB`;
  return `${Math.round(b)} bytes`;
}

// Space a player is asked to free: rounded up, so that freeing what the text
// says is enough; never less than 1 MB.
export function spaceToFreeText(bytes: number): string {
  if (bytes >= GB) return `${(Math.ceil(bytes / (GB / 10)) / 10).toFixed(1)} GB`;
  return `${Math.max(1, Math.ceil(bytes / MB))} MB`;
}

const UNIT: Record<string, number> = { bytes: 1, KB: KB, MB: MB, GB: GB };

// The installer names what it needs and what it has ("need 1.20 GB, have
// 800.0 MB"), before a run and when the disk fills during one; a message
// without them leaves what was left to fetch as the best guess. Returns 0
// when neither tells anything.
export function spaceShortfall(message: string, remainingKB: number): number {
  const m = message.match(/need ([\d.]+) ?(bytes|KB|MB|GB), have ([\d.]+) ?(bytes|KB|MB|GB)/);
  if (m) {
    // Whole kilobytes: the figures are rounded decimals, their difference is not exact.
    const missing = Math.round((Number(m[1]) * UNIT[m[2]] - Number(m[3]) * UNIT[m[4]]) / KB) * KB;
    if (missing > 0) return missing;
  }
  return remainingKB > 0 ? remainingKB * KB : 0;
}

export interface InstallErrorFacts {
  message: string;
  // The install folder, named in the advice to free space on its drive.
  folder: string;
  // What the run still had to download when it failed, in KB (0: unknown).
  remainingKB: number;
}

export function installErrorSentence({ message, folder, remainingKB }: InstallErrorFacts): string {
  const where = folder || "the install folder";
  switch (installErrorKind(message)) {
    case "disk": {
      const missing = spaceShortfall(message, remainingKB);
      const free = missing > 0 ? `free ${spaceToFreeText(missing)}` : "free some space";
      return `Not enough disk space on the drive of ${where}: ${free} and retry.`;
    }
    case "permission":
      return `The launcher may not write to ${where}: allow it or choose another folder, then retry.`;
    case "refused": {
      const status = message.match(/non-200 status code of: (\d+)/)?.[1] ?? "";
      return `The game's server refused a file of the game (status ${status}). Retry; if it happens again, the game may not be available for download right now.`;
    }
    case "server":
      return "The game's server did not answer. Check your connection and retry.";
    case "damaged":
      return "A downloaded file was damaged. Retry to fetch it again.";
    default:
      return "The install stopped with an error. Retry, or see the details for what happened.";
  }
}

// The remaining download of a snapshot, in KB.
export function remainingDownloadKB(
  s: Pick<InstallProgress, "TotalFileSizeToDownloadKB" | "FileSizeDownloadedKB">,
): number {
  return Math.max(0, (s.TotalFileSizeToDownloadKB || 0) - (s.FileSizeDownloadedKB || 0));
}
