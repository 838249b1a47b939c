// The launcher's hash routes and who may see them.

export const Routes = {
  startScreen: "/start-screen",
  createAccount: "/create-account",
  login: "/login",
  proxySettings: "/proxy-settings",
  logout: "/logout",
  mainMenu: "/game/main-menu",
  serverBrowser: "/game/server-browser",
  news: "/game/news",
  gameSettings: "/game/settings",
  accountSettings: "/account/settings",
  publisherBranches: "/publisher/branches",
  publisherVersions: "/publisher/versions",
  serverManager: "/publisher/server-manager",
} as const;

type Access = "signed-out" | "signed-in" | "any";

const access: Record<string, Access> = {
  [Routes.startScreen]: "signed-out",
  [Routes.createAccount]: "signed-out",
  [Routes.login]: "signed-out",
  [Routes.proxySettings]: "signed-out",
  [Routes.logout]: "any",
  [Routes.mainMenu]: "signed-in",
  [Routes.serverBrowser]: "signed-in",
  [Routes.news]: "signed-in",
  [Routes.gameSettings]: "signed-in",
  [Routes.accountSettings]: "any",
  [Routes.publisherBranches]: "any",
  [Routes.publisherVersions]: "any",
  [Routes.serverManager]: "any",
};

// Where a visit to `path` must go instead, or null when it may be shown.
// Unknown routes (and "/") go to the start screen.
export function redirectFor(path: string, isAuthenticated: boolean): string | null {
  const rule = access[path];
  if (rule === undefined) return Routes.startScreen;
  if (rule === "signed-out" && isAuthenticated) return Routes.mainMenu;
  if (rule === "signed-in" && !isAuthenticated) return Routes.startScreen;
  return null;
}
