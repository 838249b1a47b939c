// The launcher as a person meets it at start, driven in a real browser
// against the headless backend and the devstack: the update window with no
// update, with an update (download, swap, restart), and with the release feed
// out of reach; plus a second start handing over a deep link. Each of the
// window's four views is pictured at the window's own size.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import {
  LAUNCHER,
  count,
  holdAnswers,
  openDesktop,
  outLog,
  processesOf,
  removeDir,
  screenshots,
  sharedBrowser,
  shownWindow,
  startDevstack,
  startLauncher,
  tempDir,
  waitFor,
} from "./harness.mjs";

const browser = sharedBrowser();

const UPDATE_WINDOW = "check-for-update";

// The update window is 400x175, and its view must fit it: nothing scrolls
// and every part lies inside the window.
async function fitsTheWindow(page, update) {
  const box = await page.locator(`iframe[name="${UPDATE_WINDOW}"]`).boundingBox();
  assert.deepEqual([Math.round(box.width), Math.round(box.height)], [400, 175]);
  const overflow = await update.evaluate(() => {
    const doc = document.scrollingElement;
    const outside = [...document.querySelectorAll(".update-page *")].filter((el) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && (r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5);
    });
    return { scrolls: doc.scrollHeight > doc.clientHeight, outside: outside.map((el) => el.outerHTML.slice(0, 80)) };
  });
  assert.deepEqual(overflow, { scrolls: false, outside: [] });
}

async function badge(frame) {
  const el = frame.getByTestId("name-badge");
  await waitFor("the name badge", async () => ((await el.textContent()) ?? "").trim().length > 0);
  return (await el.textContent()).trim();
}

test(
  "no update: the update window checks, closes itself and the main window shows once",
  { timeout: 120000 },
  async () => {
    const dir = tempDir("noupdate");
    const shots = screenshots("update-1-checking");
    const devstack = await startDevstack(dir, ["--launcher", LAUNCHER]);
    const launcher = startLauncher(LAUNCHER, dir, devstack.settings);
    try {
      // The check's answer is held back until its view is pictured.
      let check;
      const page = await openDesktop(browser, await launcher.console.address(0), {
        beforeLoad: async (p) => {
          check = await holdAnswers(p, "LauncherUpdaterService.HasUpdateAvailable");
        },
      });
      const update = await shownWindow(page, UPDATE_WINDOW);
      await update.getByText("Checking for update").waitFor();
      await fitsTheWindow(page, update);
      await shots.take(page, "checking", UPDATE_WINDOW);
      await check.release();
      const main = await shownWindow(page, "mainwindow");
      assert.equal(await badge(main), "Orvanta Launcher v1.0.1-alpha0");
      await waitFor(
        "the update window to close",
        async () => (await page.locator('[data-window="check-for-update"]').count()) === 0,
      );

      // Tray clicks hide and show the main window; it counts as initialised once.
      const frame = page.locator('[data-window="mainwindow"]');
      await page.getByLabel("Tray icon").click();
      await frame.waitFor({ state: "hidden" });
      await page.getByLabel("Tray icon").click();
      await frame.waitFor({ state: "visible" });

      // A second start hands its deep link over and ends with status 0.
      const second = spawnSync(LAUNCHER, ["orvanta://launch/krelon"], { env: launcher.env, timeout: 30000 });
      assert.equal(second.status, 0);
      await waitFor("the deep link", () => outLog(dir).includes("URI: orvanta://launch/krelon"));
      const log = outLog(dir);
      assert.ok(log.includes("second instance launched"));
      assert.equal(count(log, "[main] handling main window initialized event"), 1);
      assert.equal(count(log, "[Window Event]: Common.WindowShow"), 2);

      // The tray menu's "Quit" ends the launcher.
      await page.getByLabel("Tray menu").click();
      await page.getByRole("menuitem", { name: "Quit" }).click();
      assert.equal(await launcher.exited, 0);
      await page.close();
    } finally {
      launcher.proc.kill("SIGKILL");
      await devstack.stop();
      removeDir(dir);
    }
  },
);

