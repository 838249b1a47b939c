import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { UserService } from "../../generated/bindings";
import { BusyButton, ErrorLine, Field, Notice, Panel, useNotice } from "../components/ui";
import {
  accountChanges,
  accountCheck,
  discordField,
  discordInput,
  hasChanges,
  rebaseForm,
  type AccountForm,
  type LoadedAccount,
} from "../logic/account";
import { failureText } from "../logic/errors";
import { Routes } from "../logic/routes";
import { useSession } from "../state/session";
import { LoginBox } from "./SignIn";

const VALIDATED_NOTICE_MS = 7000;
const VALIDATION_FAILED_NOTICE_MS = 10000;
const SAVED_NOTICE_MS = 3000;
// A new password signs the player out; the "Saved" notice is read first.
export const SIGN_OUT_AFTER_SAVE_MS = 1500;

// Runs the e-mail confirmation of a deep link once per visit, after sign-in.
function useEmailConfirmation(showNotice: ReturnType<typeof useNotice>[1]) {
  const { user } = useSession();
  const location = useLocation();
  const navigate = useNavigate();
  const handledToken = useRef<string | null>(null);
  const validating = useRef(false);

  useEffect(() => {
    const query = new URLSearchParams(location.search);
    if (!query.has("validate-email") || !user) return;
    const clearQuery = () => {
      const rest = new URLSearchParams(location.search);
      rest.delete("validate-email");
      rest.delete("token");
      const search = rest.toString();
      navigate({ pathname: location.pathname, search: search ? `?${search}` : "" }, { replace: true });
    };
    const token = query.get("token") ?? "";
    if (!token) {
      showNotice("Missing email validation token", "error", VALIDATION_FAILED_NOTICE_MS);
      clearQuery();
      return;
    }
    // The same link opened again during this visit is not sent twice, but
    // its query items still go.
    if (handledToken.current === token) {
      if (!validating.current) clearQuery();
      return;
    }
    handledToken.current = token;
    validating.current = true;
    showNotice("Validating email...", "info");
    UserService.ValidateEmail(token)
      .then(() => {
        showNotice("Email successfully validated", "success", VALIDATED_NOTICE_MS);
        return UserService.RefreshUserData().catch(() => undefined);
      })
      .catch((err) => showNotice(`Error validating email: ${failureText(err)}`, "error", VALIDATION_FAILED_NOTICE_MS))
      .finally(() => {
        validating.current = false;
        clearQuery();
      });
  }, [location.pathname, location.search, user, navigate, showNotice]);
}

