// The main window's sign-in and account pages as a player meets them, in a
// real browser against the headless launcher and the devstack: a first start
// through create account and sign in to a restart that keeps the sign-in (in
// the session's real keyring), the e-mail confirmation deep links with a
// password change in the account settings, and signing in and starting an
// install with the keyboard alone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import crypto from "node:crypto";
import {
  DEMO_PLAYER,
  LAUNCHER,
  appearances,
  finishInstall,
  openDesktop,
  pageRecord,
  removeDir,
  screenshots,
  sharedBrowser,
  shownWindow,
  startDevstack,
  startLauncher,
  tabTo,
  tempDir,
  waitFor,
  withLauncher,
} from "./harness.mjs";

const browser = sharedBrowser();

const SHELL_PREFIX = "Error calling method:";

function uniqueEmail(name) {
  return `${name}.${crypto.randomBytes(4).toString("hex")}@orvanta.test`;
}

// The failure shown in the form: the service's own words, without the
// desktop shell's prefix.
async function formFailure(frame) {
  const alert = frame.locator("form").getByRole("alert");
  await alert.waitFor();
  const text = ((await alert.textContent()) ?? "").trim();
  assert.ok(!text.startsWith(SHELL_PREFIX), `the shell's prefix was shown: ${text}`);
  return text;
}

async function signIn(frame, { email, password }) {
  await frame.getByLabel("Email Address").fill(email);
  await frame.getByLabel("Password", { exact: true }).fill(password);
  await frame.getByRole("button", { name: "Login" }).click();
}

// The game view of a signed-in player: the side bar names them, and the
// install form of the never installed game is shown.
async function gameView(frame, displayName) {
  await frame.getByRole("navigation", { name: "Main" }).getByText(displayName, { exact: true }).waitFor();
  await frame.getByRole("heading", { name: "Install Krelon" }).waitFor();
}

// A second start of the launcher hands the link to the running one.
function openLink(launcher, link) {
  const second = spawnSync(LAUNCHER, [link], { env: launcher.env, timeout: 30000 });
  assert.equal(second.status, 0, `second start with ${link}: ${second.stderr}`);
}

// A new account and the confirmation mail the devstack sent for it.
async function createWithConfirmationMail(devstack, player) {
  await devstack.api.createUser(player);
  const mail = devstack.outbox().find((m) => m.to === player.email);
  assert.ok(mail?.token, `no confirmation mail for ${player.email}`);
  return mail;
}

