// Installing the game from the game view as a player does it, in a real
// browser against the headless launcher and the devstack's demo content: the
// progress view of a slowed-down install with pause and resume, a branch with
// a password, a stopped install that a second one finishes without fetching
// again what was complete, and a disk that fills while an install runs. The
// download speed limit of the launcher's own "Game Settings" page makes the
// installs slow enough to act on, instead of sleeps.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  BETA_PASSWORD,
  DEMO_PLAYER,
  appearances,
  finishInstall,
  inspectInstall,
  pageRecord,
  screenshots,
  setDownloadLimit,
  sharedBrowser,
  reloadWindow,
  signInFromStart,
  smallDisk,
  viewsSeen,
  waitFor,
  withLauncher,
} from "./harness.mjs";

const browser = sharedBrowser();

const STATUS = /^(\d+\.\d\d)% - (\d+(?:\.\d\d)? (?:Kbps|Mbps|Gbps))$/;
const TIME_REMAINING = /^Time Remaining: (\d+ Seconds?|\d+ Minutes?|\d+ Hours? \d+ Minutes?)$/;

// The status line of the progress view ("12.34% - 1.52 Mbps", "Paused").
function statusLine(main) {
  return main.getByText(/^(\d+\.\d\d% - .*|Paused)$/);
}

// Waits for the status line to show a percentage that passes `ok`.
async function percentage(main, what, ok) {
  return waitFor(
    what,
    async () => {
      const text = (
        (await statusLine(main)
          .textContent({ timeout: 1000 })
          .catch(() => "")) ?? ""
      ).trim();
      const m = text.match(STATUS);
      return m && ok(Number(m[1])) ? { percent: Number(m[1]), speed: m[2] } : null;
    },
    60000,
  );
}

async function installPath(main) {
  return main.getByLabel("Installation Directory").inputValue();
}

test(
  "install main into a fresh folder: progress with pause and resume, then the installed view with the program's version",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("install-2-main-with-pause-and-resume");
    const heading = "Krelon Successfully Installed";
    await withLauncher(browser, "install", { watch: [heading] }, async ({ dir, devstack, page, main }) => {
      await signInFromStart(main, DEMO_PLAYER);
      await main.getByRole("heading", { name: "Install Krelon" }).waitFor();
      await shots.take(page, "install-form");
      // Slow enough (about 25 s for the demo game) that on a busy machine the
      // download still runs after the screenshots below, so it can be paused.
      await setDownloadLimit(main, 400, () => shots.take(page, "game-settings-speed-limit"));

      // The folder picker of the headless desktop stands in for the system's.
      const folder = path.join(dir, "Krelon Games", "main");
      await main.getByRole("button", { name: "Change" }).click();
      const picker = page.getByRole("dialog", { name: "Select Install Directory" });
      await picker.getByLabel("Folder").fill(folder);
      await picker.getByRole("button", { name: "Select" }).click();
      await waitFor("the chosen folder", async () => (await installPath(main)) === folder);
      assert.equal(await main.getByRole("checkbox", { name: "Add to Steam Library" }).isChecked(), false);
      await shots.take(page, "install-form-fresh-folder");

      await main.getByRole("button", { name: "Install" }).click();
      await main.getByRole("heading", { name: "Installing Krelon" }).waitFor();
      const first = await percentage(main, "a first percentage", (p) => p > 0);
      const timeLeft = main.getByText(/^Time Remaining: /);
      await waitFor("a time remaining", async () => TIME_REMAINING.test(((await timeLeft.textContent()) ?? "").trim()));
      assert.match(await main.getByText(/^Progress /).textContent(), /^Progress \d+\.\d\d GB \/ \d+\.\d\d GB$/);
      await shots.take(page, "progress");
      await main.getByRole("button", { name: "Toggle Download Thread Stats" }).click();
      const workers = main.getByRole("table", { name: "Download Thread Stats" });
      await workers.getByRole("row").first().waitFor();
      assert.match(await workers.getByRole("row").first().textContent(), /^0:.*(\d Kbps|\d Mbps|0 bps)$/);
      await shots.take(page, "download-thread-stats");
      // Paused as soon as the percentage is seen rising, well before the end.
      const later = await percentage(main, "a rising percentage", (p) => p > first.percent);
      assert.ok(later.percent < 100, `the install ended before it could be paused (${later.percent}%)`);
      await main.getByRole("button", { name: "Pause" }).click();
      await main.getByRole("button", { name: "Resume" }).waitFor();
      await statusLine(main).filter({ hasText: "Paused" }).waitFor();
      const pausedAt = Number(
        await main.getByRole("progressbar", { name: "Install progress" }).getAttribute("aria-valuenow"),
      );
      await shots.take(page, "paused");

      await main.getByRole("button", { name: "Resume" }).click();
      // The rest may go quickly: the install going on shows as the bar moving
      // on from where it stopped, or already as its end.
      const bar = main.getByRole("progressbar", { name: "Install progress" });
      await waitFor("the install to go on after Resume", async () => {
        if ((await appearances(main, heading)) > 0) return true;
        const now = Number(await bar.getAttribute("aria-valuenow", { timeout: 500 }).catch(() => -1));
        return now > pausedAt && (await main.getByRole("button", { name: "Pause" }).isVisible());
      });
      await shots.takePassing(page, "resumed", main.getByRole("button", { name: "Pause" }));

      assert.equal(await finishInstall(page, main, { heading, shots }), "1.0.0");
      await shots.take(page, "installed");
      const record = await pageRecord(main);
      assert.equal(record.texts[heading].length, 1, JSON.stringify(record.texts));

      const player = await devstack.api.signIn(DEMO_PLAYER);
      const check = inspectInstall(folder, await devstack.api.latestContent(player, 1, "main"));
      assert.deepEqual(check.broken, []);
    });
  },
);

