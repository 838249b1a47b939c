// The page side of the desktop shell: calls to bound operations, front-end
// events, and the shell's own operations (quit, hide, open in the browser,
// window reports, moving a frameless window).
//
// The window's first address carries the per-run token in its fragment
// ("#token=...&window=name"). It is taken out of the address bar at once and
// kept in memory (and in this tab's session storage, so that a reload keeps
// working); every request carries it in a header, never in an address.

export interface ShellEvent<T = unknown[]> {
  name: string;
  data: T;
}
export type Listener = (event: ShellEvent) => void;

const TOKEN_HEADER = "X-Orvanta-Token";

interface State {
  token: string;
  window: string;
  listeners: Map<string, Set<Listener>>;
  stream: Promise<void> | null;
  abort: AbortController | null;
}

const state: State = { token: "", window: "", listeners: new Map(), stream: null, abort: null };

function readToken(): void {
  const hash = typeof location !== "undefined" ? location.hash : "";
  if (hash.startsWith("#token=")) {
    const params = new URLSearchParams(hash.slice(1));
    state.token = params.get("token") ?? "";
    state.window = params.get("window") ?? "";
    try {
      sessionStorage.setItem("orv.token", state.token);
      sessionStorage.setItem("orv.window", state.window);
    } catch {
      // No session storage: a reload then needs the address again.
    }
    history.replaceState(history.state, "", location.pathname + location.search);
    return;
  }
  try {
    state.token = sessionStorage.getItem("orv.token") ?? "";
    state.window = sessionStorage.getItem("orv.window") ?? "";
  } catch {
    state.token = "";
  }
}
readToken();

export function windowName(): string {
  return state.window;
}

// For tests and for the desktop view, which hands the token to its frames.
export function token(): string {
  return state.token;
}
export function setToken(token: string, window = state.window): void {
  state.token = token;
  state.window = window;
}

async function post(path: string, body: unknown): Promise<unknown> {
  const res = await fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json", [TOKEN_HEADER]: state.token },
    body: JSON.stringify(body),
  });
  let answer: { result?: unknown; error?: string };
  try {
    answer = await res.json();
  } catch {
    throw new Error(`the launcher answered ${res.status}`);
  }
  if (answer.error !== undefined) throw new Error(answer.error);
  return answer.result ?? null;
}

// Calls a bound operation; a failure rejects with an Error whose message is
// the service's error text.
export async function callBound(service: string, method: string, args: unknown[]): Promise<unknown> {
  // A page that listens must not miss events caused by its own calls.
  if (state.stream) await state.stream;
  return post("/api/call", { service, method, args });
}

function dispatch(event: ShellEvent): void {
  const set = state.listeners.get(event.name);
  if (!set) return;
  for (const fn of [...set]) {
    try {
      fn(event);
    } catch (e) {
      console.error(e);
    }
  }
}

// Reads the event stream; resolves `ready` once the launcher says it listens.
function openStream(): void {
  let ready!: () => void;
  state.stream = new Promise<void>((resolve) => (ready = resolve));
  const abort = new AbortController();
  state.abort = abort;
  const run = async (): Promise<void> => {
    let delay = 500;
    while (!abort.signal.aborted) {
      try {
        const res = await fetch("/api/events", { headers: { [TOKEN_HEADER]: state.token }, signal: abort.signal });
        if (!res.ok || !res.body) throw new Error(`event stream: ${res.status}`);
        const reader = res.body.getReader();
        const decoder = new TextDecoder();
        let buffer = "";
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += decoder.decode(value, { stream: true });
          let cut: number;
          while ((cut = buffer.indexOf("\n\n")) >= 0) {
            const frame = buffer.slice(0, cut);
            buffer = buffer.slice(cut + 2);
            for (const line of frame.split("\n")) {
              if (!line.startsWith("data: ")) continue;
              const event = JSON.parse(line.slice(6)) as ShellEvent;
              if (event.name === "shell:connected") {
                delay = 500;
                ready();
              }
              // Listeners of "shell:connected" learn that events may have
              // been missed before it (at start, or while reconnecting).
              dispatch(event);
            }
          }
        }
      } catch {
        if (abort.signal.aborted) return;
      }
      // The launcher went away or restarted its bridge: calls must not wait
      // for a stream that may never come back.
      ready();
      await new Promise((r) => setTimeout(r, delay));
      delay = Math.min(delay * 2, 10000);
    }
  };
  void run();
}

