import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import {
  GameBranchService,
  GameStartService,
  ServerBrowserService,
  ServerFavoritesService,
  type ClientListServerQueueState,
  type ClientServerQueueDataPending,
  type ServerSession,
} from "../../generated/bindings";
import { GameFrame } from "../components/Frame";
import { LeaveIcon, RefreshIcon, StarIcon } from "../components/icons";
import { ErrorLine, IconButton, Panel } from "../components/ui";
import { useTrackedGameState } from "../game/GameStateContext";
import { failureText } from "../logic/errors";
import { gameName, isInstalledGroup, isInstalling } from "../logic/gameState";
import { Routes } from "../logic/routes";
import {
  bottomAction,
  canToggle,
  lastUpdatedText,
  regionText,
  shownSessions,
  toggleSelection,
  versionMismatch,
} from "../logic/servers";
import { APP_ID, useBranch } from "../state/session";

const APP = Number(APP_ID);
const LIST_REFRESH_MS = 30_000;
const QUEUE_POLL_MS = 3_000;
const RETURN_AFTER_START_MS = 30_000;

function isAccepted(state: ClientListServerQueueState | null | undefined): boolean {
  return !!state?.accepted && state.accepted.appID !== "0" && state.accepted.appID !== "";
}

function useFavorites() {
  const [favorites, setFavorites] = useState<string[]>([]);
  const [error, setError] = useState("");
  useEffect(() => {
    let live = true;
    ServerFavoritesService.ListFavoriteServers(APP)
      .then((ids) => live && setFavorites(ids ?? []))
      .catch((err) => live && setError(failureText(err)));
    return () => {
      live = false;
    };
  }, []);
  const toggle = useCallback((serverId: string, favorite: boolean) => {
    setError("");
    setFavorites((f) => (favorite ? [...f.filter((id) => id !== serverId), serverId] : f.filter((id) => id !== serverId)));
    ServerFavoritesService.SetFavoriteServer(APP, serverId, favorite).catch((err) => {
      setError(failureText(err));
      setFavorites((f) => (favorite ? f.filter((id) => id !== serverId) : [...f, serverId]));
    });
  }, []);
  return { favorites, toggle, error };
}

function SessionRow({
  session,
  installedVersion,
  selected,
  disabled,
  toggleable,
  favorite,
  onToggle,
  onFavorite,
}: {
  session: ServerSession;
  installedVersion: string;
  selected: boolean;
  disabled: boolean;
  toggleable: boolean;
  favorite: boolean;
  onToggle: () => void;
  onFavorite: (favorite: boolean) => void;
}) {
  const m = session.metadata ?? {};
  const queue = Number(m.playersInQueue ?? "0");
  return (
    <li
      className={`session-row${selected ? " selected" : ""}${disabled ? " disabled" : ""}`}
      onClick={() => toggleable && onToggle()}
      data-server-id={session.serverId}
    >
      <input
        type="checkbox"
        aria-label={`Select ${session.label}`}
        checked={selected}
        disabled={!toggleable}
        onClick={(e) => e.stopPropagation()}
        onChange={onToggle}
      />
      <button
        type="button"
        className={`star${favorite ? " on" : ""}`}
        title={favorite ? "Remove from favorites" : "Add to favorites"}
        aria-label={`Favorite ${session.label}`}
        aria-pressed={favorite}
        onClick={(e) => {
          e.stopPropagation();
          onFavorite(!favorite);
        }}
      >
        <StarIcon filled={favorite} />
      </button>
      <div className="session-name">
        <span className="session-label">{session.label}</span>
        <span className="session-ids">
          Server ID: {session.serverId} · Session ID: {session.sessionId}
        </span>
      </div>
      <div className="session-cell">
        <span>{m.mapName}</span>
        <span className="dim">{m.gameMode}</span>
      </div>
      <div className="session-cell">
        <span>
          {m.team1Name} VS. {m.team2Name}
        </span>
        <span className="dim">{lastUpdatedText(m.lastUpdated)}</span>
      </div>
      <div className="session-cell">
        <span className={disabled && installedVersion ? "version-mismatch" : undefined}>{m.gameVersion}</span>
        {queue > 0 && <span className="dim">Queue: {m.playersInQueue}</span>}
      </div>
      <div className="session-cell">
        <span>{regionText(session.region)}</span>
      </div>
      <div className="session-cell players">
        {m.playerCount}/{m.maxPlayers}
      </div>
    </li>
  );
}