test(
  "branch selector: beta asks for its password, a wrong one shows the service's refusal, the right one installs",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("install-5-beta-branch-password");
    const heading = "Krelon beta Successfully Installed";
    // Branch passwords are kept in the credential store.
    await withLauncher(browser, "beta", { keyring: true, watch: [heading] }, async ({ devstack, page, main }) => {
      await signInFromStart(main, DEMO_PLAYER);
      await main.getByRole("heading", { name: "Install Krelon" }).waitFor();
      assert.equal(await main.getByLabel("Branch Password").count(), 0);

      await main.getByRole("button", { name: "Branch: main" }).click();
      const menu = main.getByRole("menu", { name: "Branches" });
      const offered = await menu.getByRole("menuitemradio").allTextContents();
      assert.deepEqual(offered.map((t) => t.trim()).sort(), ["beta", "main"]);
      await shots.take(page, "branch-menu");
      await menu.getByRole("menuitemradio", { name: "beta" }).click();
      await main.getByRole("button", { name: "Branch: beta" }).waitFor();
      await main.getByRole("heading", { name: "Install Krelon - beta" }).waitFor();
      const password = main.getByLabel("Branch Password");
      await password.waitFor();
      await shots.take(page, "beta-install-form");

      await password.fill("not-the-beta-password");
      await main.getByRole("button", { name: "Install" }).click();
      const refusal = main.getByRole("alert");
      await refusal.waitFor();
      const text = ((await refusal.textContent()) ?? "").trim();
      assert.ok(!text.startsWith("Error calling method:"), text);
      assert.match(text, /invalid branch password/);
      await shots.take(page, "wrong-branch-password");
      await waitFor("Install to be usable again", () => main.getByRole("button", { name: "Install" }).isEnabled());

      await password.fill(BETA_PASSWORD);
      await main.getByRole("button", { name: "Install" }).click();
      assert.equal(await finishInstall(page, main, { heading, shots }), "1.1.0");
      await main.getByRole("button", { name: "Branch: beta" }).waitFor();
      await shots.take(page, "beta-installed");

      const player = await devstack.api.signIn(DEMO_PLAYER);
      const content = await devstack.api.latestContent(player, 1, "beta", BETA_PASSWORD);
      assert.equal(content.manifest.version, "1.1.0");
    });
  },
);

