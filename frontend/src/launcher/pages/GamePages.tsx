import { useEffect, useState, type FormEvent } from "react";
import { useNavigate } from "react-router-dom";
import { GameSettingsService } from "../../generated/bindings";
import { GameFrame } from "../components/Frame";
import { BusyButton, Checkbox, ErrorLine, Field, Notice, Panel, useNotice } from "../components/ui";
import { failureText } from "../logic/errors";
import { formFromSettings, settingsFromForm, type GameSettingsForm } from "../logic/gameSettings";
import { Routes } from "../logic/routes";
import { ProxyFields, useProxyFields } from "./ProxySettings";
import { WHILE_GAME_RUNS_CHOICES, type WhileGameRunsForm } from "../logic/whileGameRuns";

export function News() {
  return (
    <GameFrame>
      <section className="not-yet" aria-labelledby="news-heading">
        <h1 id="news-heading">Latest News</h1>
        <p className="placeholder">
          News about Krelon will be shown here: patch notes, events and announcements from the team.
        </p>
      </section>
    </GameFrame>
  );
}

export function GameSettings() {
  const navigate = useNavigate();
  const [form, setForm] = useState<GameSettingsForm | null>(null);
  const [loadError, setLoadError] = useState("");
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const [notice, showNotice] = useNotice();
  const proxy = useProxyFields();
  const loadProxy = proxy.load;

  useEffect(() => {
    let live = true;
    GameSettingsService.GetGameSettings()
      .then((s) => {
        if (!live) return;
        setForm(formFromSettings(s));
        loadProxy(s.Proxy, () => live);
      })
      .catch((err) => live && setLoadError(failureText(err)));
    return () => {
      live = false;
    };
  }, [loadProxy]);

  const edit = (patch: Partial<GameSettingsForm>) => {
    if (!form) return;
    setForm({ ...form, ...patch });
    setError("");
  };
  const save = (e: FormEvent) => {
    e.preventDefault();
    if (!form) return;
    const parsed = settingsFromForm(form);
    if ("error" in parsed) {
      setError(parsed.error);
      return;
    }
    setSaving(true);
    proxy
      .save(parsed.settings, setError)
      .then((ok) => {
        if (!ok) return;
        // The form shows what was stored: a limit that only stood by a
        // choice that does not use it reads as the default it was saved as.
        setForm(formFromSettings(parsed.settings));
        showNotice("Saved", "success", 3000);
      })
      .finally(() => setSaving(false));
  };

  return (
    <GameFrame hideControls>
      <Panel title="Game Settings" onClose={() => navigate(Routes.mainMenu)}>
        <ErrorLine text={loadError} />
        {!form && !loadError && (
          <p className="view-note" role="status">
            Loading settings..
          </p>
        )}
        {form && (
          <form className="settings-form" onSubmit={save} noValidate>
            <section>
              <h2>Downloads</h2>
              <p className="form-hint">These settings apply to the next install, update or validation.</p>
              <Field
                label="Download speed limit (kilobits per second)"
                inputMode="numeric"
                placeholder="Unlimited"
                value={form.speedLimit}
                onChange={(e) => edit({ speedLimit: e.target.value })}
              />
            </section>
            <section>
              <h2>Install Threads</h2>
              <Checkbox checked={form.automaticThreads} onChange={(v) => edit({ automaticThreads: v })}>
                Automatic
              </Checkbox>
              <Field
                label="Download threads"
                inputMode="numeric"
                disabled={form.automaticThreads}
                value={form.downloadThreads}
                onChange={(e) => edit({ downloadThreads: e.target.value })}
              />
              <Field
                label="Unpack threads"
                inputMode="numeric"
                disabled={form.automaticThreads}
                value={form.unpackerThreads}
                onChange={(e) => edit({ unpackerThreads: e.target.value })}
              />
            </section>
            <section>
              <h2>Notifications</h2>
              <Checkbox checked={form.notifications} onChange={(v) => edit({ notifications: v })}>
                Show desktop notifications
              </Checkbox>
              <p className="form-hint">
                When an install or update finishes or fails, and when a server accepts you while the launcher is in the
                background.
              </p>
            </section>
            <WhileGameRunsSection form={form} edit={edit} />
            <ProxyFields fields={proxy} />
            <ErrorLine text={error} />
            <BusyButton type="submit" busy={saving} disabled={saving}>
              Save
            </BusyButton>
          </form>
        )}
      </Panel>
      <Notice notice={notice} />
    </GameFrame>
  );
}

// What installs and updates do while the game is played.
function WhileGameRunsSection({
  form,
  edit,
}: {
  form: WhileGameRunsForm;
  edit: (patch: Partial<WhileGameRunsForm>) => void;
}) {
  return (
    <section>
      <h2 id="while-game-runs-heading">While the game runs</h2>
      <div className="choice-group" role="radiogroup" aria-labelledby="while-game-runs-heading">
        {WHILE_GAME_RUNS_CHOICES.map((c) => (
          <div className="choice-row" key={c.value}>
            <label className="choice">
              <input
                type="radio"
                name="while-game-runs"
                value={c.value}
                checked={form.whileGameRuns === c.value}
                onChange={() => edit({ whileGameRuns: c.value })}
              />
              <span>{c.label}</span>
            </label>
            {c.value === "limit" && (
              <>
                <input
                  className="choice-amount"
                  aria-label="Download limit while the game runs (kilobits per second)"
                  inputMode="numeric"
                  disabled={form.whileGameRuns !== "limit"}
                  value={form.whileGameRunsLimit}
                  onChange={(e) => edit({ whileGameRunsLimit: e.target.value })}
                />
                <span>kbit/s</span>
              </>
            )}
          </div>
        ))}
      </div>
      <p className="form-hint small">
        Installs and updates follow this while the game is running, and go back to the download speed limit above within
        a few seconds after it ends.
      </p>
    </section>
  );
}
