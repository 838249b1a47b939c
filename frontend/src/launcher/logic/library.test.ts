import { describe, expect, it } from "vitest";
import { movePercent, moveProgressText, uninstallQuestion, unlistedText, type MoveFigures } from "./library";

describe("uninstall texts", () => {
  it("names the folder", () => {
    expect(uninstallQuestion({ InstallPath: "/games/Krelon" })).toBe('Uninstall the game from "/games/Krelon"?');
  });
  it.each([
    [0, ""],
    [1, "1 file was not installed by the launcher (saves, settings, mods) and will stay in the folder."],
    [12, "12 files were not installed by the launcher (saves, settings, mods) and will stay in the folder."],
  ])("%d files not installed by the launcher", (n, want) => {
    expect(unlistedText(n)).toBe(want);
  });
});

describe("move progress", () => {
  it.each<[MoveFigures | null, string, number]>([
    [null, "Preparing..", 0],
    [{ State: "copying", FilesDone: 3, FilesTotal: 10, BytesDone: 1_200_000, BytesTotal: 4_800_000 }, "Copying 3 of 10 files (1.20 of 4.80 MB)", 25],
    [{ State: "copying", FilesDone: 0, FilesTotal: 0, BytesDone: 0, BytesTotal: 0 }, "Copying 0 of 0 files (0.00 of 0.00 MB)", 0],
    [{ State: "verifying", FilesDone: 1, FilesTotal: 4 }, "Verifying 1 of 4 files", 25],
    [{ State: "done" }, "Done", 100],
  ])("%j", (p, text, percent) => {
    expect(moveProgressText(p)).toBe(text);
    expect(movePercent(p)).toBe(percent);
  });
});
