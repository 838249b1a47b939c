import { useEffect, useRef, useState } from "react";
import {
  GameBranchService,
  GameInstallService,
  GameLibraryService,
  GameStartService,
  InstallUtil,
  type MoveProgress,
  type UninstallInfo,
} from "../../generated/bindings";
import { On } from "../../runtime/bridge";
import { GearIcon } from "../components/icons";
import { BusyButton, Checkbox, ErrorLine, Modal } from "../components/ui";
import { failureText } from "../logic/errors";
import { gameName } from "../logic/gameState";
import { moveEventName, movePercent, moveProgressText, uninstallQuestion, unlistedText } from "../logic/library";
import { useBranch } from "../state/session";

// A game that exits at once (or a launcher stub that hands over) never shows
// as running; after this long "Play Now" can be pressed again anyway.
export const PLAY_AGAIN_AFTER_MS = 5000;

export interface ProductVersion {
  version: string;
  error: string;
}

export function useProductVersion(appId: string, branch: string): ProductVersion {
  const [answer, setAnswer] = useState<ProductVersion>({ version: "", error: "" });
  useEffect(() => {
    let live = true;
    setAnswer({ version: "", error: "" });
    GameBranchService.GetExeProductVersion(appId, branch)
      .then((v) => live && setAnswer({ version: v, error: "" }))
      .catch((err) => live && setAnswer({ version: "", error: failureText(err) }));
    return () => {
      live = false;
    };
  }, [appId, branch]);
  return answer;
}

export function VersionLine({ version }: { version: ProductVersion }) {
  const pending = !version.version && !version.error;
  return (
    <>
      <p className="version-line">
        <span className="version-label">Version</span> <span data-testid="product-version">{version.version}</span>
        {pending && <span className="dim">Reading..</span>}
        {version.error && <span className="dim">unknown</span>}
      </p>
      <ErrorLine text={version.error && `The game's version could not be read: ${version.error}`} />
    </>
  );
}

type OptionsBox = "closed" | "options" | "update-available" | "no-updates" | "uninstall" | "move";

function UninstallBox({ onCancel }: { onCancel: () => void }) {
  const { appId, branch, reloadConfig } = useBranch();
  const [info, setInfo] = useState<UninstallInfo | null>(null);
  const [removeUnlisted, setRemoveUnlisted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    let live = true;
    GameLibraryService.GetUninstallInfo(appId, branch)
      .then((i) => live && setInfo(i))
      .catch((err) => live && setError(failureText(err)));
    return () => {
      live = false;
    };
  }, [appId, branch]);
  const uninstall = () => {
    setBusy(true);
    setError("");
    // On success the game state turns and the install form replaces this view.
    GameLibraryService.Uninstall(appId, branch, removeUnlisted)
      .then(reloadConfig)
      .catch((err) => {
        setError(failureText(err));
        setBusy(false);
      });
  };
  const unlisted = info?.UnlistedFiles ?? 0;
  return (
    <Modal title="Uninstall" onClose={onCancel} locked={busy}>
      {info ? <p>{uninstallQuestion(info)}</p> : !error && <p>Counting the installed files..</p>}
      {unlisted > 0 && (
        <>
          <p data-testid="unlisted-files">{unlistedText(unlisted)}</p>
          <Checkbox checked={removeUnlisted} disabled={busy} onChange={setRemoveUnlisted}>
            Remove these files too
          </Checkbox>
        </>
      )}
      <div className="modal-buttons">
        <BusyButton busy={busy} disabled={busy || !info} onClick={uninstall}>
          Uninstall
        </BusyButton>
        <button type="button" className="orv-button secondary" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
      </div>
      <ErrorLine text={error} />
    </Modal>
  );
}

function MoveBox({ target, onClose }: { target: string; onClose: () => void }) {
  const { appId, branch, reloadConfig } = useBranch();
  const [progress, setProgress] = useState<MoveProgress | null>(null);
  const [phase, setPhase] = useState<"moving" | "moved" | "failed">("moving");
  const [error, setError] = useState("");
  useEffect(() => {
    let live = true;
    const off = On(moveEventName(appId, branch), (event) => {
      if (live && Array.isArray(event.data)) setProgress(event.data[0] as MoveProgress);
    });
    GameLibraryService.MoveInstall(appId, branch, target)
      .then(() => {
        if (!live) return;
        setPhase("moved");
        reloadConfig();
      })
      .catch((err) => {
        if (!live) return;
        setPhase("failed");
        setError(failureText(err));
      });
    return () => {
      live = false;
      off();
    };
  }, [appId, branch, target, reloadConfig]);
  const moving = phase === "moving";
  return (
    <Modal title="Move Install Folder" onClose={onClose} locked={moving}>
      {phase === "moved" ? (
        <p>
          Moved to <span data-testid="moved-to">{target}</span>
        </p>
      ) : (
        <p>Moving to {target}</p>
      )}
      {moving && (
        <>
          <p className="progress-message">{moveProgressText(progress)}</p>
          <div
            className="orv-progress"
            role="progressbar"
            aria-label="Move progress"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(movePercent(progress))}
          >
            <div style={{ width: `${movePercent(progress)}%` }} />
          </div>
        </>
      )}
      <ErrorLine text={error} />
    </Modal>
  );
}

