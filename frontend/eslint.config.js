// The pages' lint rules, run by the test suite beside the unit tests.
//
// Imports point one way. Inside the launcher window the folders are layers,
// each importing only from those below it:
//
//   pages/ -> game/ -> components/ -> state/ -> logic/
//
// logic/ is pure: texts and figures computed from records, so it stays
// testable with tables of cases and never reaches the desktop shell. The
// window's own files (App.tsx, main.tsx) sit on top of every layer. The
// three windows (launcher/, update/, desktop/) share only what lies outside
// them: the bindings, the page runtime and the shared components, which in
// turn import no window.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import importPlugin from "eslint-plugin-import";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const LAYERS = ["logic", "state", "components", "game", "pages"];
const WINDOWS = ["launcher", "update", "desktop"];

// A layer may import from itself and the layers below it, nothing else of
// the launcher window.
const layerZones = LAYERS.map((layer, i) => ({
  target: `./src/launcher/${layer}`,
  from: "./src/launcher",
  except: LAYERS.slice(0, i + 1).map((below) => `./${below}`),
  message: `${layer}/ may import only from ${LAYERS.slice(0, i + 1)
    .map((below) => `${below}/`)
    .join(", ")} inside the launcher window`,
}));

const windowZones = WINDOWS.map((name) => ({
  target: `./src/${name}`,
  from: WINDOWS.filter((other) => other !== name).map((other) => `./src/${other}`),
  message: "windows share code only through runtime/, components/ and the bindings",
}));

const boundaryZones = [
  ...layerZones,
  {
    target: "./src/launcher/logic",
    from: ["./src/runtime", "./src/components"],
    message: "logic/ is pure: shell calls and components belong to the layers above it",
  },
  ...windowZones,
  {
    target: ["./src/runtime", "./src/components"],
    from: WINDOWS.map((name) => `./src/${name}`),
    message: "shared code imports no window",
  },
  {
    target: "./src/runtime",
    from: ["./src/generated", "./src/components"],
    message: "runtime/ is the bottom of the pages: the bindings are built on it, and it draws nothing",
  },
];

export default defineConfig(
  { ignores: ["dist/", "node_modules/", "src/generated/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { import: importPlugin, "react-hooks": reactHooks },
    settings: { "import/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } } },
    rules: {
      "import/no-restricted-paths": ["error", { zones: boundaryZones }],
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    files: ["*.{ts,js}", "art/**/*.mjs"],
    languageOptions: { globals: globals.node },
  },
  {
    // The scenes are classic scripts loaded side by side into one page.
    files: ["art/scenes/*.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
  },
);
