import { describe, expect, it } from "vitest";
import { redirectFor, Routes } from "./routes";
import { passwordPlaceholder, proxyFormAfterSave, proxyFormFrom, proxyPlan, type ProxyForm } from "./proxy";

const stored: ProxyForm = proxyFormFrom("http://proxy.example:3128", { User: "rook", HasPassword: true });

describe("proxy fields", () => {
  it.each<[string, Partial<ProxyForm>, ReturnType<typeof proxyPlan>]>([
    ["unchanged: nothing for the credential store", {}, { address: "http://proxy.example:3128", login: null }],
    [
      "new password",
      { password: "s3cret" },
      { address: "http://proxy.example:3128", login: { user: "rook", password: "s3cret" } },
    ],
    ["other user", { user: " mara " }, { address: "http://proxy.example:3128", login: { user: "mara", password: "" } }],
    [
      "address cleared: the login goes too",
      { address: " ", user: "rook" },
      { address: "", login: { user: "", password: "" } },
    ],
    ["socks5, any case", { address: "SOCKS5://127.0.0.1:1080" }, { address: "SOCKS5://127.0.0.1:1080", login: null }],
    [
      "no scheme",
      { address: "proxy.example:3128" },
      {
        field: "address",
        error: expect.stringMatching(/^The proxy address must begin with http:\/\/, https:\/\/ or socks5:\/\//),
      },
    ],
    ["socks4", { address: "socks4://p:1080" }, { field: "address", error: expect.stringMatching(/must begin with/) }],
    [
      "login in the address",
      { address: "http://rook:pw@p:3128" },
      { field: "address", error: "Put the proxy's user name and password in their own fields." },
    ],
    [
      "password without user",
      { user: "", password: "x" },
      { field: "user", error: "Enter the user name for this password." },
    ],
  ])("%s", (_, patch, want) => {
    expect(proxyPlan({ ...stored, ...patch })).toEqual(want);
  });

  it("nothing stored and no address: no call at all", () => {
    expect(proxyPlan(proxyFormFrom(undefined, null))).toEqual({ address: "", login: null });
  });

  it("after saving, the form shows what is stored", () => {
    const typed = { ...stored, password: "new" };
    const plan = proxyPlan(typed);
    if ("error" in plan) throw new Error(plan.error);
    expect(proxyFormAfterSave(typed, plan)).toEqual({ ...stored, password: "" });
    const other = { ...stored, user: "mara" };
    const otherPlan = proxyPlan(other);
    if ("error" in otherPlan) throw new Error(otherPlan.error);
    expect(proxyFormAfterSave(other, otherPlan)).toMatchObject({ storedUser: "mara", hasPassword: false });
    expect(passwordPlaceholder(stored)).toBe("Saved (type to change)");
    expect(passwordPlaceholder(other)).toBe("");
  });
});

it("the proxy can be set signed out, from the sign-in; signed in, Game Settings hold it", () => {
  expect(redirectFor(Routes.proxySettings, false)).toBeNull();
  expect(redirectFor(Routes.proxySettings, true)).toBe(Routes.mainMenu);
});
