import { useEffect, useState } from "react";
import { GameBranchService, GameInstallService, InstallUtil, type BranchConfig } from "../../generated/bindings";
import { BusyButton, Checkbox, ErrorLine, Field } from "../components/ui";
import { InstallErrorText } from "./InstallErrorText";
import { failureText } from "../logic/errors";
import { defaultBranchConfig } from "../logic/branches";
import { branchSuffix, gameName } from "../logic/gameState";
import { useBranch } from "../state/session";

// The end of a long path names the folder: keep it in view.
function showPathEnd(input: HTMLInputElement | null) {
  if (input) input.scrollLeft = input.scrollWidth;
}

export function InstallForm() {
  const { appId, branch } = useBranch();
  const [record, setRecord] = useState<BranchConfig | null>(null);
  const [pressing, setPressing] = useState(false);
  const [started, setStarted] = useState(false);
  const [error, setError] = useState("");
  // A refusal of the install service (not enough space, no server), said in
  // a player's words where its kind is known.
  const [refusal, setRefusal] = useState("");

  useEffect(() => {
    let live = true;
    setRecord(null);
    setError("");
    setRefusal("");
    setStarted(false);
    GameBranchService.GetBranchConfig(appId, branch)
      .then((c) => live && setRecord({ ...c, BranchName: c.BranchName || branch }))
      .catch(async () => {
        const path = await InstallUtil.GetDefaultInstallPath().catch(() => "");
        if (live) setRecord(defaultBranchConfig(branch, path));
      });
    return () => {
      live = false;
    };
  }, [appId, branch]);

  if (!record) return <p className="view-note">Branch config is null</p>;

  const edit = (patch: Partial<BranchConfig>) => setRecord({ ...record, ...patch });
  const change = () => {
    InstallUtil.PromptForInstallDirectory(record.InstallPath ?? "")
      .then((path) => {
        if (path) {
          edit({ InstallPath: path });
          setError("");
          setRefusal("");
        }
      })
      .catch((err) => setError(failureText(err)));
  };
  const install = async () => {
    setPressing(true);
    setError("");
    setRefusal("");
    try {
      if (!(await InstallUtil.ValidateInstallPath(record.InstallPath ?? ""))) {
        setError("Invalid installation path.");
        return;
      }
      await GameInstallService.Start(appId, record);
      // The progress view takes over once the game state says installing.
      setStarted(true);
    } catch (err) {
      setRefusal(failureText(err));
    } finally {
      setPressing(false);
    }
  };

  const name = gameName(appId);
  return (
    <div className="install-form">
      <img className="install-logo" src="/img/logo/Krelon_White_Shadow_240px.png" alt="" />
      <h1>
        Install {name}
        {branchSuffix(branch, " - ")}
      </h1>
      <div className="path-row">
        <Field
          label="Installation Directory"
          readOnly
          title={record.InstallPath ?? ""}
          value={record.InstallPath ?? ""}
          ref={showPathEnd}
        />
        <button type="button" className="orv-button secondary" onClick={change} disabled={pressing || started}>
          Change
        </button>
      </div>
      <p className="form-hint">Please select the location where you&apos;d like to install the game.</p>
      <ErrorLine text={error} />
      <InstallErrorText message={refusal} folder={record.InstallPath ?? ""} always={false} />
      <fieldset className="install-options">
        <legend>Install Options</legend>
        {branch !== "main" && (
          <Field
            label="Branch Password"
            type="password"
            autoComplete="off"
            value={record.BranchPassword ?? ""}
            onChange={(e) => edit({ BranchPassword: e.target.value })}
          />
        )}
        <Checkbox checked={!!record.AddedToSteam} onChange={(v) => edit({ AddedToSteam: v })}>
          Add to Steam Library
        </Checkbox>
        <p className="form-hint small">Requires Steam restart after game install.</p>
        <Checkbox checked={!!record.UpdateInBackground} onChange={(v) => edit({ UpdateInBackground: v })}>
          Update in Background
        </Checkbox>
        <p className="form-hint small">New versions install by themselves while the launcher runs.</p>
      </fieldset>
      <BusyButton
        className="orv-button wide"
        busy={pressing || started}
        disabled={!record.InstallPath || pressing || started}
        onClick={() => void install()}
      >
        Install
      </BusyButton>
    </div>
  );
}
