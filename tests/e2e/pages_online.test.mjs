// The server browser and the publisher pages as a player and a publisher use
// them, in a real browser against the headless launcher and the devstack: the
// browser's list with its filters, selection rules and favourites kept across
// a restart; two queues of which one accepts and starts the game once; the
// branches of the publisher pages; and test servers run on the devstack's
// hosting agents from the server manager.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  DEMO_PLAYER,
  DEMO_STAFF,
  GardenAgent,
  LAUNCHER,
  finishInstall,
  holdAnswers,
  isRunning,
  openDesktop,
  pageRecord,
  readLaunchLog,
  removeDir,
  screenshots,
  sharedBrowser,
  shownWindow,
  signedIn,
  signInFromStart,
  startDevstack,
  startLauncher,
  tempDir,
  waitFor,
  withLauncher,
} from "./harness.mjs";

const browser = sharedBrowser();

const INSTALLED = "Krelon Successfully Installed";
const SHELL_PREFIX = "Error calling method:";
// What the launcher looks for on the clipboard at sign-in to offer the
// publisher tools.
const TOOLS_TRIGGER = "kestrel-toolsmode";

const NA_CENTRAL = "Krelon NA Central #1";
const EU_WEST = "Krelon EU West #1";
const AU_CASUAL = "Krelon AU East Casual";
const LEGACY = "Krelon NA East Legacy";

async function text(locator) {
  return ((await locator.textContent()) ?? "").replace(/\s+/g, " ").trim();
}

// A failure shown by the page: the service's own words, without the desktop
// shell's prefix.
async function failure(alert) {
  await alert.waitFor();
  const shown = await text(alert);
  assert.ok(!shown.startsWith(SHELL_PREFIX), `the shell's prefix was shown: ${shown}`);
  return shown;
}

// Installs "main" from the install form of the game view.
async function installMain(page, main, shots) {
  await main.getByRole("heading", { name: "Install Krelon" }).waitFor();
  await main.getByRole("button", { name: "Install" }).click();
  assert.equal(await finishInstall(page, main, { heading: INSTALLED, shots }), "1.0.0");
}

// The headless desktop's clipboard: what a person copied before signing in.
async function copyToClipboard(page, value) {
  await page.getByLabel("Clipboard").fill(value);
  await page.getByRole("button", { name: "Copy" }).click();
  await page.getByRole("status").filter({ hasText: "Copied" }).waitFor();
}

async function openServerBrowser(main) {
  await main.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Server Browser" }).click();
  await main.getByRole("heading", { name: "Server Browser" }).waitFor();
}

// One section of the server browser ("Server List", "Favorite Servers").
function section(main, title) {
  const region = main.getByRole("region", { name: title });
  return {
    region,
    row: (label) => region.getByRole("listitem").filter({ hasText: label }),
    checkbox: (label) => region.getByRole("checkbox", { name: `Select ${label}` }),
    star: (label) => region.getByRole("button", { name: `Favorite ${label}` }),
    async labels() {
      return (await region.locator(".session-label").allTextContents()).map((l) => l.trim()).sort();
    },
    // Waits until the section reads "Showing shown / total".
    async showing(shown, total) {
      await region.getByText(`Showing ${shown} / ${total}`, { exact: true }).waitFor();
    },
  };
}

function joinButton(main) {
  return main.getByRole("button", { name: /^Join Server Queue \d\/3$/ });
}

