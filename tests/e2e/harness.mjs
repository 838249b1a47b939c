// Shared pieces of the browser tests: a devstack process and a client of its
// API, launcher processes in headless mode with private folders, Debian's
// chromium, and screenshots of the main window.
import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import { createRequire } from "node:module";
import { after, before } from "node:test";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const LAUNCHER = process.env.ORV_LAUNCHER;
export const DEVSTACK = process.env.ORV_DEVSTACK;
const FRONTEND = process.env.ORV_FRONTEND_DIR;
// Shared by every test process, so the demo content is packed once.
const CONTENT_CACHE = process.env.ORV_DEVSTACK_CACHE ?? path.join(os.tmpdir(), "orvanta-e2e-devstack-cache");
const SHOTS = process.env.ORV_E2E_SHOTS ?? path.join(os.tmpdir(), "orvanta-e2e-screenshots");

// The devstack's seeded accounts and branch password.
export const DEMO_PLAYER = { email: "player@orvanta.test", password: "krelon-player", displayName: "Rook" };
export const DEMO_STAFF = { email: "staff@orvanta.test", password: "krelon-staff", displayName: "Mara Okafor" };
export const BETA_PASSWORD = "krelon-beta";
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

// Only one devstack of these test processes starts at a time, so that the
// first one packs the shared demo content and the others find it ready (the
// devstack's own generation is atomic; this only saves packing it twice). A
// lock whose holder is gone is taken over.
async function withContentLock(fn) {
  fs.mkdirSync(CONTENT_CACHE, { recursive: true });
  const lock = path.join(CONTENT_CACHE, ".e2e-start.lock");
  await waitFor(
    "the demo content lock",
    () => {
      try {
        fs.writeFileSync(lock, `${process.pid}\n`, { flag: "wx" });
        return true;
      } catch (err) {
        if (err.code !== "EEXIST") throw err;
      }
      let note;
      try {
        note = fs.readFileSync(lock, "utf8");
      } catch (err) {
        // Its holder let go between the two calls: try again.
        if (err.code === "ENOENT") return false;
        throw err;
      }
      const holder = Number.parseInt(note.trim(), 10);
      if (holder > 0 && !processAlive(holder)) fs.rmSync(lock, { force: true });
      return false;
    },
    180000,
  );
  try {
    return await fn();
  } finally {
    fs.rmSync(lock, { force: true });
  }
}

function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === "EPERM";
  }
}

