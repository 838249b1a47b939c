import { useCallback, useEffect, useRef, useState } from "react";
import {
  GameBranchService,
  GameInstallService,
  GameStateService,
  type InstallProgress,
} from "../../generated/bindings";
import { On } from "../../runtime/bridge";
import { failureText } from "../logic/errors";
import { GameState, isInstalledGroup, isInstalling } from "../logic/gameState";
import { pushSpeed } from "../logic/progress";

export const POLL_INTERVAL_MS = 100;

export function progressEventName(appId: string, branch: string): string {
  return `service:installcontroller:${appId}:${branch}:progress`;
}

export interface GameStateTracking {
  // The branch's game state; empty until the first answer for this branch.
  state: string;
  installState: InstallProgress | null;
  speedHistory: number[];
  // The newest snapshot of the current run, final ones included; forgotten
  // once the branch leaves the installing states. The progress view starts
  // from it, so a run that ends before the view opens still shows its end,
  // and a run that failed keeps showing its error.
  lastSnapshot: InstallProgress | null;
  // A retry of a failed run: its old run is stopped and the same install
  // started again. While that runs (and until the new run shows in the game
  // state) the progress view stays; a retry that could not start holds its
  // failure there, as a run that failed at once.
  retrying: boolean;
  retryFailure: InstallProgress | null;
  retry: () => void;
  // Forgets a held retry failure (its run is gone already).
  clearRetry: () => void;
}

export const emptyProgress: InstallProgress = {
  State: "",
  Message: "",
  CompleteCurrent: 0,
  CompleteMax: 0,
  CompletePercent: 0,
  StartTime: "",
  DurationSec: 0,
  TotalFilesToUnpack: 0,
  FilesUnpacked: 0,
  TotalFileSizeToDownloadKB: 0,
  FileSizeDownloadedKB: 0,
  DownloadSpeedKbps: 0,
  DownloadThreads: [],
  ErrorMessage: "",
  FilesDownloaded: 0,
  FilesWritten: 0,
  WrittenKB: 0,
  WriteSpeedKbps: 0,
  SpeedLimitKbps: 0,
  CompleteRate: 0,
  Stalled: false,
  StallReason: "",
  HeldForGame: false,
};

// The new run normally shows in the game state within a monitor period; a
// retry never holds the view for longer than this.
const RETRY_HOLD_MS = 10_000;

interface Retry {
  key: string;
  phase: "" | "starting" | "started";
  failure: InstallProgress | null;
}

interface Tracked {
  key: string;
  state: string;
  // The run's kept progress was asked for: until then the state is not
  // shown either, or a failed run would first show as one under way.
  runRead: boolean;
  installState: InstallProgress | null;
  speedHistory: number[];
  lastSnapshot: InstallProgress | null;
}

const nothing = (key: string): Tracked => ({
  key,
  state: "",
  runRead: false,
  installState: null,
  speedHistory: [],
  lastSnapshot: null,
});

