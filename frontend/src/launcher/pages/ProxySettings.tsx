// The Proxy fields, shared by Game Settings and the page the sign-in links
// to: a player who needs the proxy to sign in must reach it signed out.
import { useCallback, useEffect, useState, type FormEvent } from "react";
import { useNavigate } from "react-router-dom";
import { GameSettingsService, type GameSettings } from "../../generated/bindings";
import { BusyButton, ErrorLine, Field, Notice, useNotice } from "../components/ui";
import { failureText } from "../logic/errors";
import {
  passwordPlaceholder,
  PROXY_SCHEMES_TEXT,
  proxyFormAfterSave,
  proxyFormFrom,
  proxyPlan,
  type ProxyForm,
} from "../logic/proxy";
import { Routes } from "../logic/routes";

type ProxyError = { field: "address" | "user"; text: string } | null;

export function useProxyFields() {
  const [form, setForm] = useState<ProxyForm>(proxyFormFrom(undefined, null));
  const [error, setError] = useState<ProxyError>(null);
  // The login comes from the credential store; a store that cannot be read
  // leaves the rest of the page usable.
  const load = useCallback((address: string | undefined, live: () => boolean) => {
    setForm(proxyFormFrom(address, null));
    GameSettingsService.GetProxyLogin()
      .then((login) => live() && setForm(proxyFormFrom(address, login)))
      .catch((err) => live() && setError({ field: "user", text: failureText(err) }));
  }, []);
  const edit = (patch: Partial<ProxyForm>) => {
    setForm({ ...form, ...patch });
    setError(null);
  };
  // Saves `settings` with these fields' proxy, then the login when it
  // changed; true when everything is saved. Failures about the proxy are
  // shown at its fields, others go to `otherError`.
  const save = async (settings: GameSettings, otherError: (text: string) => void): Promise<boolean> => {
    const plan = proxyPlan(form);
    if ("error" in plan) {
      setError({ field: plan.field, text: plan.error });
      return false;
    }
    try {
      await GameSettingsService.SaveGameSettings({ ...settings, Proxy: plan.address });
    } catch (err) {
      // The store's texts about the address begin so.
      const text = failureText(err);
      if (text.startsWith("The proxy")) setError({ field: "address", text });
      else otherError(text);
      return false;
    }
    if (plan.login) {
      try {
        await GameSettingsService.SaveProxyLogin(plan.login.user, plan.login.password);
      } catch (err) {
        setError({ field: "user", text: failureText(err) });
        return false;
      }
    }
    setForm(proxyFormAfterSave(form, plan));
    return true;
  };
  return { form, error, load, edit, save };
}

export function ProxyFields({ fields }: { fields: ReturnType<typeof useProxyFields> }) {
  const { form, error, edit } = fields;
  const noAddress = form.address.trim() === "";
  return (
    <section>
      <h2>Proxy</h2>
      <p className="form-hint">
        Every request of the launcher goes through this proxy: {PROXY_SCHEMES_TEXT} and the host, for example
        http://proxy.example:3128. Left empty, the system&apos;s proxy is used. The user name and password are kept in
        the system&apos;s credential store.
      </p>
      <Field
        label="Proxy"
        placeholder="The system's proxy"
        spellCheck={false}
        value={form.address}
        error={error?.field === "address" ? error.text : undefined}
        onChange={(e) => edit({ address: e.target.value })}
      />
      <Field
        label="Proxy user name"
        autoComplete="off"
        spellCheck={false}
        disabled={noAddress}
        value={form.user}
        error={error?.field === "user" ? error.text : undefined}
        onChange={(e) => edit({ user: e.target.value })}
      />
      <Field
        label="Proxy password"
        type="password"
        autoComplete="new-password"
        disabled={noAddress}
        placeholder={passwordPlaceholder(form)}
        value={form.password}
        onChange={(e) => edit({ password: e.target.value })}
      />
    </section>
  );
}

// Signed out: the proxy alone, in the sign-in's box.
export function ProxySettings() {
  const navigate = useNavigate();
  const fields = useProxyFields();
  const { load } = fields;
  const [settings, setSettings] = useState<GameSettings | null>(null);
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const [notice, showNotice] = useNotice();
  useEffect(() => {
    let live = true;
    GameSettingsService.GetGameSettings()
      .then((s) => {
        if (!live) return;
        setSettings(s);
        load(s.Proxy, () => live);
      })
      .catch((err) => live && setError(failureText(err)));
    return () => {
      live = false;
    };
  }, [load]);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!settings) return;
    setError("");
    setSaving(true);
    fields
      .save(settings, setError)
      .then((ok) => ok && showNotice("Saved", "success", 3000))
      .finally(() => setSaving(false));
  };
  return (
    <form className="sign-in-box settings-form" onSubmit={submit} noValidate>
      <div className="box-head">
        <h1>Proxy Settings</h1>
      </div>
      {settings && <ProxyFields fields={fields} />}
      <ErrorLine text={error} />
      <BusyButton type="submit" className="orv-button wide" busy={saving} disabled={saving || !settings}>
        Save
      </BusyButton>
      <button type="button" className="text-button" onClick={() => navigate(Routes.login)}>
        Back to Login
      </button>
      <Notice notice={notice} />
    </form>
  );
}