test(
  "server browser: the devstack's sessions, hide empty, search by label and by id:, version gating, three selections at most, a star kept across a restart",
  { timeout: 240000 },
  async () => {
    const dir = tempDir("browser");
    const shots = screenshots("online-1-server-browser");
    const devstack = await startDevstack(dir, [], { seed: true });
    let launcher = null;
    const start = async (watch = []) => {
      launcher = startLauncher(LAUNCHER, dir, devstack.settings, [], { sessionBus: true });
      const page = await openDesktop(browser, await launcher.console.address(0), { watch });
      return { page, main: await shownWindow(page, "mainwindow") };
    };
    try {
      // A fifth server of the current version, run on hosting agent B as the
      // server manager would, so that four rows can be chosen.
      const agent = new GardenAgent(devstack.settings, "B");
      const staff = await devstack.api.signIn(DEMO_STAFF);
      const VETERANS = "Krelon EU Central veterans";
      const hosted = await agent.hostServer(devstack.api, staff, { label: VETERANS, region: 4 });
      const sessions = await devstack.api.sessions(staff);
      assert.equal(sessions.length, 5, JSON.stringify(sessions));

      let { page, main } = await start([INSTALLED]);
      await signInFromStart(main, DEMO_PLAYER);

      // Before the first answer the sections say they load, not "0 / 0".
      const listing = await holdAnswers(page, "ServerBrowserService.ListServerSessions");
      await openServerBrowser(main);
      let list = section(main, "Server List");
      await list.region.getByText("Loading servers…", { exact: true }).waitFor();
      assert.equal(await main.getByText(/^Showing /).count(), 0);
      await shots.take(page, "loading-servers");
      await listing.release();

      // Before the game is installed: nothing can be chosen, each row says
      // why, and the bottom button leads to the install form.
      await list.showing(5, 5);
      for (const s of sessions) {
        assert.equal(await list.checkbox(s.label).isDisabled(), true, s.label);
        assert.equal(await list.row(s.label).getAttribute("title"), "Install the game to join this server.", s.label);
      }
      await section(main, "Favorite Servers").region.getByText("Star a server to keep it here.").waitFor();
      await shots.take(page, "not-installed");
      await main.getByRole("button", { name: "Install", exact: true }).click();
      await installMain(page, main, shots);

      await openServerBrowser(main);
      await list.showing(5, 5);
      await waitFor("the rows of the installed version to be choosable", () => list.checkbox(NA_CENTRAL).isEnabled());
      const expected = [
        { label: NA_CENTRAL, region: "NA Central" },
        { label: EU_WEST, region: "EU West" },
        { label: AU_CASUAL, region: "AU East" },
        { label: LEGACY, region: "NA East" },
        { label: VETERANS, region: "EU Central" },
      ];
      for (const { label, region } of expected) {
        const s = sessions.find((x) => x.label === label);
        const m = s.metadata;
        const row = await text(list.row(label));
        for (const part of [
          `Server ID: ${s.serverId}`,
          `Session ID: ${s.sessionId}`,
          m.mapName,
          m.gameMode,
          `${m.team1Name} VS. ${m.team2Name}`,
          m.gameVersion,
          region,
          `${m.playerCount}/${m.maxPlayers}`,
        ]) {
          assert.ok(row.includes(part), `${label}: "${part}" missing from "${row}"`);
        }
        // The time of "lastUpdated" without its date.
        assert.match(row, /\d\d:\d\d:\d\d/, row);
        assert.ok(!row.includes(m.lastUpdated.split(" ")[0]), row);
        const waiting = Number(m.playersInQueue);
        assert.equal(row.includes("Queue: "), waiting > 0, row);
        if (waiting > 0) assert.ok(row.includes(`Queue: ${waiting}`), row);
      }
      await shots.take(page, "server-list");

      // Favourites: the star fills the section above the list.
      let favorites = section(main, "Favorite Servers");
      await favorites.showing(0, 0);
      await list.star(EU_WEST).click();
      await list.star(VETERANS).click();
      await favorites.showing(2, 2);
      assert.deepEqual(await favorites.labels(), [EU_WEST, VETERANS].sort());
      assert.equal(await list.star(EU_WEST).getAttribute("aria-pressed"), "true");
      await shots.take(page, "two-favorites");

      // Empty servers hidden, in both sections.
      const hideEmpty = main.getByRole("checkbox", { name: "Hide Empty Servers" });
      await hideEmpty.check();
      await list.showing(3, 5);
      await favorites.showing(1, 2);
      assert.deepEqual(await list.labels(), [NA_CENTRAL, EU_WEST, LEGACY].sort());
      await shots.take(page, "hide-empty-servers");
      await hideEmpty.uncheck();
      await list.showing(5, 5);

      // Searches: capitals find small letters; "id:" finds by server id.
      const search = main.getByLabel("Search");
      const searches = [
        { text: "VETERANS", shows: [VETERANS], shot: "search-in-capitals" },
        { text: "ID: 1 02", shows: [EU_WEST], shot: "search-by-id" },
        { text: `id:${hosted.serverId}`, shows: [VETERANS] },
        { text: "id:Krelon", shows: [], shot: "search-matches-nothing" },
        { text: "krelon", shows: expected.map((e) => e.label) },
      ];
      for (const { text: query, shows, shot } of searches) {
        await search.fill(query);
        await list.showing(shows.length, 5);
        assert.deepEqual(await list.labels(), [...shows].sort(), query);
        if (shows.length === 0) await list.region.getByText("No server matches the search.").waitFor();
        if (shot) await shots.take(page, shot);
      }
      await search.fill("");
      await list.showing(5, 5);

      // The legacy server runs another version: it cannot be chosen, and it
      // says which version it needs.
      const join = joinButton(main);
      assert.equal(await list.checkbox(LEGACY).isDisabled(), true);
      assert.ok((await text(list.row(LEGACY))).includes("Needs version 0.9.0"));
      assert.equal(
        await list.row(LEGACY).getAttribute("title"),
        "This server runs version 0.9.0; the installed game is version 1.0.0.",
      );
      assert.equal(await list.row(NA_CENTRAL).getAttribute("title"), null);
      await list.row(LEGACY).click();
      assert.equal(await list.checkbox(LEGACY).isChecked(), false);
      assert.equal(await text(join), "Join Server Queue 0/3");
      assert.equal(await join.isDisabled(), true);

      // Three at most; letting one go allows another.
      for (const label of [NA_CENTRAL, EU_WEST, AU_CASUAL]) await list.row(label).click();
      await waitFor("three chosen", async () => (await text(join)) === "Join Server Queue 3/3");
      assert.equal(await list.checkbox(VETERANS).isDisabled(), true);
      await list.row(VETERANS).click();
      assert.equal(await list.checkbox(VETERANS).isChecked(), false);
      assert.equal(await text(join), "Join Server Queue 3/3");
      // A chosen favourite is chosen in both sections.
      assert.equal(await favorites.checkbox(EU_WEST).isChecked(), true);
      await shots.take(page, "three-chosen-fourth-refused");
      await list.checkbox(AU_CASUAL).uncheck();
      await waitFor("two chosen", async () => (await text(join)) === "Join Server Queue 2/3");
      assert.equal(await list.checkbox(VETERANS).isEnabled(), true);
      await list.row(VETERANS).click();
      await waitFor("three chosen again", async () => (await text(join)) === "Join Server Queue 3/3");
      assert.equal(await list.checkbox(VETERANS).isChecked(), true);
      assert.equal(await join.isEnabled(), true);
      await shots.take(page, "one-let-go-another-chosen");

      await main.getByRole("button", { name: "Quit" }).click();
      assert.equal(await launcher.exited, 0);
      await page.close();

      // While the launcher is closed the hosted server stops; the restart keeps
      // the sign-in and both stars, and the favourite that is no longer listed
      // is not shown.
      await agent.action(hosted.saplingID, "stop");
      ({ page, main } = await start());
      await signedIn(main, DEMO_PLAYER);
      await openServerBrowser(main);
      list = section(main, "Server List");
      favorites = section(main, "Favorite Servers");
      await list.showing(4, 4);
      await favorites.showing(1, 1);
      assert.deepEqual(await favorites.labels(), [EU_WEST]);
      assert.equal(await favorites.star(EU_WEST).getAttribute("aria-pressed"), "true");
      await shots.take(page, "favorite-after-restart");
      // Back on the list, the other star is still there.
      await agent.action(hosted.saplingID, "start");
      await main.getByRole("button", { name: "Refresh" }).click();
      await list.showing(5, 5);
      await favorites.showing(2, 2);
      await list.star(EU_WEST).click();
      await favorites.showing(1, 1);
      assert.deepEqual(await favorites.labels(), [VETERANS]);
      await shots.take(page, "favorites-after-refresh-and-unstar");

      // An installed game whose program cannot be read: the browser says so
      // instead of taking every server for another version.
      await main.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Game", exact: true }).click();
      const folder = (await main.getByTestId("install-folder").textContent()).trim();
      fs.renameSync(path.join(folder, "bin", "krelon"), path.join(folder, "bin", "krelon.moved"));
      await openServerBrowser(main);
      await main.getByText(/^The installed version could not be read: ./).waitFor();
      assert.equal(await list.row(NA_CENTRAL).getAttribute("title"), "The installed version could not be read.");
      assert.equal(await list.checkbox(NA_CENTRAL).isDisabled(), true);
      await shots.take(page, "installed-version-unreadable");
      await main.getByRole("button", { name: "Quit" }).click();
      assert.equal(await launcher.exited, 0);
      await page.close();
    } finally {
      launcher?.proc.kill("SIGKILL");
      await devstack.stop();
      removeDir(dir);
    }
  },
);

