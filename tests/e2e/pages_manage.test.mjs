// Managing an installed branch from "Game Options" as a player does it, in a
// real browser against the headless launcher and the devstack's demo
// content: the background-update option, a move to another file system with
// its progress, an uninstall that keeps the player's own file and returns to
// the install form, and the same uninstall from the command line.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  DEMO_PLAYER,
  LAUNCHER,
  appearances,
  finishInstall,
  holdAnswers,
  screenshots,
  sleep,
  sharedBrowser,
  signInFromStart,
  waitFor,
  withLauncher,
} from "./harness.mjs";

const browser = sharedBrowser();

async function pickFolder(page, folder) {
  const picker = page.getByRole("dialog", { name: "Select Install Directory" });
  await picker.getByLabel("Folder").fill(folder);
  await picker.getByRole("button", { name: "Select" }).click();
}

// A small file system of its own, so that the move has to copy; without
// the right to mount one, a folder beside the install (the move renames).
function otherDisk(dir) {
  const mnt = path.join(dir, "other-disk");
  fs.mkdirSync(mnt, { recursive: true });
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=160m", "tmpfs", mnt], { stdio: "ignore" });
    return { root: mnt, copies: true, release: () => execFileSync("umount", ["-l", mnt], { stdio: "ignore" }) };
  } catch {
    return { root: mnt, copies: false, release: () => undefined };
  }
}

// Runs a process at a tenth of its pace (stopped 45 ms of every 50) until
// end(); freeze() stops it until end(), to picture what it last showed.
function slowDown(pid) {
  let running = true;
  let frozen = false;
  const loop = (async () => {
    while (running && !frozen) {
      process.kill(pid, "SIGSTOP");
      await sleep(45);
      if (!frozen) process.kill(pid, "SIGCONT");
      await sleep(5);
    }
  })();
  return {
    async freeze() {
      frozen = true;
      await loop;
      process.kill(pid, "SIGSTOP");
    },
    end() {
      running = false;
      frozen = true;
      process.kill(pid, "SIGCONT");
    },
  };
}

