// The installed game in the game view, in a real browser against the
// headless launcher and the devstack's demo content: starting the demo game
// and following it until it exits (and a game that exits at once), the
// "Game Options" box: an update published by the devstack, and the
// validation that repairs a damaged file; and what the game routes show
// while they load.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  DEMO_PLAYER,
  DEMO_STAFF,
  appearances,
  finishInstall,
  holdAnswers,
  inspectInstall,
  isRunning,
  readLaunchLog,
  reloadWindow,
  screenshots,
  sha1File,
  sharedBrowser,
  signInFromStart,
  viewsSeen,
  waitFor,
  withLauncher,
} from "./harness.mjs";

const browser = sharedBrowser();

const INSTALLED = "Krelon Successfully Installed";

// Installs "main" into the proposed folder at full speed; resolves with the
// folder once the installed view shows.
async function installMain(page, main, shots) {
  await main.getByRole("heading", { name: "Install Krelon" }).waitFor();
  const folder = await main.getByLabel("Installation Directory").inputValue();
  await main.getByRole("button", { name: "Install" }).click();
  assert.equal(await finishInstall(page, main, { heading: INSTALLED, shots }), "1.0.0");
  return folder;
}

async function openGameOptions(main) {
  await main.getByRole("button", { name: "Game Options" }).click();
  const box = main.getByRole("dialog", { name: "Game Options" });
  await box.waitFor();
  return box;
}

test(
  "Play Now: the playing view while the demo game runs with its session token, the installed view after it exits",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("game-3-play-now");
    await withLauncher(browser, "play", { watch: [INSTALLED] }, async ({ page, main, launchLog }) => {
      await signInFromStart(main, DEMO_PLAYER);
      const folder = await installMain(page, main, shots);
      await shots.take(page, "installed");

      await main.getByRole("button", { name: "Play Now" }).click();
      const playing = main.getByRole("button", { name: "Playing Krelon" });
      await playing.waitFor();
      assert.equal(await playing.isDisabled(), true);
      assert.equal(await main.getByTestId("product-version").textContent(), "1.0.0");
      await shots.take(page, "playing");

      const starts = await waitFor("the game's launch record", () => {
        const log = readLaunchLog(launchLog);
        return log.length > 0 ? log : null;
      });
      assert.equal(starts.length, 1, JSON.stringify(starts));
      const [start] = starts;
      const token = start.args.filter((a) => a.startsWith("-aicst="));
      assert.equal(token.length, 1, JSON.stringify(start.args));
      assert.ok(token[0].length > "-aicst=".length, "empty session token");
      for (const arg of ["-windowed", "-profile=default"])
        assert.ok(start.args.includes(arg), JSON.stringify(start.args));
      assert.ok(isRunning(start.pid));
      assert.equal(
        fs.realpathSync(start.cwd).startsWith(fs.realpathSync(folder)),
        true,
        `${start.cwd} is outside ${folder}`,
      );

      process.kill(start.pid, "SIGTERM");
      await main.getByRole("button", { name: "Play Now" }).waitFor();
      assert.equal(await main.getByRole("button", { name: "Play Now" }).isEnabled(), true);
      await shots.take(page, "installed-after-the-game-exited");
      assert.equal(isRunning(start.pid), false);
      assert.equal(readLaunchLog(launchLog).length, 1);
    });
  },
);

