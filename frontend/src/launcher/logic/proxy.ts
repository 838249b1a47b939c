// The Proxy fields of Game Settings: the address travels in the settings
// record, the user name and password go to the credential store through
// their own call, and only when they changed.

import type { ProxyLogin } from "../../generated/bindings";

export interface ProxyForm {
  address: string;
  user: string;
  password: string; // typed now; a stored one never comes back
  storedUser: string;
  hasPassword: boolean; // one is stored for storedUser
}

export function proxyFormFrom(address: string | undefined, login: ProxyLogin | null): ProxyForm {
  return {
    address: address ?? "",
    user: login?.User ?? "",
    password: "",
    storedUser: login?.User ?? "",
    hasPassword: login?.HasPassword ?? false,
  };
}

export type ProxyPlan =
  { address: string; login: { user: string; password: string } | null } | { error: string; field: "address" | "user" };

export const PROXY_SCHEMES_TEXT = "http://, https:// or socks5://";

// What to save, or what is wrong and where. Without an address the login
// fields do not count, and a stored login goes with the address.
export function proxyPlan(f: ProxyForm): ProxyPlan {
  const address = f.address.trim();
  if (address === "") {
    return { address, login: f.storedUser !== "" || f.hasPassword ? { user: "", password: "" } : null };
  }
  if (!/^(https?|socks5):\/\/[^\s/]/i.test(address)) {
    return {
      field: "address",
      error: `The proxy address must begin with ${PROXY_SCHEMES_TEXT}, for example http://proxy.example:3128.`,
    };
  }
  if (/^[a-z0-9]+:\/\/[^/]*@/i.test(address)) {
    return { field: "address", error: "Put the proxy's user name and password in their own fields." };
  }
  const user = f.user.trim();
  if (user === "" && f.password !== "") return { field: "user", error: "Enter the user name for this password." };
  const changed = user !== f.storedUser || f.password !== "";
  return { address, login: changed ? { user, password: f.password } : null };
}

// The form once `plan` is saved: what the credential store holds now.
export function proxyFormAfterSave(
  f: ProxyForm,
  plan: { address: string; login: { user: string; password: string } | null },
): ProxyForm {
  if (!plan.login) return { ...f, address: plan.address, password: "" };
  const { user, password } = plan.login;
  const hasPassword = user !== "" && (password !== "" || (user === f.storedUser && f.hasPassword));
  return { address: plan.address, user, password: "", storedUser: user, hasPassword };
}

// The password field's hint: a stored password stays unless one is typed.
export function passwordPlaceholder(f: ProxyForm): string {
  return f.hasPassword && f.user.trim() === f.storedUser ? "Saved (type to change)" : "";
}
