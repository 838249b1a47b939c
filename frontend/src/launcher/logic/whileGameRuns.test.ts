import { describe, expect, it } from "vitest";
import { settingsFromForm } from "./gameSettings";
import { whileGameRunsForm, whileGameRunsSettings, type WhileGameRunsForm } from "./whileGameRuns";

describe("while the game runs", () => {
  it.each([
    // stored choice and limit -> form
    [
      { WhileGameRuns: "limit", WhileGameRunsLimitKbps: 2000 },
      { whileGameRuns: "limit", whileGameRunsLimit: "2000" },
    ],
    [
      { WhileGameRuns: "pause", WhileGameRunsLimitKbps: 750 },
      { whileGameRuns: "pause", whileGameRunsLimit: "750" },
    ],
    [
      { WhileGameRuns: "keep", WhileGameRunsLimitKbps: 0 },
      { whileGameRuns: "keep", whileGameRunsLimit: "2000" },
    ],
    [
      { WhileGameRuns: "", WhileGameRunsLimitKbps: 300 },
      { whileGameRuns: "limit", whileGameRunsLimit: "300" },
    ],
  ])("shows %o as %o", (stored, form) => {
    expect(whileGameRunsForm(stored)).toEqual(form);
  });

  const error = "The download limit while the game runs must be a whole number of kilobits per second, from 1.";
  it.each<[WhileGameRunsForm, object]>([
    [
      { whileGameRuns: "limit", whileGameRunsLimit: " 500 " },
      { WhileGameRuns: "limit", WhileGameRunsLimitKbps: 500 },
    ],
    [{ whileGameRuns: "limit", whileGameRunsLimit: "0" }, { error }],
    [{ whileGameRuns: "limit", whileGameRunsLimit: "" }, { error }],
    [{ whileGameRuns: "limit", whileGameRunsLimit: "1.5" }, { error }],
    [{ whileGameRuns: "limit", whileGameRunsLimit: "2147483648" }, { error }],
    // a limit that does not read is no obstacle to the other choices
    [
      { whileGameRuns: "pause", whileGameRunsLimit: "" },
      { WhileGameRuns: "pause", WhileGameRunsLimitKbps: 2000 },
    ],
    [
      { whileGameRuns: "keep", whileGameRunsLimit: "abc" },
      { WhileGameRuns: "keep", WhileGameRunsLimitKbps: 2000 },
    ],
    [
      { whileGameRuns: "keep", whileGameRunsLimit: "900" },
      { WhileGameRuns: "keep", WhileGameRunsLimitKbps: 900 },
    ],
  ])("saves %o as %o", (form, want) => {
    expect(whileGameRunsSettings(form)).toEqual(want);
  });

  it("comes after the download fields, whose errors are shown first", () => {
    const form = {
      speedLimit: "x",
      automaticThreads: true,
      downloadThreads: "",
      unpackerThreads: "",
      notifications: true,
      whileGameRuns: "limit" as const,
      whileGameRunsLimit: "",
    };
    expect(settingsFromForm(form)).toEqual({ error: expect.stringContaining("download speed limit") });
    expect(settingsFromForm({ ...form, speedLimit: "" })).toEqual({ error });
    expect(settingsFromForm({ ...form, speedLimit: "", whileGameRunsLimit: "64" })).toEqual({
      settings: {
        MaxDownloadSpeedKbps: 0,
        DownloadThreads: 0,
        UnpackerThreads: 0,
        DesktopNotifications: true,
        WhileGameRuns: "limit",
        WhileGameRunsLimitKbps: 64,
      },
    });
  });
});
