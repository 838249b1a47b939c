import { createRoot } from "react-dom/client";
import { HashRouter, useLocation } from "react-router-dom";
import "../theme.css";
import "./launcher.css";
import { installPageBehaviour } from "../runtime/bridge";
import { LauncherPage } from "./LauncherPage";

function Routed() {
  const location = useLocation();
  return <LauncherPage route={location.pathname} />;
}

installPageBehaviour();
createRoot(document.getElementById("root")!).render(
  <HashRouter>
    <Routed />
  </HashRouter>,
);