test(
  "queues: join two, leave one, the other accepts; the game starts once and the page returns to the game view 30 s later",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("online-2-queues-and-start");
    // Every queue place takes 3 s: long enough to leave the longer queue well
    // before the shorter one (3 places) accepts, short enough to wait for it.
    // The page's clock is a test clock running at the real pace, so that its
    // 30 s return to the game view can be jumped over (page.clock.fastForward).
    const options = { devstackArgs: ["--queue-step", "3000"], clock: true, watch: [INSTALLED] };
    await withLauncher(browser, "queues", options, async ({ devstack, page, main, launchLog }) => {
      await signInFromStart(main, DEMO_PLAYER);
      await installMain(page, main, shots);
      await openServerBrowser(main);
      const list = section(main, "Server List");
      await waitFor("the rows of the installed version to be choosable", () => list.checkbox(NA_CENTRAL).isEnabled());
      await list.checkbox(NA_CENTRAL).check();
      await list.checkbox(EU_WEST).check();
      const join = joinButton(main);
      await waitFor("two chosen", async () => (await text(join)) === "Join Server Queue 2/3");
      await shots.take(page, "two-chosen");
      await join.click();

      const queues = main.getByRole("region", { name: "Server Queues" });
      await queues.waitFor();
      const entry = (label) => queues.getByRole("listitem").filter({ hasText: label });
      const position = async (label) => {
        const m = (await text(entry(label))).match(/Queue Position: (\d+) \/ (\d+)/);
        assert.ok(m, `no position for ${label}`);
        return { place: Number(m[1]), size: Number(m[2]) };
      };
      await entry(NA_CENTRAL).waitFor();
      await entry(EU_WEST).waitFor();
      const near = await position(NA_CENTRAL);
      const far = await position(EU_WEST);
      // Behind the 2 and 5 players waiting there, nobody behind the player.
      assert.ok(near.place >= 1 && near.place <= 3 && near.size === near.place, JSON.stringify(near));
      assert.ok(far.place > near.place && far.place <= 6 && far.size === far.place, JSON.stringify(far));
      await shots.take(page, "queue-view");
      const player = await devstack.api.signIn(DEMO_PLAYER);
      const waiting = async (label) =>
        Number((await devstack.api.sessions(player)).find((s) => s.label === label).metadata.playersInQueue);
      assert.equal(await waiting(EU_WEST), 6);

      await queues.getByRole("button", { name: `Leave Queue ${EU_WEST}` }).click();
      await entry(EU_WEST).waitFor({ state: "detached" });
      assert.equal(await waiting(EU_WEST), 5, "the queue was not left at the service");
      await shots.takePassing(page, "one-queue-left", entry(NA_CENTRAL));

      const starting = main.getByRole("heading", { name: "Starting Krelon..." });
      await starting.waitFor({ timeout: 30000 });
      assert.equal(await text(main.getByText(/^Joining server: /)), `Joining server: ${NA_CENTRAL}`);
      await shots.take(page, "starting-krelon");
      const [start] = await waitFor("the game's launch record", () => {
        const log = readLaunchLog(launchLog);
        return log.length > 0 ? log : null;
      });
      assert.ok(
        start.args.some((a) => a.startsWith("-aicst=")),
        JSON.stringify(start.args),
      );

      // The page's own 30 s: not yet after 25 s, by 30 s back in the game view.
      await page.clock.fastForward(25000);
      assert.equal(await main.evaluate(() => location.hash), "#/game/server-browser");
      assert.equal(await starting.isVisible(), true);
      await page.clock.fastForward(5000);
      await waitFor("the game view", async () => (await main.evaluate(() => location.hash)) === "#/game/main-menu");
      await main.getByRole("button", { name: "Playing Krelon" }).waitFor();
      await shots.take(page, "back-in-the-game-view-playing");
      assert.equal(readLaunchLog(launchLog).length, 1, JSON.stringify(readLaunchLog(launchLog)));
      const routes = (await pageRecord(main)).routes;
      assert.deepEqual(routes.slice(-2), ["#/game/server-browser", "#/game/main-menu"], JSON.stringify(routes));

      process.kill(start.pid, "SIGTERM");
      await main.getByRole("button", { name: "Play Now" }).waitFor();
      assert.equal(isRunning(start.pid), false);
      assert.equal(readLaunchLog(launchLog).length, 1);
    });
  },
);

