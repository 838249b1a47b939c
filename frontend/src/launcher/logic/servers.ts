// The server browser's rules: region names, which sessions a search and the
// "Hide Empty Servers" box let through, the selection limit, and the text
// of the bottom button.

import type { ServerSession } from "../../generated/bindings";
import type { InstallPhase } from "./gameState";

// What the rules read of a listed session.
export type SessionLike = Pick<ServerSession, "serverId" | "sessionId" | "label" | "region" | "metadata">;

const REGIONS = [
  "NA West",
  "NA Central",
  "NA East",
  "EU West",
  "EU Central",
  "EU East",
  "AU West",
  "AU Central",
  "AU East",
];

export function regionText(region: number): string {
  return Number.isInteger(region) && region >= 0 && region < REGIONS.length ? REGIONS[region] : "Unknown";
}

export const MAX_QUEUES = 3;

// "id:" (any case) searches by server id: the digits after it, spaces
// ignored, must equal the session's server id; anything else matches nothing.
function matchesSearch(s: SessionLike, search: string): boolean {
  const text = search.trim();
  if (text === "") return true;
  if (text.slice(0, 3).toLowerCase() === "id:") {
    const id = text.slice(3).replace(/\s+/g, "");
    return /^\d+$/.test(id) && id.replace(/^0+(?=\d)/, "") === s.serverId;
  }
  return s.label.toLowerCase().includes(text.toLowerCase());
}

export function shownSessions<T extends SessionLike>(sessions: readonly T[], search: string, hideEmpty: boolean): T[] {
  return sessions.filter((s) => !(hideEmpty && s.metadata?.playerCount === "0") && matchesSearch(s, search));
}

// A session runs another game version than the one installed: it cannot be joined.
export function versionMismatch(s: SessionLike, installedVersion: string): boolean {
  return (s.metadata?.gameVersion ?? "") !== installedVersion;
}

// What the browser knows of the installed game's version: not yet asked or
// answered, nothing installed, the version, or a failure to read it.
export type InstalledVersion =
  { kind: "unknown" } | { kind: "none" } | { kind: "known"; version: string } | { kind: "failed"; error: string };

export interface RowVerdict {
  // The row may be chosen (subject to the limit of three).
  selectable: boolean;
  // The version the server needs when it is not the installed one; shown on the row.
  needs: string;
  // Why the row cannot be chosen, for its tooltip; empty when it can.
  why: string;
}

// Rows are only judged once the installed version is known; until then, and
// when it cannot be known, none can be chosen and each says why.
export function rowVerdict(s: SessionLike, installed: InstalledVersion): RowVerdict {
  switch (installed.kind) {
    case "unknown":
      return { selectable: false, needs: "", why: "Checking the installed version…" };
    case "none":
      return { selectable: false, needs: "", why: "Install the game to join this server." };
    case "failed":
      return { selectable: false, needs: "", why: "The installed version could not be read." };
    case "known": {
      if (!versionMismatch(s, installed.version)) return { selectable: true, needs: "", why: "" };
      const needs = s.metadata?.gameVersion ?? "";
      return {
        selectable: false,
        needs,
        why: `This server runs version ${needs || "(none)"}; the installed game is version ${installed.version}.`,
      };
    }
  }
}

// Whether a row may be toggled now: a selected row can always be released,
// another can be added while fewer than three are chosen.
export function canToggle(serverId: string, selected: readonly string[], disabled: boolean): boolean {
  if (selected.includes(serverId)) return true;
  return !disabled && selected.length < MAX_QUEUES;
}

export function toggleSelection(serverId: string, selected: readonly string[], disabled: boolean): string[] {
  if (selected.includes(serverId)) return selected.filter((id) => id !== serverId);
  return canToggle(serverId, selected, disabled) ? [...selected, serverId] : [...selected];
}

// A session reports its last update as "date time"; the row has room for the
// time only, and a value without one shows nothing rather than a bare date.
export function lastUpdatedText(value: string | undefined): string {
  if (!value) return "";
  const at = value.indexOf(" ");
  return at < 0 ? "" : value.slice(at + 1);
}

export type BottomAction = { text: string; kind: "join" | "install" | "installing" | "none"; enabled: boolean };

// The bottom button follows the install of the page's branch (see
// installPhase): joining once installed, the install form otherwise.
export function bottomAction(phase: InstallPhase, selectedCount: number, completePercent: number): BottomAction {
  switch (phase) {
    case "installed":
      return {
        text: `Join Server Queue ${selectedCount}/${MAX_QUEUES}`,
        kind: "join",
        enabled: selectedCount >= 1 && selectedCount <= MAX_QUEUES,
      };
    case "installing": {
      const pct = Number.isFinite(completePercent) ? Math.min(100, Math.max(0, completePercent * 100)) : 0;
      return { text: `Installing.. ${pct.toFixed(0)}%`, kind: "installing", enabled: true };
    }
    case "failed":
      return { text: "Install Failed", kind: "install", enabled: true };
    case "loading":
      return { text: "Loading..", kind: "none", enabled: false };
    default:
      return { text: "Install", kind: "install", enabled: true };
  }
}

// "03/07/2026 04:05 PM" in the local time zone.
export function publisherDate(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return "";
  const two = (n: number) => String(n).padStart(2, "0");
  const h = d.getHours();
  const hour12 = h % 12 === 0 ? 12 : h % 12;
  return `${two(d.getMonth() + 1)}/${two(d.getDate())}/${d.getFullYear()} ${two(hour12)}:${two(d.getMinutes())} ${h < 12 ? "AM" : "PM"}`;
}
