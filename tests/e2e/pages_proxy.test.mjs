// The Proxy of Game Settings as a player meets it, in a real browser against
// the headless launcher, the devstack and a real proxy (tinyproxy) that
// wants a user name and password: the fields, their login kept in the
// session's real keyring and not in the settings file, a sign-in that goes
// through the proxy, and a proxy that is not there named in the sign-in's
// failure. The proxy is set from the sign-in, before signing in.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  DEMO_PLAYER,
  screenshots,
  sharedBrowser,
  signedIn,
  startTinyproxy,
  submitSignIn,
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

test("a sign-in goes through the proxy set before it, with its login from the keyring", async () => {
  const shots = screenshots("pages-proxy");
  await withLauncher(browser, "pages-proxy", { keyring: true }, async ({ dir, page, main }) => {
    const proxy = await startTinyproxy(path.join(dir, "proxy"), { login: { user: "rook", password: "s3cret" } });
    try {
      // Signed out, from the sign-in: a player who needs the proxy to sign in.
      await main.getByRole("button", { name: "Login" }).click();
      await main.getByRole("link", { name: "Proxy Settings" }).click();
      await main.getByRole("heading", { name: "Proxy Settings" }).waitFor();
      const address = main.getByLabel("Proxy", { exact: true });
      const user = main.getByLabel("Proxy user name");
      const password = main.getByLabel("Proxy password");
      await address.waitFor();
      assert.equal(await address.inputValue(), "");
      assert.equal(await address.getAttribute("placeholder"), "The system's proxy");
      assert.ok(await user.isDisabled(), "no login without an address");

      // Refused next to the field, before anything is saved.
      await address.fill("127.0.0.1:3128");
      await main.getByRole("button", { name: "Save" }).click();
      await main.getByText(/^The proxy address must begin with http:\/\/, https:\/\/ or socks5:\/\//).waitFor();
      await shots.take(page, "proxy-refused");

      await address.fill(proxy.address);
      await user.fill("rook");
      await password.fill("s3cret");
      await main.getByRole("button", { name: "Save" }).click();
      await main.getByText("Saved", { exact: true }).waitFor();
      await shots.take(page, "proxy-saved-signed-out");
      const file = path.join(dir, "config", "Orvanta Industries", "Orvanta Launcher", "game-settings.json");
      const stored = fs.readFileSync(file, "utf8");
      assert.equal(JSON.parse(stored).Proxy, proxy.address);
      assert.ok(!stored.includes("rook") && !stored.includes("s3cret"), stored);

      await main.getByRole("button", { name: "Back to Login" }).click();
      await submitSignIn(main, DEMO_PLAYER);
      await signedIn(main, DEMO_PLAYER);
      assert.equal(proxy.requests("/v1/auth/login"), 1, proxy.log());
      assert.ok(proxy.requests("/v1/user") > 0, "the account calls after it too");

      // Game Settings read the login back from the keyring; the password
      // never comes back to the page.
      await openGameSettings(main);
      await waitFor("the stored user name", async () => (await user.inputValue()) === "rook");
      assert.equal(await address.inputValue(), proxy.address);
      assert.equal(await password.inputValue(), "");
      assert.equal(await password.getAttribute("placeholder"), "Saved (type to change)");
      // The Proxy section closes the page, below the fold.
      await password.scrollIntoViewIfNeeded();
      await shots.take(page, "proxy-in-game-settings");

      // A proxy that is not there: the sign-in says which one and why.
      const dead = `http://127.0.0.1:${await unusedPort()}`;
      await address.fill(dead);
      await main.getByRole("button", { name: "Save" }).click();
      await main.getByText("Saved", { exact: true }).waitFor();
      await main.getByRole("link", { name: "Game", exact: true }).click();
      await main.getByRole("button", { name: "Logout" }).click();
      await main.getByRole("button", { name: "Login" }).click();
      await submitSignIn(main, DEMO_PLAYER);
      const failure = main.locator("form").getByRole("alert");
      await failure.waitFor();
      assert.match(
        (await failure.textContent()) ?? "",
        new RegExp(`cannot reach the proxy ${dead.replace(/\./g, "\\.")} \\(set in Game Settings\\)`),
      );
      await shots.take(page, "proxy-not-there");

      // Emptied, the system's proxy (none here) takes over, and the login goes.
      await main.getByRole("link", { name: "Proxy Settings" }).click();
      await address.fill("");
      await main.getByRole("button", { name: "Save" }).click();
      await main.getByText("Saved", { exact: true }).waitFor();
      await main.getByRole("button", { name: "Back to Login" }).click();
      await submitSignIn(main, DEMO_PLAYER);
      await signedIn(main, DEMO_PLAYER);
      assert.equal(proxy.requests("/v1/auth/login"), 1, "direct this time");
    } finally {
      await proxy.stop();
    }
  });
});