test(
  "queues without dead ends: a refused join stays on the browser with its reason; the browser opened while queued shows the queues; closing them leaves every queue; closing Starting Krelon... goes to the game view at once",
  { timeout: 240000 },
  async () => {
    const shots = screenshots("online-5-queues-without-dead-ends");
    // Long enough queue places to move between pages while queued.
    const options = { devstackArgs: ["--queue-step", "4000"], watch: [INSTALLED] };
    await withLauncher(browser, "queue-exits", options, async ({ devstack, page, main, launchLog }) => {
      const staff = await devstack.api.signIn(DEMO_STAFF);
      const agent = new GardenAgent(devstack.settings, "B");
      const GONE = "Krelon EU East pop-up";
      const hosted = await agent.hostServer(devstack.api, staff, { label: GONE, region: 5 });
      await signInFromStart(main, DEMO_PLAYER);
      await installMain(page, main, shots);
      await openServerBrowser(main);
      const list = section(main, "Server List");
      await list.showing(5, 5);
      await waitFor("the rows of the installed version to be choosable", () => list.checkbox(GONE).isEnabled());

      // The server goes away after it was listed: the join is refused and the
      // browser stays, saying why.
      await list.checkbox(GONE).check();
      await agent.action(hosted.saplingID, "stop");
      await joinButton(main).click();
      const refused = main.getByText(new RegExp(`^Joining ${GONE} failed: `));
      await refused.waitFor();
      assert.match(await text(refused), /server session not found/);
      assert.ok(!(await text(refused)).includes(SHELL_PREFIX));
      assert.equal(await main.getByRole("region", { name: "Server Queues" }).count(), 0);
      await shots.take(page, "join-refused");

      // Queued, away to the game view and back: the queues show at once.
      await main.getByRole("button", { name: "Refresh" }).click();
      await list.showing(4, 4);
      await list.checkbox(EU_WEST).check();
      await joinButton(main).click();
      const queues = main.getByRole("region", { name: "Server Queues" });
      await queues.getByRole("listitem").filter({ hasText: EU_WEST }).waitFor();
      await main.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Game", exact: true }).click();
      await main.getByRole("button", { name: "Play Now" }).waitFor();
      await main.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Server Browser" }).click();
      await queues.getByRole("listitem").filter({ hasText: EU_WEST }).waitFor();
      assert.equal(await main.getByRole("heading", { name: "Server Browser" }).count(), 0);
      await shots.take(page, "queues-shown-on-return");

      // Closing the queue view leaves every queue, at the service too.
      const player = await devstack.api.signIn(DEMO_PLAYER);
      const waiting = async (label) =>
        Number((await devstack.api.sessions(player)).find((s) => s.label === label).metadata.playersInQueue);
      assert.equal(await waiting(EU_WEST), 6);
      await queues.getByRole("button", { name: "Close" }).click();
      await main.getByRole("heading", { name: "Server Browser" }).waitFor();
      await waitFor("the queue to be left", async () => (await waiting(EU_WEST)) === 5);
      await shots.take(page, "queues-closed");

      // Accepted: closing "Starting Krelon..." goes to the game view now.
      await list.checkbox(AU_CASUAL).check();
      await joinButton(main).click();
      const starting = main.getByRole("heading", { name: "Starting Krelon..." });
      await starting.waitFor({ timeout: 30000 });
      await shots.take(page, "starting-krelon");
      const [start] = await waitFor("the game's launch record", () => {
        const log = readLaunchLog(launchLog);
        return log.length > 0 ? log : null;
      });
      await main.getByRole("region", { name: "Starting Krelon..." }).getByRole("button", { name: "Close" }).click();
      await waitFor("the game view", async () => (await main.evaluate(() => location.hash)) === "#/game/main-menu");
      await main.getByRole("button", { name: "Playing Krelon" }).waitFor();
      await shots.take(page, "game-view-after-closing-starting");
      process.kill(start.pid, "SIGTERM");
      await main.getByRole("button", { name: "Play Now" }).waitFor();
      assert.equal(readLaunchLog(launchLog).length, 1);
    });
  },
);

