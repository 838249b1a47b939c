import { GameFrame } from "../components/Frame";
import { viewFor } from "../logic/gameState";
import { BranchSelector } from "./BranchSelector";
import { useTrackedGameState } from "./GameStateContext";
import { InstallForm } from "./InstallForm";
import { InstalledView, PlayingView } from "./InstalledView";
import { ProgressView, StopInstallButton } from "./ProgressView";

// One of four views, chosen by the tracked state of the selected branch.
export function GameMainMenu() {
  const { state } = useTrackedGameState();
  const view = viewFor(state);
  const toolbar = view === "progress" ? <StopInstallButton /> : view === "playing" ? null : <BranchSelector />;
  return (
    <GameFrame toolbar={toolbar}>
      <div className="game-view" data-view={view}>
        {view === "playing" && <PlayingView />}
        {view === "progress" && <ProgressView />}
        {view === "installed" && <InstalledView />}
        {view === "install" && <InstallForm />}
      </div>
    </GameFrame>
  );
}
