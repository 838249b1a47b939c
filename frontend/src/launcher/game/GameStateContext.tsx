import { createContext, useContext, type ReactNode } from "react";
import { useBranch } from "../state/session";
import { useGameState, type GameStateTracking } from "./useGameState";

const GameStateContext = createContext<GameStateTracking | null>(null);

// The game routes share one tracking of the selected branch.
export function GameStateProvider({ children }: { children: ReactNode }) {
  const { appId, branch } = useBranch();
  const tracking = useGameState(appId, branch);
  return <GameStateContext.Provider value={tracking}>{children}</GameStateContext.Provider>;
}

export function useTrackedGameState(): GameStateTracking {
  const t = useContext(GameStateContext);
  if (!t) throw new Error("the game state is only tracked inside the game routes");
  return t;
}