// Follows the game state of one branch: a cheap poll every 100 ms plus the
// installer's progress events, with the recent download speeds. A run the
// services still hold (after a reload of the page, or after another page)
// is read back from the install service when the branch is first tracked.
export function useGameState(appId: string, branch: string): GameStateTracking {
  const key = `${appId}.${branch}`;
  const [tracked, setTracked] = useState<Tracked>(() => nothing(key));
  const [retryState, setRetryState] = useState<Retry>({ key, phase: "", failure: null });
  const retryRef = useRef(retryState);
  retryRef.current = retryState;
  const trackedRef = useRef(tracked);
  trackedRef.current = tracked;
  const warned = useRef(false);
  const previous = useRef<string>("");

  useEffect(() => {
    let live = true;
    // Only updates for this branch may land, whatever order answers come in.
    const update = (fn: (t: Tracked) => Tracked) =>
      setTracked((t) => (live ? fn(t.key === key ? t : nothing(key)) : t));
    setTracked(nothing(key));
    previous.current = "";

    const fetchState = () =>
      GameStateService.GetGameState(appId, branch, false)
        .then((s) => {
          if (!live) return;
          if (s === GameState.Unknown && !warned.current) {
            warned.current = true;
            console.warn(`game state of ${appId}.${branch} is unknown`);
          }
          if (s !== GameState.Unknown) warned.current = false;
          const leftInstalling = isInstalling(previous.current) && !isInstalling(s);
          previous.current = s;
          // The retry's run shows once the state says so and its first
          // snapshot came (a state cached from the old run says nothing).
          const r = retryRef.current;
          const t = trackedRef.current;
          const newRun = isInstalling(s) && t.key === key && t.lastSnapshot !== null;
          if (r.key === key && r.phase === "started" && (newRun || isInstalledGroup(s))) {
            setRetryState({ key, phase: "", failure: null });
          }
          update((t) =>
            leftInstalling ? { ...t, state: s, lastSnapshot: null, speedHistory: [] } : { ...t, state: s },
          );
        })
        .catch(() => undefined);

    // One poll at a time: a slow answer must not pile up calls.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const loop = () => {
      void fetchState().finally(() => {
        if (live) timer = setTimeout(loop, POLL_INTERVAL_MS);
      });
    };
    loop();

    const stop = On(progressEventName(appId, branch), (event) => {
      const snapshot = Array.isArray(event.data) ? (event.data[0] as InstallProgress | undefined) : undefined;
      if (!snapshot || !live) return;
      update((t) => ({
        ...t,
        speedHistory: pushSpeed(t.speedHistory, snapshot.DownloadSpeedKbps),
        lastSnapshot: snapshot,
        installState: snapshot.State === "successful" || snapshot.State === "error" ? null : snapshot,
      }));
    });

    // The run's kept progress; an event that came first is newer and wins.
    GameInstallService.GetInstallerProgress(appId, branch)
      .then(([progress, found]) => {
        update((t) =>
          t.lastSnapshot || !found || !progress?.State
            ? { ...t, runRead: true }
            : {
                ...t,
                runRead: true,
                lastSnapshot: progress,
                installState: progress.State === "successful" || progress.State === "error" ? null : progress,
              },
        );
      })
      .catch(() => update((t) => ({ ...t, runRead: true })));

    return () => {
      live = false;
      if (timer) clearTimeout(timer);
      stop();
    };
  }, [appId, branch, key]);

  const retry = useCallback(() => {
    const r = retryRef.current;
    if (r.key === key && (r.phase === "starting" || r.phase === "started")) return;
    setRetryState({ key, phase: "starting", failure: null });
    const fail = (err: unknown) =>
      setRetryState((now) =>
        now.key === key
          ? { key, phase: "", failure: { ...emptyProgress, State: "error", ErrorMessage: failureText(err) } }
          : now,
      );
    void (async () => {
      try {
        const config = await GameBranchService.GetBranchConfig(appId, branch);
        // The failed run's controller stays until it is stopped; one that is
        // gone already (a held failure) is no reason not to start.
        await GameInstallService.Stop(appId, branch).catch(() => undefined);
        setTracked((t) => (t.key === key ? { ...t, lastSnapshot: null, installState: null, speedHistory: [] } : t));
        await GameInstallService.Start(appId, config);
      } catch (err) {
        fail(err);
        return;
      }
      setRetryState((now) =>
        now.key === key && now.phase === "starting" ? { key, phase: "started", failure: null } : now,
      );
      setTimeout(
        () =>
          setRetryState((now) =>
            now.key === key && now.phase === "started" ? { key, phase: "", failure: null } : now,
          ),
        RETRY_HOLD_MS,
      );
    })();
  }, [appId, branch, key]);

  const clearRetry = useCallback(() => setRetryState({ key, phase: "", failure: null }), [key]);

  const current = tracked.key === key ? tracked : nothing(key);
  const currentRetry = retryState.key === key ? retryState : { key, phase: "", failure: null };
  return {
    state: current.runRead ? current.state : "",
    installState: current.installState,
    speedHistory: current.speedHistory,
    lastSnapshot: current.lastSnapshot,
    retrying: currentRetry.phase !== "",
    retryFailure: currentRetry.failure,
    retry,
    clearRetry,
  };
}
