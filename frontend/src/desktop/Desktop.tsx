import { useCallback, useEffect, useRef, useState } from "react";
import { On, ShellOp } from "../runtime/bridge";

interface DesktopWindow {
  id: string;
  name: string;
  title: string;
  width: number;
  height: number;
  url: string;
  visible: boolean;
  frameless: boolean;
  background: string;
  raised: number;
}
interface DesktopDialog {
  id: string;
  kind: "message" | "folder";
  title: string;
  message: string;
  startFolder: string;
}
interface DesktopNotification {
  id: string;
  title: string;
  body: string;
}
interface DesktopState {
  screenWidth: number;
  screenHeight: number;
  hasTray: boolean;
  trayLabel: string;
  trayMenu: string[];
  windows: DesktopWindow[];
  dialogs: DesktopDialog[];
  notifications: DesktopNotification[];
}

function Dialog({ dialog }: { dialog: DesktopDialog }) {
  const [path, setPath] = useState(dialog.startFolder);
  const done = (chosen: string) => void ShellOp("dialog-done", { id: dialog.id, path: chosen }).catch(() => undefined);
  return (
    <div className="desktop-dialog" role="dialog" aria-label={dialog.title}>
      <h2>{dialog.title}</h2>
      {dialog.kind === "message" ? (
        <>
          <p className="desktop-dialog-message">{dialog.message}</p>
          <button className="orv-button" onClick={() => done("")}>
            OK
          </button>
        </>
      ) : (
        <>
          <input value={path} onChange={(e) => setPath(e.target.value)} aria-label="Folder" />
          <div className="desktop-dialog-buttons">
            <button className="orv-button" onClick={() => done(path)}>
              Select
            </button>
            <button className="orv-button secondary" onClick={() => done("")}>
              Cancel
            </button>
          </div>
        </>
      )}
    </div>
  );
}

// How long a notification stays on screen, as desktops keep them.
const NOTIFICATION_MS = 10000;

// The desktop's notification area: newest at the top, each for a while; a
// click on one is the launcher's to answer, the close button only dismisses it.
function Notifications({ notifications }: { notifications: DesktopNotification[] }) {
  const [expired, setExpired] = useState<ReadonlySet<string>>(new Set());
  const timers = useRef(new Map<string, number>());
  useEffect(() => {
    for (const n of notifications) {
      if (timers.current.has(n.id)) continue;
      timers.current.set(
        n.id,
        window.setTimeout(() => setExpired((old) => new Set(old).add(n.id)), NOTIFICATION_MS),
      );
    }
  }, [notifications]);
  useEffect(() => {
    const all = timers.current;
    return () => all.forEach((t) => window.clearTimeout(t));
  }, []);
  const shown = notifications.filter((n) => !expired.has(n.id));
  if (shown.length === 0) return null;
  return (
    <div className="desktop-notifications" aria-label="Notifications">
      {[...shown].reverse().map((n) => (
        <div key={n.id} className="desktop-notification" role="alert">
          <button
            className="desktop-notification-body"
            onClick={() => void ShellOp("notification-click", { id: n.id }).catch(() => undefined)}
          >
            <strong>{n.title}</strong>
            <span>{n.body}</span>
          </button>
          <button
            className="desktop-notification-close"
            aria-label={`Dismiss ${n.title}`}
            onClick={() => void ShellOp("notification-close", { id: n.id }).catch(() => undefined)}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}

// Text "copied" here is what the launcher reads from the clipboard.
function Clipboard() {
  const [text, setText] = useState("");
  const [note, setNote] = useState("");
  return (
    <form
      className="desktop-clipboard"
      onSubmit={(e) => {
        e.preventDefault();
        ShellOp("clipboard", { text })
          .then(() => setNote("Copied"))
          .catch((err) => setNote(String(err instanceof Error ? err.message : err)));
      }}
    >
      <input
        aria-label="Clipboard"
        placeholder="Clipboard"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setNote("");
        }}
      />
      <button type="submit">Copy</button>
      {note && <span role="status">{note}</span>}
    </form>
  );
}

// The whole desktop of a launcher without a display: its visible windows at
// their sizes, the tray icon with its menu, and open dialogs.
export function Desktop() {
  const [desktop, setDesktop] = useState<DesktopState | null>(null);
  const [error, setError] = useState("");
  const [menuOpen, setMenuOpen] = useState(false);

  // Answers may overtake each other; an older picture must never replace a
  // newer one.
  const asked = useRef(0);
  const shown = useRef(0);
  const refresh = useCallback(() => {
    const mine = ++asked.current;
    ShellOp("desktop")
      .then((s) => {
        if (mine < shown.current) return;
        shown.current = mine;
        setDesktop(s as DesktopState);
        setError("");
      })
      .catch((e) => setError(String(e instanceof Error ? e.message : e)));
  }, []);

  useEffect(() => {
    const stopDesktop = On("shell:desktop", refresh);
    // Changes made before the event stream was listening are only seen by
    // asking again once it is.
    const stopConnected = On("shell:connected", refresh);
    const stopOpen = On("shell:openurl", (event) => {
      const url = Array.isArray(event.data) ? String(event.data[0]) : "";
      if (url) window.open(url, "_blank", "noopener");
    });
    refresh();
    return () => {
      stopDesktop();
      stopConnected();
      stopOpen();
    };
  }, [refresh]);

  if (!desktop) return <div className="desktop-message">{error || "Connecting to the launcher…"}</div>;
  const windows = [...desktop.windows].sort((a, b) => a.raised - b.raised);
  return (
    <div className="desktop" style={{ width: desktop.screenWidth, height: desktop.screenHeight }}>
      {windows.map((w) => (
        <div
          key={w.id}
          className={`desktop-window${w.frameless ? " frameless" : ""}`}
          data-window={w.name}
          style={{
            display: w.visible ? "block" : "none",
            left: Math.max(0, (desktop.screenWidth - w.width) / 2),
            top: Math.max(0, (desktop.screenHeight - w.height) / 2),
            background: w.background,
          }}
        >
          {!w.frameless && <div className="desktop-window-title">{w.title}</div>}
          <iframe name={w.name} title={w.title} src={w.url} width={w.width} height={w.height} />
        </div>
      ))}
      {desktop.dialogs.length > 0 && (
        <div className="desktop-modal">
          <Dialog key={desktop.dialogs[0].id} dialog={desktop.dialogs[0]} />
        </div>
      )}
      <Notifications notifications={desktop.notifications} />
      <Clipboard />
      {desktop.hasTray && (
        <div className="desktop-tray">
          {menuOpen && (
            <ul className="desktop-tray-menu" role="menu">
              {desktop.trayMenu.map((label, index) => (
                <li key={index}>
                  <button
                    role="menuitem"
                    onClick={() => {
                      setMenuOpen(false);
                      void ShellOp("tray-item", { index }).catch(() => undefined);
                    }}
                  >
                    {label}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <button
            className="desktop-tray-icon"
            aria-label="Tray icon"
            title="Orvanta Launcher"
            onClick={() => void ShellOp("tray-click").catch(() => undefined)}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenuOpen((open) => !open);
            }}
          >
            ◆
          </button>
          <button className="desktop-tray-more" aria-label="Tray menu" onClick={() => setMenuOpen((o) => !o)}>
            ▴
          </button>
        </div>
      )}
    </div>
  );
}