function AccountForm({ onSaved }: { onSaved: (passwordChanged: boolean) => void }) {
  const { user, emails } = useSession();
  const displayName = user?.displayName ?? "";
  const discordId = user?.discordId ?? "";
  const primaryEmail = user?.primaryEmail ?? "";
  // By value: a reload of the session brings a new record with the same values.
  const loaded = useMemo<LoadedAccount>(
    () => ({ displayName, discordId, primaryEmail }),
    [displayName, discordId, primaryEmail],
  );
  const initial = (): AccountForm => ({
    displayName: loaded.displayName,
    discordId: discordField(loaded.discordId),
    primaryEmail: loaded.primaryEmail,
    currentPassword: "",
    newPassword: "",
    confirmPassword: "",
  });
  const [form, setForm] = useState<AccountForm>(initial);
  const [showPasswords, setShowPasswords] = useState(false);
  const [message, setMessage] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");

  // A refreshed user (after a save or a validation) becomes the new
  // baseline; what the player is editing stays as typed.
  const baseline = useRef(loaded);
  useEffect(() => {
    if (baseline.current === loaded) return;
    const before = baseline.current;
    baseline.current = loaded;
    setForm((f) => rebaseForm(before, loaded, f));
  }, [loaded]);

  const update = (patch: Partial<AccountForm>) => {
    const next = { ...form, ...patch };
    setForm(next);
    setError("");
    setMessage("");
    setMessage(accountCheck(next));
  };

  const validated = emails.filter((e) => e.isValidated);
  const primaryValidated = validated.some((e) => e.email === form.primaryEmail);
  const changes = accountChanges(loaded, form);
  const canSave = hasChanges(changes) && !saving && !message;

  const save = (e: FormEvent) => {
    e.preventDefault();
    if (!canSave) return;
    setSaving(true);
    const signsOut = !!changes.newPassword;
    UserService.UpdateUser(changes)
      .then(() => {
        onSaved(signsOut);
        // The form stays locked until the sign-out a new password brings.
        if (!signsOut) setSaving(false);
        else setForm((f) => ({ ...f, currentPassword: "", newPassword: "", confirmPassword: "" }));
      })
      .catch((err) => {
        setError(failureText(err));
        setSaving(false);
      });
  };
  const [resend, setResend] = useState<{ busy: boolean; text: string }>({ busy: false, text: "" });
  const resendValidation = () => {
    setResend({ busy: true, text: "" });
    UserService.ResendEmailValidationEmail(form.primaryEmail)
      .then(() => setResend({ busy: false, text: "Validation email sent" }))
      .catch((err) => setResend({ busy: false, text: failureText(err) }));
  };

  return (
    <form className="account-form" onSubmit={save} noValidate>
      <section>
        <h2>User Profile</h2>
        <Field
          label="Display Name"
          value={form.displayName}
          onChange={(e) => update({ displayName: e.target.value })}
        />
        <Field
          label="Discord ID"
          inputMode="numeric"
          autoComplete="off"
          spellCheck={false}
          value={form.discordId}
          onChange={(e) => update({ discordId: discordInput(e.target.value) })}
        />
      </section>
      <section>
        <h2>Email Addresses</h2>
        <p className="form-hint">
          Select your primary email address. This will be the only address used for external communications and
          notifications.
        </p>
        <p className="form-hint">All other addresses will be able to be used for login.</p>
        <div className="field">
          <label htmlFor="primary-email">Primary Email:</label>
          <select
            id="primary-email"
            value={form.primaryEmail}
            disabled={validated.length <= 1}
            onChange={(e) => update({ primaryEmail: e.target.value })}
          >
            {!primaryValidated && (
              <option value={form.primaryEmail} disabled>
                {form.primaryEmail}
              </option>
            )}
            {validated.map((e) => (
              <option key={e.email} value={e.email}>
                {e.email}
              </option>
            ))}
          </select>
        </div>
        {!primaryValidated && form.primaryEmail && (
          <div className="inline-action">
            <BusyButton className="orv-button secondary" busy={resend.busy} onClick={resendValidation}>
              Resend Validation Email
            </BusyButton>
            {resend.text && <span className="form-hint">{resend.text}</span>}
          </div>
        )}
      </section>
      <section>
        <h2>Change Password</h2>
        {!showPasswords ? (
          <button type="button" className="orv-button secondary" onClick={() => setShowPasswords(true)}>
            Change Password
          </button>
        ) : (
          <>
            <Field
              label="Current Password"
              type="password"
              autoComplete="current-password"
              value={form.currentPassword}
              onChange={(e) => update({ currentPassword: e.target.value })}
            />
            <Field
              label="New Password"
              type="password"
              autoComplete="new-password"
              value={form.newPassword}
              onChange={(e) => update({ newPassword: e.target.value })}
            />
            <Field
              label="Confirm Password"
              type="password"
              autoComplete="new-password"
              value={form.confirmPassword}
              onChange={(e) => update({ confirmPassword: e.target.value })}
            />
          </>
        )}
      </section>
      {message && (
        <p className="form-hint warn" role="alert">
          {message}
        </p>
      )}
      <ErrorLine text={error} />
      <BusyButton type="submit" className="orv-button" busy={saving} disabled={!canSave}>
        Save
      </BusyButton>
    </form>
  );
}

export function AccountSettings() {
  const { isAuthenticated } = useSession();
  const navigate = useNavigate();
  const [notice, showNotice] = useNotice();
  useEmailConfirmation(showNotice);
  const signOut = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Leaving the page before the sign-out came still signs out: the old
  // password's session must not outlive the change.
  useEffect(
    () => () => {
      if (signOut.current === undefined) return;
      clearTimeout(signOut.current);
      void UserService.Logout().catch(() => undefined);
    },
    [],
  );
  const saved = (passwordChanged: boolean) => {
    showNotice("Saved", "success", SAVED_NOTICE_MS);
    if (!passwordChanged) return;
    signOut.current = setTimeout(() => {
      signOut.current = undefined;
      navigate(Routes.logout);
    }, SIGN_OUT_AFTER_SAVE_MS);
  };
  return (
    <>
      <Panel title="Account Settings" onClose={() => navigate(Routes.mainMenu)}>
        {isAuthenticated ? <AccountForm onSaved={saved} /> : <LoginBox links={false} />}
      </Panel>
      <Notice notice={notice} />
    </>
  );
}