test(
  "first start: create account, sign in, sign out; a restart with the saved sign-in goes straight to the game view",
  { timeout: 180000 },
  async () => {
    const dir = tempDir("signin");
    const shots = screenshots("account-1-first-start-to-saved-sign-in");
    const devstack = await startDevstack(dir);
    const termsUrl = `${devstack.settings.ORVANTA_API_BASE}/terms-of-service`;
    const resetUrl = `${devstack.settings.ORVANTA_API_BASE}/reset-password`;
    const options = { sessionBus: true, env: { ORVANTA_TERMS_URL: termsUrl, ORVANTA_RESET_PASSWORD_URL: resetUrl } };
    let launcher = startLauncher(LAUNCHER, dir, devstack.settings, [], options);
    const player = { email: uniqueEmail("tess"), displayName: "Tess Ironvale", password: "war-paint-77" };
    try {
      const page = await openDesktop(browser, await launcher.console.address(0));
      const main = await shownWindow(page, "mainwindow");

      await main.getByText("Prepare for War").waitFor();
      for (const name of ["Create Account", "Login", "Exit"]) await main.getByRole("button", { name }).waitFor();
      await shots.take(page, "start-screen");

      await main.getByRole("button", { name: "Create Account" }).click();
      await main.getByRole("heading", { name: "Create an Account" }).waitFor();
      await shots.take(page, "create-account");
      const create = main.getByRole("button", { name: "Create Account" });
      const terms = main.getByRole("checkbox", { name: /I have read and agree to the/ });
      await main.getByLabel("Email Address").fill(DEMO_PLAYER.email);
      await main.getByLabel("Display Name").fill(player.displayName);
      await main.getByLabel("Password", { exact: true }).fill(player.password);
      await main.getByLabel("Confirm Password").fill(`${player.password}x`);
      await main.getByText("The passwords do not match.").waitFor();
      await terms.check();
      assert.equal(await create.isDisabled(), true);
      await shots.take(page, "create-account-passwords-differ");
      await main.getByLabel("Confirm Password").fill(player.password);
      await main.getByText("The passwords do not match.").waitFor({ state: "detached" });
      await terms.uncheck();
      assert.equal(await create.isDisabled(), true, "Create Account is enabled before the terms are agreed to");

      // The terms open in the system browser (a new page of the desktop's
      // browser) and leave the check box as it was.
      const opened = page.context().waitForEvent("page", { timeout: 30000 });
      await main.getByRole("link", { name: "Terms and Conditions" }).click();
      const termsPage = await opened;
      await waitFor("the terms page's address", () => termsPage.url() === termsUrl);
      await termsPage.close();
      assert.equal(await terms.isChecked(), false);
      await terms.check();

      // An address in use: the service's refusal next to the form, which stays
      // usable; editing a field clears it.
      await create.click();
      const refused = await formFailure(main);
      assert.match(refused, /in use|exists|already/i);
      await shots.take(page, "create-account-address-in-use");
      await main.getByLabel("Email Address").fill(player.email);
      await main.locator("form").getByRole("alert").waitFor({ state: "detached" });
      await create.click();

      await main.getByRole("heading", { name: "Login" }).waitFor();
      await shots.take(page, "login");
      // "Forgot Password" opens the account site's reset page in the system browser.
      const reset = page.context().waitForEvent("page", { timeout: 30000 });
      await main.getByRole("link", { name: "Forgot Password" }).click();
      const resetPage = await reset;
      await waitFor("the reset page's address", () => resetPage.url() === resetUrl);
      await resetPage.close();
      await signIn(main, { email: player.email, password: "not-my-password" });
      assert.match(await formFailure(main), /invalid email or password/);
      await shots.take(page, "login-refused");
      await signIn(main, player);
      await gameView(main, player.displayName);
      await main.getByText("Online", { exact: true }).waitFor();
      await shots.take(page, "game-view");

      await main.getByRole("button", { name: "Logout" }).click();
      await main.getByText("Prepare for War").waitFor();
      await shots.take(page, "signed-out");

      await main.getByRole("button", { name: "Login" }).click();
      await signIn(main, player);
      await gameView(main, player.displayName);
      await main.getByRole("button", { name: "Quit" }).click();
      assert.equal(await launcher.exited, 0);
      await page.close();

      // The restart signs in with the stored token before the page asks: the
      // first thing the window ever shows is the game view.
      launcher = startLauncher(LAUNCHER, dir, devstack.settings, [], options);
      const again = await openDesktop(browser, await launcher.console.address(0), {
        watch: ["Prepare for War", "Create an Account"],
      });
      const restarted = await shownWindow(again, "mainwindow");
      await gameView(restarted, player.displayName);
      await shots.take(again, "restart-with-saved-sign-in");
      const record = await pageRecord(restarted);
      assert.deepEqual(record.texts, {}, `the start screen was shown: ${JSON.stringify(record)}`);
      assert.equal(record.first?.route, "#/game/main-menu", JSON.stringify(record));
      assert.match(record.first.html, /game-frame/);
      await restarted.getByRole("button", { name: "Quit" }).click();
      assert.equal(await launcher.exited, 0);
      await again.close();
    } finally {
      launcher.proc.kill("SIGKILL");
      await devstack.stop();
      removeDir(dir);
    }
  },
);

