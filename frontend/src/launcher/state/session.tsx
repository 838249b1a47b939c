import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { GameBranchService, UserService, type BranchConfig, type User, type UserEmail } from "../../generated/bindings";
import { On } from "../../runtime/bridge";

// The page state every route shares: who is signed in, and which branch of
// the one game is selected with its stored configuration.

export const APP_ID = "1";

export interface Session {
  user: User | null;
  emails: UserEmail[];
  isPublisher: boolean;
  isAuthenticated: boolean;
  // True until the first load has ended, and again while a reload runs.
  loading: boolean;
  // True once any load has ended.
  loaded: boolean;
}

export interface BranchState {
  appId: string;
  branch: string;
  setBranch: (branch: string) => void;
  // The stored configuration of the branch, or null when it was never stored.
  config: BranchConfig | null;
  reloadConfig: () => void;
}

const SessionContext = createContext<Session | null>(null);
const BranchContext = createContext<BranchState | null>(null);

async function loadSession(): Promise<Omit<Session, "loading" | "loaded">> {
  let user: User | null = null;
  try {
    const u = await UserService.GetUser();
    user = u && u.id && u.id !== "0" ? u : null;
  } catch {
    user = null;
  }
  const emails = await UserService.GetUserEmails().catch(() => [] as UserEmail[]);
  const isPublisher = await UserService.IsPublisherUser().catch(() => false);
  return { user, emails: emails ?? [], isPublisher: !!isPublisher, isAuthenticated: user !== null };
}

export function SessionProvider({ children }: { children: ReactNode }) {
  const [session, setSession] = useState<Session>({
    user: null,
    emails: [],
    isPublisher: false,
    isAuthenticated: false,
    loading: true,
    loaded: false,
  });
  // Only the newest of overlapping loads may land.
  const generation = useRef(0);

  const reload = useCallback(() => {
    const mine = ++generation.current;
    setSession((s) => ({ ...s, loading: true }));
    void loadSession().then((next) => {
      if (mine !== generation.current) return;
      setSession({ ...next, loading: false, loaded: true });
    });
  }, []);

  useEffect(() => {
    const stops = [
      On("service:view:authenticated", reload),
      On("service:view:logout", reload),
      // A load that began before the check and lands after it would take the
      // flag back: a new load, which reads it set, supersedes it.
      On("service:view:is-publisher", () => {
        setSession((s) => ({ ...s, isPublisher: true }));
        reload();
      }),
    ];
    reload();
    return () => stops.forEach((stop) => stop());
  }, [reload]);

  return <SessionContext.Provider value={session}>{children}</SessionContext.Provider>;
}

export function BranchProvider({ children }: { children: ReactNode }) {
  const [branch, setBranch] = useState("main");
  const [config, setConfig] = useState<BranchConfig | null>(null);
  const [version, setVersion] = useState(0);

  useEffect(() => {
    let current = true;
    setConfig(null);
    GameBranchService.GetBranchConfig(APP_ID, branch)
      .then((c) => current && setConfig(c))
      .catch(() => current && setConfig(null));
    return () => {
      current = false;
    };
  }, [branch, version]);

  // An install stores the branch's configuration; follow it so the installed
  // view's options work on what was just installed.
  useEffect(
    () =>
      On("service:view:branch-config-updated", (event) => {
        const payload = Array.isArray(event.data) ? (event.data[0] as { config?: BranchConfig }) : undefined;
        if (payload?.config?.BranchName === branch) setConfig(payload.config);
      }),
    [branch],
  );

  const reloadConfig = useCallback(() => setVersion((v) => v + 1), []);
  const value = useMemo(
    () => ({ appId: APP_ID, branch, setBranch, config, reloadConfig }),
    [branch, config, reloadConfig],
  );
  return <BranchContext.Provider value={value}>{children}</BranchContext.Provider>;
}

export function useSession(): Session {
  const s = useContext(SessionContext);
  if (!s) throw new Error("the session is only known inside its provider");
  return s;
}

export function useBranch(): BranchState {
  const b = useContext(BranchContext);
  if (!b) throw new Error("the branch is only known inside its provider");
  return b;
}