test(
  "update published: Yes downloads, swaps and a new launcher answers on a new bridge",
  { timeout: 180000 },
  async () => {
    const dir = tempDir("update");
    const appDir = path.join(dir, "Orvanta Launcher");
    fs.mkdirSync(appDir);
    const exe = path.join(appDir, "orvanta-launcher");
    fs.copyFileSync(LAUNCHER, exe);
    fs.chmodSync(exe, 0o755);
    // The "new" launcher: the same program with its subversion text changed.
    const next = Buffer.from(fs.readFileSync(LAUNCHER));
    const from = Buffer.from("alpha0"),
      to = Buffer.from("alpha1");
    let patched = 0;
    for (let i = next.indexOf(from); i >= 0; i = next.indexOf(from, i + 1)) {
      to.copy(next, i);
      patched++;
    }
    assert.ok(patched > 0);
    const nextFile = path.join(dir, "orvanta-launcher-next");
    fs.writeFileSync(nextFile, next);
    const nextDigest = crypto.createHash("sha256").update(next).digest("hex");

    const shots = screenshots("update-2-offer-and-updating");
    const devstack = await startDevstack(dir, ["--launcher", exe, "--release", `1.0.1-alpha1=${nextFile}`]);
    const launcher = startLauncher(exe, dir, devstack.settings);
    try {
      const page = await openDesktop(browser, await launcher.console.address(0));
      const update = await shownWindow(page, UPDATE_WINDOW);
      await update.getByText("An update is available, install it now?").waitFor();
      await fitsTheWindow(page, update);
      await shots.take(page, "offer", UPDATE_WINDOW);
      await update.getByRole("button", { name: "Yes" }).click();
      await update.getByText("Updating..").waitFor();
      // The page keeps this view until its launcher ends for the swap.
      await update.getByRole("progressbar", { name: "Download progress" }).waitFor();
      await fitsTheWindow(page, update);
      await shots.take(page, "updating", UPDATE_WINDOW);
      // Progress events move the bar while the old launcher downloads. It ends
      // itself right after the download, so the last events may never reach the
      // page: follow the bar until the process is gone.
      let exited = false;
      const exitCode = launcher.exited.then((code) => ((exited = true), code));
      let highest = 0;
      await waitFor(
        "the old launcher to end after the download",
        async () => {
          const now = await update
            .getByRole("progressbar", { name: "Download progress" })
            .getAttribute("aria-valuenow", { timeout: 500 })
            .catch(() => null);
          if (now !== null) highest = Math.max(highest, Number(now));
          return exited;
        },
        60000,
      );
      assert.equal(await exitCode, 0);
      // The old page keeps what it last drew after its launcher went away.
      const last = await update
        .getByRole("progressbar")
        .getAttribute("aria-valuenow", { timeout: 2000 })
        .catch(() => null);
      if (last !== null) highest = Math.max(highest, Number(last));
      assert.ok(highest > 0, "the progress bar never moved");

      // The swap script started the new file with the same arguments.
      const url = await launcher.console.address(1);
      assert.notEqual(url, await launcher.console.address(0));
      const fresh = await openDesktop(browser, url);
      const main = await shownWindow(fresh, "mainwindow");
      assert.equal(await badge(main), "Orvanta Launcher v1.0.1-alpha1");
      assert.equal(crypto.createHash("sha256").update(fs.readFileSync(exe)).digest("hex"), nextDigest);
      assert.deepEqual(fs.readdirSync(appDir), ["orvanta-launcher"]);
      assert.ok(outLog(dir).includes("[LauncherUpdaterService] restartLauncher: - exec batch script"));

      await fresh.getByLabel("Tray menu").click();
      await fresh.getByRole("menuitem", { name: "Quit" }).click();
      await waitFor("the new launcher to end", () => processesOf(exe).length === 0);
      await page.close();
      await fresh.close();
    } finally {
      launcher.proc.kill("SIGKILL");
      for (const pid of processesOf(exe)) process.kill(pid, "SIGKILL");
      await devstack.stop();
      removeDir(dir);
    }
  },
);

// A launcher whose update check fails: the error view fits the window and is
// pictured, `inspect` looks at it and its error text, and Close brings up the
// main window of the running build, which then ends cleanly; `afterwards`
// gets the launcher's folder before it goes.
async function failedCheck({ name, shot, devstackArgs = [], settings, inspect, afterwards = () => {} }) {
  const dir = tempDir(name);
  const shots = screenshots(shot);
  const devstack = await startDevstack(dir, devstackArgs);
  const launcher = startLauncher(LAUNCHER, dir, settings(devstack.settings));
  try {
    const page = await openDesktop(browser, await launcher.console.address(0));
    const update = await shownWindow(page, UPDATE_WINDOW);
    await update.getByText("An error occurred checking for a launcher update").waitFor();
    const error = update.getByLabel("Error text");
    await inspect({ page, error, text: await error.textContent() });
    await fitsTheWindow(page, update);
    await shots.take(page, "error", UPDATE_WINDOW);
    await update.getByRole("button", { name: "Close" }).click();
    const main = await shownWindow(page, "mainwindow");
    assert.equal(await badge(main), "Orvanta Launcher v1.0.1-alpha0");
    launcher.proc.kill("SIGTERM");
    assert.equal(await launcher.exited, 0);
    await page.close();
    afterwards(dir);
  } finally {
    launcher.proc.kill("SIGKILL");
    await devstack.stop();
    removeDir(dir);
  }
}

test(
  "feed out of reach: the error view fits the window with its text selectable, and Close shows the main window",
  { timeout: 120000 },
  async () => {
    await failedCheck({
      name: "nofeed",
      shot: "update-3-feed-out-of-reach",
      settings: (s) => ({ ...s, ORVANTA_RELEASE_FEED_BASE: "http://127.0.0.1:1" }),
      inspect: async ({ page, error, text }) => {
        assert.ok(
          text.startsWith("[LauncherUpdaterService] GetLatestRelease: failed to download release info: "),
          text,
        );
        assert.equal(
          await error.evaluate((el) => getComputedStyle(el).userSelect),
          "text",
          "the error text can be selected",
        );
        assert.equal(await page.locator('[data-window="mainwindow"]').isVisible(), false);
      },
    });
  },
);

test(
  "a feed signed by a key the launcher does not trust: the refusal is a failed check and Close shows the main window",
  { timeout: 120000 },
  async () => {
    const { publicKey } = crypto.generateKeyPairSync("ed25519");
    const stranger = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url").toString("base64");
    await failedCheck({
      name: "untrusted",
      shot: "update-4-untrusted-feed",
      devstackArgs: ["--release", `1.0.1-alpha1=${LAUNCHER}`],
      settings: (s) => ({ ...s, ORVANTA_RELEASE_KEYS: stranger }),
      inspect: async ({ text }) => {
        assert.equal(
          text,
          "[LauncherUpdaterService] GetLatestRelease: release info refused: the signature is by none of the 1 trusted release key: made with another key, or the release info changed after signing",
        );
      },
      afterwards: (dir) => assert.ok(outLog(dir).includes("release info refused: the signature is by none of")),
    });
  },
);
