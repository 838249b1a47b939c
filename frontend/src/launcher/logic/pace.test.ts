import { describe, expect, it } from "vitest";
import {
  HELD_FOR_GAME,
  LIMITED_BY_CONNECTION,
  LIMITED_BY_DISK,
  LIMITED_BY_SETTING,
  limitedBy,
  networkStatus,
  phaseLines,
  phaseTimeRemaining,
  type PaceFigures,
} from "./pace";

const worker = (i: number) => ({ WorkerID: i, File: "", SpeedKbps: 0 });

// A run downloading 10 chunk files (10,000 KB) with two workers, half of it fetched.
const run = (p: Partial<PaceFigures>): PaceFigures => ({
  State: "installing",
  Message: "Downloading files...",
  CompleteCurrent: 5000,
  CompleteMax: 10_000,
  CompleteRate: 0,
  TotalFileSizeToDownloadKB: 10_000,
  FileSizeDownloadedKB: 5000,
  TotalFilesToUnpack: 10,
  FilesDownloaded: 5,
  FilesWritten: 4,
  WrittenKB: 4000,
  WriteSpeedKbps: 8000,
  SpeedLimitKbps: 0,
  Stalled: false,
  StallReason: "",
  HeldForGame: false,
  DownloadThreads: [worker(0), worker(1)],
  ...p,
});

describe("limitedBy", () => {
  it.each<[string, Partial<PaceFigures>, number, string]>([
    ["the write side keeps up, no limit", {}, 8000, LIMITED_BY_CONNECTION],
    ["at the speed setting", { SpeedLimitKbps: 400 }, 410, LIMITED_BY_SETTING],
    ["just under the setting still counts as held by it", { SpeedLimitKbps: 400 }, 370, LIMITED_BY_SETTING],
    ["well below the setting: the connection", { SpeedLimitKbps: 4000 }, 400, LIMITED_BY_CONNECTION],
    ["downloaded chunk files pile up for the disk", { FilesDownloaded: 9, FilesWritten: 2 }, 8000, LIMITED_BY_DISK],
    [
      "a backlog of two per worker is still the pipeline",
      { FilesDownloaded: 6, FilesWritten: 2 },
      8000,
      LIMITED_BY_CONNECTION,
    ],
    [
      "the disk wins over a speed setting it cannot keep up with",
      { SpeedLimitKbps: 400, FilesDownloaded: 9, FilesWritten: 1 },
      410,
      LIMITED_BY_DISK,
    ],
    ["everything fetched, writing left", { FilesDownloaded: 10, FilesWritten: 7 }, 0, LIMITED_BY_DISK],
    ["everything fetched and written", { FilesDownloaded: 10, FilesWritten: 10 }, 0, ""],
    ["nothing measured yet", { FilesDownloaded: 0, FilesWritten: 0 }, 0, ""],
    ["stalled: the status says why instead", { Stalled: true }, 8000, ""],
    ["held while the game runs", { HeldForGame: true }, 0, HELD_FOR_GAME],
    ["held with a backlog: no fetching is what holds it", { HeldForGame: true, FilesDownloaded: 9 }, 0, HELD_FOR_GAME],
    [
      "held after the last byte: the disk",
      { HeldForGame: true, FilesDownloaded: 10, FilesWritten: 7 },
      0,
      LIMITED_BY_DISK,
    ],
    ["paused", { State: "paused" }, 8000, ""],
    ["validating", { State: "validating" }, 8000, ""],
    ["nothing to download", { TotalFilesToUnpack: 0, FilesDownloaded: 0, FilesWritten: 0 }, 0, ""],
  ])("%s", (_, p, average, want) => {
    expect(limitedBy(run(p), average)).toBe(want);
  });
});

describe("networkStatus", () => {
  it.each<[Partial<PaceFigures>, string]>([
    [{}, ""],
    [
      { Stalled: true, StallReason: "127.0.0.1:8080: received non-200 status code of: 503" },
      "Waiting for the network… (127.0.0.1:8080: received non-200 status code of: 503)",
    ],
    [{ Stalled: true, StallReason: "" }, "Waiting for the network…"],
    [{ State: "paused", Stalled: true, StallReason: "x" }, ""],
  ])("%# %o", (p, want) => {
    expect(networkStatus(run(p))).toBe(want);
  });
});

describe("phaseLines", () => {
  it("gives download and write-and-verify their own share and rate", () => {
    expect(phaseLines(run({}), 1500)).toEqual([
      { name: "Download", text: "50.00% at 1.50 Mbps" },
      { name: "Write and verify", text: "40.00% at 8.00 Mbps" },
    ]);
    expect(phaseLines(run({ State: "validating" }), 1500)).toEqual([]);
    expect(phaseLines(run({ TotalFileSizeToDownloadKB: 0 }), 1500)).toEqual([]);
  });
});

describe("phaseTimeRemaining", () => {
  it.each<[string, Partial<PaceFigures>, number, string]>([
    // 5000 KB left at 8000 kbit/s = 1000 KB/s; the writing (6000 KB at 1000 KB/s) ends later
    ["downloading: the later of the two phases", {}, 8000, "6 Seconds"],
    ["downloading, nothing written yet: the download", { WrittenKB: 0, WriteSpeedKbps: 0 }, 8000, "5 Seconds"],
    ["downloading without a rate", {}, 0, "-"],
    ["stalled", { Stalled: true }, 8000, "—"],
    ["held while the game runs", { HeldForGame: true }, 0, "—"],
    [
      "held after the last byte: the writing left",
      { HeldForGame: true, FileSizeDownloadedKB: 10_000, FilesDownloaded: 10, WrittenKB: 7000 },
      0,
      "3 Seconds",
    ],
    [
      "after the last byte: the writing left",
      { FileSizeDownloadedKB: 10_000, FilesDownloaded: 10, WrittenKB: 7000 },
      0,
      "3 Seconds",
    ],
    ["writing without a rate yet", { FilesDownloaded: 10, WriteSpeedKbps: 0 }, 0, "-"],
    [
      "validating: its own share and rate",
      { State: "validating", CompleteCurrent: 1000, CompleteMax: 121_000, CompleteRate: 1000 },
      0,
      "2 Minutes",
    ],
    ["validating, no rate yet", { State: "validating", CompleteCurrent: 1000, CompleteMax: 121_000 }, 0, "-"],
  ])("%s", (_, p, average, want) => {
    expect(phaseTimeRemaining(run(p), average)).toBe(want);
  });
});