test(
  "Game Options: no update, then the devstack moves main to 1.1.0 and Install Update brings it; Validate Game Files repairs a damaged file",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("game-4-update-and-validate");
    await withLauncher(browser, "update", { watch: [INSTALLED] }, async ({ devstack, page, main }) => {
      await signInFromStart(main, DEMO_PLAYER);
      const folder = await installMain(page, main, shots);
      await shots.take(page, "installed-1.0.0");

      let options = await openGameOptions(main);
      await shots.take(page, "game-options");
      await options.getByRole("button", { name: "Check for Update" }).click();
      const none = main.getByRole("dialog", { name: "No Updates Available" });
      await none.getByText("You are on the latest version.").waitFor();
      await shots.take(page, "no-updates-available");
      await none.getByRole("button", { name: "Close" }).click();
      options = main.getByRole("dialog", { name: "Game Options" });
      await options.getByRole("button", { name: "Close" }).click();
      await options.waitFor({ state: "detached" });

      const staff = await devstack.api.signIn(DEMO_STAFF);
      await devstack.api.setBranchVersion(staff, 1, "main", 2);
      options = await openGameOptions(main);
      await options.getByRole("button", { name: "Check for Update" }).click();
      const update = main.getByRole("dialog", { name: "Update Available" });
      await update.getByText("An update is available, do you wish to install it now?").waitFor();
      await shots.take(page, "update-available");
      await update.getByRole("button", { name: "Install Update" }).click();
      assert.equal(await finishInstall(page, main, { heading: INSTALLED, seenBefore: 1, shots }), "1.1.0");
      await shots.take(page, "installed-1.1.0");

      const player = await devstack.api.signIn(DEMO_PLAYER);
      const content = await devstack.api.latestContent(player, 1, "main");
      assert.equal(content.manifest.version, "1.1.0");
      assert.deepEqual(inspectInstall(folder, content).broken, []);
      assert.equal(
        fs.existsSync(path.join(folder, "data/legacy.pak")),
        false,
        "a file the update removed is still there",
      );

      // A damaged file of the installed version: same size, other bytes.
      const victim = content.manifest.files.find((f) => f.path === "data/world.pak");
      const file = path.join(folder, victim.path);
      const bytes = fs.readFileSync(file);
      bytes.fill(0x5a, 1000, 5000);
      fs.writeFileSync(file, bytes);
      assert.notEqual(sha1File(file), victim.checksum);

      options = await openGameOptions(main);
      await options.getByRole("button", { name: "Validate Game Files" }).click();
      assert.equal(await finishInstall(page, main, { heading: INSTALLED, seenBefore: 2, shots }), "1.1.0");
      await shots.take(page, "installed-after-validation");
      assert.equal(sha1File(file), victim.checksum);
      assert.deepEqual(inspectInstall(folder, content).broken, []);
    });
  },
);

test(
  "Play Now comes back for a game that exits at once, which never shows as running",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("game-5-play-now-quick-exit");
    await withLauncher(browser, "quickexit", { watch: [INSTALLED, "Playing Krelon"] }, async ({ dir, page, main }) => {
      await signInFromStart(main, DEMO_PLAYER);
      const folder = await installMain(page, main, shots);

      // The first start profile runs a stub that records its start and ends:
      // as a launcher stub of a game would, it never runs from the folder.
      const started = path.join(dir, "stub-started");
      const stub = path.join(folder, "bin", "quick-exit.sh");
      fs.writeFileSync(stub, `#!/bin/sh\necho "$$" >> '${started}'\nexit 0\n`, { mode: 0o755 });
      const configFile = path.join(folder, "orvanta-launcher.json");
      const config = JSON.parse(fs.readFileSync(configFile, "utf8"));
      config.startProfiles[0].startExec = "bin/quick-exit.sh";
      fs.writeFileSync(configFile, JSON.stringify(config));

      const play = main.getByRole("button", { name: "Play Now" });
      await play.click();
      await waitFor("the stub to have run", () => fs.existsSync(started));
      await shots.takePassing(
        page,
        "play-now-pressed",
        main.locator("button[aria-busy=true]", { hasText: "Play Now" }),
      );
      await waitFor("Play Now to come back", () => play.isEnabled(), 30000);
      await shots.take(page, "play-now-back");
      assert.equal(await appearances(main, "Playing Krelon"), 0, "the game never showed as running");
      assert.equal(fs.readFileSync(started, "utf8").trim().split("\n").length, 1);
    });
  },
);

