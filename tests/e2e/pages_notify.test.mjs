// Desktop notifications in a real browser against the headless launcher and
// the devstack's demo content: an install that ends while the launcher is
// minimised is told on the desktop, a click on the notification brings the
// main window back, and the switch of "Game Settings" turns them off; a
// server queue that accepts the player while the launcher is minimised.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import {
  DEMO_PLAYER,
  finishInstall,
  installedVersion,
  outLog,
  screenshots,
  setDownloadLimit,
  sharedBrowser,
  signInFromStart,
  waitFor,
  withLauncher,
} from "./harness.mjs";

const browser = sharedBrowser();

const INSTALLED = "Krelon Successfully Installed";
const READY = "Krelon is ready to play";

test(
  "an install that ends while the launcher is minimised is told on the desktop; a click shows the launcher; the switch turns them off",
  { timeout: 240000 },
  async () => {
    const shots = screenshots("notify-1-install-finished");
    await withLauncher(browser, "notify", { watch: [INSTALLED] }, async ({ dir, page, main }) => {
      await signInFromStart(main, DEMO_PLAYER);
      await main.getByRole("heading", { name: "Install Krelon" }).waitFor();
      // Slow enough to minimise the launcher while it runs.
      await setDownloadLimit(main, 1000);
      await main.getByRole("button", { name: "Install" }).click();
      await main.getByRole("heading", { name: "Installing Krelon" }).waitFor();
      await main.getByRole("button", { name: "Minimize" }).click();
      const window = page.locator('[data-window="mainwindow"]');
      await window.waitFor({ state: "hidden" });

      const note = page.getByRole("alert").filter({ hasText: READY });
      await note.waitFor({ timeout: 120000 });
      assert.match(await note.textContent(), /The branch main is installed and up to date\./);
      // The whole desktop: the launcher is out of sight, the notification on it.
      await page.screenshot({ path: path.join(shots.dir, "00-desktop-told-on-the-desktop.png") });

      await note.getByRole("button", { name: new RegExp(`^${READY}`) }).click();
      await window.waitFor({ state: "visible" });
      await note.waitFor({ state: "detached" });
      assert.equal(await installedVersion(main), "1.0.0");
      await shots.take(page, "launcher-back-after-the-click");

      // Off: a validation's end is not told.
      await main.getByRole("link", { name: "Game Settings" }).click();
      await main.getByRole("heading", { name: "Game Settings" }).waitFor();
      const notify = main.getByRole("checkbox", { name: "Show desktop notifications" });
      assert.equal(await notify.isChecked(), true, "on until the player turns it off");
      await notify.uncheck();
      await main.getByRole("button", { name: "Save" }).click();
      await main.getByText("Saved", { exact: true }).waitFor();
      await shots.take(page, "game-settings-notifications-off");
      await main.getByRole("link", { name: "Game", exact: true }).click();
      await main.getByRole("button", { name: "Game Options" }).click();
      await main
        .getByRole("dialog", { name: "Game Options" })
        .getByRole("button", { name: "Validate Game Files" })
        .click();
      await finishInstall(page, main, { heading: INSTALLED, seenBefore: 1 });
      await waitFor("the launcher to pass over the notification", () =>
        outLog(dir).includes(`[notifications] off in the game settings: ${READY}`),
      );
      assert.equal(await page.getByRole("alert").count(), 0);
      await shots.take(page, "validated-without-a-notification");
    });
  },
);

test(
  "a server queue that accepts the player while the launcher is minimised is told once; a click shows the launcher joining",
  { timeout: 240000 },
  async () => {
    const shots = screenshots("notify-2-queue-accepted");
    const server = "Krelon NA Central #1";
    const options = { devstackArgs: ["--queue-step", "2000"], watch: [INSTALLED] };
    await withLauncher(browser, "notifyqueue", options, async ({ page, main }) => {
      await signInFromStart(main, DEMO_PLAYER);
      await main.getByRole("heading", { name: "Install Krelon" }).waitFor();
      await main.getByRole("button", { name: "Install" }).click();
      await finishInstall(page, main, { heading: INSTALLED });
      // The install's own notification goes first, so only the queue's is left to see.
      const installed = page.getByRole("alert").filter({ hasText: READY });
      await installed.waitFor();
      await installed.getByRole("button", { name: `Dismiss ${READY}` }).click();
      await installed.waitFor({ state: "detached" });

      await main.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Server Browser" }).click();
      await main.getByRole("heading", { name: "Server Browser" }).waitFor();
      const select = main
        .getByRole("region", { name: "Server List" })
        .getByRole("checkbox", { name: `Select ${server}` });
      await waitFor("the server to be choosable", () => select.isEnabled());
      await select.check();
      await main.getByRole("button", { name: "Join Server Queue 1/3" }).click();
      await main.getByRole("region", { name: "Server Queues" }).waitFor();
      // The server browser has no minimise control of its own: the tray icon hides the launcher.
      await page.getByRole("button", { name: "Tray icon" }).click();
      const window = page.locator('[data-window="mainwindow"]');
      await window.waitFor({ state: "hidden" });

      const accepted = "Krelon: a server accepted you";
      const note = page.getByRole("alert").filter({ hasText: accepted });
      await note.waitFor({ timeout: 60000 });
      assert.match(await note.textContent(), new RegExp(`Joining server: ${server}`));
      await page.screenshot({ path: path.join(shots.dir, "00-desktop-server-accepted.png") });
      assert.equal(await page.getByRole("alert").count(), 1, "told once while the page kept polling");

      await note.getByRole("button", { name: new RegExp(`^${accepted}`) }).click();
      await window.waitFor({ state: "visible" });
      await main.getByText(`Joining server: ${server}`).waitFor();
      await shots.take(page, "launcher-back-joining");
    });
  },
);
