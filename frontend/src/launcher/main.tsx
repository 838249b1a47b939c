import { createRoot } from "react-dom/client";
import { HashRouter } from "react-router-dom";
import "../theme.css";
import "./launcher.css";
import { installPageBehaviour } from "../runtime/bridge";
import { App } from "./App";

installPageBehaviour();
createRoot(document.getElementById("root")!).render(
  <HashRouter>
    <App />
  </HashRouter>,
);