test(
  "Stop Install during the download goes back to the install form; a second install of the folder fetches only what was not complete",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("install-7-stop-and-resume");
    const heading = "Krelon Successfully Installed";
    await withLauncher(
      browser,
      "stop",
      { verbose: true, watch: [heading, "Stopping installer.."] },
      async ({ devstack, page, main }) => {
        await signInFromStart(main, DEMO_PLAYER);
        await setDownloadLimit(main, 800);
        await main.getByRole("heading", { name: "Install Krelon" }).waitFor();
        const folder = await installPath(main);
        await main.getByRole("button", { name: "Install" }).click();
        await main.getByRole("heading", { name: "Installing Krelon" }).waitFor();
        await percentage(main, "a quarter of the install", (p) => p >= 25);
        await shots.take(page, "progress-before-stop");

        await main.getByRole("button", { name: "Stop Install" }).click();
        await shots.takePassing(page, "stopping-installer", main.getByText("Stopping installer.."));
        await main.getByRole("heading", { name: "Install Krelon" }).waitFor({ timeout: 60000 });
        assert.equal(await appearances(main, "Stopping installer.."), 1);
        assert.equal(await installPath(main), folder);
        await shots.take(page, "install-form-after-stop");

        const player = await devstack.api.signIn(DEMO_PLAYER);
        const content = await devstack.api.latestContent(player, 1, "main");
        const stopped = inspectInstall(folder, content);
        assert.ok(stopped.complete.size > 0, "nothing was complete when the install stopped");
        assert.ok(stopped.complete.size < stopped.allChunks.size, "everything was complete when the install stopped");
        const chunkRequests = () => devstack.requests().filter((r) => r.listener === "cdn" && r.method === "GET");
        const before = chunkRequests().length;

        await setDownloadLimit(main, null);
        await main.getByRole("button", { name: "Install" }).click();
        assert.equal(await finishInstall(page, main, { heading, shots }), "1.0.0");
        await shots.take(page, "installed-after-second-install");

        const second = chunkRequests()
          .slice(before)
          .map((r) => path.basename(r.path));
        assert.ok(second.length > 0, "the second install fetched nothing");
        const again = second.filter((file) => stopped.complete.has(file));
        assert.deepEqual(again, [], "chunks complete before the stop were fetched again");
        assert.deepEqual(inspectInstall(folder, content).broken, []);
      },
    );
  },
);