test(
  "loading: the game view waits for the branch's first state, on a reload and on a change of branch; the other game pages say what they load",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("game-6-loading-and-no-flashes");
    const watch = [INSTALLED, "Branch config is null"];
    await withLauncher(browser, "loading", { watch }, async ({ page, main }) => {
      await signInFromStart(main, DEMO_PLAYER);
      await installMain(page, main, shots);

      // A reload while the game state is held back shows the loading view;
      // the reloaded page (its own record) never shows another view first.
      const states = await holdAnswers(page, "GameStateService.GetGameState");
      await reloadWindow(page, main);
      await main.getByRole("status").filter({ hasText: "Loading.." }).waitFor();
      await shots.take(page, "game-view-loading");
      await states.release();
      await main.getByRole("button", { name: "Play Now" }).waitFor();
      assert.deepEqual(
        (await viewsSeen(main)).map((v) => v.view),
        ["loading", "installed"],
      );
      assert.equal(await appearances(main, "Branch config is null"), 0);

      // The version is read after the view shows: it says so meanwhile.
      const versions = await holdAnswers(page, "GameBranchService.GetExeProductVersion");
      await reloadWindow(page, main);
      await main.getByText("Reading..", { exact: true }).waitFor();
      await shots.take(page, "version-being-read");
      await versions.release();
      await waitFor("the version", async () => (await main.getByTestId("product-version").textContent()) === "1.0.0");
      await main.getByText("Reading..", { exact: true }).waitFor({ state: "detached" });

      // To beta (not installed) and back: main's install form never shows.
      const mark = (await viewsSeen(main)).length;
      await main.getByRole("button", { name: "Branch: main" }).click();
      await main.getByRole("menu", { name: "Branches" }).getByRole("menuitemradio", { name: "beta" }).click();
      await main.getByRole("heading", { name: "Install Krelon - beta" }).waitFor();
      await main.getByRole("button", { name: "Branch: beta" }).click();
      await main.getByRole("menu", { name: "Branches" }).getByRole("menuitemradio", { name: "main" }).click();
      await main.getByRole("button", { name: "Play Now" }).waitFor();
      const views = (await viewsSeen(main, mark)).map((v) => v.view);
      const backToMain = views.lastIndexOf("install") + 1;
      assert.deepEqual(views.slice(backToMain), ["loading", "installed"], JSON.stringify(views));

      // Game Settings while its record is asked for; the news placeholder.
      const settings = await holdAnswers(page, "GameSettingsService.GetGameSettings");
      await main.getByRole("link", { name: "Game Settings" }).click();
      await main.getByText("Loading settings..", { exact: true }).waitFor();
      await shots.take(page, "game-settings-loading");
      await settings.release();
      await main.getByLabel("Download speed limit (kilobits per second)").waitFor();
      await main.getByText("Loading settings..", { exact: true }).waitFor({ state: "detached" });
      await main.getByRole("link", { name: "Latest News" }).click();
      await main.getByRole("heading", { name: "Latest News" }).waitFor();
      await main.getByText(/^News about Krelon will be shown here/).waitFor();
      assert.equal(await main.getByText("todo", { exact: true }).count(), 0);
      await shots.take(page, "latest-news");
    });
  },
);

test(
  "Game Settings, While the game runs: limited to 2000 kbit/s at first, a limit that does not read refused beside the Save button, Pause downloads kept",
  { timeout: 120000 },
  async () => {
    const shots = screenshots("game-5-while-the-game-runs");
    await withLauncher(browser, "while-playing", {}, async ({ page, main }) => {
      await signInFromStart(main, DEMO_PLAYER);
      await main.getByRole("link", { name: "Game Settings" }).click();
      const choices = main.getByRole("radiogroup", { name: "While the game runs" });
      await choices.waitFor();
      const limit = choices.getByLabel("Download limit while the game runs (kilobits per second)");
      assert.equal(await choices.getByRole("radio", { name: "Limit downloads to" }).isChecked(), true);
      assert.equal(await limit.inputValue(), "2000");
      assert.equal(await limit.isEnabled(), true);
      await shots.take(page, "default-limit");

      await limit.fill("0");
      await main.getByRole("button", { name: "Save" }).click();
      await main
        .getByText("The download limit while the game runs must be a whole number of kilobits per second, from 1.", {
          exact: true,
        })
        .waitFor();
      await shots.take(page, "limit-refused");

      await choices.getByRole("radio", { name: "Pause downloads" }).check();
      assert.equal(await limit.isDisabled(), true);
      await main.getByRole("button", { name: "Save" }).click();
      await main.getByText("Saved", { exact: true }).waitFor();
      // The form shows what was stored at once, not the "0" typed before.
      assert.equal(await limit.inputValue(), "2000");
      await shots.take(page, "pause-saved");

      // Read back from the launcher: the choice is kept, and the limit that
      // did not read gave way to the default.
      await main.getByRole("link", { name: "Latest News" }).click();
      await main.getByRole("heading", { name: "Latest News" }).waitFor();
      await main.getByRole("link", { name: "Game Settings" }).click();
      await choices.waitFor();
      assert.equal(await choices.getByRole("radio", { name: "Pause downloads" }).isChecked(), true);
      assert.equal(await choices.getByRole("radio", { name: "Limit downloads to" }).isChecked(), false);
      assert.equal(await limit.inputValue(), "2000");
    });
  },
);
