import { useEffect, useState } from "react";
import { useNavigate } from "react-router-dom";
import { GameInstallService, GameStateService, type InstallProgress } from "../../generated/bindings";
import { BusyButton, ErrorLine } from "../components/ui";
import { failureText } from "../logic/errors";
import { branchSuffix, gameName, initialInstallerLabel } from "../logic/gameState";
import { remainingDownloadKB } from "../logic/installError";
import { limitedBy, networkStatus, phaseLines, phaseTimeRemaining } from "../logic/pace";
import { averageSpeed, barPercent, speedText, statusText, transferredText } from "../logic/progress";
import { Routes } from "../logic/routes";
import { useBranch } from "../state/session";
import { useTrackedGameState } from "./GameStateContext";
import { InstallErrorText } from "./InstallErrorText";
import { emptyProgress } from "./useGameState";

// Names the phase from the polled state until the first snapshot arrives.
function usePhaseLabel(appId: string, branch: string): string {
  const [label, setLabel] = useState("");
  useEffect(() => {
    let live = true;
    GameStateService.GetGameState(appId, branch, true)
      .then((s) => live && setLabel(initialInstallerLabel(s)))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [appId, branch]);
  return label;
}

function DevMode({ snapshot }: { snapshot: InstallProgress }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="dev-mode">
      <span className="dev-mode-title">Dev Mode</span>
      <button type="button" className="text-button small" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        Toggle Download Thread Stats
      </button>
      {open && (
        <table className="worker-table" aria-label="Download Thread Stats">
          <tbody>
            {(snapshot.DownloadThreads ?? []).map((t, i) => (
              <tr key={i}>
                <td>{i}:</td>
                <td className="worker-file">{t.File}</td>
                <td>{speedText(t.SpeedKbps)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

export function StopInstallButton() {
  const { appId, branch } = useBranch();
  const { retryFailure, clearRetry } = useTrackedGameState();
  const navigate = useNavigate();
  const [stopping, setStopping] = useState(false);
  const [error, setError] = useState("");
  const stop = () => {
    setStopping(true);
    setError("");
    GameInstallService.Stop(appId, branch)
      // A retry that failed to start left no run behind to stop.
      .catch((err) => {
        if (!retryFailure) throw err;
      })
      .then(() => {
        clearRetry();
        navigate(Routes.mainMenu);
      })
      .catch((err) => {
        setError(failureText(err));
        setStopping(false);
      });
  };
  return (
    <div className="stop-install" data-orv-nodrag>
      {stopping ? (
        <span className="view-note">Stopping installer..</span>
      ) : (
        <button type="button" className="orv-button secondary" onClick={stop}>
          Stop Install
        </button>
      )}
      {error && <span className="error-line inline">{error}</span>}
    </div>
  );
}

function RunError({ snapshot }: { snapshot: InstallProgress }) {
  const { config } = useBranch();
  return (
    <InstallErrorText
      message={snapshot.ErrorMessage}
      folder={config?.InstallPath ?? ""}
      remainingKB={remainingDownloadKB(snapshot)}
    />
  );
}

// A run that ended in an error: what went wrong, and the two ways out.
function InstallErrorView({ snapshot }: { snapshot: InstallProgress }) {
  const { appId, branch } = useBranch();
  const { retry, retrying } = useTrackedGameState();
  return (
    <div className="progress-view" data-state="error">
      <h1>
        {gameName(appId)}
        {branchSuffix(branch, " ")} Install Error
      </h1>
      <RunError snapshot={snapshot} />
      <div className="error-actions">
        <BusyButton className="orv-button" busy={retrying} disabled={retrying} onClick={retry}>
          Retry
        </BusyButton>
        <StopInstallButton />
      </div>
    </div>
  );
}

export function ProgressView() {
  const { appId, branch } = useBranch();
  const navigate = useNavigate();
  // The tracking of the game routes listens to the branch's progress events
  // all along; its newest snapshot and speed history are what this view shows.
  const { lastSnapshot, speedHistory: history, retryFailure, retrying } = useTrackedGameState();
  const label = usePhaseLabel(appId, branch);
  const [actionError, setActionError] = useState("");
  const name = gameName(appId);
  const shown = retryFailure ?? lastSnapshot ?? (label && !retrying ? { ...emptyProgress, State: label } : null);
  const state = shown?.State ?? "";

  if (!shown || state === "") {
    return (
      <div className="progress-view">
        <h1>
          Install {name}
          {branchSuffix(branch, " ")}
        </h1>
        <p className="view-note">Starting install..</p>
      </div>
    );
  }
  if (state === "successful") {
    return (
      <div className="progress-view">
        <h1>
          {name}
          {branchSuffix(branch, " ")} Successfully Installed
        </h1>
        <button type="button" className="orv-button wide" onClick={() => navigate(Routes.mainMenu)}>
          Continue
        </button>
      </div>
    );
  }
  if (state === "error") return <InstallErrorView snapshot={shown} />;

  const average = averageSpeed(history);
  const waiting = networkStatus(shown);
  const limit = limitedBy(shown, average);
  const phases = phaseLines(shown, average);
  const act = (call: Promise<void>) => {
    setActionError("");
    call.catch((err) => setActionError(failureText(err)));
  };
  return (
    <div className="progress-view">
      <div className="progress-head">
        <h1>
          Installing {name}
          {branchSuffix(branch, " ")}
        </h1>
        {state === "installing" && (
          <button
            type="button"
            className="orv-button secondary"
            onClick={() => act(GameInstallService.Pause(appId, branch))}
          >
            Pause
          </button>
        )}
        {state === "paused" && (
          <BusyButton className="orv-button" onClick={() => act(GameInstallService.Resume(appId, branch))}>
            Resume
          </BusyButton>
        )}
      </div>
      <ErrorLine text={actionError} />
      <p className="progress-message">{shown.Message}</p>
      <div className="progress-row">
        <span>Time Remaining: {phaseTimeRemaining(shown, average)}</span>
        {!waiting && <span className="progress-status">{statusText(shown, average)}</span>}
      </div>
      {waiting && (
        <p className="progress-waiting" role="status">
          {waiting}
        </p>
      )}
      <div
        className={`orv-progress${state === "installing" ? "" : " dim"}`}
        role="progressbar"
        aria-label="Install progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(barPercent(shown))}
      >
        <div style={{ width: `${barPercent(shown)}%` }} />
      </div>
      <p className="progress-transferred">
        <span className="version-label">Progress</span> {transferredText(shown)}
      </p>
      {phases.length > 0 && (
        <dl className="progress-phases" aria-label="Install phases">
          {phases.map((p) => (
            <div key={p.name}>
              <dt>{p.name}</dt>
              <dd>{p.text}</dd>
            </div>
          ))}
        </dl>
      )}
      {limit && <p className="progress-limit">{limit}</p>}
      {shown.ErrorMessage && <RunError snapshot={shown} />}
      <DevMode snapshot={shown} />
    </div>
  );
}
