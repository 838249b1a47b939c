import { describe, expect, it } from "vitest";
import {
  installErrorKind,
  installErrorSentence,
  readableSize,
  remainingDownloadKB,
  spaceShortfall,
  spaceToFreeText,
} from "./installError";

// Messages as the installer and the services write them.
const DISK_MID_RUN =
  "install incomplete, 1 failed: not enough disk space, need 3.2 MB, have 0 bytes: failed to download " +
  "/mnt/k/orvanta/downloads/3f2a.zpk: write /mnt/k/orvanta/downloads/3f2a.zpk.tmp: No space left on device " +
  "(for data/world.pak)";
// Without the figures, when the free space could not be read at the time.
const DISK_MID_RUN_BARE =
  "not enough disk space: failed to download /mnt/k/orvanta/downloads/3f2a.zpk: " +
  "write /mnt/k/orvanta/downloads/3f2a.zpk.tmp: No space left on device (for data/world.pak)";
const DISK_REFUSAL = "not enough disk space to install package, need 1.20 GB, have 800.0 MB";
const DISK_REFUSAL_SMALL = "not enough disk space to install package, need 12.3 MB, have 512 KB";

describe("install error kinds", () => {
  it.each([
    [DISK_MID_RUN, "disk"],
    [DISK_MID_RUN_BARE, "disk"],
    [DISK_REFUSAL, "disk"],
    ["unpack data/a.pak: write: disk quota exceeded", "disk"],
    ["mkdir /opt/krelon: permission denied", "permission"],
    [
      "Failed to run as Administrator, ensure you authenticate as Administrator in the UAC prompt and try again.",
      "permission",
    ],
    [
      "install incomplete, 2 failed: max retries exceeded for http://cdn/v1/app_1_p/a.zpk => /k/a.zpk received non-200 status code of: 503 (for bin/krelon)",
      "server",
    ],
    ['GET "http://127.0.0.1:9/v1/apps/1/branches/main/manifest": Couldn\'t connect to server', "server"],
    [
      "max retries exceeded for http://cdn/v1/app_1_p/a.zpk => /k/a.zpk received non-200 status code of: 403 (for bin/krelon)",
      "refused",
    ],
    ["received non-200 status code of: 404", "refused"],
    ["received non-200 status code of: 4040", "server"],
    ['GET "http://cdn/a.zpk": no data received for 10000 ms', "server"],
    ["failed to unpack /k/orvanta/downloads/a.zpk into /k/data/a.pak: xz: data is corrupt", "damaged"],
    ["invalid branch password", "other"],
    ["", "other"],
  ])("%s → %s", (message, kind) => {
    expect(installErrorKind(message)).toBe(kind);
  });
});

describe("sizes", () => {
  it.each([
    [0, "0 bytes"],
    [999, "999 bytes"],
    [1_500, "2 KB"],
    [3_456_000, "3.5 MB"],
    [1_250_000_000, "1.25 GB"],
    [Number.NaN, "0 bytes"],
  ])("readable %d → %s", (bytes, text) => {
    expect(readableSize(bytes)).toBe(text);
  });

  it.each([
    [1, "1 MB"], // never less than a megabyte
    [1_000_001, "2 MB"], // rounded up: freeing what is said is enough
    [400_000_000, "400 MB"],
    [1_210_000_000, "1.3 GB"],
  ])("to free %d → %s", (bytes, text) => {
    expect(spaceToFreeText(bytes)).toBe(text);
  });

  it("takes the shortfall from the installer's figures, else from what was left to fetch", () => {
    expect(spaceShortfall(DISK_REFUSAL, 5000)).toBe(400_000_000);
    expect(spaceShortfall(DISK_REFUSAL_SMALL, 2_500)).toBe(11_788_000);
    expect(spaceShortfall(DISK_MID_RUN, 1_600)).toBe(3_200_000);
    expect(spaceShortfall(DISK_MID_RUN_BARE, 1_600)).toBe(1_600_000);
    expect(spaceShortfall(DISK_MID_RUN_BARE, 0)).toBe(0);
    expect(remainingDownloadKB({ TotalFileSizeToDownloadKB: 1200, FileSizeDownloadedKB: 450 })).toBe(750);
    expect(remainingDownloadKB({ TotalFileSizeToDownloadKB: 0, FileSizeDownloadedKB: 10 })).toBe(0);
  });
});

describe("install error sentences", () => {
  const folder = "/mnt/small/Krelon";
  it.each([
    [DISK_MID_RUN, 1_600, "Not enough disk space on the drive of /mnt/small/Krelon: free 4 MB and retry."],
    [DISK_MID_RUN_BARE, 1_600, "Not enough disk space on the drive of /mnt/small/Krelon: free 2 MB and retry."],
    [DISK_REFUSAL, 0, "Not enough disk space on the drive of /mnt/small/Krelon: free 400 MB and retry."],
    [DISK_REFUSAL_SMALL, 0, "Not enough disk space on the drive of /mnt/small/Krelon: free 12 MB and retry."],
    [DISK_MID_RUN_BARE, 0, "Not enough disk space on the drive of /mnt/small/Krelon: free some space and retry."],
    ["received non-200 status code of: 503", 0, "The game's server did not answer. Check your connection and retry."],
    [
      "max retries exceeded for http://cdn/a.zpk => /k/a.zpk received non-200 status code of: 401",
      0,
      "The game's server refused a file of the game (status 401). Retry; if it happens again, the game may not be available for download right now.",
    ],
    [
      "mkdir /mnt/small/Krelon: permission denied",
      0,
      "The launcher may not write to /mnt/small/Krelon: allow it or choose another folder, then retry.",
    ],
    ["failed to unpack a.zpk: checksum mismatch", 0, "A downloaded file was damaged. Retry to fetch it again."],
    ["something else", 0, "The install stopped with an error. Retry, or see the details for what happened."],
  ])("%s", (message, remainingKB, sentence) => {
    expect(installErrorSentence({ message, folder, remainingKB })).toBe(sentence);
  });

  it("names the install folder generically when it is not known", () => {
    expect(installErrorSentence({ message: DISK_MID_RUN_BARE, folder: "", remainingKB: 0 })).toBe(
      "Not enough disk space on the drive of the install folder: free some space and retry.",
    );
  });
});
