import { describe, expect, it } from "vitest";
import type { MoveProgress } from "../../generated/bindings";
import { movePercent, moveProgressText, uninstallQuestion, unlistedText } from "./library";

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
  const move = (State: string, FilesDone: number, FilesTotal: number, BytesDone: number, BytesTotal: number) => ({
    State,
    FilesDone,
    FilesTotal,
    BytesDone,
    BytesTotal,
  });
  it.each<[MoveProgress | null, string, number]>([
    [null, "Preparing..", 0],
    [move("copying", 3, 10, 1_200_000, 4_800_000), "Copying 3 of 10 files (1.20 of 4.80 MB)", 25],
    [move("copying", 0, 0, 0, 0), "Copying 0 of 0 files (0.00 of 0.00 MB)", 0],
    // the bar counts files while verifying, whatever the bytes say
    [move("verifying", 1, 4, 4_800_000, 4_800_000), "Verifying 1 of 4 files", 25],
    [move("done", 10, 10, 4_800_000, 4_800_000), "Done", 100],
  ])("%j", (p, text, percent) => {
    expect(moveProgressText(p)).toBe(text);
    expect(movePercent(p)).toBe(percent);
  });
});
