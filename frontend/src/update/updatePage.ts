import { LauncherUpdaterService } from "../generated/bindings";
import { On, errorText } from "../runtime/bridge";

// The update window: asks whether a newer launcher is published, offers it,
// follows the download, and closes itself (showing the main window) when
// there is nothing to do.
//
// Written against the DOM without the launcher window's component library:
// this window opens at every start, before anything else, and a page of a
// spinner and a line of text should not wait for a framework to load.

interface PageState {
  updateAvailable: boolean;
  updating: boolean;
  progress: number;
  busy: boolean;
  error: string;
}

type ViewName = "error" | "updating" | "offer" | "checking";

// One element with its attributes and children; "text" sets its text.
function el(tag: string, attrs: Record<string, string> = {}, ...children: (Node | string)[]): HTMLElement {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) {
    if (name === "text") node.textContent = value;
    else node.setAttribute(name, value);
  }
  node.append(...children);
  return node;
}

function spinner(): HTMLElement {
  return el("div", { class: "orv-spinner", role: "status", "aria-label": "loading" });
}

function button(label: string, className: string, onClick: () => void): HTMLButtonElement {
  const b = el("button", { class: className, text: label }) as HTMLButtonElement;
  b.addEventListener("click", onClick);
  return b;
}

// Error takes precedence, then a running update, then an offer.
function viewOf(s: PageState): ViewName {
  if (s.error) return "error";
  if (s.updating) return "updating";
  if (s.updateAvailable) return "offer";
  return "checking";
}

// Mounts the page into `root` and starts the check; returns the function
// that stops listening and lets later answers change nothing.
export function mountUpdatePage(root: HTMLElement): () => void {
  const state: PageState = { updateAvailable: false, updating: false, progress: 0, busy: false, error: "" };
  let stopped = false;

  const page = el("div", { class: "update-page", "data-orv-drag": "" }, el("h1", { text: "Orvanta Launcher" }));
  root.replaceChildren(page);

  // The view drawn last, and what it was drawn from: a change within the
  // same view updates its nodes in place, so a focused button keeps focus.
  let drawn: { key: string; node: HTMLElement; update: () => void } | null = null;

  const yes = () => {
    set({ busy: true, updating: true });
    LauncherUpdaterService.DoUpdate(0).catch(() => undefined);
  };
  const close = () => {
    set({ busy: true });
    LauncherUpdaterService.CloseCheckingForUpdateWindow(true).catch(() => undefined);
  };

  function build(view: ViewName): { node: HTMLElement; update: () => void } {
    switch (view) {
      case "error": {
        // Selectable, to be copied into a report; not a drag region.
        const text = el("p", {
          class: "update-error",
          "data-orv-nodrag": "",
          tabindex: "0",
          "aria-label": "Error text",
        });
        const closeButton = button("Close", "orv-button", close);
        const node = el(
          "div",
          { class: "update-view", "data-view": "error" },
          el("h3", { text: "An error occurred checking for a launcher update" }),
          text,
          closeButton,
        );
        return {
          node,
          update: () => {
            text.textContent = state.error;
            closeButton.disabled = state.busy;
          },
        };
      }
      case "updating": {
        const fill = el("div");
        const bar = el(
          "div",
          {
            class: "orv-progress",
            role: "progressbar",
            "aria-label": "Download progress",
            "aria-valuemin": "0",
            "aria-valuemax": "100",
          },
          fill,
        );
        const node = el("div", { class: "update-view", "data-view": "updating" }, el("p", { text: "Updating.." }), bar);
        return {
          node,
          update: () => {
            bar.setAttribute("aria-valuenow", String(Math.round(state.progress)));
            fill.style.width = `${state.progress}%`;
          },
        };
      }
      case "offer": {
        const node = el(
          "div",
          { class: "update-view", "data-view": "offer" },
          el("p", { text: "An update is available, install it now?" }),
          state.busy
            ? spinner()
            : el(
                "div",
                { class: "update-buttons" },
                button("Yes", "orv-button", yes),
                button("No", "orv-button secondary", close),
              ),
        );
        return { node, update: () => undefined };
      }
      case "checking":
        return {
          node: el(
            "div",
            { class: "update-view", "data-view": "checking" },
            spinner(),
            el("p", { text: "Checking for update" }),
          ),
          update: () => undefined,
        };
    }
  }

  function draw(): void {
    const view = viewOf(state);
    // The offer's buttons give way to a spinner once one is pressed.
    const key = view === "offer" ? `offer:${state.busy}` : view;
    if (drawn?.key !== key) {
      const next = { key, ...build(view) };
      if (drawn) drawn.node.replaceWith(next.node);
      else page.append(next.node);
      drawn = next;
    }
    drawn.update();
  }

  function set(change: Partial<PageState>): void {
    if (stopped) return;
    Object.assign(state, change);
    draw();
  }

  draw();
  const stopListening = On("service:launcherupdater:download-progress", (event) => {
    const value = Array.isArray(event.data) ? Number(event.data[0]) : 0;
    set({ progress: value * 100 });
  });
  const fail = (err: unknown) => set({ error: errorText(err, "An unknown error occurred.") });
  (async () => {
    const started = await LauncherUpdaterService.HasUpdateStarted();
    if (stopped) return;
    set({ updating: started });
    if (started) return;
    try {
      const available = await LauncherUpdaterService.HasUpdateAvailable();
      if (stopped) return;
      if (!available) {
        await LauncherUpdaterService.CloseCheckingForUpdateWindow(true);
        return;
      }
      set({ updateAvailable: true });
    } catch (err) {
      fail(err);
    }
  })().catch(fail);

  return () => {
    stopped = true;
    stopListening();
  };
}

// The window has one route: any other address in the fragment goes back to it.
// Returns the function that stops watching.
export function keepToRootRoute(): () => void {
  const onRoot = () => {
    const path = location.hash.replace(/^#/, "").split("?")[0];
    if (path !== "" && path !== "/") history.replaceState(history.state, "", "#/");
  };
  onRoot();
  window.addEventListener("hashchange", onRoot);
  return () => window.removeEventListener("hashchange", onRoot);
}
