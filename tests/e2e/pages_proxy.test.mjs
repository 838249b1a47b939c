// The Proxy of Game Settings as a player meets it, in a real browser against
// the headless launcher, the devstack and a real proxy (tinyproxy) that
// wants a user name and password: the fields, their login kept in the
// session's real keyring and not in the settings file, a sign-in that goes
// through the proxy, and a proxy that is not there named in the sign-in's
// failure.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  DEMO_PLAYER,
  screenshots,
  sharedBrowser,
  signInFromStart,
  startTinyproxy,
  unusedPort,
  waitFor,
  withLauncher,
} from "./harness.mjs";

const browser = sharedBrowser();

async function openGameSettings(main) {
  await main.getByRole("link", { name: "Game Settings" }).click();
  await main.getByRole("heading", { name: "Game Settings" }).waitFor();
  await main.getByLabel("Proxy", { exact: true }).waitFor();
}

async function signOutAndIn(main) {
  await main.getByRole("link", { name: "Game", exact: true }).click();
  await main.getByRole("button", { name: "Logout" }).click();
  await main.getByText("Prepare for War").waitFor();
  await main.getByRole("button", { name: "Login" }).click();
  await main.getByLabel("Email Address").fill(DEMO_PLAYER.email);
  await main.getByLabel("Password", { exact: true }).fill(DEMO_PLAYER.password);
  await main.getByRole("button", { name: "Login" }).click();
}

test("a sign-in goes through the proxy of Game Settings, with its login from the keyring", async () => {
  const shots = screenshots("pages-proxy");
  await withLauncher(browser, "pages-proxy", { keyring: true }, async ({ dir, page, main }) => {
    const proxy = await startTinyproxy(path.join(dir, "proxy"), { login: { user: "rook", password: "s3cret" } });
    try {
      await signInFromStart(main, DEMO_PLAYER);
      await openGameSettings(main);
      const address = main.getByLabel("Proxy", { exact: true });
      const user = main.getByLabel("Proxy user name");
      const password = main.getByLabel("Proxy password");
      assert.equal(await address.inputValue(), "");
      assert.equal(await address.getAttribute("placeholder"), "The system's proxy");
      assert.ok(await user.isDisabled(), "no login without an address");

      // Refused here, next to the field, before anything is saved.
      await address.fill("127.0.0.1:3128");
      await main.getByRole("button", { name: "Save" }).click();
      await main.getByText(/^The proxy address must begin with http:\/\/, https:\/\/ or socks5:\/\//).waitFor();
      await shots.take(page, "proxy-refused");

      await address.fill(proxy.address);
      await user.fill("rook");
      await password.fill("s3cret");
      await main.getByRole("button", { name: "Save" }).click();
      await main.getByText("Saved", { exact: true }).waitFor();
      await shots.take(page, "proxy-saved");
      const file = path.join(dir, "config", "Orvanta Industries", "Orvanta Launcher", "game-settings.json");
      const stored = fs.readFileSync(file, "utf8");
      assert.equal(JSON.parse(stored).Proxy, proxy.address);
      assert.ok(!stored.includes("rook") && !stored.includes("s3cret"), stored);

      // The page again: the login is read back from the keyring, but the
      // password never comes back to the page.
      await main.getByRole("link", { name: "Latest News" }).click();
      await openGameSettings(main);
      await main.getByLabel("Proxy user name").waitFor();
      await waitFor("the stored user name", async () => (await user.inputValue()) === "rook");
      assert.equal(await address.inputValue(), proxy.address);
      assert.equal(await password.inputValue(), "");
      assert.equal(await password.getAttribute("placeholder"), "Saved (type to change)");
      await shots.take(page, "proxy-read-back");

      const before = proxy.requests("/v1/auth/login");
      await signOutAndIn(main);
      await main
        .getByRole("navigation", { name: "Main" })
        .getByText(DEMO_PLAYER.displayName, { exact: true })
        .waitFor();
      assert.equal(proxy.requests("/v1/auth/login"), before + 1, proxy.log());
      assert.ok(proxy.requests("/v1/user") > 0, "the account calls after it too");

      // A proxy that is not there: the sign-in says which one and why.
      const dead = `http://127.0.0.1:${await unusedPort()}`;
      await openGameSettings(main);
      await address.fill(dead);
      await main.getByRole("button", { name: "Save" }).click();
      await main.getByText("Saved", { exact: true }).waitFor();
      await signOutAndIn(main);
      const failure = main.locator("form").getByRole("alert");
      await failure.waitFor();
      assert.match(
        (await failure.textContent()) ?? "",
        new RegExp(`cannot reach the proxy ${dead.replace(/\./g, "\\.")} \\(set in Game Settings\\)`),
      );
      await shots.take(page, "proxy-not-there");
    } finally {
      await proxy.stop();
    }
  });
});
