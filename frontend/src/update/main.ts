import "../theme.css";
import "./update.css";
import { installPageBehaviour } from "../runtime/bridge";
import { keepToRootRoute, mountUpdatePage } from "./updatePage";

keepToRootRoute();
installPageBehaviour();
mountUpdatePage(document.getElementById("root")!);
