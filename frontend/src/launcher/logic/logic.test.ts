import { describe, expect, it } from "vitest";
import { accountChanges, accountCheck, discordField, discordInput, rebaseForm, type AccountForm } from "./account";
import { branchEntries, defaultBranchConfig } from "./branches";
import { failureText } from "./errors";
import { branchSuffix, gameName, initialInstallerLabel, installPhase, viewFor } from "./gameState";
import { formFromSettings, settingsFromForm } from "./gameSettings";
import { redirectFor } from "./routes";

describe("failureText", () => {
  it.each([
    [new Error("Error calling method: wrong password"), "wrong password"],
    [new Error("wrong password"), "wrong password"],
    ["Error calling method: x", "x"],
    [new Error("Error calling method:x"), "Error calling method:x"], // no space: not the prefix
    [new Error(""), "Error"],
    [42, "42"],
  ])("%s → %s", (err, want) => {
    expect(failureText(err)).toBe(want);
  });
});

describe("route guards", () => {
  it.each([
    ["/start-screen", false, null],
    ["/start-screen", true, "/game/main-menu"],
    ["/login", true, "/game/main-menu"],
    ["/create-account", true, "/game/main-menu"],
    ["/game/main-menu", false, "/start-screen"],
    ["/game/server-browser", false, "/start-screen"],
    ["/game/news", false, "/start-screen"],
    ["/game/settings", false, "/start-screen"],
    ["/game/main-menu", true, null],
    ["/account/settings", false, null],
    ["/logout", true, null],
    ["/publisher/branches", false, null],
    ["/", true, "/start-screen"],
    ["/nowhere", false, "/start-screen"],
  ])("%s signed in=%s → %s", (path, signedIn, want) => {
    expect(redirectFor(path, signedIn)).toBe(want);
  });
});

describe("game view", () => {
  it.each([
    ["running", "playing"],
    ["installer_initialized", "progress"],
    ["installer_installing", "progress"],
    ["installer_paused", "progress"],
    ["installer_validating", "progress"],
    ["installed", "installed"],
    ["uninstalled", "install"],
    ["unknown", "install"],
    // nothing is chosen before the branch's first state arrives
    ["", "loading"],
  ])("%s → %s", (state, view) => {
    expect(viewFor(state)).toBe(view);
  });

  it.each([
    ["", null, "loading"],
    ["installed", null, "installed"],
    ["running", null, "installed"],
    ["installer_installing", { State: "installing" }, "installing"],
    ["installer_initialized", null, "installing"],
    // the controller of a run that failed stays: its last snapshot says so
    ["installer_initialized", { State: "error" }, "failed"],
    ["installer_paused", { State: "paused" }, "installing"],
    ["uninstalled", null, "uninstalled"],
    ["unknown", null, "uninstalled"],
  ])("install phase of %s with %o → %s", (state, snapshot, phase) => {
    expect(installPhase(state, snapshot)).toBe(phase);
  });

  it("labels the phase before the first snapshot and names the game and branch", () => {
    expect(initialInstallerLabel("installer_initialized")).toBe("initializing");
    expect(initialInstallerLabel("installer_paused")).toBe("paused");
    expect(initialInstallerLabel("installer_validating")).toBe("validating");
    expect(initialInstallerLabel("installer_installing")).toBe("");
    expect(gameName("1")).toBe("Krelon");
    expect(gameName("2")).toBe("Game");
    expect(branchSuffix("main", " - ")).toBe("");
    expect(branchSuffix("beta", " - ")).toBe(" - beta");
  });
});

const form = (p: Partial<AccountForm>): AccountForm => ({
  displayName: "Ranger",
  discordId: "",
  primaryEmail: "a@x.test",
  currentPassword: "",
  newPassword: "",
  confirmPassword: "",
  ...p,
});

describe("account checks", () => {
  it.each([
    [form({}), ""],
    [form({ displayName: "ab" }), "Display name must be at least 3 characters long"],
    [form({ displayName: "" }), ""], // deleting the name clears the message
    [form({ displayName: "x".repeat(33) }), "Display name must be at most 32 characters long"],
    [form({ newPassword: "longenough" }), "Current password is required"],
    [form({ currentPassword: "old", newPassword: "short" }), "Password must be at least 8 characters long"],
    [form({ currentPassword: "old", newPassword: "x".repeat(255) }), "Password must be at most 254 characters long"],
    [
      form({ currentPassword: "old", newPassword: "longenough", confirmPassword: "longenougH" }),
      "Passwords do not match",
    ],
    [form({ confirmPassword: "stray" }), "Passwords do not match"],
    // both groups fail: the password message wins
    [form({ displayName: "ab", newPassword: "longenough" }), "Current password is required"],
  ])("%#: %s", (f, want) => {
    expect(accountCheck(f)).toBe(want);
  });

  it("sends only what changed", () => {
    const loaded = { displayName: "Ranger", discordId: "0", primaryEmail: "a@x.test" };
    expect(accountChanges(loaded, form({}))).toEqual({});
    expect(discordField("0")).toBe("");
    expect(
      accountChanges(
        loaded,
        form({ displayName: "Scout", currentPassword: "old", newPassword: "newpass12", discordId: "77" }),
      ),
    ).toEqual({ displayName: "Scout", oldPassword: "old", newPassword: "newpass12", discordId: "77" });
    expect(accountChanges({ ...loaded, discordId: "77" }, form({ discordId: "" }))).toEqual({ discordId: "0" });
    expect(accountChanges(loaded, form({ primaryEmail: "b@x.test" }))).toEqual({ primaryEmail: "b@x.test" });
  });
});