// Listens to a named front-end event; returns the function that stops it.
export function On(name: string, fn: Listener): () => void {
  let set = state.listeners.get(name);
  if (!set) {
    set = new Set();
    state.listeners.set(name, set);
  }
  set.add(fn);
  if (!state.stream) openStream();
  return () => Off(name, fn);
}

// Stops one listener, or every listener of the name when none is given.
export function Off(name: string, fn?: Listener): void {
  const set = state.listeners.get(name);
  if (!set) return;
  if (fn) {
    set.delete(fn);
  } else {
    set.clear();
  }
  if (set.size === 0) state.listeners.delete(name);
}

async function shell(op: string, extra: Record<string, unknown> = {}): Promise<unknown> {
  return post("/api/shell", { op, ...extra });
}

export function Quit(): Promise<unknown> {
  return shell("quit");
}
export function Hide(): Promise<unknown> {
  return shell("hide");
}
export function OpenURL(url: string): Promise<unknown> {
  return shell("openurl", { url });
}
export function ShellOp(op: string, extra: Record<string, unknown> = {}): Promise<unknown> {
  return shell(op, extra);
}

function reportWindow(event: "focus" | "blur" | "visible" | "hidden"): void {
  if (!state.window || !state.token) return;
  shell("window", { window: state.window, event }).catch(() => undefined);
}

interface WebkitHost {
  webkit?: { messageHandlers?: { orv?: { postMessage(m: string): void } } };
}

// Page-wide behaviour of every launcher page: links that open in the system
// browser, drag regions of frameless windows, focus and visibility reports.
export function installPageBehaviour(doc: Document = document): void {
  doc.addEventListener("click", (e) => {
    const el = (e.target as Element | null)?.closest?.("[wml-openurl]");
    if (!el) return;
    e.preventDefault();
    OpenURL(el.getAttribute("wml-openurl") ?? "").catch((err) => console.error(err));
  });
  doc.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const target = e.target as Element | null;
    if (!target?.closest?.("[data-orv-drag]")) return;
    if (target.closest("button, a, input, select, textarea, [data-orv-nodrag], [wml-openurl]")) return;
    (window as unknown as WebkitHost).webkit?.messageHandlers?.orv?.postMessage("drag");
  });
  window.addEventListener("focus", () => reportWindow("focus"));
  window.addEventListener("blur", () => reportWindow("blur"));
  // A page that goes away (a reload) hides its document too: that is no
  // minimised window, and the next page would never say otherwise, leaving
  // the launcher to think it runs in the background.
  let leaving = false;
  window.addEventListener("pagehide", () => (leaving = true));
  window.addEventListener("pageshow", () => (leaving = false));
  doc.addEventListener("visibilitychange", () => {
    if (!leaving) reportWindow(doc.visibilityState === "hidden" ? "hidden" : "visible");
  });
  // A page loaded into a shown window says so, whatever the one before said.
  if (doc.visibilityState === "visible") reportWindow("visible");
  // The second frame's callback runs once the first is on the screen; the
  // launcher logs it in its start-up trace. A hidden window paints, and so
  // reports, only when it is first shown.
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (!state.window || !state.token) return;
      // How long the page itself took, from its navigation's start.
      const page = Math.round(performance.now());
      shell("painted", { window: state.window, page }).catch(() => undefined);
    }),
  );
}

// The failure text a page shows: the shell's prefix, when present, removed.
export function errorText(err: unknown, fallback: string): string {
  const message = err instanceof Error ? err.message : typeof err === "string" ? err : "";
  if (!message) return fallback;
  const prefix = "Error calling method: ";
  return message.startsWith(prefix) ? message.slice(prefix.length) : message;
}