// A row of the branches table: its password lock and its cells' texts.
async function branchRow(main, name) {
  const row = main.getByRole("row").filter({ has: main.getByRole("cell", { name, exact: true }) });
  await row.waitFor();
  const cells = (await row.getByRole("cell").allTextContents()).map((c) => c.trim());
  const locked = (await row.getByRole("img", { name: "Password protected" }).count()) === 1;
  return { row, locked, name: cells[1], version: cells[2], tags: cells[3], updated: cells[4] };
}

// "06/01/2024 02:00 PM": the branch's date as a person here reads it.
function localDate(iso) {
  return new Date(iso)
    .toLocaleString("en-US", {
      month: "2-digit",
      day: "2-digit",
      year: "numeric",
      hour: "2-digit",
      minute: "2-digit",
      hour12: true,
    })
    .replace(",", "");
}

// What the publishing API answers for a branch's manifest with a password.
async function manifestAnswer(api, session, branch, password) {
  const lease = await api.expect(200, "POST", `/v1/user/${session.userId}/apps/1/leases/token`, {
    auth: `Bearer ${session.token}`,
  });
  return api.call("POST", `/v1/apps/1/branches/${encodeURIComponent(branch)}/manifest`, {
    auth: `Bearer ${lease.token}`,
    body: { password },
  });
}