// The devstack program on loopback ports; resolves with its launcher
// settings, its data folder (e-mail outbox) and an API client. `seed` adds
// the demo game's content from the shared cache; `verbose` keeps its request
// log for requests().
export async function startDevstack(dir, extraArgs = [], { seed = false, verbose = false } = {}) {
  const envFile = path.join(dir, "devstack.env");
  const dataDir = path.join(dir, "devstack");
  const logFile = path.join(dir, "devstack.log");
  const args = ["--data", dataDir, "--env-file", envFile, ...extraArgs];
  if (seed) args.push("--content-cache", CONTENT_CACHE);
  else args.push("--no-seed");
  if (verbose) args.push("--verbose");
  const start = async () => {
    const log = verbose ? fs.openSync(logFile, "w") : "inherit";
    const proc = spawn(DEVSTACK, args, { stdio: ["ignore", "ignore", log] });
    if (verbose) fs.closeSync(log);
    const exited = new Promise((r) => proc.on("exit", r));
    try {
      const settings = await waitFor(
        "the devstack",
        () => {
          if (proc.exitCode !== null) throw new Error(`devstack exited with ${proc.exitCode}`);
          if (!fs.existsSync(envFile)) return null;
          const env = {};
          for (const line of fs.readFileSync(envFile, "utf8").split("\n")) {
            const eq = line.indexOf("=");
            if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
          }
          return env.ORVANTA_RELEASE_FEED_BASE ? env : null;
        },
        180000,
      );
      return { proc, exited, settings };
    } catch (err) {
      proc.kill("SIGKILL");
      throw err;
    }
  };
  const { proc, exited, settings } = seed ? await withContentLock(start) : await start();
  return {
    settings,
    dataDir,
    api: new DevstackApi(settings.ORVANTA_API_BASE),
    // Mails the account API sent, oldest first, with the token of the
    // confirmation link they carry.
    outbox() {
      const folder = path.join(dataDir, "outbox");
      if (!fs.existsSync(folder)) return [];
      return fs
        .readdirSync(folder)
        .sort()
        .map((name) => {
          const text = fs.readFileSync(path.join(folder, name), "utf8");
          const head = text.slice(0, text.indexOf("\n\n"));
          const header = (key) => (head.match(new RegExp(`^${key}: (.*)$`, "m")) ?? [])[1] ?? "";
          const link = text.match(/orvanta:\/\/email-confirm\?token=(\S+)/);
          return { to: header("To"), subject: header("Subject"), text, link: link?.[0] ?? "", token: link?.[1] ?? "" };
        });
    },
    // Requests seen so far (verbose only): {listener, method, path, status}.
    requests() {
      const text = fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8") : "";
      return [...text.matchAll(/\[([\w-]+)\] (\w+) (\S+) (\d+)$/gm)].map((m) => ({
        listener: m[1],
        method: m[2],
        path: m[3],
        status: Number(m[4]),
      }));
    },
    // The content delivery's faults on chunk files, as the devstack's
    // README describes them: inject({files, kind, status, times, latencyMs,
    // pieceIntervalMs}), release() lets held requests go on, clear() ends them all.
    faults: {
      inject: (order) => cdnControl(settings, "POST", "/devstack/faults", order),
      release: () => cdnControl(settings, "POST", "/devstack/faults/release"),
      clear: () => cdnControl(settings, "DELETE", "/devstack/faults"),
    },
    async stop() {
      proc.kill("SIGTERM");
      await exited;
    },
  };
}

