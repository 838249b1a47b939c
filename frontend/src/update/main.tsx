import { createRoot } from "react-dom/client";
import { HashRouter, Navigate, Route, Routes } from "react-router-dom";
import "../theme.css";
import "./update.css";
import { installPageBehaviour } from "../runtime/bridge";
import { UpdatePage } from "./UpdatePage";

installPageBehaviour();
createRoot(document.getElementById("root")!).render(
  <HashRouter>
    <Routes>
      <Route path="/" element={<UpdatePage />} />
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  </HashRouter>,
);
