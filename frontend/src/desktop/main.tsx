import { createRoot } from "react-dom/client";
import "../theme.css";
import "./desktop.css";
import { Desktop } from "./Desktop";

createRoot(document.getElementById("root")!).render(<Desktop />);
