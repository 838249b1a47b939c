import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import {
  PublisherService,
  ServerManagerService,
  type Branch,
  type SaplingContext,
  type Version,
} from "../../generated/bindings";
import { PublisherFrame } from "../components/Frame";
import { Dropdown } from "../components/Dropdown";
import { KeyIcon, LockIcon, UnlockIcon, VersionsIcon } from "../components/icons";
import { BusyButton, Checkbox, ErrorLine, Field, IconButton, Modal } from "../components/ui";
import { failureText } from "../logic/errors";
import { gameName } from "../logic/gameState";
import { publisherDate } from "../logic/servers";
import { APP_ID } from "../state/session";

const APP = Number(APP_ID);

function tagsText(v: Version | undefined): string {
  return (v?.tags ?? []).join("; ");
}

function CreateBranchBox({ onClose, onCreated }: { onClose: () => void; onCreated: () => void }) {
  const [name, setName] = useState("");
  const [requirePassword, setRequirePassword] = useState(false);
  const [password, setPassword] = useState("");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (running) return;
    setRunning(true);
    setError("");
    PublisherService.CreateAppBranch(APP, { name, password: requirePassword ? password : "" })
      .then(onCreated)
      .catch((err) => {
        setError(failureText(err));
        setRunning(false);
      });
  };
  return (
    <Modal title="Create Branch" onClose={onClose} locked={running}>
      <form className="box-form" onSubmit={submit} noValidate>
        <Field label="Branch Name" value={name} onChange={(e) => setName(e.target.value)} />
        <Checkbox checked={requirePassword} onChange={setRequirePassword}>
          Require Password
        </Checkbox>
        {requirePassword && (
          <Field
            label="Branch Password"
            type="password"
            autoComplete="new-password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        )}
        <ErrorLine text={error} />
        <BusyButton type="submit" busy={running} disabled={running}>
          Create Branch
        </BusyButton>
      </form>
    </Modal>
  );
}

function PasswordBox({ branch, onClose, onSaved }: { branch: string; onClose: () => void; onSaved: () => void }) {
  const [password, setPassword] = useState("");
  const [noPassword, setNoPassword] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (running || (!noPassword && !password)) return;
    setRunning(true);
    setError("");
    PublisherService.UpdateAppBranchPassword(APP, branch, noPassword ? "" : password)
      .then(onSaved)
      .catch((err) => {
        setError(failureText(err));
        setRunning(false);
      });
  };
  return (
    <Modal title={`Set Password (${branch})`} onClose={onClose} locked={running}>
      <form className="box-form" onSubmit={submit} noValidate>
        {!noPassword && (
          <Field
            label="Branch Password"
            type="password"
            autoComplete="new-password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        )}
        <Checkbox
          checked={noPassword}
          onChange={(v) => {
            setNoPassword(v);
            if (v) setPassword("");
          }}
        >
          No Password
        </Checkbox>
        <ErrorLine text={error} />
        <BusyButton type="submit" busy={running} disabled={running || (!noPassword && !password)}>
          Save Branch
        </BusyButton>
      </form>
    </Modal>
  );
}

function RecentVersionsBox({ branch, onClose, onSaved }: { branch: string; onClose: () => void; onSaved: () => void }) {
  const [versions, setVersions] = useState<Version[] | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    let live = true;
    PublisherService.ListRecentAppVersions(APP)
      .then((list) => live && setVersions(list ?? []))
      .catch((err) => {
        if (!live) return;
        setVersions([]);
        setError(failureText(err));
      });
    return () => {
      live = false;
    };
  }, []);
  const setLive = (versionId: string) => {
    setRunning(true);
    setError("");
    PublisherService.UpdateAppBranchVersion(APP, branch, versionId)
      .then(onSaved)
      .catch((err) => {
        setError(failureText(err));
        setRunning(false);
      });
  };
  return (
    <Modal title="Recent Versions" onClose={onClose} locked={running} wide>
      {versions === null ? (
        <p className="view-note" role="status">
          Loading versions..
        </p>
      ) : (
        <table className="data-table">
          <thead>
            <tr>
              <th>ID</th>
              <th>Package ID</th>
              <th>Tags</th>
              <th>Updated Date</th>
              <th>Actions</th>
            </tr>
          </thead>
          <tbody>
            {versions.map((v) => (
              <tr key={v.id} className={chosen === v.id ? "selected" : undefined}>
                <td>{v.id}</td>
                <td>{v.packageId}</td>
                <td>{tagsText(v)}</td>
                <td>{publisherDate(v.updatedDate)}</td>
                <td className="actions">
                  {chosen === v.id ? (
                    <>
                      <IconButton title="Lock Selection" disabled={running} onClick={() => setChosen(null)}>
                        <UnlockIcon />
                      </IconButton>
                      <BusyButton busy={running} disabled={running} onClick={() => setLive(v.id)}>
                        Set Live
                      </BusyButton>
                    </>
                  ) : (
                    <IconButton
                      title="Unlock Selection"
                      label={`Unlock Selection ${v.id}`}
                      disabled={running}
                      onClick={() => setChosen(v.id)}
                    >
                      <LockIcon />
                    </IconButton>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <ErrorLine text={error} />
    </Modal>
  );
}

type BranchBox =
  { kind: "create" } | { kind: "password"; branch: string } | { kind: "versions"; branch: string } | null;

export function PublisherBranches() {
  const [branches, setBranches] = useState<Branch[] | null>(null);
  const [versions, setVersions] = useState<Record<string, Version>>({});
  const [error, setError] = useState("");
  const [box, setBox] = useState<BranchBox>(null);
  const asked = useRef(new Set<string>());

  const load = useCallback(() => {
    setError("");
    PublisherService.ListAppBranches(APP)
      .then((list) => {
        setBranches(list ?? []);
        // Each version is fetched once for the page's life.
        for (const b of list ?? []) {
          const id = b.versionId;
          if (!id || id === "0" || asked.current.has(id)) continue;
          asked.current.add(id);
          PublisherService.GetAppVersion(APP, id)
            .then((v) => setVersions((all) => ({ ...all, [id]: v })))
            .catch(() => asked.current.delete(id));
        }
      })
      .catch((err) => {
        setBranches([]);
        setError(failureText(err));
      });
  }, []);
  useEffect(load, [load]);

  const done = () => {
    setBox(null);
    load();
  };

  return (
    <PublisherFrame>
      <div className="publisher-page">
        <h1>Orvanta Publisher ({gameName(APP_ID)})</h1>
        <div className="table-head">
          <h2>Branches</h2>
          <button type="button" className="link-button" onClick={() => setBox({ kind: "create" })}>
            Create Branch
          </button>
        </div>
        <ErrorLine text={error} />
        <table className="data-table">
          <thead>
            <tr>
              <th aria-label="Password" />
              <th>Name</th>
              <th>Version</th>
              <th>Tags</th>
              <th>Updated Date</th>
              <th>Actions</th>
            </tr>
          </thead>
          <tbody>
            {(branches ?? []).map((b) => (
              <tr key={b.name}>
                <td>
                  {b.hasPassword && (
                    <span title="Password protected" aria-label="Password protected" role="img">
                      <LockIcon />
                    </span>
                  )}
                </td>
                <td>{b.name}</td>
                <td>{b.versionId && b.versionId !== "0" ? b.versionId : "Not set"}</td>
                <td>{tagsText(versions[b.versionId])}</td>
                <td>{publisherDate(b.updatedDate)}</td>
                <td className="actions">
                  <IconButton
                    title="Change Version"
                    label={`Change Version ${b.name}`}
                    onClick={() => setBox({ kind: "versions", branch: b.name })}
                  >
                    <VersionsIcon />
                  </IconButton>
                  <IconButton
                    title="Set Password"
                    label={`Set Password ${b.name}`}
                    onClick={() => setBox({ kind: "password", branch: b.name })}
                  >
                    <KeyIcon />
                  </IconButton>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        {branches === null && (
          <p className="view-note" role="status">
            Loading branches..
          </p>
        )}
      </div>
      {box?.kind === "create" && <CreateBranchBox onClose={() => setBox(null)} onCreated={done} />}
      {box?.kind === "password" && <PasswordBox branch={box.branch} onClose={() => setBox(null)} onSaved={done} />}
      {box?.kind === "versions" && (
        <RecentVersionsBox branch={box.branch} onClose={() => setBox(null)} onSaved={done} />
      )}
    </PublisherFrame>
  );
}

export function PublisherVersions() {
  return (
    <PublisherFrame>
      <section className="publisher-page not-yet" aria-labelledby="versions-heading">
        <h1 id="versions-heading">Versions</h1>
        <p className="placeholder">
          The published versions of {gameName(APP_ID)}, with their packages and tags, will be listed here. Until then,
          &quot;Change Version&quot; on the Branches page lists the recent ones and sets one live.
        </p>
      </section>
    </PublisherFrame>
  );
}

// The actions every sapling offers, with the look of their buttons and the
// line that says one went through.
const saplingActions: [string, (key: string, id: number) => Promise<void>, string, string][] = [
  ["Update", (k, id) => ServerManagerService.SaplingActionInstall(k, id), "orv-button secondary", "updated"],
  ["Start", (k, id) => ServerManagerService.SaplingActionStart(k, id), "orv-button", "started"],
  ["Stop", (k, id) => ServerManagerService.SaplingActionStop(k, id), "orv-button secondary", "stopped"],
];

interface Garden {
  key: string;
  label: string;
}

export function ServerManager() {
  const [gardens, setGardens] = useState<Garden[]>([
    { key: "A", label: "" },
    { key: "B", label: "" },
  ]);
  const [key, setKey] = useState("");
  // Null while the chosen box's list is asked for.
  const [saplings, setSaplings] = useState<SaplingContext[] | null>([]);
  const [number, setNumber] = useState("");
  const [message, setMessage] = useState("");
  const [done, setDone] = useState("");
  const [busy, setBusy] = useState(false);
  const current = useRef("");

  useEffect(() => {
    ServerManagerService.ListGardens()
      .then((list) => list?.length && setGardens(list))
      .catch(() => undefined);
  }, []);

  const loadList = useCallback((k: string) => {
    ServerManagerService.FetchSaplingList(k)
      .then((list) => current.current === k && setSaplings(list ?? []))
      .catch((err) => {
        if (current.current !== k) return;
        setSaplings((s) => s ?? []);
        setMessage(failureText(err));
      });
  }, []);

  const choose = (k: string) => {
    current.current = k;
    setKey(k);
    setSaplings(null);
    setMessage("");
    setDone("");
    loadList(k);
  };
  const create = (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    if (!number.trim()) {
      setMessage("Server number is required");
      return;
    }
    setBusy(true);
    setMessage("");
    setDone("");
    const made = number.trim();
    ServerManagerService.CreateKrelonServer(key, made)
      .then(() => setDone(`Krelon server ${made} created.`))
      .catch((err) => setMessage(failureText(err)))
      .finally(() => {
        setBusy(false);
        loadList(key);
      });
  };
  const act = (call: (k: string, id: number) => Promise<void>, id: number, what: string) => {
    setBusy(true);
    setMessage("");
    setDone("");
    call(key, id)
      .then(() => setDone(`Founder Test Server - ${key} - ${id} ${what}.`))
      .catch((err) => setMessage(failureText(err)))
      .finally(() => {
        setBusy(false);
        loadList(key);
      });
  };

  return (
    <PublisherFrame>
      <div className="publisher-page">
        <h1>Server Manager</h1>
        <Dropdown
          text={key ? `Box ${key}` : "Select Box"}
          menuLabel="Boxes"
          items={gardens.map((g) => ({ value: g.key, label: `${g.key} – ${g.label}` }))}
          chosen={key}
          onChoose={choose}
        />
        {key && (
          <form className="server-form" onSubmit={create} noValidate>
            <Field
              label="Server Number:"
              inputMode="numeric"
              value={number}
              onChange={(e) => setNumber(e.target.value)}
            />
            <BusyButton type="submit" busy={busy} disabled={busy}>
              Create Krelon Server
            </BusyButton>
          </form>
        )}
        <ErrorLine text={message} />
        {done && (
          <p className="done-line" role="status">
            {done}
          </p>
        )}
        {!key && <p className="view-note">Choose a box to see its test servers.</p>}
        {key && saplings === null && (
          <p className="view-note" role="status">
            Loading servers..
          </p>
        )}
        {key && saplings?.length === 0 && !message && <p className="view-note">No servers on this box</p>}
        <ul className="sapling-list">
          {(saplings ?? []).map((s) => (
            <li key={s.saplingID} className="sapling">
              <div className="sapling-head">
                <h2>
                  Founder Test Server - {key} - {s.saplingID}
                </h2>
                {!busy && (
                  <div className="sapling-actions">
                    {saplingActions.map(([label, call, style, what]) => (
                      <button key={label} type="button" className={style} onClick={() => act(call, s.saplingID, what)}>
                        {label}
                      </button>
                    ))}
                  </div>
                )}
              </div>
              <dl className="sapling-facts">
                <dt>Garden Sapling ID:</dt>
                <dd>{s.saplingID}</dd>
                <dt>Install Path:</dt>
                <dd>{s.installDir}</dd>
                <dt>Port Range:</dt>
                <dd>{(s.portRange ?? []).join("-")}</dd>
              </dl>
            </li>
          ))}
        </ul>
      </div>
    </PublisherFrame>
  );
}