test(
  "publisher branches: create a branch with a password, remove it, set a version live; the player is refused with the service's words",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("online-3-publisher-branches");
    await withLauncher(browser, "publisher", {}, async ({ devstack, page, main }) => {
      await copyToClipboard(page, TOOLS_TRIGGER);
      await signInFromStart(main, DEMO_STAFF);
      await main.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Publisher" }).click();
      await main.getByRole("heading", { name: "Orvanta Publisher (Krelon)" }).waitFor();
      const side = main.getByRole("navigation", { name: "Publisher" });
      for (const name of ["Branches", "Versions", "Server Manager", "Back to Game"])
        await side.getByRole("link", { name }).waitFor();
      assert.equal(await main.getByRole("button", { name: "Quit" }).count(), 0, "window controls on a publisher page");

      const staff = await devstack.api.signIn(DEMO_STAFF);
      const seeded = await devstack.api.publisherBranches(staff);
      const tags = { 1: "release; 1.0.0", 2: "beta; 1.1.0" };
      for (const b of seeded) {
        const row = await branchRow(main, b.name);
        await waitFor(`the tags of ${b.name}`, async () => (await branchRow(main, b.name)).tags === tags[b.versionId]);
        assert.deepEqual(
          [row.locked, row.version, row.updated],
          [b.hasPassword, b.versionId, localDate(b.updatedDate)],
          b.name,
        );
      }
      await shots.take(page, "branches");

      // A new branch with a password: locked, no version yet.
      const BRANCH = "night-playtest";
      const PASSWORD = "ember-watch-9";
      await main.getByRole("button", { name: "Create Branch" }).click();
      let box = main.getByRole("dialog", { name: "Create Branch" });
      await box.getByLabel("Branch Name").fill(BRANCH);
      await box.getByRole("checkbox", { name: "Require Password" }).check();
      await box.getByLabel("Branch Password").fill(PASSWORD);
      await shots.take(page, "create-branch");
      await box.getByRole("button", { name: "Create Branch" }).click();
      await box.waitFor({ state: "detached" });
      let created = await branchRow(main, BRANCH);
      let api = (await devstack.api.publisherBranches(staff)).find((b) => b.name === BRANCH);
      assert.deepEqual(
        [created.locked, created.version, created.tags, created.updated],
        [true, "Not set", "", localDate(api.updatedDate)],
      );
      assert.equal(api.hasPassword, true);
      assert.equal((await manifestAnswer(devstack.api, staff, BRANCH, "wrong")).status, 403);
      const opened = await manifestAnswer(devstack.api, staff, BRANCH, PASSWORD);
      assert.deepEqual([opened.status, opened.json.error], [404, "branch has no published version"]);
      await shots.take(page, "branch-created-with-password");

      // "No Password" removes it.
      await created.row.getByRole("button", { name: `Set Password ${BRANCH}` }).click();
      box = main.getByRole("dialog", { name: `Set Password (${BRANCH})` });
      const save = box.getByRole("button", { name: "Save Branch" });
      assert.equal(await save.isDisabled(), true, "Save Branch without a password");
      await box.getByRole("checkbox", { name: "No Password" }).check();
      assert.equal(await box.getByLabel("Branch Password").count(), 0);
      assert.equal(await save.isEnabled(), true);
      await shots.take(page, "set-password-no-password");
      await save.click();
      await box.waitFor({ state: "detached" });
      await waitFor("the lock to go", async () => !(await branchRow(main, BRANCH)).locked);
      api = (await devstack.api.publisherBranches(staff)).find((b) => b.name === BRANCH);
      assert.equal(api.hasPassword, false);
      await shots.take(page, "password-removed");

      // Version 2 set live from the recent versions.
      await created.row.getByRole("button", { name: `Change Version ${BRANCH}` }).click();
      box = main.getByRole("dialog", { name: "Recent Versions" });
      const versionIds = box.getByRole("row").filter({ has: main.getByRole("cell") });
      await versionIds.first().waitFor();
      const rows = await versionIds.evaluateAll((trs) =>
        trs.map((tr) => [...tr.cells].slice(0, 3).map((c) => c.textContent.trim())),
      );
      assert.deepEqual(
        rows.map((r) => [r[0], r[2]]),
        [
          ["2", tags[2]],
          ["1", tags[1]],
        ],
      );
      await box.getByRole("button", { name: "Unlock Selection 2" }).click();
      await box.getByRole("button", { name: "Lock Selection", exact: true }).waitFor();
      await shots.take(page, "recent-versions-selected");
      await box.getByRole("button", { name: "Set Live" }).click();
      await box.waitFor({ state: "detached" });
      await waitFor("version 2 with its tags", async () => {
        const r = await branchRow(main, BRANCH);
        return r.version === "2" && r.tags === tags[2];
      });
      api = (await devstack.api.publisherBranches(staff)).find((b) => b.name === BRANCH);
      assert.deepEqual([api.versionId, (await branchRow(main, BRANCH)).updated], ["2", localDate(api.updatedDate)]);
      const live = await devstack.api.latestContent(staff, 1, BRANCH);
      assert.equal(live.manifest.version, "1.1.0");
      await shots.take(page, "version-set-live");

      await side.getByRole("link", { name: "Versions" }).click();
      await main.getByRole("heading", { name: "Versions" }).waitFor();
      await main
        .getByText(/^The published versions of Krelon, with their packages and tags, will be listed here\./)
        .waitFor();
      assert.equal(await main.getByText("todo", { exact: true }).count(), 0);
      await shots.take(page, "versions");

      // The demo player has no publisher tools, even with the clipboard's
      // text; at the branches page's address the service's refusal shows.
      await side.getByRole("link", { name: "Back to Game" }).click();
      await main.getByRole("button", { name: "Logout" }).click();
      await signInFromStart(main, DEMO_PLAYER);
      await main.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Game Settings" }).waitFor();
      assert.equal(
        await main.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Publisher" }).count(),
        0,
      );
      await main.evaluate(() => {
        location.hash = "#/publisher/branches";
      });
      await main.getByRole("heading", { name: "Orvanta Publisher (Krelon)" }).waitFor();
      // The API client's kind of failure, then the service's own words.
      const refusal = "forbidden error: you are not a member of this app's publisher";
      assert.equal(await failure(main.getByRole("alert")), refusal);
      assert.equal(await main.getByRole("cell").count(), 0);
      await shots.take(page, "branches-refused-for-the-player");
      await main.getByRole("button", { name: "Create Branch" }).click();
      box = main.getByRole("dialog", { name: "Create Branch" });
      await box.getByLabel("Branch Name").fill("not-mine");
      await box.getByRole("button", { name: "Create Branch" }).click();
      assert.equal(await failure(box.getByRole("alert")), refusal);
      assert.equal(await box.getByRole("button", { name: "Create Branch" }).isEnabled(), true);
      await shots.take(page, "create-branch-refused-for-the-player");
      assert.equal(
        (await devstack.api.publisherBranches(staff)).some((b) => b.name === "not-mine"),
        false,
      );
    });
  },
);

