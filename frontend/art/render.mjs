// Regenerates every launcher image from the sources in this folder:
//   cd frontend && npm ci && node art/render.mjs [job ...]
// Needs /usr/bin/chromium and ImageMagick (/usr/bin/convert). Output is
// deterministic: fixed seeds, no timestamps in the written files.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync, rmSync, mkdtempSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { tmpdir } from "node:os";

const art = dirname(fileURLToPath(import.meta.url));
const pub = join(art, "..", "public");
const convert = "/usr/bin/convert";
const work = mkdtempSync(join(tmpdir(), "orvanta-art-"));

// Strips every chunk that would carry a timestamp or the tool's name.
const pngClean = ["-strip", "-define", "png:exclude-chunks=date,time,tEXt,zTXt,iTXt"];

function out(rel) {
  const p = join(pub, rel);
  mkdirSync(dirname(p), { recursive: true });
  return p;
}

function size(p) {
  return `${(readFileSync(p).length / 1024).toFixed(0)} KiB`;
}

async function paintScene(page, script, w, h, seed) {
  await page.setViewportSize({ width: w, height: h });
  await page.setContent(
    `<!doctype html><body style="margin:0"><canvas id="c" width="${w}" height="${h}"></canvas></body>`,
  );
  await page.addScriptTag({ path: join(art, "scenes", "lib.js") });
  await page.addScriptTag({ path: join(art, "scenes", "structures.js") });
  await page.addScriptTag({ path: join(art, "scenes", script) });
  // The callback runs in the page, where the canvas and the scene live.
  /* global document, window */
  const url = await page.evaluate(
    ([s]) => {
      const c = document.getElementById("c");
      window.paint(c, s);
      return c.toDataURL("image/png");
    },
    [seed],
  );
  return Buffer.from(url.split(",")[1], "base64");
}

// Quantised PNG: scenes carry grain, which dithering turns into real texture
// and keeps the embedded file small.
function writeBackground(raw, rel, colors) {
  const tmp = join(work, "bg.png");
  writeFileSync(tmp, raw);
  const dst = out(rel);
  execFileSync(convert, [
    tmp,
    "-alpha",
    "off",
    "-dither",
    "FloydSteinberg",
    "-colors",
    String(colors),
    ...pngClean,
    "-define",
    "png:compression-level=9",
    `PNG8:${dst}`,
  ]);
  console.log(`${rel}  ${size(dst)}`);
}

async function renderSvg(page, file, w, h, extraCss = "") {
  const svg = readFileSync(join(art, file), "utf8").replace(
    /<svg\b/,
    `<svg width="${w}" height="${h}" style="display:block"`,
  );
  await page.setViewportSize({ width: w, height: h });
  await page.setContent(
    `<!doctype html><html><head><style>html,body{margin:0;background:transparent}${extraCss}</style></head><body>${svg}</body></html>`,
  );
  return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: w, height: h } });
}

function writePng(raw, rel) {
  const tmp = join(work, "svg.png");
  writeFileSync(tmp, raw);
  const dst = out(rel);
  execFileSync(convert, [tmp, ...pngClean, "-define", "png:compression-level=9", `PNG32:${dst}`]);
  console.log(`${rel}  ${size(dst)}`);
}

const jobs = {
  async sunset(page) {
    writeBackground(await paintScene(page, "sunset.js", 1920, 1080, 7331), "img/backgrounds/Krelon_Sunset_v3.png", 256);
  },
  async embankment(page) {
    writeBackground(await paintScene(page, "embankment.js", 1920, 1080, 4127), "img/backgrounds/Embankment.png", 256);
  },
  async logo(page) {
    // 240 px wide; the height follows the source's aspect ratio.
    const h = 56;
    writePng(await renderSvg(page, "logo.svg", 240, h), "img/logo/Krelon_White_240px.png");
    writePng(
      await renderSvg(page, "logo.svg", 240, h, "#mark{filter:url(#shadow)}"),
      "img/logo/Krelon_White_Shadow_240px.png",
    );
  },
  async icon(page) {
    for (const n of [16, 32, 48, 64, 128, 256]) {
      writePng(await renderSvg(page, "icon.svg", n, n), `img/icon/orvanta-${n}.png`);
    }
    writePng(await renderSvg(page, "icon.svg", 64, 64), "favicon.png");
  },
  async avatar(page) {
    // Drawn at 4x and scaled down for clean edges, then stored as JPEG.
    const big = join(work, "avatar.png");
    writeFileSync(big, await renderSvg(page, "avatar.svg", 512, 512));
    const dst = out("img/KrelonAvatar.jpg");
    execFileSync(convert, [
      big,
      "-background",
      "#0b0c0e",
      "-flatten",
      "-filter",
      "Lanczos",
      "-resize",
      "128x128",
      "-strip",
      "-sampling-factor",
      "4:4:4",
      "-quality",
      "92",
      `JPEG:${dst}`,
    ]);
    console.log(`img/KrelonAvatar.jpg  ${size(dst)}`);
  },
};

const wanted = process.argv.slice(2).length ? process.argv.slice(2) : Object.keys(jobs);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: [
    "--no-sandbox",
    "--headless",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--no-first-run",
    "--force-color-profile=srgb",
  ],
});
try {
  const page = await browser.newPage({ deviceScaleFactor: 1 });
  page.on("pageerror", (e) => console.error(`page error: ${e.message}`));
  for (const name of wanted) {
    if (!jobs[name]) throw new Error(`unknown job ${name}; known: ${Object.keys(jobs).join(" ")}`);
    await jobs[name](page);
  }
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
