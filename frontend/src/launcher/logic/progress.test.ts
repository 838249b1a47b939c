import { describe, expect, it } from "vitest";
import {
  averageSpeed,
  barPercent,
  progressFraction,
  pushSpeed,
  speedText,
  statusText,
  timeRemaining,
  transferredText,
  type ProgressFigures,
} from "./progress";

describe("timeRemaining", () => {
  it.each([
    // KB left at an average of kilobits per second (÷ 8 = KB/s)
    [1_000_000 + 10, 10, 8000 / 8, "17 Minutes"],
    [30 + 5, 5, 8 / 8, "30 Seconds"],
    [4_000_000 + 1, 1, 8000 / 8, "1 Hour 7 Minutes"],
    [3600 * 2 + 1, 1, 1, "2 Hours 0 Minutes"],
    [60 + 1, 1, 1, "1 Minute"],
    [1 + 1, 1, 1, "1 Second"],
    [3600 + 60 + 1, 1, 1, "1 Hour 1 Minute"],
    [100, 0, 10, "-"], // nothing done yet
    [0, 0, 10, "-"],
    [100, 10, 0, "-"], // no speed
  ])("total %d, done %d, %d KB/s → %s", (total, done, rate, want) => {
    expect(timeRemaining(total, done, rate)).toBe(want);
  });
});

describe("speedText", () => {
  it.each([
    [2_500_000, "2.50 Gbps"],
    [1_500, "1.50 Mbps"],
    [999, "999 Kbps"],
    [1_000, "1000 Kbps"],
    [1_000_000, "1000.00 Mbps"],
    [0.4, "0 Kbps"],
    [0, "0 bps"],
    [-5, "0 bps"],
  ])("%d → %s", (kbps, want) => {
    expect(speedText(kbps)).toBe(want);
  });
});

describe("speed history", () => {
  it("keeps the newest 40 values, newest first, and averages them", () => {
    let h: number[] = [];
    for (let i = 1; i <= 45; i++) h = pushSpeed(h, i);
    expect(h).toHaveLength(40);
    expect(h[0]).toBe(45);
    expect(h[39]).toBe(6);
    expect(averageSpeed(h)).toBe((45 + 6) / 2);
    expect(averageSpeed([])).toBe(0);
    expect(pushSpeed([], Number.NaN)).toEqual([0]);
  });
});

const figures = (p: Partial<ProgressFigures>): ProgressFigures => ({
  State: "installing",
  TotalFileSizeToDownloadKB: 0,
  FileSizeDownloadedKB: 0,
  TotalFilesToUnpack: 0,
  FilesUnpacked: 0,
  CompleteCurrent: 0,
  CompleteMax: 0,
  CompletePercent: 0,
  ...p,
});

describe("status and figures", () => {
  it.each([
    // the smaller of the download and unpack fractions
    [
      figures({ TotalFileSizeToDownloadKB: 100, FileSizeDownloadedKB: 50, TotalFilesToUnpack: 4, FilesUnpacked: 1 }),
      0.25,
    ],
    [
      figures({ TotalFileSizeToDownloadKB: 100, FileSizeDownloadedKB: 10, TotalFilesToUnpack: 4, FilesUnpacked: 4 }),
      0.1,
    ],
    [figures({}), 0],
  ])("progress fraction %#", (f, want) => {
    expect(progressFraction(f)).toBeCloseTo(want);
  });

  it.each([
    [figures({ State: "paused" }), 0, "Paused"],
    [
      figures({ TotalFileSizeToDownloadKB: 100, FileSizeDownloadedKB: 50, TotalFilesToUnpack: 3, FilesUnpacked: 1 }),
      1500,
      "33.33% - 1.50 Mbps",
    ],
    [figures({ State: "validating" }), 1500, ""],
    [figures({ State: "initializing" }), 0, ""],
  ])("status %#", (f, speed, want) => {
    expect(statusText(f, speed)).toBe(want);
  });

  it("shows gigabytes with two decimals and keeps the bar inside 0–100", () => {
    expect(transferredText(figures({ CompleteCurrent: 1_234_567, CompleteMax: 5_000_000 }))).toBe("1.23 GB / 5.00 GB");
    expect(barPercent(figures({ CompletePercent: 0.425 }))).toBeCloseTo(42.5);
    expect(barPercent(figures({ CompletePercent: 1.3 }))).toBe(100);
    expect(barPercent(figures({ CompletePercent: -1 }))).toBe(0);
    expect(barPercent(figures({ CompletePercent: Number.NaN }))).toBe(0);
  });
});