function SessionList({
  title,
  sessions,
  total,
  selected,
  installedVersion,
  favorites,
  onToggle,
  onFavorite,
}: {
  title: string;
  sessions: ServerSession[];
  total: number;
  selected: string[];
  installedVersion: string;
  favorites: string[];
  onToggle: (s: ServerSession, disabled: boolean) => void;
  onFavorite: (s: ServerSession, favorite: boolean) => void;
}) {
  return (
    <section className="session-section" aria-label={title}>
      <div className="session-section-head">
        <h2>{title}</h2>
        <span className="dim">
          Showing {sessions.length} / {total}
        </span>
      </div>
      <ul className="session-list">
        {sessions.map((s) => {
          const disabled = versionMismatch(s, installedVersion);
          return (
            <SessionRow
              key={s.sessionId || s.serverId}
              session={s}
              installedVersion={installedVersion}
              selected={selected.includes(s.serverId)}
              disabled={disabled}
              toggleable={canToggle(s.serverId, selected, disabled)}
              favorite={favorites.includes(s.serverId)}
              onToggle={() => onToggle(s, disabled)}
              onFavorite={(f) => onFavorite(s, f)}
            />
          );
        })}
      </ul>
    </section>
  );
}

function BrowserView({ onJoin }: { onJoin: (serverIds: string[]) => void }) {
  const { appId, branch } = useBranch();
  const { state, installState } = useTrackedGameState();
  const navigate = useNavigate();
  const [sessions, setSessions] = useState<ServerSession[]>([]);
  const [selected, setSelected] = useState<string[]>([]);
  const [search, setSearch] = useState("");
  const [hideEmpty, setHideEmpty] = useState(false);
  const [installedVersion, setInstalledVersion] = useState("");
  const [loading, setLoading] = useState(false);
  const [turns, setTurns] = useState(0);
  const [error, setError] = useState("");
  const { favorites, toggle: toggleFavorite, error: favoriteError } = useFavorites();
  const live = useRef(true);

  const refresh = useCallback(() => {
    setLoading(true);
    setTurns((t) => t + 1);
    ServerBrowserService.ListServerSessions(APP)
      .then((list) => {
        if (!live.current) return;
        setSessions(list ?? []);
        setError("");
      })
      .catch((err) => live.current && setError(failureText(err)))
      .finally(() => live.current && setLoading(false));
  }, []);

  useEffect(() => {
    live.current = true;
    refresh();
    const timer = setInterval(refresh, LIST_REFRESH_MS);
    return () => {
      live.current = false;
      clearInterval(timer);
    };
  }, [refresh]);

  useEffect(() => {
    let on = true;
    GameBranchService.GetExeProductVersion(appId, branch)
      .then((v) => on && setInstalledVersion(v))
      .catch(() => on && setInstalledVersion(""));
    return () => {
      on = false;
    };
  }, [appId, branch]);

  // A server that is no longer listed cannot stay chosen.
  useEffect(() => {
    setSelected((sel) => sel.filter((id) => sessions.some((s) => s.serverId === id)));
  }, [sessions]);

  const shown = useMemo(() => shownSessions(sessions, search, hideEmpty), [sessions, search, hideEmpty]);
  const favoriteSessions = useMemo(() => sessions.filter((s) => favorites.includes(s.serverId)), [sessions, favorites]);
  const shownFavorites = useMemo(() => shownSessions(favoriteSessions, search, hideEmpty), [favoriteSessions, search, hideEmpty]);

  const group = isInstalledGroup(state) ? "installed" : isInstalling(state) ? "installing" : "uninstalled";
  const action = bottomAction(group, selected.length, installState?.CompletePercent ?? 0);
  const press = () => {
    if (action.kind === "join") onJoin(selected);
    else navigate(Routes.mainMenu);
  };
  const onToggle = (s: ServerSession, disabled: boolean) => setSelected((sel) => toggleSelection(s.serverId, sel, disabled));
  const onFavorite = (s: ServerSession, f: boolean) => toggleFavorite(s.serverId, f);

  return (
    <div className="server-browser">
      <h1>Server Browser</h1>
      <div className="session-scroll">
        <SessionList
          title="Favorite Servers"
          sessions={shownFavorites}
          total={favoriteSessions.length}
          selected={selected}
          installedVersion={installedVersion}
          favorites={favorites}
          onToggle={onToggle}
          onFavorite={onFavorite}
        />
        <ErrorLine text={favoriteError} />
        <SessionList
          title="Server List"
          sessions={shown}
          total={sessions.length}
          selected={selected}
          installedVersion={installedVersion}
          favorites={favorites}
          onToggle={onToggle}
          onFavorite={onFavorite}
        />
        <ErrorLine text={error} />
      </div>
      <div className="browser-bar">
        <div className="field inline">
          <label htmlFor="server-search">Search</label>
          <input id="server-search" type="search" value={search} onChange={(e) => setSearch(e.target.value)} />
        </div>
        <label className="checkbox">
          <input type="checkbox" checked={hideEmpty} onChange={(e) => setHideEmpty(e.target.checked)} />
          <span>Hide Empty Servers</span>
        </label>
        <button
          type="button"
          className={`icon-button refresh${loading ? " running" : ""}`}
          title="Refresh"
          aria-label="Refresh"
          style={{ ["--turn" as string]: `${turns * 180}deg` }}
          onClick={refresh}
        >
          <RefreshIcon />
        </button>
        <button type="button" className="orv-button join" disabled={!action.enabled} onClick={press}>
          {action.text}
        </button>
      </div>
    </div>
  );
}

