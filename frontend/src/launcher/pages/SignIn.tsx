import { useEffect, useState, type FormEvent } from "react";
import { Link, useNavigate } from "react-router-dom";
import { AppStateService, UserService } from "../../generated/bindings";
import { OpenURL, Quit } from "../../runtime/bridge";
import { BusyButton, Checkbox, ErrorLine, Field } from "../components/ui";
import { failureText } from "../logic/errors";
import { Routes } from "../logic/routes";

export function StartScreen() {
  const navigate = useNavigate();
  return (
    <div className="start-screen">
      <img className="start-logo" src="/img/logo/Krelon_White_Shadow_240px.png" alt="Krelon" />
      <p className="tagline">Prepare for War</p>
      <div className="start-buttons">
        <button type="button" className="orv-button wide" onClick={() => navigate(Routes.createAccount)}>
          Create Account
        </button>
        <button type="button" className="orv-button wide" onClick={() => navigate(Routes.login)}>
          Login
        </button>
        <button type="button" className="orv-button wide secondary" onClick={() => void Quit().catch(() => undefined)}>
          Exit
        </button>
      </div>
    </div>
  );
}

function BackToMenu() {
  const navigate = useNavigate();
  return (
    <button type="button" className="text-button" onClick={() => navigate(Routes.startScreen)}>
      Back to Menu
    </button>
  );
}

export function CreateAccount() {
  const navigate = useNavigate();
  const [email, setEmail] = useState("");
  const [displayName, setDisplayName] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [agreed, setAgreed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [termsUrl, setTermsUrl] = useState("");

  useEffect(() => {
    AppStateService.GetTermsOfServiceURL()
      .then(setTermsUrl)
      .catch(() => undefined);
  }, []);

  const mismatch = password !== confirm;
  const ready = !!email && !!displayName && !!password && !mismatch && agreed && !busy;
  const edit = (set: (v: string) => void) => (e: { target: { value: string } }) => {
    set(e.target.value);
    setError("");
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    setBusy(true);
    UserService.CreateUser({ email, displayName, password })
      .then(() => navigate(Routes.login))
      .catch((err) => setError(failureText(err)))
      .finally(() => setBusy(false));
  };

  return (
    <form className="sign-in-box" onSubmit={submit} noValidate>
      <div className="box-head">
        <h1>Create an Account</h1>
        <Link to={Routes.login}>Login</Link>
      </div>
      <Field
        label="Email Address"
        type="email"
        autoComplete="email"
        autoFocus
        value={email}
        onChange={edit(setEmail)}
      />
      <Field label="Display Name" autoComplete="nickname" value={displayName} onChange={edit(setDisplayName)} />
      <Field
        label="Password"
        type="password"
        autoComplete="new-password"
        value={password}
        onChange={edit(setPassword)}
      />
      <Field
        label="Confirm Password"
        type="password"
        autoComplete="new-password"
        value={confirm}
        onChange={edit(setConfirm)}
      />
      {mismatch && <p className="form-hint warn">The passwords do not match.</p>}
      <Checkbox
        checked={agreed}
        onChange={(v) => {
          setAgreed(v);
          setError("");
        }}
      >
        I have read and agree to the{" "}
        <a
          href={termsUrl || "#"}
          onClick={(e) => {
            e.preventDefault();
            e.stopPropagation();
            if (termsUrl) OpenURL(termsUrl).catch(() => undefined);
          }}
        >
          Terms and Conditions
        </a>
      </Checkbox>
      <ErrorLine text={error} />
      <BusyButton type="submit" className="orv-button wide" busy={busy} disabled={!ready}>
        Create Account
      </BusyButton>
      <BackToMenu />
    </form>
  );
}

// The account site's page for a forgotten password, an installation
// setting; an installation without one offers no link.
function useResetPasswordUrl(): string {
  const [url, setUrl] = useState("");
  useEffect(() => {
    let live = true;
    AppStateService.GetResetPasswordURL()
      .then((u) => live && setUrl(u))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return url;
}

// The sign-in form; `links` adds "Create Account" and "Back to Menu".
export function LoginBox({ links = true, onSignedIn }: { links?: boolean; onSignedIn?: () => void }) {
  const resetUrl = useResetPasswordUrl();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const ready = !!email && !!password && !busy;
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready) return;
    setBusy(true);
    setError("");
    UserService.Login({ email, password })
      .then(() => onSignedIn?.())
      .catch((err) => setError(failureText(err)))
      .finally(() => setBusy(false));
  };
  return (
    <form className="sign-in-box" onSubmit={submit} noValidate>
      <div className="box-head">
        <h1>Login</h1>
        {links && <Link to={Routes.createAccount}>Create Account</Link>}
      </div>
      <Field
        label="Email Address"
        type="email"
        autoComplete="username"
        autoFocus={links}
        value={email}
        onChange={(e) => setEmail(e.target.value)}
      />
      <Field
        label="Password"
        type="password"
        autoComplete="current-password"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      {/* Its place is kept while its address loads: a link that turned up
          late would push the Login button away from a click on its way. */}
      <a
        className="text-button small"
        href={resetUrl || undefined}
        aria-hidden={resetUrl ? undefined : true}
        tabIndex={resetUrl ? undefined : -1}
        style={resetUrl ? undefined : { visibility: "hidden" }}
        onClick={(e) => {
          e.preventDefault();
          if (resetUrl) OpenURL(resetUrl).catch(() => undefined);
        }}
      >
        Forgot Password
      </a>
      {links && (
        <Link className="text-button small" to={Routes.proxySettings}>
          Proxy Settings
        </Link>
      )}
      <ErrorLine text={error} />
      <BusyButton type="submit" className="orv-button wide" busy={busy} disabled={!ready}>
        Login
      </BusyButton>
      {links && <BackToMenu />}
    </form>
  );
}

export function Login() {
  const navigate = useNavigate();
  return <LoginBox onSignedIn={() => navigate(Routes.mainMenu)} />;
}

// Signs out whatever the outcome, then shows the start screen.
export function Logout() {
  const navigate = useNavigate();
  useEffect(() => {
    let live = true;
    UserService.Logout()
      .catch(() => undefined)
      .finally(() => live && navigate(Routes.startScreen, { replace: true }));
    return () => {
      live = false;
    };
  }, [navigate]);
  return (
    <p className="view-note signing-out" role="status">
      Signing out..
    </p>
  );
}