test(
  "e-mail links: a confirmation link opens the account settings and confirms, keeping edits in progress; one without a token is refused; a new password shows Saved, then signs out",
  { timeout: 180000 },
  async () => {
    const dir = tempDir("email");
    const shots = screenshots("account-6-email-link-and-password");
    const devstack = await startDevstack(dir);
    const player = { email: uniqueEmail("ria"), displayName: "Ria Stonebrook", password: "first-pass-1" };
    const mail = await createWithConfirmationMail(devstack, player);
    const launcher = startLauncher(LAUNCHER, dir, devstack.settings);
    try {
      const page = await openDesktop(browser, await launcher.console.address(0), {
        watch: ["Validating email...", "Email successfully validated", "Saved", "Prepare for War"],
      });
      const main = await shownWindow(page, "mainwindow");
      await main.getByRole("button", { name: "Login" }).click();
      await signIn(main, player);
      await gameView(main, player.displayName);

      await main.getByRole("button", { name: "Account Settings" }).click();
      const resend = main.getByRole("button", { name: "Resend Validation Email" });
      await resend.waitFor();
      await shots.take(page, "account-settings-unconfirmed");
      await main.getByRole("button", { name: "Close" }).click();
      await main.getByRole("heading", { name: "Install Krelon" }).waitFor();

      // The link from the mail, opened while the game view shows.
      openLink(launcher, mail.link);
      await main.getByText("Email successfully validated").waitFor();
      await resend.waitFor({ state: "detached" });
      await waitFor(
        "the query items to be removed",
        async () => (await main.evaluate(() => location.hash)) === "#/account/settings",
      );
      await shots.take(page, "email-validated");
      const record = await pageRecord(main);
      assert.match(
        record.texts["Validating email..."]?.[0] ?? "",
        /^#\/account\/settings\?validate-email&token=/,
        JSON.stringify(record),
      );
      const session = await devstack.api.signIn(player);
      assert.deepEqual(
        (await devstack.api.userEmails(session)).map((e) => [e.email, e.isValidated]),
        [[player.email, true]],
      );

      // Edits in progress: the Discord id is a field of digits that arrow keys
      // and the wheel leave alone; a second address confirmed meanwhile
      // reloads the signed-in user, and what was typed stays.
      const renamed = "Ria Stonebrook-Vale";
      const discordId = "123456789012345678";
      await main.getByLabel("Display Name").fill(renamed);
      const discord = main.getByLabel("Discord ID");
      await discord.fill(`${discordId.slice(0, 9)}x-${discordId.slice(9)}`);
      assert.equal(await discord.inputValue(), discordId, "only digits are kept");
      await discord.press("ArrowUp");
      await discord.press("ArrowDown");
      await discord.hover();
      await page.mouse.wheel(0, 240);
      assert.equal(await discord.inputValue(), discordId, "arrow keys or the wheel changed the id");
      const second = uniqueEmail("ria.alt");
      await devstack.api.expect(204, "PUT", `/v1/user/${session.userId}/emails`, {
        auth: `Bearer ${session.token}`,
        body: { email: second },
      });
      const secondMail = devstack.outbox().find((m) => m.to === second);
      assert.ok(secondMail?.token, `no confirmation mail for ${second}`);
      const validatedBefore = await appearances(main, "Email successfully validated");
      openLink(launcher, secondMail.link);
      await waitFor(
        "the second address's confirmation",
        async () => (await appearances(main, "Email successfully validated")) > validatedBefore,
      );
      await waitFor("the primary address choice", () => main.getByLabel("Primary Email:").isEnabled());
      assert.equal(await main.getByLabel("Display Name").inputValue(), renamed);
      assert.equal(await discord.inputValue(), discordId);
      await shots.take(page, "edits-kept-after-the-user-reloaded");
      await main.getByRole("button", { name: "Save" }).click();
      await main.getByText("Saved", { exact: true }).waitFor();
      const user = await devstack.api.expect(200, "GET", `/v1/user/${session.userId}`, {
        auth: `Bearer ${session.token}`,
      });
      assert.deepEqual([user.displayName, user.discordId], [renamed, discordId]);
      await shots.take(page, "saved-name-and-discord-id");

      // A token the service does not know: its refusal as a notice.
      openLink(launcher, "orvanta://email-confirm?token=0123456789abcdef");
      await main.getByText(/^Error validating email: /).waitFor();
      const spent = (await main.getByText(/^Error validating email: /).textContent()).trim();
      assert.ok(!spent.includes(SHELL_PREFIX), spent);
      assert.match(spent, /invalid or expired validation token/);
      await waitFor(
        "the query items to be removed",
        async () => (await main.evaluate(() => location.hash)) === "#/account/settings",
      );
      await shots.take(page, "email-link-unknown-token");

      openLink(launcher, "orvanta://email-confirm");
      await main.getByText("Missing email validation token").waitFor();
      await waitFor(
        "the query items to be removed",
        async () => (await main.evaluate(() => location.hash)) === "#/account/settings",
      );
      await shots.take(page, "email-link-without-token");

      // The checks table: too short a name blocks saving until it is fixed.
      const save = main.getByRole("button", { name: "Save" });
      await main.getByLabel("Display Name").fill("Ri");
      await main.getByText("Display name must be at least 3 characters long").waitFor();
      assert.equal(await save.isDisabled(), true);
      await shots.take(page, "display-name-too-short");
      await main.getByLabel("Display Name").fill(renamed);
      await main.getByText("Display name must be at least 3 characters long").waitFor({ state: "detached" });
      assert.equal(await save.isDisabled(), true, "Save is enabled with nothing changed");

      await main.getByRole("button", { name: "Change Password" }).click();
      await main.getByLabel("Current Password").fill("not-the-password");
      await main.getByLabel("New Password").fill("second-pass-2");
      await main.getByLabel("Confirm Password").fill("second-pass-2");
      await save.click();
      assert.match(await formFailure(main), /old password is incorrect/);
      await shots.take(page, "password-change-refused");
      // "Saved" is on screen in the account settings before the sign-out.
      const savedBefore = await appearances(main, "Saved");
      await main.getByLabel("Current Password").fill(player.password);
      await save.click();
      const saved = main.getByText("Saved", { exact: true });
      await saved.waitFor();
      await shots.takePassing(page, "saved-before-sign-out", saved);
      assert.ok((await appearances(main, "Saved")) > savedBefore);
      await main.getByText("Prepare for War").waitFor();
      const seen = await pageRecord(main);
      assert.equal(seen.texts.Saved.at(-1), "#/account/settings", JSON.stringify(seen.texts));
      await shots.take(page, "signed-out-after-password-change");
      assert.equal(await devstack.api.canSignIn(player.email, "second-pass-2"), true);
      assert.equal(await devstack.api.canSignIn(player.email, player.password), false);
      await page.close();
    } finally {
      launcher.proc.kill("SIGKILL");
      await devstack.stop();
      removeDir(dir);
    }
  },
);

