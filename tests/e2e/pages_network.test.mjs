// A bad network as a player meets it, in a real browser against the headless
// launcher and the devstack's content delivery with faults injected: a
// download that gets no answer for 20 s says so and goes on by itself, a
// chunk refused for good ends the install in an error naming it, and the
// progress view tells which part of the run sets its pace. The launcher's
// waits (the stall mark, the retries' back-off) are shortened through its
// environment, so nothing here sits out minutes.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  DEMO_PLAYER,
  chunkFiles,
  finishInstall,
  inspectInstall,
  screenshots,
  setDownloadLimit,
  sharedBrowser,
  signInFromStart,
  sleep,
  waitFor,
  withLauncher,
} from "./harness.mjs";

const browser = sharedBrowser();

const PERCENT_STATUS = /^\d+\.\d\d% - \d+(?:\.\d\d)? (?:Kbps|Mbps|Gbps)$/;
// A phase's share and rate ("6.70% at 380 Kbps"); nothing may be written yet.
const PHASE = /^\d+\.\d\d% at (?:\d+(?:\.\d\d)? (?:Kbps|Mbps|Gbps)|0 bps)$/;

async function textOf(locator) {
  return (
    (await locator
      .first()
      .textContent({ timeout: 1000 })
      .catch(() => "")) ?? ""
  ).trim();
}

// Signs in and starts installing main into the default folder; resolves with the folder.
async function startInstall(main) {
  await signInFromStart(main, DEMO_PLAYER);
  await main.getByRole("heading", { name: "Install Krelon" }).waitFor();
  const folder = await main.getByLabel("Installation Directory").inputValue();
  await main.getByRole("button", { name: "Install" }).click();
  await main.getByRole("heading", { name: /^(Installing Krelon|Krelon Install Error)$/ }).waitFor();
  return folder;
}

test(
  "no answer for 20 s: the progress view says it waits for the network and why, then goes on by itself",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("network-1-stall");
    const heading = "Krelon Successfully Installed";
    const env = { ORVANTA_DOWNLOAD_STALL_AFTER_MS: "2000", ORVANTA_DOWNLOAD_FIRST_BACKOFF_MS: "200" };
    await withLauncher(browser, "stall", { env, watch: [heading] }, async ({ devstack, page, main }) => {
      const player = await devstack.api.signIn(DEMO_PLAYER);
      const content = await devstack.api.latestContent(player, 1, "main");
      const host = new URL(devstack.settings.ORVANTA_CDN_BASE).host;
      // Every chunk request is held without an answer until the stall ends.
      await devstack.faults.inject({ files: chunkFiles(content), kind: "status", latencyMs: 120000 });
      const stallStart = Date.now();
      const folder = await startInstall(main);

      const waiting = main.getByRole("status").filter({ hasText: "Waiting for the network…" });
      await waiting.waitFor({ timeout: 30000 });
      assert.equal(await textOf(waiting), `Waiting for the network… (no answer from ${host})`);
      assert.equal(await textOf(main.getByText(/^Time Remaining: /)), "Time Remaining: —");
      assert.equal(await main.getByText(/^Limited by /).count(), 0, "no pace is named while nothing arrives");
      await shots.take(page, "stalled-no-answer");

      // The transport gives up on each held request after 10 s: the reason
      // becomes that error, and the mark stays.
      const timedOut = `Waiting for the network… (${host}: timeout awaiting response headers)`;
      await waitFor("the time-out as the reason", async () => (await textOf(waiting)) === timedOut, 30000);
      await shots.take(page, "stalled-timed-out");

      await sleep(Math.max(0, 20000 - (Date.now() - stallStart)));
      await devstack.faults.clear();
      const status = main.locator(".progress-status");
      await waitFor("the download to go on", async () => {
        if ((await main.getByRole("heading", { name: heading }).count()) > 0) return true;
        return (await waiting.count()) === 0 && PERCENT_STATUS.test(await textOf(status));
      });
      await shots.takePassing(page, "stall-over", status);

      assert.equal(await finishInstall(page, main, { heading, shots }), "1.0.0");
      const check = inspectInstall(folder, content);
      assert.deepEqual(check.broken, []);
    });
  },
);

test(
  "a chunk answered 403 for good: after its retries the install ends in an error with the status and the chunk",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("network-2-refused-chunk");
    const env = { ORVANTA_DOWNLOAD_FIRST_BACKOFF_MS: "10" };
    await withLauncher(browser, "refused", { env }, async ({ devstack, page, main }) => {
      const player = await devstack.api.signIn(DEMO_PLAYER);
      const [refused] = chunkFiles(await devstack.api.latestContent(player, 1, "main"));
      await devstack.faults.inject({ files: [refused], kind: "status", status: 403 });
      await startInstall(main);

      await main.getByRole("heading", { name: "Krelon Install Error" }).waitFor({ timeout: 60000 });
      await main.getByRole("button", { name: "Retry" }).waitFor();
      assert.match(
        await textOf(main.getByRole("alert")),
        /^The game's server refused a file of the game \(status 403\)\./,
      );
      await main.getByRole("button", { name: "Details" }).click();
      const details = await textOf(main.getByLabel("Error details"));
      assert.match(details, /^max retries exceeded for /);
      assert.ok(details.includes("received non-200 status code of: 403"), details);
      assert.ok(details.includes(refused), `the chunk is named: ${details}`);
      await shots.take(page, "refused-chunk-error");
    });
  },
);

test(
  "the progress view names what limits the install: the speed setting, then a slow connection",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("network-3-limited");
    await withLauncher(browser, "limited", {}, async ({ devstack, page, main }) => {
      await signInFromStart(main, DEMO_PLAYER);
      await main.getByRole("heading", { name: "Install Krelon" }).waitFor();
      await setDownloadLimit(main, 400);
      await main.getByRole("button", { name: "Install" }).click();
      await main.getByRole("heading", { name: "Installing Krelon" }).waitFor();
      const limit = main.getByText(/^Limited by /);
      await waitFor(
        "the speed setting as the limit",
        async () => (await textOf(limit)) === "Limited by your speed setting",
        60000,
      );
      const phases = main.getByRole("definition");
      assert.equal(await textOf(main.getByRole("term").first()), "Download");
      assert.match(await textOf(phases.first()), PHASE);
      assert.equal(await textOf(main.getByRole("term").nth(1)), "Write and verify");
      assert.match(await textOf(phases.nth(1)), PHASE);
      assert.match(await textOf(main.getByText(/^Time Remaining: /)), /^Time Remaining: (\d+ \w+|-)/);
      await shots.take(page, "limited-by-speed-setting");
      await main.getByRole("button", { name: "Stop Install" }).click();
      await main.getByRole("heading", { name: "Install Krelon" }).waitFor();

      // No setting, but a line that brings 4 KiB every 50 ms per request.
      await setDownloadLimit(main, null);
      const player = await devstack.api.signIn(DEMO_PLAYER);
      const files = chunkFiles(await devstack.api.latestContent(player, 1, "main"));
      await devstack.faults.inject({ files, pieceIntervalMs: 50 });
      await main.getByRole("button", { name: "Install" }).click();
      await main.getByRole("heading", { name: "Installing Krelon" }).waitFor();
      await waitFor(
        "the connection as the limit",
        async () => (await textOf(limit)) === "Limited by your connection",
        60000,
      );
      await shots.take(page, "limited-by-connection");
      await main.getByRole("button", { name: "Stop Install" }).click();
      await main.getByRole("heading", { name: "Install Krelon" }).waitFor();
    });
  },
);
