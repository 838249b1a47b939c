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
import { BusyButton, ErrorLine, IconButton, Panel } from "../components/ui";
import { useTrackedGameState } from "../game/GameStateContext";
import { failureText } from "../logic/errors";
import { gameName, installPhase, type InstallPhase } from "../logic/gameState";
import { Routes } from "../logic/routes";
import {
  bottomAction,
  canToggle,
  lastUpdatedText,
  regionText,
  rowVerdict,
  shownSessions,
  toggleSelection,
  type InstalledVersion,
  type RowVerdict,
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
    setFavorites((f) =>
      favorite ? [...f.filter((id) => id !== serverId), serverId] : f.filter((id) => id !== serverId),
    );
    ServerFavoritesService.SetFavoriteServer(APP, serverId, favorite).catch((err) => {
      setError(failureText(err));
      setFavorites((f) => (favorite ? f.filter((id) => id !== serverId) : [...f, serverId]));
    });
  }, []);
  return { favorites, toggle, error };
}

function SessionRow({
  session,
  verdict,
  selected,
  toggleable,
  favorite,
  onToggle,
  onFavorite,
}: {
  session: ServerSession;
  verdict: RowVerdict;
  selected: boolean;
  toggleable: boolean;
  favorite: boolean;
  onToggle: () => void;
  onFavorite: (favorite: boolean) => void;
}) {
  const m = session.metadata ?? {};
  const queue = Number(m.playersInQueue ?? "0");
  const disabled = !verdict.selectable;
  return (
    <li
      className={`session-row${selected ? " selected" : ""}${disabled ? " disabled" : ""}`}
      onClick={() => toggleable && onToggle()}
      title={verdict.why || undefined}
      data-server-id={session.serverId}
    >
      <input
        type="checkbox"
        aria-label={`Select ${session.label}`}
        aria-description={verdict.why || undefined}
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
        <span className={verdict.needs ? "version-mismatch" : undefined}>{m.gameVersion}</span>
        {verdict.needs && <span className="version-needed">Needs version {verdict.needs}</span>}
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
  loading,
  empty,
  selected,
  installed,
  favorites,
  onToggle,
  onFavorite,
}: {
  title: string;
  sessions: ServerSession[];
  total: number;
  // No answer yet: nothing is counted.
  loading: boolean;
  // What the section says when it lists nothing.
  empty: string;
  selected: string[];
  installed: InstalledVersion;
  favorites: string[];
  onToggle: (s: ServerSession, disabled: boolean) => void;
  onFavorite: (s: ServerSession, favorite: boolean) => void;
}) {
  return (
    <section className="session-section" aria-label={title}>
      <div className="session-section-head">
        <h2>{title}</h2>
        <span className="dim">{loading ? "Loading servers…" : `Showing ${sessions.length} / ${total}`}</span>
      </div>
      {!loading && sessions.length === 0 && empty && <p className="session-empty">{empty}</p>}
      <ul className="session-list">
        {sessions.map((s) => {
          const verdict = rowVerdict(s, installed);
          const disabled = !verdict.selectable;
          return (
            <SessionRow
              key={s.sessionId || s.serverId}
              session={s}
              verdict={verdict}
              selected={selected.includes(s.serverId)}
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

// The installed version is only asked for once the game state says the
// game is installed; a failure to read it then is shown, not taken for
// "nothing installed".
function useInstalledVersion(appId: string, branch: string, phase: InstallPhase): InstalledVersion {
  const [answer, setAnswer] = useState<InstalledVersion>({ kind: "unknown" });
  const installed = phase === "installed";
  useEffect(() => {
    if (!installed) return;
    let on = true;
    setAnswer({ kind: "unknown" });
    GameBranchService.GetExeProductVersion(appId, branch)
      .then((v) => on && setAnswer({ kind: "known", version: v }))
      .catch((err) => on && setAnswer({ kind: "failed", error: failureText(err) }));
    return () => {
      on = false;
    };
  }, [appId, branch, installed]);
  if (phase === "loading") return { kind: "unknown" };
  if (!installed) return { kind: "none" };
  return answer;
}

function BrowserView({
  onJoin,
  joining,
  joinError,
}: {
  onJoin: (sessions: ServerSession[]) => void;
  joining: boolean;
  joinError: string;
}) {
  const { appId, branch } = useBranch();
  const { state, installState, lastSnapshot } = useTrackedGameState();
  const navigate = useNavigate();
  // Null until the first answer.
  const [sessions, setSessions] = useState<ServerSession[] | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [search, setSearch] = useState("");
  const [hideEmpty, setHideEmpty] = useState(false);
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
      .catch((err) => {
        if (!live.current) return;
        setError(failureText(err));
        // A first answer that failed still ends the loading.
        setSessions((s) => s ?? []);
      })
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

  const phase = installPhase(state, lastSnapshot);
  const installed = useInstalledVersion(appId, branch, phase);

  // A server that is no longer listed cannot stay chosen.
  useEffect(() => {
    if (sessions) setSelected((sel) => sel.filter((id) => sessions.some((s) => s.serverId === id)));
  }, [sessions]);

  const all = useMemo(() => sessions ?? [], [sessions]);
  const shown = useMemo(() => shownSessions(all, search, hideEmpty), [all, search, hideEmpty]);
  const favoriteSessions = useMemo(() => all.filter((s) => favorites.includes(s.serverId)), [all, favorites]);
  const shownFavorites = useMemo(
    () => shownSessions(favoriteSessions, search, hideEmpty),
    [favoriteSessions, search, hideEmpty],
  );

  const action = bottomAction(phase, selected.length, installState?.CompletePercent ?? 0);
  const press = () => {
    if (action.kind === "join") onJoin(all.filter((s) => selected.includes(s.serverId)));
    else navigate(Routes.mainMenu);
  };
  const filtered = search.trim() !== "" || hideEmpty;
  const onToggle = (s: ServerSession, disabled: boolean) =>
    setSelected((sel) => toggleSelection(s.serverId, sel, disabled));
  const onFavorite = (s: ServerSession, f: boolean) => toggleFavorite(s.serverId, f);

  return (
    <div className="server-browser">
      <h1>Server Browser</h1>
      <div className="session-scroll">
        <SessionList
          title="Favorite Servers"
          sessions={shownFavorites}
          total={favoriteSessions.length}
          loading={sessions === null}
          empty={
            favoriteSessions.length > 0
              ? "No favorite server matches the search."
              : favorites.length > 0
                ? "None of your favorite servers is listed right now."
                : "Star a server to keep it here."
          }
          selected={selected}
          installed={installed}
          favorites={favorites}
          onToggle={onToggle}
          onFavorite={onFavorite}
        />
        <ErrorLine text={favoriteError} />
        <SessionList
          title="Server List"
          sessions={shown}
          total={all.length}
          loading={sessions === null}
          empty={
            error
              ? ""
              : all.length > 0 && filtered
                ? "No server matches the search."
                : "No servers are listed right now."
          }
          selected={selected}
          installed={installed}
          favorites={favorites}
          onToggle={onToggle}
          onFavorite={onFavorite}
        />
        <ErrorLine text={error} />
        <ErrorLine
          text={installed.kind === "failed" ? `The installed version could not be read: ${installed.error}` : ""}
        />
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
        <BusyButton className="orv-button join" busy={joining} disabled={!action.enabled || joining} onClick={press}>
          {action.text}
        </BusyButton>
      </div>
      <ErrorLine text={joinError} />
    </div>
  );
}

function QueueView({
  onClose,
  onAccepted,
  onStarted,
  failure,
}: {
  onClose: () => void;
  onAccepted: (label: string) => void;
  // Closing "Starting Krelon..." goes on to the game view at once.
  onStarted: () => void;
  // A join that failed while others went through.
  failure: string;
}) {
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
      <Panel title={`Starting ${gameName(APP_ID)}...`} onClose={onStarted}>
        <p className="queue-joining">Joining server: {accepted}</p>
      </Panel>
    );
  }
  return (
    <Panel title="Server Queues" onClose={onClose}>
      {pending.length === 0 && <p className="session-empty">Waiting for the queue positions..</p>}
      <ul className="queue-list">
        {pending.map((e) => (
          <li key={e.serverId} className="queue-entry">
            <span className="session-label">{e.serverLabel}</span>
            <span>
              Queue Position: {e.serverQueuePosition} / {e.serverQueueSize}
            </span>
            <IconButton title="Leave Queue" label={`Leave Queue ${e.serverLabel}`} onClick={() => leave(e.serverId)}>
              <LeaveIcon />
            </IconButton>
          </li>
        ))}
      </ul>
      <ErrorLine text={failure} />
      <ErrorLine text={error} />
    </Panel>
  );
}

// "Joining Krelon EU West #1 failed: server session not found", one line per
// server that refused.
function joinFailures(failed: readonly { label: string; error: string }[]): string {
  return failed.map((f) => `Joining ${f.label} failed: ${f.error}`).join("\n");
}

export function ServerBrowser() {
  const { appId, branch } = useBranch();
  const navigate = useNavigate();
  const [view, setView] = useState<"checking" | "browser" | "queue">("checking");
  const [error, setError] = useState("");
  const [joining, setJoining] = useState(false);
  const [joinError, setJoinError] = useState("");
  const started = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    let on = true;
    ServerBrowserService.GetServerQueueState(APP)
      .then((state) => {
        if (!on) return;
        setView(!isAccepted(state) && (state?.pending?.length ?? 0) > 0 ? "queue" : "browser");
      })
      .catch(() => on && setView("browser"));
    return () => {
      on = false;
    };
  }, []);

  // The game starts once per visit of the page, whatever the queue view
  // reports; leaving the page (or closing the panel) ends the wait for the
  // return to the game view.
  const returnTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(returnTimer.current), []);
  const onAccepted = useCallback(() => {
    if (started.current) return;
    started.current = true;
    GameStartService.StartGame(appId, branch).catch((err) => setError(failureText(err)));
    returnTimer.current = setTimeout(() => navigate(Routes.mainMenu), RETURN_AFTER_START_MS);
  }, [appId, branch, navigate]);
  const goToGame = () => {
    clearTimeout(returnTimer.current);
    navigate(Routes.mainMenu);
  };

  // The joins go out together; the view follows their answers: the queue
  // view when at least one went through, else the browser with the reasons.
  const join = (sessions: ServerSession[]) => {
    setError("");
    setJoinError("");
    setJoining(true);
    void Promise.allSettled(sessions.map((s) => ServerBrowserService.JoinServerQueue(APP, s.serverId))).then(
      (answers) => {
        if (!live.current) return;
        setJoining(false);
        const failed = answers.flatMap((a, i) =>
          a.status === "rejected" ? [{ label: sessions[i].label, error: failureText(a.reason) }] : [],
        );
        setJoinError(joinFailures(failed));
        setView(failed.length < sessions.length ? "queue" : "browser");
      },
    );
  };
  const leaveAll = () => {
    setView("browser");
    setJoinError("");
    ServerBrowserService.LeaveAllServerQueues(APP).catch((err) => setError(failureText(err)));
  };

  return (
    <GameFrame background="/img/backgrounds/Embankment.png" hideControls={view === "queue"}>
      {view === "checking" && (
        <p className="view-note" role="status">
          Loading..
        </p>
      )}
      {view === "browser" && <BrowserView onJoin={join} joining={joining} joinError={joinError} />}
      {view === "queue" && (
        <QueueView onClose={leaveAll} onAccepted={onAccepted} onStarted={goToGame} failure={joinError} />
      )}
      {error && (
        <div className="floating-error">
          <ErrorLine text={error} />
        </div>
      )}
    </GameFrame>
  );
}