function GameOptions({ box, setBox }: { box: OptionsBox; setBox: (b: OptionsBox) => void }) {
  const { appId, config } = useBranch();
  const [running, setRunning] = useState<"" | "check" | "validate" | "install" | "move">("");
  const [error, setError] = useState("");
  const [moveTarget, setMoveTarget] = useState("");

  const run = (what: "check" | "validate" | "install" | "move", call: () => Promise<void>) => {
    setRunning(what);
    setError("");
    call()
      .catch((err) => setError(failureText(err)))
      .finally(() => setRunning(""));
  };
  const needConfig = () => {
    if (!config) throw new Error("the branch has no stored configuration");
    return config;
  };
  const check = () =>
    run("check", async () => {
      const available = await GameInstallService.CheckForUpdate(appId, needConfig().BranchName ?? "");
      setBox(available ? "update-available" : "no-updates");
    });
  const start = (what: "validate" | "install") =>
    run(what, async () => {
      await GameInstallService.Start(appId, needConfig());
      setBox("closed");
    });

  const chooseMoveTarget = () =>
    run("move", async () => {
      const target = await InstallUtil.PromptForInstallDirectory(needConfig().InstallPath ?? "");
      if (!target) return;
      setMoveTarget(target);
      setBox("move");
    });

  const busy = running !== "";
  if (box === "uninstall") return <UninstallBox onCancel={() => setBox("options")} />;
  if (box === "move") return <MoveBox target={moveTarget} onClose={() => setBox("closed")} />;
  if (box === "options") {
    return (
      <Modal title="Game Options" onClose={() => setBox("closed")} locked={busy}>
        <div className="modal-buttons column">
          <BusyButton busy={running === "check"} disabled={busy} onClick={check}>
            Check for Update
          </BusyButton>
          <BusyButton busy={running === "validate"} disabled={busy} onClick={() => start("validate")}>
            Validate Game Files
          </BusyButton>
          <BusyButton busy={running === "move"} disabled={busy} onClick={chooseMoveTarget}>
            Move Install Folder
          </BusyButton>
          <BusyButton disabled={busy} onClick={() => setBox("uninstall")}>
            Uninstall
          </BusyButton>
        </div>
        <ErrorLine text={error} />
      </Modal>
    );
  }
  if (box === "update-available") {
    return (
      <Modal title="Update Available" onClose={() => setBox("options")} locked={busy}>
        <p>An update is available, do you wish to install it now?</p>
        <div className="modal-buttons">
          <BusyButton busy={running === "install"} disabled={busy} onClick={() => start("install")}>
            Install Update
          </BusyButton>
          <button type="button" className="orv-button secondary" disabled={busy} onClick={() => setBox("options")}>
            Cancel
          </button>
        </div>
        <ErrorLine text={error} />
      </Modal>
    );
  }
  if (box === "no-updates") {
    return (
      <Modal title="No Updates Available" onClose={() => setBox("options")}>
        <p>You are on the latest version.</p>
      </Modal>
    );
  }
  return null;
}

export function InstalledView() {
  const { appId, branch, config, reloadConfig } = useBranch();
  const version = useProductVersion(appId, branch);
  const [pressed, setPressed] = useState(false);
  const [error, setError] = useState("");
  const [box, setBox] = useState<OptionsBox>("closed");
  const playAgain = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(playAgain.current), []);

  // What was just installed may have stored a configuration the page has
  // not seen yet.
  useEffect(reloadConfig, [reloadConfig]);

  // A game that shows as running replaces this view (and a new one comes
  // back when it ends); one that never does gets the button back after a
  // few seconds.
  const play = () => {
    setPressed(true);
    setError("");
    GameStartService.StartGame(appId, branch)
      .then(() => {
        playAgain.current = setTimeout(() => setPressed(false), PLAY_AGAIN_AFTER_MS);
      })
      .catch((err) => {
        console.error(err);
        // A start that failed can be tried again; the player is told why.
        setError(failureText(err));
        setPressed(false);
      });
  };

  return (
    <div className="installed-view">
      <img className="game-logo" src="/img/logo/Krelon_White_Shadow_240px.png" alt="" />
      <VersionLine version={version} />
      {config && (
        <p className="install-facts">
          <span className="version-label">Installed in</span>{" "}
          <span data-testid="install-folder">{config.InstallPath}</span>
          <br />
          <span className="version-label">Update in Background</span>{" "}
          <span data-testid="update-in-background">{config.UpdateInBackground ? "On" : "Off"}</span>
        </p>
      )}
      <div className="play-row">
        <BusyButton className="orv-button play" busy={pressed} disabled={pressed} onClick={play}>
          Play Now
        </BusyButton>
        <button
          type="button"
          className="icon-button boxed"
          title="Game Options"
          aria-label="Game Options"
          onClick={() => setBox("options")}
        >
          <GearIcon />
        </button>
      </div>
      <ErrorLine text={error} />
      <GameOptions box={box} setBox={setBox} />
    </div>
  );
}

export function PlayingView() {
  const { appId, branch } = useBranch();
  const version = useProductVersion(appId, branch);
  return (
    <div className="installed-view">
      <img className="game-logo" src="/img/logo/Krelon_White_Shadow_240px.png" alt="" />
      <VersionLine version={version} />
      <div className="play-row">
        <button type="button" className="orv-button play" disabled>
          Playing {gameName(appId)}
        </button>
      </div>
    </div>
  );
}