async function cdnControl(settings, method, route, body) {
  const res = await fetch(settings.ORVANTA_CDN_BASE + route, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (res.status !== 204) throw new Error(`${method} ${route}: ${res.status} ${await res.text()}`);
}

// Every chunk file name of a branch's latest content (see latestContent).
export function chunkFiles(content) {
  return Object.values(content.package.files ?? {}).flatMap((list) => list.map((c) => c.file));
}

// A small client of the devstack's account and publishing API, for what a
// test arranges or checks beside the launcher.
export class DevstackApi {
  constructor(base) {
    this.base = base;
  }

  async call(method, route, { auth, body } = {}) {
    const headers = {};
    if (auth) headers.Authorization = auth;
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const res = await fetch(this.base + route, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let json = null;
    try {
      json = text ? JSON.parse(text) : null;
    } catch {
      json = null;
    }
    return { status: res.status, json, text };
  }

  async expect(status, method, route, options) {
    const r = await this.call(method, route, options);
    if (r.status !== status) throw new Error(`${method} ${route}: ${r.status} ${r.text} (expected ${status})`);
    return r.json;
  }

  // Signs in; resolves with {userId, token} or throws with the answer.
  async signIn({ email, password }) {
    const r = await this.expect(200, "POST", "/v1/auth/login", { body: { email, password, rememberLogin: false } });
    return { userId: r.scopeId, token: r.accessToken };
  }

  // Whether the password signs the address in.
  async canSignIn(email, password) {
    const r = await this.call("POST", "/v1/auth/login", { body: { email, password, rememberLogin: false } });
    return r.status === 200;
  }

  async createUser({ email, displayName, password }) {
    return this.expect(201, "PUT", "/v1/user/create", {
      body: { email, displayName, password, confirmPassword: password },
    });
  }

  async userEmails(session) {
    return this.expect(200, "GET", `/v1/user/${session.userId}/emails`, { auth: `Bearer ${session.token}` });
  }

  // Moves a branch to another version (publisher staff only).
  async setBranchVersion(staff, app, branch, versionId) {
    await this.expect(204, "PATCH", `/v1/publisher/apps/${app}/branches/${encodeURIComponent(branch)}/version`, {
      auth: `Bearer ${staff.token}`,
      body: { versionId: String(versionId) },
    });
  }

  // The game's server sessions as the server browser lists them.
  async sessions(session, app = 1) {
    return this.expect(200, "GET", `/v1/online/apps/${app}/servers/sessions`, { auth: `Bearer ${session.token}` });
  }

  // The branches of an app as its publisher sees them (publisher staff only).
  async publisherBranches(staff, app = 1) {
    return this.expect(200, "GET", `/v1/publisher/apps/${app}/branches`, { auth: `Bearer ${staff.token}` });
  }

  // The servers registered for an app (publisher staff only).
  async servers(staff, app = 1) {
    return this.expect(200, "GET", `/v1/publisher/apps/${app}/servers`, { auth: `Bearer ${staff.token}` });
  }

  // The latest manifest and package of a branch, as the installer gets them.
  async latestContent(session, app, branch, password = "") {
    const lease = await this.expect(200, "POST", `/v1/user/${session.userId}/apps/${app}/leases/token`, {
      auth: `Bearer ${session.token}`,
    });
    const ask = (what) =>
      this.expect(200, "POST", `/v1/apps/${app}/branches/${encodeURIComponent(branch)}/${what}`, {
        auth: `Bearer ${lease.token}`,
        body: { password },
      });
    const manifest = JSON.parse((await ask("manifest")).manifestFile);
    const pkg = JSON.parse((await ask("package")).packageFile);
    return { manifest, package: pkg };
  }
}

// A client of one of the devstack's hosting agents ("host:port"), signed in
// as the agent user of the launcher settings.
export class GardenAgent {
  constructor(settings, key) {
    this.base = `http://${settings[`ORVANTA_GARDEN_${key}`]}`;
    this.user = settings.ORVANTA_GARDEN_USER;
    this.password = settings.ORVANTA_GARDEN_PASSWORD;
  }

  async call(method, route, body) {
    const headers = { "Content-Type": "application/json" };
    if (route !== "/api/login") {
      const login = await this.call("POST", "/api/login", { username: this.user, password: this.password });
      headers.Authorization = `Bearer ${login.token}`;
    }
    const res = await fetch(this.base + route, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (res.status !== 200 || json.status !== "success")
      throw new Error(`${method} ${route}: ${res.status} ${JSON.stringify(json)}`);
    return json;
  }

  async saplings() {
    return (await this.call("GET", "/api/garden/saplings")).saplings;
  }

  async action(saplingID, actionName) {
    await this.call("POST", "/api/garden/saplings/action", { saplingID, actionName });
  }

  // Registers a game server as the publisher `staff` and runs it on this
  // agent, as the server manager does; it then shows in the session list.
  // Resolves with {serverId, saplingID}.
  async hostServer(api, staff, { label, region }) {
    const server = await api.expect(201, "PUT", "/v1/publisher/apps/1/servers", {
      auth: `Bearer ${staff.token}`,
      body: { label, region, config: {} },
    });
    const planted = await this.call("POST", "/api/garden/saplings", {
      seedKey: "krelon",
      plantOptions: { installDir: "", useAutoPort: true },
      saplingSettings: { SERVER_TOKEN: server.serverToken },
    });
    await this.action(planted.saplingID, "install");
    await this.action(planted.saplingID, "start");
    return { serverId: server.serverId, saplingID: planted.saplingID };
  }
}

// Lower-case hex SHA-1 of a file, or "" when it cannot be read.
export function sha1File(file) {
  try {
    return crypto.createHash("sha1").update(fs.readFileSync(file)).digest("hex");
  } catch {
    return "";
  }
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

// A launcher in headless mode with folders of its own. `sessionBus` gives it
// this process's session bus (with its credential store) instead of none;
// `env` adds variables.
export function startLauncher(exe, dir, settings, args = [], { sessionBus = false, env: extra = {} } = {}) {
  const bus = process.env.DBUS_SESSION_BUS_ADDRESS;
  if (sessionBus && !bus) {
    throw new Error("this test needs a session bus with an unlocked keyring: run it through tests/e2e/with_keyring.sh");
  }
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
    // Without a session bus the saved sign-in is looked for and not found.
    DBUS_SESSION_BUS_ADDRESS: sessionBus ? bus : "unix:path=/nonexistent",
    ...settings,
    ...extra,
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
    args: [
      "--no-sandbox",
      "--headless",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
    ],
  });
}

// One browser for all tests of a file: started before the first, closed
// after the last. What it returns stands for the browser wherever the
// harness takes one, before it has started as well.
export function sharedBrowser() {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  return { newPage: (...args) => browser.newPage(...args) };
}

// The headless desktop in a new page. `watch` lists texts whose appearances
// in the main window's page are recorded (see recordMainWindow). `clock`
// gives every frame of the page a clock the test can move on (page.clock);
// it runs at the real pace until then. `beforeLoad(page)` runs before the
// desktop loads (to hold back answers the windows ask for at once).
export async function openDesktop(browser, url, { watch = [], clock = false, beforeLoad } = {}) {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  if (clock) await page.clock.install();
  if (beforeLoad) await beforeLoad(page);
  await page.addInitScript(recordMainWindow, watch);
  await page.goto(url);
  return page;
}

// Runs in every frame before its own scripts; in the main window's page it
// follows each change of the document and of the route, so that a test can
// tell what was ever in the page, not only what is there when it looks: the
// routes in order, the first content of #root, and for each watched text
// the route of each time it appeared.
function recordMainWindow(watch) {
  if (window.name !== "mainwindow") return;
  const record = { routes: [], first: null, texts: {}, views: [] };
  const present = new Set();
  window.__orvRecord = record;
  const note = () => {
    const route = location.hash;
    if (record.routes[record.routes.length - 1] !== route) record.routes.push(route);
    const root = document.getElementById("root");
    if (record.first === null && root && root.firstElementChild) {
      record.first = { route, html: root.innerHTML.slice(0, 400) };
    }
    // The game view's choice ([data-view]), each change with its route.
    const view = document.querySelector(".game-view")?.getAttribute("data-view") ?? null;
    const lastView = record.views[record.views.length - 1];
    if (view !== null && (!lastView || lastView.view !== view || lastView.route !== route))
      record.views.push({ route, view });
    const text = document.body ? document.body.textContent : "";
    for (const w of watch) {
      const now = text.includes(w);
      if (now && !present.has(w)) (record.texts[w] ??= []).push(route);
      if (now) present.add(w);
      else present.delete(w);
    }
  };
  for (const name of ["pushState", "replaceState"]) {
    const original = history[name];
    history[name] = function (...args) {
      const result = original.apply(this, args);
      note();
      return result;
    };
  }
  window.addEventListener("hashchange", note);
  new MutationObserver(note).observe(document, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: ["data-view"],
  });
  note();
}

// The game views recordMainWindow saw from the `from`th on ({route, view}).
export async function viewsSeen(frame, from = 0) {
  const record = await pageRecord(frame);
  return (record?.views ?? []).slice(from);
}

// What recordMainWindow saw in the main window's page so far.
export async function pageRecord(frame) {
  return frame.evaluate(() => window.__orvRecord ?? null);
}

// How often a watched text has appeared in the main window's page.
export async function appearances(frame, text) {
  const record = await pageRecord(frame);
  return record?.texts[text]?.length ?? 0;
}

// Screenshots of a test's steps: <ORV_E2E_SHOTS>/<test>/<NN>-<step>.png, of
// the window's frame element (the main window: 1440x810).
export function screenshots(test) {
  const dir = path.join(SHOTS, test);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  let n = 0;
  return {
    dir,
    async take(page, step, window = "mainwindow") {
      const file = path.join(dir, `${String(++n).padStart(2, "0")}-${step}.png`);
      await page.locator(`iframe[name="${window}"]`).screenshot({ path: file, animations: "disabled" });
      return file;
    },
    // For a state that passes by itself: a picture only if `shown` is
    // visible both before and after it is taken, so that what the picture's
    // name says is what it shows.
    async takePassing(page, step, shown, window = "mainwindow") {
      if (!(await shown.isVisible())) return null;
      const file = await this.take(page, step, window);
      if (await shown.isVisible()) return file;
      fs.rmSync(file, { force: true });
      n--;
      return null;
    },
  };
}

// Moves the focus to `target` with Tab, as a keyboard player would (no
// press when the page already put it there), and checks that the focus can
// be seen on it: an outline, or a field's border in the accent colour.
// Resolves with the number of presses.
export async function tabTo(page, target, maxPresses = 40) {
  const focused = () => target.evaluate((el) => el === el.ownerDocument.activeElement).catch(() => false);
  let presses = 0;
  while (!(await focused())) {
    if (presses === maxPresses) throw new Error(`${maxPresses} presses of Tab never reached ${target}`);
    await page.keyboard.press("Tab");
    presses++;
  }
  const look = await target.evaluate((el) => {
    const s = getComputedStyle(el);
    return {
      visible: el.matches(":focus-visible"),
      outline: s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0,
      border: s.borderTopColor,
    };
  });
  if (!look.visible || !(look.outline || look.border === "rgb(175, 122, 57)")) {
    throw new Error(
      `focus is not visible on ${await target.evaluate((el) => el.outerHTML.slice(0, 120))}: ${JSON.stringify(look)}`,
    );
  }
  return presses;
}

// The frame of a window of the headless desktop, once it is shown and its
// page has loaded. The window's element can be visible before its frame is
// attached, named and navigated, so each of those is waited for in turn.
export async function shownWindow(page, name, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  const left = () => Math.max(1, end - Date.now());
  const fail = async (what, err) => {
    const seen = await describeDesktop(page).catch((e) => `(desktop unreadable: ${e.message})`);
    throw new Error(
      `window "${name}": timed out after ${timeoutMs} ms waiting for ${what}` +
        `${err ? ` (${err.message.split("\n")[0]})` : ""}; desktop: ${seen}`,
    );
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

// Reloads a window's page as a player's reload would (the desktop keeps
// running); resolves once the new page has drawn something.
export async function reloadWindow(page, frame) {
  const navigated = page.waitForEvent("framenavigated", { predicate: (f) => f === frame, timeout: 30000 });
  await frame.evaluate(() => {
    setTimeout(() => location.reload(), 0);
  });
  await navigated;
  await frame.waitForLoadState("load");
  await frame.locator("#root > *").first().waitFor({ state: "attached" });
}

// What the desktop shows, for failure messages: each window, whether it is
// visible, and the start of its page's text.
async function describeDesktop(page) {
  const parts = [];
  for (const el of await page.locator("[data-window]").all()) {
    const name = await el.getAttribute("data-window");
    const visible = await el.isVisible();
    const frame = page.frame({ name });
    const text = frame
      ? ((await frame
          .locator("body")
          .textContent({ timeout: 1000 })
          .catch(() => "")) ?? "")
      : "";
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

// A small file system of its own under `dir` (a tmpfs of `bytes`), for a
// disk that fills. Mounting needs root: without it, `mounted` is false and
// the test says why it skips. `fill(leave)` takes all free space but
// `leave` bytes with a file of the test's own, `unfill()` gives it back.
export function smallDisk(dir, name, bytes) {
  const root = path.join(dir, name);
  fs.mkdirSync(root, { recursive: true });
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", `size=${bytes},mode=0755`, "tmpfs", root], { stdio: "pipe" });
  } catch (err) {
    return { root, mounted: false, why: String(err.stderr || err.message).trim(), release() {} };
  }
  const filler = path.join(root, ".filler");
  const free = () => {
    const st = fs.statfsSync(root);
    return st.bavail * st.bsize;
  };
  return {
    root,
    mounted: true,
    free,
    fill(leave = 0) {
      const fd = fs.openSync(filler, "a");
      try {
        const piece = Buffer.alloc(64 * 1024, 0x2e);
        for (let want = free() - leave; want > 0; want = free() - leave) {
          try {
            fs.writeSync(fd, piece, 0, Math.min(piece.length, want));
          } catch (err) {
            if (err.code === "ENOSPC") break;
            throw err;
          }
        }
      } finally {
        fs.closeSync(fd);
      }
    },
    unfill() {
      fs.rmSync(filler, { force: true });
    },
    release() {
      try {
        execFileSync("umount", ["-l", root], { stdio: "ignore" });
      } catch {
        // already gone
      }
    },
  };
}

// Holds back the answers of one bound operation ("Service.Method") of a
// desktop page until the test lets them go: the call itself runs in the
// launcher at once, only the page waits for its answer. `held()` counts
// the answers waiting, `release()` lets them (and any later ones) through.
export async function holdAnswers(page, operation) {
  const [service, method] = operation.split(".");
  const waiting = [];
  let released = false;
  let inFlight = 0;
  const handler = async (route) => {
    let body = null;
    try {
      body = JSON.parse(route.request().postData() ?? "null");
    } catch {
      body = null;
    }
    if (released || body?.service !== service || body?.method !== method) {
      await route.fallback().catch(() => undefined);
      return;
    }
    inFlight++;
    try {
      const response = await route.fetch();
      if (!released) await new Promise((resolve) => waiting.push(resolve));
      await route.fulfill({ response });
    } catch {
      // The page went away (a reload, the end of the test) with the call.
    } finally {
      inFlight--;
    }
  };
  await page.route("**/api/call", handler);
  return {
    held: () => waiting.length,
    async release() {
      released = true;
      for (const go of waiting.splice(0)) go();
      await waitFor(`the held answers of ${operation} to be delivered`, () => inFlight === 0);
      await page.unroute("**/api/call", handler);
    },
  };
}

// --- What a player does in the main window --------------------------------

// A launcher of its own against a devstack of its own, with the headless
// desktop open in a page: `body` gets {dir, devstack, launcher, page, main,
// launchLog}. `keyring` gives the launcher the session's credential store;
// `devstackArgs` are added to the devstack's; `clock` as for openDesktop.
// Everything is ended afterwards, whatever happened.
export async function withLauncher(browser, name, options, body) {
  const {
    seed = true,
    verbose = false,
    env = {},
    watch = [],
    keyring = false,
    devstackArgs = [],
    clock = false,
  } = options;
  const dir = tempDir(name);
  const devstack = await startDevstack(dir, devstackArgs, { seed, verbose });
  // The demo game writes its starts here; that is also how they are ended.
  const launchLog = path.join(dir, "launch-log.jsonl");
  let launcher = null;
  try {
    launcher = startLauncher(LAUNCHER, dir, devstack.settings, [], {
      sessionBus: keyring,
      env: { ORVANTA_DEMO_GAME_LOG: launchLog, ...env },
    });
    const page = await openDesktop(browser, await launcher.console.address(0), { watch, clock });
    const main = await shownWindow(page, "mainwindow");
    try {
      await body({ dir, devstack, launcher, page, main, launchLog });
    } catch (err) {
      await keepFailureEvidence(name, dir, page);
      throw err;
    }
    await page.close();
  } finally {
    launcher?.proc.kill("SIGKILL");
    // A game still running from this test's install folder (a pid alone may
    // have been reused since).
    for (const { pid } of readLaunchLog(launchLog)) {
      let exe = "";
      try {
        exe = fs.readlinkSync(`/proc/${pid}/exe`);
      } catch {
        continue;
      }
      if (exe.startsWith(dir)) process.kill(pid, "SIGKILL");
    }
    await devstack.stop();
    removeDir(dir);
  }
}

// What a failed test leaves for a look after the run, whose folders are
// gone by then: the desktop as it was, and the end of the launcher's log.
async function keepFailureEvidence(name, dir, page) {
  const shot = path.join(SHOTS, "failed", `${name}.png`);
  try {
    fs.mkdirSync(path.dirname(shot), { recursive: true });
    await page.screenshot({ path: shot, timeout: 10000 });
    console.error(`the desktop at the failure: ${shot}`);
  } catch (e) {
    console.error(`no picture of the failure: ${e.message}`);
  }
  const log = outLog(dir).split("\n").slice(-60).join("\n");
  console.error(`the launcher's log, last lines:\n${log}`);
}

// The demo game's launch records ({args, pid, cwd, started}), oldest first.
export function readLaunchLog(file) {
  if (!fs.existsSync(file)) return [];
  return fs
    .readFileSync(file, "utf8")
    .split("\n")
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l));
}

export function isRunning(pid) {
  if (!processAlive(pid)) return false;
  // A child that ended but was not yet reaped counts as gone.
  try {
    return !/^\S+ \(.*\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

// From the start screen through "Login" to the game view.
export async function signInFromStart(main, account) {
  await main.getByRole("button", { name: "Login" }).click();
  await submitSignIn(main, account);
  await signedIn(main, account);
}

// Fills the sign-in form that is showing and sends it.
export async function submitSignIn(main, account) {
  await main.getByLabel("Email Address").fill(account.email);
  await main.getByLabel("Password", { exact: true }).fill(account.password);
  await main.getByRole("button", { name: "Login" }).click();
}

// Waits until the main menu shows the account signed in.
export async function signedIn(main, account) {
  await main.getByRole("navigation", { name: "Main" }).getByText(account.displayName, { exact: true }).waitFor();
}

// Sets the download speed limit on the "Game Settings" page (empty: none)
// and goes back to the game view.
export async function setDownloadLimit(main, kbps, shot) {
  await main.getByRole("link", { name: "Game Settings" }).click();
  await main.getByRole("heading", { name: "Game Settings" }).waitFor();
  await main.getByLabel("Download speed limit (kilobits per second)").fill(kbps === null ? "" : String(kbps));
  await main.getByRole("button", { name: "Save" }).click();
  await main.getByText("Saved", { exact: true }).waitFor();
  if (shot) await shot();
  await main.getByRole("link", { name: "Game", exact: true }).click();
}

// The installed view once it shows the product version; resolves with it.
export async function installedVersion(main, timeoutMs = 60000) {
  await main.getByRole("button", { name: "Play Now" }).waitFor({ timeout: timeoutMs });
  const version = main.getByTestId("product-version");
  return waitFor("the product version", async () => ((await version.textContent()) ?? "").trim(), timeoutMs);
}

// The end of an install whose progress view is open: the success heading
// shows up to about a second before the game state turns to "installed" and
// the installed view replaces it by itself. So the heading is counted by the
// page recorder (watch `heading`) rather than caught on screen; "Continue"
// is pressed if it is still there; the end state is the installed view.
export async function finishInstall(page, main, { heading, seenBefore = 0, shots, continueButton = true }) {
  await waitFor(`"${heading}"`, async () => (await appearances(main, heading)) > seenBefore, 120000);
  if (shots) await shots.takePassing(page, "successfully-installed", main.getByRole("heading", { name: heading }));
  if (continueButton) {
    await main
      .getByRole("button", { name: "Continue" })
      .click({ timeout: 2000 })
      .catch(() => undefined);
  }
  return installedVersion(main);
}

// An install folder checked against a branch's latest content (manifest and
// package): which installed files are intact, and which chunks a further
// install needs not fetch again. Those are the chunks of a file content that
// is complete: every file with that content is intact, or every chunk of it
// lies in the folder as a chunk file with the right digest (the installer
// unpacks those first). A file that is neither is fetched again whole, so
// the chunk files it already had do not count.
export function inspectInstall(installDir, content) {
  const chunks = content.package.files ?? {};
  const entries = new Map();
  for (const list of Object.values(chunks)) for (const c of list) entries.set(c.file, c);
  const onDisk = new Set();
  const walk = (dir) => {
    for (const e of fs.existsSync(dir) ? fs.readdirSync(dir, { withFileTypes: true }) : []) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith(".zpk") && entries.get(e.name)?.checksum === sha1File(p)) onDisk.add(e.name);
    }
  };
  walk(installDir);
  const intact = new Set();
  const broken = [];
  const intactByContent = new Map();
  for (const f of content.manifest.files) {
    const ok = sha1File(path.join(installDir, f.path)) === f.checksum;
    if (ok) intact.add(f.path);
    else broken.push(f.path);
    intactByContent.set(f.checksum, (intactByContent.get(f.checksum) ?? true) && ok);
  }
  const complete = new Set();
  for (const [checksum, list] of Object.entries(chunks)) {
    if (intactByContent.get(checksum) || list.every((c) => onDisk.has(c.file))) {
      for (const c of list) complete.add(c.file);
    }
  }
  return { intact, broken, complete, allChunks: new Set(entries.keys()) };
}

// --- A real proxy ------------------------------------------------------------

// A loopback port nothing listens on (free a moment ago).
export async function unusedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Debian's tinyproxy in the foreground on loopback with a configuration of
// its own in `dir`; `login` ({user, password}) makes it ask for one.
// Resolves once it takes connections; stop() ends it. requests(needle)
// counts the requests it passed on whose request line holds `needle`.
export async function startTinyproxy(dir, { login } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const port = await unusedPort();
  const log = path.join(dir, "proxy.log");
  const conf = path.join(dir, "tinyproxy.conf");
  const lines = [`Port ${port}`, "Listen 127.0.0.1", "Timeout 30", "MaxClients 64", "LogLevel Connect"];
  lines.push(`LogFile "${log}"`);
  if (login) lines.push(`BasicAuth ${login.user} ${login.password}`);
  fs.writeFileSync(conf, lines.join("\n") + "\n");
  const proc = spawn("/usr/bin/tinyproxy", ["-d", "-c", conf], { stdio: "ignore" });
  const exited = new Promise((r) => proc.on("exit", r));
  let failed = null;
  proc.on("error", (err) => (failed = err));
  const read = () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "");
  try {
    await waitFor(
      "tinyproxy to listen",
      async () => {
        if (failed) throw new Error(`tinyproxy did not start (apt-get install tinyproxy): ${failed.message}`);
        const ok = await new Promise((resolve) => {
          const s = net.connect(port, "127.0.0.1", () => s.end(() => resolve(true)));
          s.on("error", () => resolve(false));
        });
        return ok || null;
      },
      10000,
    );
  } catch (err) {
    proc.kill("SIGKILL");
    throw err;
  }
  return {
    address: `http://127.0.0.1:${port}`,
    log: read,
    requests: (needle) =>
      read()
        .split("\n")
        .filter((l) => l.includes("Request (") && l.includes(needle)).length,
    async stop() {
      if (proc.exitCode !== null || failed) return;
      proc.kill("SIGTERM");
      await exited;
    },
  };
}