function QueueView({ onClose, onAccepted }: { onClose: () => void; onAccepted: (label: string) => void }) {
  const [pending, setPending] = useState<ClientServerQueueDataPending[]>([]);
  const [accepted, setAccepted] = useState<string | null>(null);
  const [error, setError] = useState("");
  const poll = useRef<() => void>(() => undefined);

  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      clearTimeout(timer);
      ServerBrowserService.GetServerQueueState(APP)
        .then((state) => {
          if (!live) return;
          setError("");
          if (isAccepted(state)) {
            setPending([]);
            setAccepted(state.accepted.serverLabel);
            onAccepted(state.accepted.serverLabel);
            return;
          }
          if (state?.pending && state.pending.length > 0) setPending(state.pending);
          timer = setTimeout(check, QUEUE_POLL_MS);
        })
        .catch((err) => {
          if (!live) return;
          setError(failureText(err));
          timer = setTimeout(check, QUEUE_POLL_MS);
        });
    };
    poll.current = check;
    check();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [onAccepted]);

  const leave = (serverId: string) => {
    setError("");
    ServerBrowserService.LeaveServerQueue(APP, serverId)
      .then(() => {
        setPending((p) => p.filter((e) => e.serverId !== serverId));
        poll.current();
      })
      .catch((err) => setError(failureText(err)));
  };

  if (accepted !== null) {
    return (
      <Panel title={`Starting ${gameName(APP_ID)}...`} onClose={onClose}>
        <p className="queue-joining">Joining server: {accepted}</p>
      </Panel>
    );
  }
  return (
    <Panel title="Server Queues" onClose={onClose}>
      <ul className="queue-list">
        {pending.map((e) => (
          <li key={e.serverId} className="queue-entry">
            <span className="session-label">{e.serverLabel}</span>
            <span>
              Queue Position: {e.serverQueuePosition} / {e.serverQueueSize}
            </span>
            <IconButton
              title="Leave Queue"
              label={`Leave Queue ${e.serverLabel}`}
              onClick={() => leave(e.serverId)}
            >
              <LeaveIcon />
            </IconButton>
          </li>
        ))}
      </ul>
      <ErrorLine text={error} />
    </Panel>
  );
}

export function ServerBrowser() {
  const { appId, branch } = useBranch();
  const navigate = useNavigate();
  const [view, setView] = useState<"checking" | "browser" | "queue">("checking");
  const [error, setError] = useState("");
  const started = useRef(false);

  useEffect(() => {
    let live = true;
    ServerBrowserService.GetServerQueueState(APP)
      .then((state) => {
        if (!live) return;
        setView(!isAccepted(state) && (state?.pending?.length ?? 0) > 0 ? "queue" : "browser");
      })
      .catch(() => live && setView("browser"));
    return () => {
      live = false;
    };
  }, []);

  // The game starts once per visit of the page, whatever the queue view reports.
  const returnTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(returnTimer.current), []);
  const onAccepted = useCallback(() => {
    if (started.current) return;
    started.current = true;
    GameStartService.StartGame(appId, branch).catch((err) => setError(failureText(err)));
    returnTimer.current = setTimeout(() => navigate(Routes.mainMenu), RETURN_AFTER_START_MS);
  }, [appId, branch, navigate]);

  const join = (serverIds: string[]) => {
    setError("");
    // Sent one after the other without waiting, as the queue view polls anyway.
    for (const id of serverIds) {
      ServerBrowserService.JoinServerQueue(APP, id).catch((err) => setError(failureText(err)));
    }
    setView("queue");
  };
  const leaveAll = () => {
    setView("browser");
    ServerBrowserService.LeaveAllServerQueues(APP).catch((err) => setError(failureText(err)));
  };

  return (
    <GameFrame background="/img/backgrounds/Embankment.png" hideControls={view === "queue"}>
      {view === "browser" && <BrowserView onJoin={join} />}
      {view === "queue" && <QueueView onClose={leaveAll} onAccepted={onAccepted} />}
      {error && (
        <div className="floating-error">
          <ErrorLine text={error} />
        </div>
      )}
    </GameFrame>
  );
}
