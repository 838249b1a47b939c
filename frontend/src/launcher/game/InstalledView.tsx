import { useEffect, useState } from "react";
import { GameBranchService, GameInstallService, GameStartService } from "../../generated/bindings";
import { GearIcon } from "../components/icons";
import { BusyButton, ErrorLine, Modal } from "../components/ui";
import { failureText } from "../logic/errors";
import { gameName } from "../logic/gameState";
import { useBranch } from "../state/session";

export function useProductVersion(appId: string, branch: string): string {
  const [version, setVersion] = useState("");
  useEffect(() => {
    let live = true;
    GameBranchService.GetExeProductVersion(appId, branch)
      .then((v) => live && setVersion(v))
      .catch(() => live && setVersion(""));
    return () => {
      live = false;
    };
  }, [appId, branch]);
  return version;
}

export function VersionLine({ version }: { version: string }) {
  return (
    <p className="version-line">
      <span className="version-label">Version</span> <span data-testid="product-version">{version}</span>
    </p>
  );
}

type OptionsBox = "closed" | "options" | "update-available" | "no-updates";

function GameOptions({ box, setBox }: { box: OptionsBox; setBox: (b: OptionsBox) => void }) {
  const { appId, config } = useBranch();
  const [running, setRunning] = useState<"" | "check" | "validate" | "install">("");
  const [error, setError] = useState("");

  const run = (what: "check" | "validate" | "install", call: () => Promise<void>) => {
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

  const busy = running !== "";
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
  const { appId, branch, reloadConfig } = useBranch();
  const version = useProductVersion(appId, branch);
  const [pressed, setPressed] = useState(false);
  const [error, setError] = useState("");
  const [box, setBox] = useState<OptionsBox>("closed");

  // What was just installed may have stored a configuration the page has
  // not seen yet.
  useEffect(reloadConfig, [reloadConfig]);

  const play = () => {
    setPressed(true);
    setError("");
    GameStartService.StartGame(appId, branch).catch((err) => {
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
