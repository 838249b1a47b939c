import { useEffect, useState } from "react";
import { LauncherUpdaterService } from "../generated/bindings";
import { On, errorText } from "../runtime/bridge";
import { Spinner } from "../components/Spinner";

// The update window: asks whether a newer launcher is published, offers it,
// follows the download, and closes itself (showing the main window) when
// there is nothing to do.
export function UpdatePage() {
  const [updateAvailable, setUpdateAvailable] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [progress, setProgress] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    const stop = On("service:launcherupdater:download-progress", (event) => {
      const value = Array.isArray(event.data) ? Number(event.data[0]) : 0;
      setProgress(value * 100);
    });
    let cancelled = false;
    (async () => {
      const started = await LauncherUpdaterService.HasUpdateStarted();
      if (cancelled) return;
      setUpdating(started);
      if (started) return;
      try {
        const available = await LauncherUpdaterService.HasUpdateAvailable();
        if (cancelled) return;
        if (!available) {
          await LauncherUpdaterService.CloseCheckingForUpdateWindow(true);
          return;
        }
        setUpdateAvailable(true);
      } catch (err) {
        if (!cancelled) setError(errorText(err, "An unknown error occurred."));
      }
    })().catch((err) => {
      if (!cancelled) setError(errorText(err, "An unknown error occurred."));
    });
    return () => {
      cancelled = true;
      stop();
    };
  }, []);

  const yes = () => {
    setBusy(true);
    setUpdating(true);
    LauncherUpdaterService.DoUpdate(0).catch(() => undefined);
  };
  const close = () => {
    setBusy(true);
    LauncherUpdaterService.CloseCheckingForUpdateWindow(true).catch(() => undefined);
  };

  let view;
  if (error) {
    view = (
      <div className="update-view" data-view="error">
        <h3>An error occurred checking for a launcher update</h3>
        {/* Selectable, to be copied into a report; not a drag region. */}
        <p className="update-error" data-orv-nodrag tabIndex={0} aria-label="Error text">
          {error}
        </p>
        <button className="orv-button" onClick={close} disabled={busy}>
          Close
        </button>
      </div>
    );
  } else if (updating) {
    view = (
      <div className="update-view" data-view="updating">
        <p>Updating..</p>
        <div
          className="orv-progress"
          role="progressbar"
          aria-label="Download progress"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(progress)}
        >
          <div style={{ width: `${progress}%` }} />
        </div>
      </div>
    );
  } else if (updateAvailable) {
    view = (
      <div className="update-view" data-view="offer">
        <p>An update is available, install it now?</p>
        {busy ? (
          <Spinner />
        ) : (
          <div className="update-buttons">
            <button className="orv-button" onClick={yes}>
              Yes
            </button>
            <button className="orv-button secondary" onClick={() => close()}>
              No
            </button>
          </div>
        )}
      </div>
    );
  } else {
    view = (
      <div className="update-view" data-view="checking">
        <Spinner />
        <p>Checking for update</p>
      </div>
    );
  }

  return (
    <div className="update-page" data-orv-drag>
      <h1>Orvanta Launcher</h1>
      {view}
    </div>
  );
}