test(
  "Game Options: move with progress to the new folder, uninstall keeping the player's file back to the install form, and uninstall from the command line",
  { timeout: 240000 },
  async () => {
    const shots = screenshots("manage-1-move-and-uninstall");
    const heading = "Krelon Successfully Installed";
    const watch = [heading, "Moving to ", "Copying "];
    await withLauncher(browser, "manage", { keyring: true, watch }, async ({ dir, launcher, page, main }) => {
      await signInFromStart(main, DEMO_PLAYER);
      await main.getByRole("heading", { name: "Install Krelon" }).waitFor();
      const background = main.getByRole("checkbox", { name: "Update in Background" });
      assert.equal(await background.isChecked(), true, "on for a new branch");
      const folder = path.join(dir, "Games", "Krelon");
      await main.getByRole("button", { name: "Change" }).click();
      await pickFolder(page, folder);
      await waitFor(
        "the chosen folder",
        async () => (await main.getByLabel("Installation Directory").inputValue()) === folder,
      );
      await shots.take(page, "install-form-update-in-background");
      await main.getByRole("button", { name: "Install" }).click();
      assert.equal(await finishInstall(page, main, { heading, shots }), "1.0.0");
      await waitFor(
        "the install folder shown",
        async () => (await main.getByTestId("install-folder").textContent()) === folder,
      );
      assert.equal(await main.getByTestId("update-in-background").textContent(), "On");
      await shots.take(page, "installed-view");

      // A large mod of the player's makes the copy take long enough to be seen.
      fs.mkdirSync(path.join(folder, "mods"));
      fs.writeFileSync(path.join(folder, "mods", "big.pak"), Buffer.alloc(96 << 20, 7));
      const disk = otherDisk(dir);
      try {
        const target = path.join(disk.root, "Krelon");
        // The copy's progress events and the call's answer come on separate
        // connections, so on a loaded machine the answer may overtake every
        // event: the page gets the answer only once the figures were shown.
        // On a small file system the copy is over in a moment; the launcher
        // runs at a tenth of its pace meanwhile, so that the box can be
        // pictured with the copy under way.
        const answer = await holdAnswers(page, "GameLibraryService.MoveInstall");
        await main.getByRole("button", { name: "Game Options" }).click();
        await main
          .getByRole("dialog", { name: "Game Options" })
          .getByRole("button", { name: "Move Install Folder" })
          .click();
        const slow = slowDown(launcher.proc.pid);
        try {
          await pickFolder(page, target);
          const box = main.getByRole("dialog", { name: "Move Install Folder" });
          await box.waitFor();
          // A rename (no other file system to copy to) has no figures to show.
          if (disk.copies) {
            await waitFor("the copy's figures", async () => (await appearances(main, "Copying ")) > 0, 60000);
            await slow.freeze();
            const copying = box.getByText(/^Copying \d+ of \d+ files \(\d+\.\d\d of \d+\.\d\d MB\)$/);
            await shots.takePassing(page, "copying", copying);
          }
        } finally {
          slow.end();
        }
        const box = main.getByRole("dialog", { name: "Move Install Folder" });
        if (disk.copies) {
          const bar = box.getByRole("progressbar", { name: "Move progress" });
          await waitFor("the bar to move", async () => Number(await bar.getAttribute("aria-valuenow")) > 0);
        }
        await shots.take(page, "moving");
        await answer.release();
        await box.getByTestId("moved-to").waitFor({ timeout: 60000 });
        assert.equal(await box.getByTestId("moved-to").textContent(), target);
        assert.ok((await appearances(main, "Moving to ")) > 0, "the box showed the move under way");
        if (disk.copies)
          assert.notEqual(fs.statSync(target).dev, fs.statSync(dir).dev, "moved onto the other file system");
        await shots.take(page, "moved");
        await box.getByRole("button", { name: "Close" }).click();
        await waitFor(
          "the new folder in the installed view",
          async () => (await main.getByTestId("install-folder").textContent()) === target,
        );
        assert.equal(fs.existsSync(folder), false, "the old copy is gone");
        assert.ok(fs.existsSync(path.join(target, "orvanta", "manifest.json")));
        assert.equal(fs.statSync(path.join(target, "mods", "big.pak")).size, 96 << 20);

        // Uninstall keeps the player's save; the box says so and names the folder.
        fs.rmSync(path.join(target, "mods"), { recursive: true });
        fs.mkdirSync(path.join(target, "saves"));
        fs.writeFileSync(path.join(target, "saves", "slot1.sav"), "progress");
        await main.getByRole("button", { name: "Game Options" }).click();
        await main.getByRole("dialog", { name: "Game Options" }).getByRole("button", { name: "Uninstall" }).click();
        const ask = main.getByRole("dialog", { name: "Uninstall" });
        await ask.getByText(`Uninstall the game from "${target}"?`).waitFor();
        assert.equal(
          (await ask.getByTestId("unlisted-files").textContent()).trim(),
          "1 file was not installed by the launcher (saves, settings, mods) and will stay in the folder.",
        );
        assert.equal(await ask.getByRole("checkbox", { name: "Remove these files too" }).isChecked(), false);
        await shots.take(page, "uninstall-box");
        await ask.getByRole("button", { name: "Uninstall" }).click();
        await main.getByRole("heading", { name: "Install Krelon" }).waitFor({ timeout: 30000 });
        await shots.take(page, "install-form-after-uninstall");
        assert.notEqual(
          await main.getByLabel("Installation Directory").inputValue(),
          target,
          "the branch was forgotten",
        );
        assert.equal(fs.readFileSync(path.join(target, "saves", "slot1.sav"), "utf8"), "progress");
        assert.deepEqual(fs.readdirSync(target), ["saves"], "nothing else of the game is left");
      } finally {
        disk.release();
      }

      // Installed again, then uninstalled by a script while the launcher runs.
      await main.getByRole("button", { name: "Change" }).click();
      await pickFolder(page, folder);
      await waitFor(
        "the chosen folder",
        async () => (await main.getByLabel("Installation Directory").inputValue()) === folder,
      );
      await main.getByRole("button", { name: "Install" }).click();
      await finishInstall(page, main, { heading, seenBefore: 1 });
      const out = execFileSync(LAUNCHER, ["--uninstall-game", "1", "main"], { env: launcher.env, encoding: "utf8" });
      assert.equal(out, `uninstalled 1 main from ${folder}; 0 other files kept\n`);
      assert.equal(fs.existsSync(folder), false);
      await main.getByRole("heading", { name: "Install Krelon" }).waitFor({ timeout: 30000 });
      let failed = null;
      try {
        execFileSync(LAUNCHER, ["--uninstall-game", "1", "main"], { env: launcher.env, encoding: "utf8" });
      } catch (err) {
        failed = err;
      }
      assert.equal(failed?.status, 1);
      assert.equal(failed.stdout, "uninstalling 1 main failed: game config not found\n");
    });
  },
);