test(
  "server manager: box A from the settings' labels, a server number required, a test server created, updated, started and stopped on the hosting agent",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("online-4-server-manager");
    const env = { ORVANTA_GARDEN_A_LABEL: "Frankfurt rack 7", ORVANTA_GARDEN_B_LABEL: "Montreal rack 2" };
    await withLauncher(browser, "servers", { env }, async ({ devstack, page, main }) => {
      await copyToClipboard(page, TOOLS_TRIGGER);
      await signInFromStart(main, DEMO_STAFF);
      await main.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Publisher" }).click();
      await main.getByRole("navigation", { name: "Publisher" }).getByRole("link", { name: "Server Manager" }).click();
      await main.getByRole("heading", { name: "Server Manager" }).waitFor();
      await main.getByText("Choose a box to see its test servers.").waitFor();
      await shots.take(page, "server-manager");

      const chooseBox = async (key, shot) => {
        await main.getByRole("button", { name: /^(Select Box|Box [AB])$/ }).click();
        const menu = main.getByRole("menu", { name: "Boxes" });
        const offered = (await menu.getByRole("menuitemradio").allTextContents()).map((t) => t.trim());
        assert.deepEqual(offered, [`A – ${env.ORVANTA_GARDEN_A_LABEL}`, `B – ${env.ORVANTA_GARDEN_B_LABEL}`]);
        if (shot) await shots.take(page, shot);
        await menu.getByRole("menuitemradio", { name: new RegExp(`^${key} – `) }).click();
        await main.getByRole("button", { name: `Box ${key}` }).waitFor();
      };
      await chooseBox("A", "box-menu");
      await main.getByText("No servers on this box", { exact: true }).waitFor();
      const create = main.getByRole("button", { name: "Create Krelon Server" });
      const message = main.getByRole("alert");
      await create.click();
      assert.equal(await text(message), "Server number is required");
      await shots.take(page, "server-number-required");

      // The actions' buttons are hidden while one runs: counted here each time
      // they go from a listed test server.
      await main.evaluate(() => {
        window.__actionsHidden = 0;
        let hidden = false;
        const look = () => {
          const listed = [...document.querySelectorAll("h2")].some((h) =>
            h.textContent.startsWith("Founder Test Server"),
          );
          const buttons = [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Update");
          if (listed && !buttons && !hidden) window.__actionsHidden++;
          hidden = listed && !buttons;
        };
        new MutationObserver(look).observe(document.body, { subtree: true, childList: true });
      });
      const hiddenCount = () => main.evaluate(() => window.__actionsHidden);

      await main.getByLabel("Server Number:").fill("7");
      await create.click();
      const agent = new GardenAgent(devstack.settings, "A");
      const sapling = main
        .getByRole("listitem")
        .filter({ has: main.getByRole("heading", { name: /^Founder Test Server - A - / }) });
      await sapling.waitFor();
      const [planted] = await agent.saplings();
      await main.getByRole("heading", { name: `Founder Test Server - A - ${planted.saplingID}` }).waitFor();
      const terms = (await sapling.getByRole("term").allTextContents()).map((t) => t.trim());
      const values = (await sapling.getByRole("definition").allTextContents()).map((t) => t.trim());
      assert.deepEqual(Object.fromEntries(terms.map((t, i) => [t, values[i]])), {
        "Garden Sapling ID:": String(planted.saplingID),
        "Install Path:": planted.installDir,
        "Port Range:": planted.portRange.join("-"),
      });
      assert.equal(await message.count(), 0);
      assert.equal(await text(main.getByRole("status").filter({ hasText: "created" })), "Krelon server 7 created.");
      const staff = await devstack.api.signIn(DEMO_STAFF);
      const server = (await devstack.api.servers(staff)).find((s) => s.label === "Founder Playtest Server - A - 7");
      assert.ok(server, "no server registered for the sapling");
      await shots.take(page, "server-created");

      const listed = async () => (await devstack.api.sessions(staff)).some((s) => s.serverId === server.id);
      // Presses an action's button; resolves with the message under the form
      // once the buttons are back.
      const act = async (name) => {
        const before = await hiddenCount();
        await sapling.getByRole("button", { name }).click();
        await sapling.getByRole("button", { name: "Update" }).waitFor();
        await waitFor(`the buttons to have been hidden during ${name}`, async () => (await hiddenCount()) > before);
        return (await message.count()) ? text(message) : "";
      };
      // Started before it is installed: the agent's refusal under the form.
      assert.equal(await act("Start"), "install request failed: sapling is not installed");
      assert.equal(await listed(), false);
      await shots.take(page, "start-refused");
      const steps = [
        { name: "Update", running: false, shot: "updated" },
        { name: "Start", running: true, shot: "started" },
        { name: "Stop", running: false, shot: "stopped" },
      ];
      for (const { name, running, shot } of steps) {
        assert.equal(await act(name), "", name);
        // The line that says it went through.
        assert.equal(await text(main.getByRole("status")), `Founder Test Server - A - ${planted.saplingID} ${shot}.`);
        assert.equal(await listed(), running, `${name}: the server is ${running ? "not " : ""}in the session list`);
        assert.equal(await sapling.count(), 1);
        await shots.take(page, shot);
      }

      // Another box lists its own test servers (none); A lists it again.
      await chooseBox("B");
      await main.getByLabel("Server Number:").waitFor();
      await waitFor("box B's empty list", async () => (await sapling.count()) === 0);
      await main.getByText("No servers on this box", { exact: true }).waitFor();
      await shots.take(page, "box-b-empty");
      await chooseBox("A");
      await sapling.waitFor();
    });
  },
);