// The folder picker of the headless desktop, as a player uses it.
async function chooseFolder(page, main, folder) {
  await main.getByRole("button", { name: "Change" }).click();
  const picker = page.getByRole("dialog", { name: "Select Install Directory" });
  await picker.getByLabel("Folder").fill(folder);
  await picker.getByRole("button", { name: "Select" }).click();
  await waitFor("the chosen folder", async () => (await installPath(main)) === folder);
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// A limited install into `folder` until it is under way, then the disk is
// filled: resolves with the error view's sentence once it says why.
async function installUntilTheDiskFills(main, disk, folder) {
  await main.getByRole("button", { name: "Install" }).click();
  await main.getByRole("heading", { name: "Installing Krelon" }).waitFor();
  await percentage(main, "the install to be under way", (p) => p > 0);
  disk.fill(0);
  await main.getByRole("heading", { name: "Krelon Install Error" }).waitFor({ timeout: 60000 });
  const sentence = ((await main.getByRole("alert").textContent()) ?? "").trim();
  assert.match(
    sentence,
    new RegExp(`^Not enough disk space on the drive of ${escapeRegExp(folder)}: free \\d+ MB and retry\\.$`),
  );
  return sentence;
}

test(
  "a disk that fills during a limited install: the error in a player's words, kept across another page and a reload; Stop Install and Retry lead out",
  { timeout: 300000 },
  async (t) => {
    const shots = screenshots("install-9-disk-fills");
    const heading = "Krelon Successfully Installed";
    await withLauncher(browser, "diskfull", { watch: [heading] }, async ({ dir, devstack, page, main }) => {
      const disk = smallDisk(dir, "small-disk", 24 * 1024 * 1024);
      if (!disk.mounted) {
        t.skip(`no small disk: ${disk.why}`);
        return;
      }
      try {
        await signInFromStart(main, DEMO_PLAYER);
        await main.getByRole("heading", { name: "Install Krelon" }).waitFor();

        // A file where the folder should be: refused, and Install stays usable.
        const file = path.join(dir, "not-a-folder");
        fs.writeFileSync(file, "a file");
        await chooseFolder(page, main, file);
        await main.getByRole("button", { name: "Install" }).click();
        await main.getByText("Invalid installation path.", { exact: true }).waitFor();
        await waitFor("Install to be usable again", () => main.getByRole("button", { name: "Install" }).isEnabled());
        await shots.take(page, "invalid-installation-path");
        const folder = path.join(disk.root, "Krelon");
        await chooseFolder(page, main, folder);
        await main.getByText("Invalid installation path.", { exact: true }).waitFor({ state: "detached" });

        // Too little room from the start: the service refuses, in a sentence.
        disk.fill(32 * 1024);
        await main.getByRole("button", { name: "Install" }).click();
        const refusal = main.getByRole("alert");
        await refusal.waitFor();
        assert.match(
          (await refusal.textContent()).trim(),
          new RegExp(`^Not enough disk space on the drive of ${escapeRegExp(folder)}: free `),
        );
        await main.getByRole("button", { name: "Details" }).click();
        assert.match(await main.getByLabel("Error details").textContent(), /not enough disk space to install package/);
        await shots.take(page, "refused-for-want-of-space");
        disk.unfill();

        // The disk fills while the install runs.
        await setDownloadLimit(main, 800);
        await main.getByRole("heading", { name: "Install Krelon" }).waitFor();
        const sentence = await installUntilTheDiskFills(main, disk, folder);
        assert.equal(await main.getByRole("button", { name: "Retry" }).isEnabled(), true);
        assert.equal(
          await main.getByRole("button", { name: "Stop Install" }).count(),
          1,
          "one Stop Install, in the view",
        );
        await shots.take(page, "error-view");
        await main.getByRole("button", { name: "Details" }).click();
        const details = main.getByLabel("Error details");
        assert.match(await details.textContent(), /no space left on device/i);
        assert.equal(
          await details.evaluate((el) => getComputedStyle(el).userSelect),
          "text",
          "the details can be selected",
        );
        await shots.take(page, "error-details");

        // The server browser's button says so; back in the game view the same view.
        await main.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Server Browser" }).click();
        const failed = main.getByRole("button", { name: "Install Failed" });
        await failed.waitFor();
        await shots.take(page, "server-browser-install-failed");
        await failed.click();
        await main.getByRole("heading", { name: "Krelon Install Error" }).waitFor();
        assert.equal((await main.getByRole("alert").textContent()).trim(), sentence);
        await shots.take(page, "error-view-after-server-browser");

        // A reload of the page reads the run's kept progress; the reloaded
        // page never showed another view of the game first.
        await reloadWindow(page, main);
        await main.getByRole("heading", { name: "Krelon Install Error" }).waitFor();
        assert.equal((await main.getByRole("alert").textContent()).trim(), sentence);
        const reloaded = (await viewsSeen(main)).map((v) => v.view);
        assert.deepEqual([...new Set(reloaded)], ["loading", "progress"], JSON.stringify(reloaded));
        await shots.take(page, "error-view-after-reload");

        // "Stop Install" leads out: the install form, with the same folder.
        await main.getByRole("button", { name: "Stop Install" }).click();
        await main.getByRole("heading", { name: "Install Krelon" }).waitFor({ timeout: 60000 });
        assert.equal(await installPath(main), folder);
        await shots.take(page, "install-form-after-stop");

        // The second time, "Retry" once space is free finishes the install.
        disk.unfill();
        await installUntilTheDiskFills(main, disk, folder);
        disk.unfill();
        await main.getByRole("button", { name: "Retry" }).click();
        assert.equal(await finishInstall(page, main, { heading, shots }), "1.0.0");
        await shots.take(page, "installed-after-retry");
        const player = await devstack.api.signIn(DEMO_PLAYER);
        assert.deepEqual(inspectInstall(folder, await devstack.api.latestContent(player, 1, "main")).broken, []);
      } finally {
        disk.release();
      }
    });
  },
);
