// Texts of the uninstall and move boxes, from the service's records.

export interface UninstallFigures {
  InstallPath?: string;
  UnlistedFiles?: number;
}

export interface MoveFigures {
  State?: string;
  FilesDone?: number;
  FilesTotal?: number;
  BytesDone?: number;
  BytesTotal?: number;
}

export function uninstallQuestion(info: UninstallFigures): string {
  return `Uninstall the game from "${info.InstallPath ?? ""}"?`;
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

export function moveProgressText(p: MoveFigures | null): string {
  if (!p) return "Preparing..";
  const done = p.FilesDone ?? 0;
  const total = p.FilesTotal ?? 0;
  switch (p.State) {
    case "copying":
      return `Copying ${done} of ${total} files (${megabytes(p.BytesDone ?? 0)} of ${megabytes(p.BytesTotal ?? 0)} MB)`;
    case "verifying":
      return `Verifying ${done} of ${total} files`;
    case "done":
      return "Done";
    default:
      return "Preparing..";
  }
}

// The bar: bytes while copying, files while verifying.
export function movePercent(p: MoveFigures | null): number {
  if (!p) return 0;
  if (p.State === "done") return 100;
  const [done, total] =
    p.State === "copying" ? [p.BytesDone ?? 0, p.BytesTotal ?? 0] : [p.FilesDone ?? 0, p.FilesTotal ?? 0];
  return total > 0 ? Math.min(100, (done / total) * 100) : 0;
}

export function moveEventName(appId: string, branch: string): string {
  return `service:gamelibrary:${appId}:${branch}:move`;
}
