import { fireEvent, screen, waitFor } from "@testing-library/dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setToken } from "../runtime/bridge";
import { keepToRootRoute, mountUpdatePage } from "./updatePage";

// A stand-in for the launcher's bridge: answers calls from a table and lets
// the test push front-end events down the event stream.
type Answer = { result?: unknown; error?: string } | (() => Promise<{ result?: unknown; error?: string }>);

// The page runtime opens one event stream per page and keeps it; it stays on
// whichever fake answered first.
let streamPush: ((text: string) => void) | null = null;

class FakeLauncher {
  answers = new Map<string, Answer>();
  calls: { name: string; args: unknown[]; token: string }[] = [];

  fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = String(input);
    const token = new Headers(init?.headers).get("X-Orvanta-Token") ?? "";
    if (url === "/api/events") {
      const encoder = new TextEncoder();
      const body = new ReadableStream<Uint8Array>({
        start: (controller) => {
          streamPush = (text) => controller.enqueue(encoder.encode(text));
          streamPush('data: {"name":"shell:connected","data":null}\n\n');
        },
      });
      return new Response(body, { status: 200 });
    }
    const req = JSON.parse(String(init?.body));
    const name = `${req.service}.${req.method}`;
    this.calls.push({ name, args: req.args, token });
    let answer = this.answers.get(name) ?? { result: null };
    if (typeof answer === "function") answer = await answer();
    return new Response(JSON.stringify(answer), { status: 200 });
  };

  emit(name: string, data: unknown) {
    streamPush?.(`data: ${JSON.stringify({ name, data })}\n\n`);
  }
  called(name: string) {
    return this.calls.filter((c) => c.name === name);
  }
}

let launcher: FakeLauncher;
let unmount: (() => void) | null = null;

function render() {
  const root = document.createElement("div");
  document.body.append(root);
  const stop = mountUpdatePage(root);
  unmount = () => {
    stop();
    root.remove();
  };
}

beforeEach(() => {
  launcher = new FakeLauncher();
  vi.stubGlobal("fetch", launcher.fetch);
  setToken("t0ken", "check-for-update");
});
afterEach(() => {
  unmount?.();
  unmount = null;
  vi.unstubAllGlobals();
});

describe("update window page", () => {
  it("closes itself and shows the main window when there is no update", async () => {
    launcher.answers.set("LauncherUpdaterService.HasUpdateStarted", { result: false });
    launcher.answers.set("LauncherUpdaterService.HasUpdateAvailable", { result: false });
    render();
    expect(screen.getByText("Checking for update")).toBeTruthy();
    await waitFor(() => expect(launcher.called("LauncherUpdaterService.CloseCheckingForUpdateWindow")).toHaveLength(1));
    expect(launcher.called("LauncherUpdaterService.CloseCheckingForUpdateWindow")[0].args).toEqual([true]);
    expect(launcher.calls.every((c) => c.token === "t0ken")).toBe(true);
  });

  it("shows the updater's error text and closes on Close", async () => {
    const text = "[LauncherUpdaterService] GetLatestRelease: failed to download release info: refused";
    launcher.answers.set("LauncherUpdaterService.HasUpdateStarted", { result: false });
    launcher.answers.set("LauncherUpdaterService.HasUpdateAvailable", { error: text });
    render();
    expect(await screen.findByText("An error occurred checking for a launcher update")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    fireEvent.click(screen.getByText("Close"));
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Close" }).disabled).toBe(true);
    await waitFor(() => expect(launcher.called("LauncherUpdaterService.CloseCheckingForUpdateWindow")).toHaveLength(1));
  });

  it("falls back to a fixed text when the failure has none", async () => {
    launcher.answers.set("LauncherUpdaterService.HasUpdateStarted", { result: false });
    launcher.answers.set("LauncherUpdaterService.HasUpdateAvailable", { error: "" });
    render();
    expect(await screen.findByText("An unknown error occurred.")).toBeTruthy();
  });

  it("offers the update; Yes starts it and follows the progress events", async () => {
    launcher.answers.set("LauncherUpdaterService.HasUpdateStarted", { result: false });
    launcher.answers.set("LauncherUpdaterService.HasUpdateAvailable", { result: true });
    launcher.answers.set("LauncherUpdaterService.DoUpdate", () => new Promise(() => undefined));
    render();
    expect(await screen.findByText("An update is available, install it now?")).toBeTruthy();
    fireEvent.click(screen.getByText("Yes"));
    expect(await screen.findByText("Updating..")).toBeTruthy();
    await waitFor(() => expect(launcher.called("LauncherUpdaterService.DoUpdate")).toHaveLength(1));
    expect(launcher.called("LauncherUpdaterService.DoUpdate")[0].args).toEqual([0]);
    const bar = screen.getByRole("progressbar");
    for (const [value, want] of [
      [0.25, "25"],
      [1, "100"],
    ] as const) {
      launcher.emit("service:launcherupdater:download-progress", [value]);
      await waitFor(() => expect(bar.getAttribute("aria-valuenow")).toBe(want));
    }
  });

  it("No closes the window and shows the main window", async () => {
    launcher.answers.set("LauncherUpdaterService.HasUpdateStarted", { result: false });
    launcher.answers.set("LauncherUpdaterService.HasUpdateAvailable", { result: true });
    render();
    fireEvent.click(await screen.findByText("No"));
    expect(screen.queryByText("Yes")).toBeNull();
    expect(screen.getByRole("status", { name: "loading" })).toBeTruthy();
    await waitFor(() => expect(launcher.called("LauncherUpdaterService.CloseCheckingForUpdateWindow")).toHaveLength(1));
  });

  it("a reload during an update shows the updating view and runs no check", async () => {
    launcher.answers.set("LauncherUpdaterService.HasUpdateStarted", { result: true });
    render();
    expect(await screen.findByText("Updating..")).toBeTruthy();
    expect(launcher.called("LauncherUpdaterService.HasUpdateAvailable")).toHaveLength(0);
  });

  it.each([
    ["#/elsewhere", "#/"],
    ["#/account?tab=1", "#/"],
    ["#/", "#/"],
    ["", ""],
  ])("the address %j stays on or goes back to the one route: %j", (hash, want) => {
    history.replaceState(null, "", `/check-for-update.html${hash}`);
    const stop = keepToRootRoute();
    expect(location.hash).toBe(want);
    stop();
  });

  it("follows a later change of address back to the one route", async () => {
    history.replaceState(null, "", "/check-for-update.html");
    const stop = keepToRootRoute();
    location.hash = "#/settings";
    await waitFor(() => expect(location.hash).toBe("#/"));
    stop();
  });
});
