import { GameFrame } from "../components/Frame";
import { viewFor } from "../logic/gameState";
import { BranchSelector } from "./BranchSelector";
import { useTrackedGameState } from "./GameStateContext";
import { InstallForm } from "./InstallForm";
import { InstalledView, PlayingView } from "./InstalledView";
import { ProgressView, StopInstallButton } from "./ProgressView";

// Until the branch's first state arrives nothing is chosen: a view shown on a
// guess (the install form for a game that is installed) would flash.
function LoadingView() {
  return (
    <p className="view-note game-loading" role="status">
      <span className="orv-spinner inline" aria-hidden="true" /> Loading..
    </p>
  );
}

// One of four views, chosen by the tracked state of the selected branch; a
// retry of a failed install keeps the progress view while it starts.
export function GameMainMenu() {
  const { state, lastSnapshot, retrying, retryFailure } = useTrackedGameState();
  const view = retrying || retryFailure ? "progress" : viewFor(state);
  // The error view offers "Stop Install" beside "Retry".
  const failed = view === "progress" && !retrying && (retryFailure !== null || lastSnapshot?.State === "error");
  const toolbar =
    view === "progress" ? failed ? null : <StopInstallButton /> : view === "playing" ? null : <BranchSelector />;
  return (
    <GameFrame toolbar={toolbar}>
      <div className="game-view" data-view={view}>
        {view === "loading" && <LoadingView />}
        {view === "playing" && <PlayingView />}
        {view === "progress" && <ProgressView />}
        {view === "installed" && <InstalledView />}
        {view === "install" && <InstallForm />}
      </div>
    </GameFrame>
  );
}