describe("account form", () => {
  it.each([
    ["123456789012345678", "123456789012345678"], // 18 digits, exactly
    ["1234 5678-90", "1234567890"],
    ["1e21", "121"],
    ["abc", ""],
    ["1".repeat(25), "1".repeat(20)],
  ])("Discord id typed %j keeps %j", (typed, kept) => {
    expect(discordInput(typed)).toBe(kept);
  });

  it("keeps edited fields when the loaded values change under the form", () => {
    const before = { displayName: "Ranger", discordId: "0", primaryEmail: "a@x.test" };
    const after = { displayName: "Ranger", discordId: "0", primaryEmail: "b@x.test" };
    const edited = form({ displayName: "Scout", currentPassword: "old" });
    expect(rebaseForm(before, after, edited)).toEqual({ ...edited, primaryEmail: "b@x.test" });
    // an edit that happens to equal the new value is the same either way
    expect(rebaseForm(before, { ...after, displayName: "Scout" }, edited).displayName).toBe("Scout");
    expect(rebaseForm(before, { ...before, discordId: "77" }, form({})).discordId).toBe("77");
  });
});

describe("game settings form", () => {
  it("round-trips the stored record", () => {
    const playing = { WhileGameRuns: "limit", WhileGameRunsLimitKbps: 2000 };
    const defaults = {
      MaxDownloadSpeedKbps: 0,
      DownloadThreads: 0,
      UnpackerThreads: 0,
      DesktopNotifications: true,
      ...playing,
    };
    expect(formFromSettings(defaults)).toEqual({
      speedLimit: "",
      automaticThreads: true,
      downloadThreads: "",
      unpackerThreads: "",
      notifications: true,
      whileGameRuns: "limit",
      whileGameRunsLimit: "2000",
    });
    expect(settingsFromForm(formFromSettings(defaults))).toEqual({ settings: defaults });
    const set = {
      MaxDownloadSpeedKbps: 8000,
      DownloadThreads: 4,
      UnpackerThreads: 2,
      DesktopNotifications: false,
      ...playing,
    };
    expect(settingsFromForm(formFromSettings(set))).toEqual({ settings: set });
  });

  it.each([
    [{ speedLimit: "abc" }, "The download speed limit must be a whole number"],
    [{ speedLimit: "-5" }, "The download speed limit must be a whole number"],
    [{ speedLimit: "0" }, "The download speed limit must be a whole number"],
    [
      { automaticThreads: false, downloadThreads: "", unpackerThreads: "2" },
      "Download threads must be a whole number from 1 to 64.",
    ],
    [
      { automaticThreads: false, downloadThreads: "4", unpackerThreads: "65" },
      "Unpack threads must be a whole number from 1 to 64.",
    ],
  ])("refuses %o", (patch, message) => {
    const f = {
      speedLimit: "",
      automaticThreads: true,
      downloadThreads: "",
      unpackerThreads: "",
      notifications: true,
      whileGameRuns: "limit" as const,
      whileGameRunsLimit: "2000",
      ...patch,
    };
    const out = settingsFromForm(f);
    expect("error" in out && out.error).toContain(message);
  });
});

describe("branches", () => {
  it("offers the listed branches and always main", () => {
    expect(branchEntries(null)).toEqual(["main"]);
    expect(branchEntries(["beta"])).toEqual(["beta", "main"]);
    expect(branchEntries(["main", "beta"])).toEqual(["main", "beta"]);
  });

  it("starts a never-configured branch unticked for Steam, in a folder of its own", () => {
    expect(defaultBranchConfig("main", "/home/p/Games/Krelon")).toEqual({
      BranchName: "main",
      InstallPath: "/home/p/Games/Krelon",
      AddedToSteam: false,
      UpdateInBackground: true,
    });
    expect(defaultBranchConfig("beta", "/home/p/Games/Krelon/").InstallPath).toBe("/home/p/Games/Krelon (beta)");
    expect(defaultBranchConfig("beta", "").InstallPath).toBe("");
  });
});