test(
  "e-mail link while signed out: the account settings ask for a sign-in first and confirm the address after it",
  { timeout: 120000 },
  async () => {
    const dir = tempDir("email-signed-out");
    const shots = screenshots("account-7-email-link-signed-out");
    const devstack = await startDevstack(dir);
    const player = { email: uniqueEmail("oren"), displayName: "Oren Quill", password: "quill-pass-3" };
    const mail = await createWithConfirmationMail(devstack, player);
    const launcher = startLauncher(LAUNCHER, dir, devstack.settings);
    try {
      const page = await openDesktop(browser, await launcher.console.address(0), { watch: ["Validating email..."] });
      const main = await shownWindow(page, "mainwindow");
      await main.getByText("Prepare for War").waitFor();

      openLink(launcher, mail.link);
      const panel = main.getByRole("region", { name: "Account Settings" });
      await panel.getByRole("heading", { name: "Login" }).waitFor();
      assert.match(await main.evaluate(() => location.hash), /^#\/account\/settings\?validate-email&token=/);
      assert.equal(await appearances(main, "Validating email..."), 0, "nothing is sent before a sign-in");
      await shots.take(page, "sign-in-box-first");

      await signIn(panel, player);
      await main.getByText("Email successfully validated").waitFor();
      await waitFor(
        "the query items to be removed",
        async () => (await main.evaluate(() => location.hash)) === "#/account/settings",
      );
      await main.getByLabel("Display Name").waitFor();
      await shots.take(page, "confirmed-after-sign-in");
      const session = await devstack.api.signIn(player);
      assert.deepEqual(
        (await devstack.api.userEmails(session)).map((e) => [e.email, e.isValidated]),
        [[player.email, true]],
      );
      await page.close();
    } finally {
      launcher.proc.kill("SIGKILL");
      await devstack.stop();
      removeDir(dir);
    }
  },
);

test(
  "keyboard only: sign in and start an install with Tab, Enter and Space; a box takes the focus, keeps it and gives it back",
  { timeout: 180000 },
  async () => {
    const shots = screenshots("account-8-keyboard-only");
    const installed = "Krelon Successfully Installed";
    await withLauncher(browser, "keyboard", { watch: [installed] }, async ({ page, main }) => {
      await main.getByText("Prepare for War").waitFor();
      // The window has the focus, as a desktop gives it to a window it opens.
      await page.locator('iframe[name="mainwindow"]').focus();
      const keys = page.keyboard;

      await tabTo(page, main.getByRole("button", { name: "Login" }));
      await shots.take(page, "start-screen-login-focused");
      await keys.press("Enter");
      await main.getByRole("heading", { name: "Login" }).waitFor();
      await tabTo(page, main.getByLabel("Email Address"));
      await keys.type(DEMO_PLAYER.email);
      await tabTo(page, main.getByLabel("Password", { exact: true }));
      await keys.type(DEMO_PLAYER.password);
      await tabTo(page, main.getByRole("button", { name: "Login" }));
      await shots.take(page, "login-focused");
      await keys.press("Enter");
      await gameView(main, DEMO_PLAYER.displayName);

      await tabTo(page, main.getByRole("button", { name: "Install" }));
      await shots.take(page, "install-focused");
      await keys.press("Space");
      assert.equal(await finishInstall(page, main, { heading: installed, shots, continueButton: false }), "1.0.0");
      await shots.take(page, "installed");

      // "Game Options" opens a box: its first button has the focus, Tab and
      // Shift+Tab go round inside it, Escape closes it and the focus is back
      // on the button that opened it.
      const focused = (locator) => locator.evaluate((el) => el === el.ownerDocument.activeElement);
      const options = main.getByRole("button", { name: "Game Options" });
      await tabTo(page, options);
      await keys.press("Enter");
      const box = main.getByRole("dialog", { name: "Game Options" });
      await box.waitFor();
      await waitFor("the focus on the box's first button", () =>
        focused(box.getByRole("button", { name: "Check for Update" })),
      );
      await shots.take(page, "game-options-box-focused");
      const inside = () => box.evaluate((el) => el.contains(el.ownerDocument.activeElement));
      for (const key of [
        "Tab",
        "Tab",
        "Tab",
        "Tab",
        "Tab",
        "Tab",
        "Shift+Tab",
        "Shift+Tab",
        "Shift+Tab",
        "Shift+Tab",
        "Shift+Tab",
        "Shift+Tab",
        "Shift+Tab",
      ]) {
        await keys.press(key);
        assert.equal(await inside(), true, `${key} took the focus out of the box`);
      }
      await keys.press("Escape");
      await box.waitFor({ state: "detached" });
      await waitFor("the focus back on Game Options", () => focused(options));
      await shots.take(page, "box-closed-focus-back");
    });
  },
);
