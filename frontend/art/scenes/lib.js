// Shared helpers for the painted scenes: a seeded random source, smooth
// noise and a few colour utilities. Loaded as a classic script so it runs in
// a page opened without a server.
(function () {
  "use strict";

  // Small, fast, seedable generator; the scenes must repaint identically.
  function rng(seed) {
    let a = seed >>> 0;
    const next = function () {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    next.range = (lo, hi) => lo + (hi - lo) * next();
    next.int = (lo, hi) => Math.floor(lo + (hi - lo + 1) * next());
    next.pick = (arr) => arr[Math.floor(next() * arr.length)];
    next.chance = (p) => next() < p;
    return next;
  }

  // Gradient noise on a 256-cell lattice, permuted by seed.
  function noise2(seed) {
    const r = rng(seed);
    const perm = new Uint8Array(512);
    const p = new Uint8Array(256);
    for (let i = 0; i < 256; i++) p[i] = i;
    for (let i = 255; i > 0; i--) {
      const j = Math.floor(r() * (i + 1));
      const t = p[i];
      p[i] = p[j];
      p[j] = t;
    }
    for (let i = 0; i < 512; i++) perm[i] = p[i & 255];
    const gx = new Float32Array(256);
    const gy = new Float32Array(256);
    for (let i = 0; i < 256; i++) {
      const a = r() * Math.PI * 2;
      gx[i] = Math.cos(a);
      gy[i] = Math.sin(a);
    }
    const fade = (t) => t * t * t * (t * (t * 6 - 15) + 10);
    const n = function (x, y) {
      const xi = Math.floor(x);
      const yi = Math.floor(y);
      const xf = x - xi;
      const yf = y - yi;
      const X = xi & 255;
      const Y = yi & 255;
      const h00 = perm[X + perm[Y]];
      const h10 = perm[X + 1 + perm[Y]];
      const h01 = perm[X + perm[Y + 1]];
      const h11 = perm[X + 1 + perm[Y + 1]];
      const d00 = gx[h00] * xf + gy[h00] * yf;
      const d10 = gx[h10] * (xf - 1) + gy[h10] * yf;
      const d01 = gx[h01] * xf + gy[h01] * (yf - 1);
      const d11 = gx[h11] * (xf - 1) + gy[h11] * (yf - 1);
      const u = fade(xf);
      const v = fade(yf);
      const a = d00 + u * (d10 - d00);
      const b = d01 + u * (d11 - d01);
      return a + v * (b - a); // roughly -0.7..0.7
    };
    // Fractal sum normalised to about 0..1.
    n.fbm = function (x, y, octaves, gain, lac) {
      gain = gain || 0.5;
      lac = lac || 2.0;
      let amp = 1;
      let sum = 0;
      let norm = 0;
      for (let o = 0; o < octaves; o++) {
        sum += amp * n(x, y);
        norm += amp;
        amp *= gain;
        x = x * lac + 17.3;
        y = y * lac + 9.1;
      }
      return 0.5 + (sum / norm) * 0.9;
    };
    return n;
  }

  const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
  const smooth = (e0, e1, x) => {
    const t = clamp((x - e0) / (e1 - e0), 0, 1);
    return t * t * (3 - 2 * t);
  };
  const mix = (a, b, t) => a + (b - a) * t;
  const hex = (s) => {
    const v = parseInt(s.replace("#", ""), 16);
    return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
  };
  const mixc = (a, b, t) => [mix(a[0], b[0], t), mix(a[1], b[1], t), mix(a[2], b[2], t)];
  const css = (c, a) =>
    a === undefined ? `rgb(${c[0] | 0},${c[1] | 0},${c[2] | 0})` : `rgba(${c[0] | 0},${c[1] | 0},${c[2] | 0},${a})`;

  // Colour ramp: stops is [[t, "#rrggbb"], ...] sorted by t.
  function ramp(stops) {
    const s = stops.map(([t, c]) => [t, hex(c)]);
    return function (t) {
      if (t <= s[0][0]) return s[0][1];
      for (let i = 1; i < s.length; i++) {
        if (t <= s[i][0]) {
          const k = (t - s[i - 1][0]) / (s[i][0] - s[i - 1][0]);
          return mixc(s[i - 1][1], s[i][1], k);
        }
      }
      return s[s.length - 1][1];
    };
  }

  function layer(w, h) {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    return c;
  }

  // Darkens the side bar's strip and the centre under the forms, so the pages
  // stay readable over any scene: rgb is the shade; side and mid its strength
  // at the window's edge and 60 % across the strip; centre its strength under
  // the forms, around the height cy.
  function readable(ctx, w, h, { rgb, side, mid, centre, cy }) {
    const g = ctx.createLinearGradient(0, 0, 760, 0);
    g.addColorStop(0, `rgba(${rgb},${side})`);
    g.addColorStop(0.6, `rgba(${rgb},${mid})`);
    g.addColorStop(1, `rgba(${rgb},0)`);
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, 760, h);
    const c = ctx.createRadialGradient(900, cy, 0, 900, cy, 560);
    c.addColorStop(0, `rgba(${rgb},${centre})`);
    c.addColorStop(1, `rgba(${rgb},0)`);
    ctx.fillStyle = c;
    ctx.fillRect(0, 0, w, h);
  }

  // Film grain and a soft vignette, applied last; deterministic via seed.
  function finish(ctx, w, h, seed, opts) {
    const grain = opts.grain || 0;
    const r = rng(seed);
    const img = ctx.getImageData(0, 0, w, h);
    const d = img.data;
    const cx = opts.vx === undefined ? w / 2 : opts.vx;
    const cy = opts.vy === undefined ? h / 2 : opts.vy;
    const vig = opts.vignette || 0;
    const diag = Math.hypot(w, h) / 2;
    for (let y = 0, i = 0; y < h; y++) {
      for (let x = 0; x < w; x++, i += 4) {
        const dd = Math.hypot(x - cx, (y - cy) * 1.25) / diag;
        const v = 1 - vig * smooth(0.35, 1.1, dd);
        const g = (r() + r() - 1) * grain;
        d[i] = clamp(d[i] * v + g, 0, 255);
        d[i + 1] = clamp(d[i + 1] * v + g, 0, 255);
        d[i + 2] = clamp(d[i + 2] * v + g, 0, 255);
      }
    }
    ctx.putImageData(img, 0, 0);
  }

  window.ART = { rng, noise2, clamp, smooth, mix, hex, mixc, css, ramp, layer, readable, finish };
})();
