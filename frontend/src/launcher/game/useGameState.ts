import { useEffect, useRef, useState } from "react";
import { GameStateService, type InstallProgress } from "../../generated/bindings";
import { On } from "../../runtime/bridge";
import { GameState, isInstalling } from "../logic/gameState";
import { pushSpeed } from "../logic/progress";

export const POLL_INTERVAL_MS = 100;

export function progressEventName(appId: string, branch: string): string {
  return `service:installcontroller:${appId}:${branch}:progress`;
}

export interface GameStateTracking {
  state: string;
  installState: InstallProgress | null;
  speedHistory: number[];
  // The newest snapshot of the current run, final ones included; forgotten
  // once the branch leaves the installing states. The progress view starts
  // from it, so a run that ends before the view opens still shows its end.
  lastSnapshot: InstallProgress | null;
}

// Follows the game state of one branch: a cheap poll every 100 ms plus the
// installer's progress events, with the recent download speeds.
export function useGameState(appId: string, branch: string): GameStateTracking {
  const [state, setState] = useState<string>(GameState.Unknown);
  const [installState, setInstallState] = useState<InstallProgress | null>(null);
  const [speedHistory, setSpeedHistory] = useState<number[]>([]);
  const [lastSnapshot, setLastSnapshot] = useState<InstallProgress | null>(null);
  const warned = useRef(false);
  const previous = useRef<string>(GameState.Unknown);

  useEffect(() => {
    let live = true;
    setState(GameState.Unknown);
    setInstallState(null);
    setSpeedHistory([]);
    setLastSnapshot(null);
    previous.current = GameState.Unknown;
    const fetchState = () =>
      GameStateService.GetGameState(appId, branch, false)
        .then((s) => {
          if (!live) return;
          if (s === GameState.Unknown && !warned.current) {
            warned.current = true;
            console.warn(`game state of ${appId}.${branch} is unknown`);
          }
          if (s !== GameState.Unknown) warned.current = false;
          if (isInstalling(previous.current) && !isInstalling(s)) {
            setLastSnapshot(null);
            setSpeedHistory([]);
          }
          previous.current = s;
          setState(s);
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
      setSpeedHistory((h) => pushSpeed(h, snapshot.DownloadSpeedKbps));
      setLastSnapshot(snapshot);
      setInstallState(snapshot.State === "successful" || snapshot.State === "error" ? null : snapshot);
    });
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
      stop();
    };
  }, [appId, branch]);

  return { state, installState, speedHistory, lastSnapshot };
}
