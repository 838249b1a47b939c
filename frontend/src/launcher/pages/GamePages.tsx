import { useEffect, useState, type FormEvent } from "react";
import { useNavigate } from "react-router-dom";
import { GameSettingsService } from "../../generated/bindings";
import { GameFrame } from "../components/Frame";
import { BusyButton, Checkbox, ErrorLine, Field, Notice, Panel, useNotice } from "../components/ui";
import { failureText } from "../logic/errors";
import { formFromSettings, settingsFromForm, type GameSettingsForm } from "../logic/gameSettings";
import {
  passwordPlaceholder,
  PROXY_SCHEMES_TEXT,
  proxyFormAfterSave,
  proxyFormFrom,
  proxyPlan,
  type ProxyForm,
} from "../logic/proxy";
import { Routes } from "../logic/routes";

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
  const [proxy, setProxy] = useState<ProxyForm>(proxyFormFrom(undefined, null));
  const [proxyError, setProxyError] = useState<{ field: "address" | "user"; text: string } | null>(null);

  useEffect(() => {
    let live = true;
    GameSettingsService.GetGameSettings()
      .then((s) => {
        if (!live) return;
        setForm(formFromSettings(s));
        setProxy(proxyFormFrom(s.Proxy, null));
        // The login comes from the credential store; a store that cannot be
        // read leaves the rest of the page usable.
        GameSettingsService.GetProxyLogin()
          .then((login) => live && setProxy(proxyFormFrom(s.Proxy, login)))
          .catch((err) => live && setProxyError({ field: "user", text: failureText(err) }));
      })
      .catch((err) => live && setLoadError(failureText(err)));
    return () => {
      live = false;
    };
  }, []);
  const editProxy = (patch: Partial<ProxyForm>) => {
    setProxy({ ...proxy, ...patch });
    setProxyError(null);
    setError("");
  };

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
    const plan = proxyPlan(proxy);
    if ("error" in plan) {
      setProxyError({ field: plan.field, text: plan.error });
      return;
    }
    setSaving(true);
    GameSettingsService.SaveGameSettings({ ...parsed.settings, Proxy: plan.address })
      .catch((err) => {
        // The store's texts about the address begin so; they belong to its field.
        const text = failureText(err);
        if (text.startsWith("The proxy")) setProxyError({ field: "address", text });
        else setError(text);
        throw err;
      })
      .then(async () => {
        if (!plan.login) return;
        await GameSettingsService.SaveProxyLogin(plan.login.user, plan.login.password).catch((err) => {
          setProxyError({ field: "user", text: failureText(err) });
          throw err;
        });
      })
      .then(() => {
        setProxy(proxyFormAfterSave(proxy, plan));
        showNotice("Saved", "success", 3000);
      })
      .catch(() => {
        // Shown next to the control it belongs to, above.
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
              <h2>Proxy</h2>
              <p className="form-hint">
                Every request of the launcher goes through this proxy: {PROXY_SCHEMES_TEXT} and the host, for example
                http://proxy.example:3128. Left empty, the system&apos;s proxy is used. The user name and password are
                kept in the system&apos;s credential store.
              </p>
              <Field
                label="Proxy"
                placeholder="The system's proxy"
                spellCheck={false}
                value={proxy.address}
                error={proxyError?.field === "address" ? proxyError.text : undefined}
                onChange={(e) => editProxy({ address: e.target.value })}
              />
              <Field
                label="Proxy user name"
                autoComplete="off"
                spellCheck={false}
                disabled={proxy.address.trim() === ""}
                value={proxy.user}
                error={proxyError?.field === "user" ? proxyError.text : undefined}
                onChange={(e) => editProxy({ user: e.target.value })}
              />
              <Field
                label="Proxy password"
                type="password"
                autoComplete="new-password"
                disabled={proxy.address.trim() === ""}
                placeholder={passwordPlaceholder(proxy)}
                value={proxy.password}
                onChange={(e) => editProxy({ password: e.target.value })}
              />
            </section>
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
