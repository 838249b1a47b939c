import { Component, useEffect, type ErrorInfo, type ReactNode } from "react";
import { Navigate, Outlet, Route, Routes as RouterRoutes, useLocation, useNavigate } from "react-router-dom";
import { On } from "../runtime/bridge";
import { GameFrame, SignInFrame } from "./components/Frame";
import { GameMainMenu } from "./game/GameMainMenu";
import { GameStateProvider } from "./game/GameStateContext";
import { redirectFor, Routes } from "./logic/routes";
import { AccountSettings } from "./pages/AccountSettings";
import { GameSettings, News } from "./pages/GamePages";
import { ProxySettings } from "./pages/ProxySettings";
import { PublisherBranches, PublisherVersions, ServerManager } from "./pages/Publisher";
import { ServerBrowser } from "./pages/ServerBrowser";
import { CreateAccount, Login, Logout, StartScreen } from "./pages/SignIn";
import { BranchProvider, SessionProvider, useSession } from "./state/session";

// Follows "service:view:navigate" from the services (e-mail deep links).
function ServiceNavigation() {
  const navigate = useNavigate();
  useEffect(
    () =>
      On("service:view:navigate", (event) => {
        const path = Array.isArray(event.data) ? String(event.data[0] ?? "") : "";
        if (path) navigate(path);
      }),
    [navigate],
  );
  return null;
}

// Pages wait for the signed-in state: nothing is shown until the first load
// has ended, and pages are hidden (not torn down) while a reload runs.
function Guarded() {
  const session = useSession();
  const location = useLocation();
  if (!session.loaded) return null;
  const target = session.loading ? null : redirectFor(location.pathname, session.isAuthenticated);
  if (target) return <Navigate to={target} replace />;
  return (
    <div className="page-root" hidden={session.loading}>
      <Outlet />
    </div>
  );
}

function GameRoutes() {
  return (
    <GameStateProvider>
      <Outlet />
    </GameStateProvider>
  );
}

function AccountPage() {
  return (
    <GameFrame hideControls>
      <AccountSettings />
    </GameFrame>
  );
}

export function ErrorScreen({ error, onReset }: { error: unknown; onReset: () => void }) {
  const message = error instanceof Error && error.message ? error.message : "An unexpected error occurred.";
  return (
    <div className="error-screen" role="alert">
      <h1>Error:</h1>
      <p>{message}</p>
      <button type="button" className="orv-button" onClick={onReset}>
        Go to Start Screen
      </button>
    </div>
  );
}

// An error that escapes a page replaces the whole page.
export class ErrorBoundary extends Component<{ children: ReactNode }, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };
  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }
  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(error, info.componentStack);
  }
  render() {
    if (this.state.failed) {
      return (
        <ErrorScreen
          error={this.state.error}
          onReset={() => {
            window.location.hash = `#${Routes.startScreen}`;
            this.setState({ error: null, failed: false });
          }}
        />
      );
    }
    return this.props.children;
  }
}

export function App() {
  return (
    <ErrorBoundary>
      <SessionProvider>
        <BranchProvider>
          <ServiceNavigation />
          <RouterRoutes>
            <Route element={<Guarded />}>
              <Route
                path={Routes.startScreen}
                element={
                  <SignInFrame>
                    <StartScreen />
                  </SignInFrame>
                }
              />
              <Route
                path={Routes.createAccount}
                element={
                  <SignInFrame>
                    <CreateAccount />
                  </SignInFrame>
                }
              />
              <Route
                path={Routes.login}
                element={
                  <SignInFrame>
                    <Login />
                  </SignInFrame>
                }
              />
              <Route
                path={Routes.proxySettings}
                element={
                  <SignInFrame>
                    <ProxySettings />
                  </SignInFrame>
                }
              />
              <Route path={Routes.logout} element={<Logout />} />
              <Route element={<GameRoutes />}>
                <Route path={Routes.mainMenu} element={<GameMainMenu />} />
                <Route path={Routes.serverBrowser} element={<ServerBrowser />} />
                <Route path={Routes.news} element={<News />} />
                <Route path={Routes.gameSettings} element={<GameSettings />} />
              </Route>
              <Route path={Routes.accountSettings} element={<AccountPage />} />
              <Route path={Routes.publisherBranches} element={<PublisherBranches />} />
              <Route path={Routes.publisherVersions} element={<PublisherVersions />} />
              <Route path={Routes.serverManager} element={<ServerManager />} />
              <Route path="*" element={<Navigate to={Routes.startScreen} replace />} />
            </Route>
          </RouterRoutes>
        </BranchProvider>
      </SessionProvider>
    </ErrorBoundary>
  );
}
