// Shared pieces of the browser tests: a devstack process, launcher processes
// in headless mode with private folders, and Debian's chromium.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

export const LAUNCHER = process.env.ORV_LAUNCHER;
export const DEVSTACK = process.env.ORV_DEVSTACK;
const FRONTEND = process.env.ORV_FRONTEND_DIR;
const require = createRequire(path.join(FRONTEND, "package.json"));
const { chromium } = require("playwright-core");

export function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `orvanta-e2e-${name}-`));
}

// Removes a test's folder; ORV_E2E_KEEP=1 keeps it (logs, data) for a look.
export function removeDir(dir) {
  if (process.env.ORV_E2E_KEEP === "1") {
    console.error(`kept ${dir}`);
    return;
  }
  fs.rmSync(dir, { recursive: true, force: true });
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export async function waitFor(what, fn, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The devstack program on loopback ports; resolves with its launcher settings.
export async function startDevstack(dir, extraArgs = []) {
  const envFile = path.join(dir, "devstack.env");
  const proc = spawn(DEVSTACK, ["--data", path.join(dir, "devstack"), "--no-seed", "--env-file", envFile, ...extraArgs], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const exited = new Promise((r) => proc.on("exit", r));
  const settings = await waitFor("the devstack", () => {
    if (proc.exitCode !== null) throw new Error(`devstack exited with ${proc.exitCode}`);
    if (!fs.existsSync(envFile)) return null;
    const env = {};
    for (const line of fs.readFileSync(envFile, "utf8").split("\n")) {
      const eq = line.indexOf("=");
      if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
    }
    return env.ORVANTA_RELEASE_FEED_BASE ? env : null;
  });
  return {
    settings,
    async stop() {
      proc.kill("SIGTERM");
      await exited;
    },
  };
}

// Reads the launcher's console: every desktop address it prints, in order.
class Console {
  constructor(stream) {
    this.text = "";
    this.ended = new Promise((r) => stream.on("end", r));
    stream.setEncoding("utf8");
    stream.on("data", (d) => (this.text += d));
  }
  addresses() {
    return [...this.text.matchAll(/Open its desktop in a browser:\n\s+(http:\/\/\S+)/g)].map((m) => m[1]);
  }
  async address(n) {
    return waitFor(`desktop address ${n + 1}`, () => this.addresses()[n]);
  }
}

// A launcher in headless mode with folders of its own.
export function startLauncher(exe, dir, settings, args = []) {
  const runtime = path.join(dir, "run");
  fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const env = {
    PATH: process.env.PATH,
    HOME: dir,
    XDG_CONFIG_HOME: path.join(dir, "config"),
    XDG_CACHE_HOME: path.join(dir, "cache"),
    XDG_DATA_HOME: path.join(dir, "data"),
    XDG_RUNTIME_DIR: runtime,
    TMPDIR: dir,
    ORVANTA_SHELL: "headless",
    // No session bus: the saved sign-in is looked for and not found.
    DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent",
    ...settings,
  };
  const proc = spawn(exe, args, { env, stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((r) => proc.on("exit", (code) => r(code)));
  return { proc, exited, console: new Console(proc.stdout), env };
}

export function outLog(dir) {
  const file = path.join(dir, "config", "Orvanta Industries", "Orvanta Launcher", "logs", "out.log");
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
}

export function count(text, needle) {
  return text.split(needle).length - 1;
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--headless", "--disable-gpu", "--disable-background-networking",
      "--disable-component-update", "--no-first-run"],
  });
}

export async function openDesktop(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  await page.goto(url);
  return page;
}

// The frame of a window of the headless desktop, once it is shown and its
// page has loaded. The window's element can be visible before its frame is
// attached, named and navigated, so each of those is waited for in turn.
export async function shownWindow(page, name, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  const left = () => Math.max(1, end - Date.now());
  const fail = async (what, err) => {
    const seen = await describeDesktop(page).catch((e) => `(desktop unreadable: ${e.message})`);
    throw new Error(`window "${name}": timed out after ${timeoutMs} ms waiting for ${what}` +
      `${err ? ` (${err.message.split("\n")[0]})` : ""}; desktop: ${seen}`);
  };
  try {
    await page.locator(`[data-window="${name}"]`).waitFor({ state: "visible", timeout: left() });
  } catch (err) {
    await fail("it to be shown", err);
  }
  let frame = null;
  while (!frame) {
    const f = page.frame({ name });
    if (f && !f.isDetached() && f.url() !== "" && f.url() !== "about:blank") frame = f;
    else if (Date.now() > end) await fail("its frame to be attached and navigated");
    else await sleep(50);
  }
  try {
    await frame.waitForLoadState("load", { timeout: left() });
    await frame.locator("#root > *").first().waitFor({ state: "attached", timeout: left() });
  } catch (err) {
    await fail("its page to load", err);
  }
  return frame;
}

// What the desktop shows, for failure messages: each window, whether it is
// visible, and the start of its page's text.
async function describeDesktop(page) {
  const parts = [];
  for (const el of await page.locator("[data-window]").all()) {
    const name = await el.getAttribute("data-window");
    const visible = await el.isVisible();
    const frame = page.frame({ name });
    const text = frame ? ((await frame.locator("body").textContent({ timeout: 1000 }).catch(() => "")) ?? "") : "";
    parts.push(`${name} (${visible ? "visible" : "hidden"}): ${JSON.stringify(text.trim().slice(0, 200))}`);
  }
  return parts.length ? parts.join("; ") : "no windows";
}

// Processes still running the given executable (a swapped-in launcher is not
// our child); only used to clean up after a failed test.
export function processesOf(exe) {
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`).startsWith(exe)) pids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}
