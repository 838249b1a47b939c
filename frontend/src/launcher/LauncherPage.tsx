import { useEffect, useState } from "react";
import { useNavigate } from "react-router-dom";
import { AppStateService } from "../generated/bindings";
import { Hide, On, Quit } from "../runtime/bridge";

// "Orvanta Launcher v1.0.1-alpha0"
export function NameBadge() {
  const [text, setText] = useState("");
  useEffect(() => {
    let cancelled = false;
    Promise.all([AppStateService.GetAppName(), AppStateService.GetAppVersion()])
      .then(([name, version]) => {
        if (!cancelled) setText(`${name} ${version}`);
      })
      .catch(() => undefined);
    return () => {
      cancelled = true;
    };
  }, []);
  return (
    <div className="name-badge" data-testid="name-badge">
      {text}
    </div>
  );
}

export function WindowControls() {
  return (
    <div className="window-controls">
      <button title="Minimize" aria-label="Minimize" onClick={() => void Hide().catch(() => undefined)}>
        &#8211;
      </button>
      <button title="Quit" aria-label="Quit" onClick={() => void Quit().catch(() => undefined)}>
        &#215;
      </button>
    </div>
  );
}

// Follows "service:view:navigate" from the services.
export function useServiceNavigation() {
  const navigate = useNavigate();
  useEffect(
    () =>
      On("service:view:navigate", (event) => {
        const path = Array.isArray(event.data) ? String(event.data[0] ?? "") : "";
        if (path) navigate(path);
      }),
    [navigate],
  );
}

// The launcher's frame until its pages arrive: the drag strip, the name
// badge and the window controls.
export function LauncherPage({ route }: { route: string }) {
  useServiceNavigation();
  return (
    <div className="launcher-page">
      <div className="launcher-strip" data-orv-drag>
        <NameBadge />
        <WindowControls />
      </div>
      <main className="launcher-content">
        <h1>Krelon</h1>
        <p className="tagline">Prepare for War</p>
        <p className="route" data-testid="route">
          {route}
        </p>
      </main>
    </div>
  );
}
