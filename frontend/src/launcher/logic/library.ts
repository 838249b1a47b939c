// Texts of the uninstall and move boxes, from the service's records.

import type { MoveProgress, UninstallInfo } from "../../generated/bindings";

export function uninstallQuestion(info: Pick<UninstallInfo, "InstallPath">): string {
  return `Uninstall the game from "${info.InstallPath}"?`;
}

// What stays behind unless the player asks otherwise; empty when nothing does.
export function unlistedText(count: number): string {
  if (count <= 0) return "";
  const files = count === 1 ? "1 file was" : `${count} files were`;
  return `${files} not installed by the launcher (saves, settings, mods) and will stay in the folder.`;
}

function megabytes(bytes: number): string {
  return (bytes / 1_000_000).toFixed(2);
}

export function moveProgressText(p: MoveProgress | null): string {
  if (!p) return "Preparing..";
  switch (p.State) {
    case "copying":
      return `Copying ${p.FilesDone} of ${p.FilesTotal} files (${megabytes(p.BytesDone)} of ${megabytes(p.BytesTotal)} MB)`;
    case "verifying":
      return `Verifying ${p.FilesDone} of ${p.FilesTotal} files`;
    case "done":
      return "Done";
    default:
      return "Preparing..";
  }
}

// The bar: bytes while copying, files while verifying.
export function movePercent(p: MoveProgress | null): number {
  if (!p) return 0;
  if (p.State === "done") return 100;
  const [done, total] = p.State === "copying" ? [p.BytesDone, p.BytesTotal] : [p.FilesDone, p.FilesTotal];
  return total > 0 ? Math.min(100, (done / total) * 100) : 0;
}

export function moveEventName(appId: string, branch: string): string {
  return `service:gamelibrary:${appId}:${branch}:move`;
}
