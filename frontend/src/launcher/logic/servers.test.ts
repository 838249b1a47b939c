import { describe, expect, it } from "vitest";
import {
  bottomAction,
  canToggle,
  lastUpdatedText,
  publisherDate,
  regionText,
  rowVerdict,
  shownSessions,
  toggleSelection,
  versionMismatch,
  type SessionLike,
} from "./servers";

const session = (serverId: string, label: string, meta: Record<string, string> = {}): SessionLike => ({
  serverId,
  sessionId: `s${serverId}`,
  label,
  region: 1,
  metadata: { playerCount: "4", gameVersion: "1.0.0", ...meta },
});

const list = [
  session("101", "Krelon NA Central #1"),
  session("102", "Krelon EU West #1"),
  session("103", "Krelon AU East Casual", { playerCount: "0" }),
  session("1040", "Krelon NA East Legacy"),
];

describe("regionText", () => {
  it.each([
    [0, "NA West"],
    [1, "NA Central"],
    [2, "NA East"],
    [3, "EU West"],
    [4, "EU Central"],
    [5, "EU East"],
    [6, "AU West"],
    [7, "AU Central"],
    [8, "AU East"],
    [9, "Unknown"],
    [-1, "Unknown"],
    [1.5, "Unknown"],
  ])("%d → %s", (region, text) => {
    expect(regionText(region)).toBe(text);
  });
});

describe("shownSessions", () => {
  it.each([
    ["", false, ["101", "102", "103", "1040"]],
    ["", true, ["101", "102", "1040"]],
    ["CASUAL", false, ["103"]], // capital letters find a lower-case label
    ["casual", true, []],
    ["na ", false, ["101", "1040"]],
    ["id:102", false, ["102"]],
    ["ID: 1 0 2", false, ["102"]], // any case, spaces ignored
    ["Id:0102", false, ["102"]],
    ["id:10", false, []], // the whole id, not a prefix
    ["id:abc", false, []],
    ["id:", false, []],
    ["id:103", true, []], // still obeys "Hide Empty Servers"
  ])("search %j, hide empty %s", (search, hideEmpty, ids) => {
    expect(shownSessions(list, search, hideEmpty).map((s) => s.serverId)).toEqual(ids);
  });
});

describe("selection", () => {
  it("allows three, refuses a fourth, and allows it again after one is released", () => {
    let sel: string[] = [];
    for (const id of ["101", "102", "103"]) sel = toggleSelection(id, sel, false);
    expect(sel).toEqual(["101", "102", "103"]);
    expect(canToggle("1040", sel, false)).toBe(false);
    expect(toggleSelection("1040", sel, false)).toEqual(sel);
    expect(canToggle("101", sel, false)).toBe(true); // a chosen row can be released
    sel = toggleSelection("101", sel, false);
    expect(toggleSelection("1040", sel, false)).toEqual(["102", "103", "1040"]);
  });

  it("never adds a row of another game version", () => {
    const legacy = session("104", "Legacy", { gameVersion: "0.9.0" });
    const disabled = versionMismatch(legacy, "1.0.0");
    expect(disabled).toBe(true);
    expect(versionMismatch(list[0], "1.0.0")).toBe(false);
    expect(toggleSelection("104", [], disabled)).toEqual([]);
  });
});

describe("row verdicts", () => {
  const legacy = session("104", "Legacy", { gameVersion: "0.9.0" });
  it.each([
    [{ kind: "unknown" } as const, list[0], { selectable: false, needs: "", why: "Checking the installed version…" }],
    [
      { kind: "none" } as const,
      list[0],
      { selectable: false, needs: "", why: "Install the game to join this server." },
    ],
    [
      { kind: "failed", error: "x" } as const,
      list[0],
      { selectable: false, needs: "", why: "The installed version could not be read." },
    ],
    [{ kind: "known", version: "1.0.0" } as const, list[0], { selectable: true, needs: "", why: "" }],
    [
      { kind: "known", version: "1.0.0" } as const,
      legacy,
      {
        selectable: false,
        needs: "0.9.0",
        why: "This server runs version 0.9.0; the installed game is version 1.0.0.",
      },
    ],
  ])("%o on %s", (installed, s, want) => {
    expect(rowVerdict(s, installed)).toEqual(want);
  });
});

describe("bottom button", () => {
  it.each([
    ["installed", 0, 0, "Join Server Queue 0/3", false],
    ["installed", 2, 0, "Join Server Queue 2/3", true],
    ["installed", 3, 0, "Join Server Queue 3/3", true],
    ["uninstalled", 2, 0, "Install", true],
    ["installing", 0, 0.426, "Installing.. 43%", true],
    ["installing", 0, 1.2, "Installing.. 100%", true],
    // a run that ran into an error is not shown as an install under way
    ["failed", 0, 0, "Install Failed", true],
    ["loading", 0, 0, "Loading..", false],
  ] as const)("%s with %d selected at %d", (phase, count, pct, text, enabled) => {
    const a = bottomAction(phase, count, pct);
    expect(a.text).toBe(text);
    expect(a.enabled).toBe(enabled);
  });
});

describe("texts", () => {
  it("keeps what follows the first space of lastUpdated", () => {
    expect(lastUpdatedText("2026-12-15 16:25:18")).toBe("16:25:18");
    expect(lastUpdatedText("2026-12-15")).toBe("");
    expect(lastUpdatedText(undefined)).toBe("");
  });

  it("writes publisher dates as month/day/year and a 12-hour time in the local zone", () => {
    const local = (y: number, mo: number, d: number, h: number, mi: number) =>
      new Date(y, mo - 1, d, h, mi).toISOString();
    expect(publisherDate(local(2026, 3, 7, 16, 5))).toBe("03/07/2026 04:05 PM");
    expect(publisherDate(local(2026, 12, 25, 0, 0))).toBe("12/25/2026 12:00 AM");
    expect(publisherDate(local(2026, 1, 1, 12, 30))).toBe("01/01/2026 12:30 PM");
    expect(publisherDate("not a date")).toBe("");
  });
});
