// @vitest-environment node
// The lint and format checks of the test suite, run on small inputs that
// break them: each must be refused, and its well-behaved twin let through.
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { afterAll, describe, expect, it } from "vitest";

const frontend = fileURLToPath(new URL("..", import.meta.url));
const SLOW = 60_000;

describe("imports point one way", () => {
  const eslint = new ESLint({ cwd: frontend });

  // Everything the linter says about one import written in `file`.
  async function lintImport(file: string, from: string) {
    const source = `import * as imported from "${from}";\n\nexport default imported;\n`;
    const [result] = await eslint.lintText(source, { filePath: join(frontend, "src", file) });
    return result.messages.map((m) => m.ruleId ?? m.message);
  }

  it.each([
    // The launcher's layers, each against the one above and the one below.
    ["launcher/logic/probe.ts", "../state/session", "refused"],
    ["launcher/logic/probe.ts", "../pages/SignIn", "refused"],
    ["launcher/logic/probe.ts", "../../runtime/bridge", "refused"],
    ["launcher/logic/probe.ts", "../../components/Spinner", "refused"],
    ["launcher/logic/probe.ts", "./gameState", "allowed"],
    ["launcher/state/probe.tsx", "../components/ui", "refused"],
    ["launcher/state/probe.tsx", "../logic/routes", "allowed"],
    ["launcher/components/probe.tsx", "../game/GameStateContext", "refused"],
    ["launcher/components/probe.tsx", "../state/session", "allowed"],
    ["launcher/game/probe.tsx", "../pages/ServerBrowser", "refused"],
    ["launcher/game/probe.tsx", "../components/ui", "allowed"],
    ["launcher/pages/probe.tsx", "../App", "refused"],
    ["launcher/pages/probe.tsx", "../game/GameStateContext", "allowed"],
    ["launcher/App.tsx", "./pages/SignIn", "allowed"],
    // The windows and the code they share.
    ["update/probe.tsx", "../launcher/components/ui", "refused"],
    ["launcher/pages/probe.tsx", "../../desktop/Desktop", "refused"],
    ["update/probe.tsx", "../components/Spinner", "allowed"],
    ["components/probe.tsx", "../launcher/components/ui", "refused"],
    ["runtime/probe.ts", "../launcher/logic/routes", "refused"],
    ["runtime/probe.ts", "../components/Spinner", "refused"],
  ])(
    "%s importing %s: %s",
    async (file, from, verdict) => {
      expect(await lintImport(file, from)).toEqual(verdict === "allowed" ? [] : ["import/no-restricted-paths"]);
    },
    SLOW,
  );

  it(
    "refuses a hook called conditionally",
    async () => {
      const source =
        'import { useState } from "react";\n\n' +
        "export function Probe({ on }: { on: boolean }) {\n" +
        "  if (on) useState(0);\n" +
        "  return null;\n" +
        "}\n";
      const [result] = await eslint.lintText(source, { filePath: join(frontend, "src/launcher/components/probe.tsx") });
      expect(result.messages.map((m) => m.ruleId)).toEqual(["react-hooks/rules-of-hooks"]);
    },
    SLOW,
  );
});

describe("the format check", () => {
  const dir = mkdtempSync(join(tmpdir(), "orv-format-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  // Runs the check as the test suite does, with the project's options, on
  // one file; resolves with its exit code and what it printed.
  function check(name: string, text: string): Promise<{ code: number; output: string }> {
    const file = join(dir, name);
    writeFileSync(file, text);
    const prettier = join(frontend, "node_modules/.bin/prettier");
    return new Promise((resolve) => {
      execFile(prettier, ["--config", ".prettierrc.json", "--check", file], { cwd: frontend }, (err, stdout, stderr) =>
        resolve({ code: err ? Number(err.code) : 0, output: stdout + stderr }),
      );
    });
  }

  it.each([
    // Single quotes, a missing semicolon and a cramped object.
    ["probe.ts", "export const a = {b:'c'}\n", "misformatted"],
    // Outside the front end (as the browser tests are) the project's width
    // still holds: a list that fits in it belongs on one line, though the
    // formatter's own width would break it up.
    [
      "probe.mjs",
      'export const checks = [\n  "first",\n  "second",\n  "third",\n  "fourth",\n  "fifth",\n  "sixth",\n  "seventh",\n];\n',
      "misformatted",
    ],
    ["probe.ts", 'export const a = { b: "c" };\n', "formatted"],
    [
      "probe.mjs",
      'export const checks = ["first", "second", "third", "fourth", "fifth", "sixth", "seventh"];\n',
      "formatted",
    ],
  ])(
    "%s %j: %s",
    async (name, text, verdict) => {
      const { code, output } = await check(name, text);
      expect(code).toBe(verdict === "formatted" ? 0 : 1);
      if (verdict === "misformatted") expect(output).toContain(name);
    },
    SLOW,
  );
});
