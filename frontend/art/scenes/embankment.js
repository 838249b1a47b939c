// Server browser background: a river embankment at dusk, the city across
// the water. Cooler than the default background but the same hand: layered
// silhouettes, haze between them, sparse warm lights.
(function () {
  "use strict";
  const { rng, noise2, clamp, smooth, mix, hex, mixc, css, ramp, layer, readable, finish } = window.ART;
  const S = window.STRUCT;

  window.paint = function (canvas, seed) {
    const W = canvas.width;
    const H = canvas.height;
    const ctx = canvas.getContext("2d");
    const WL = 642; // far waterline
    const GX = 1380; // where the last light lingers on the horizon
    const MX = 1560; // moon
    const MY = 188;

    const nCloud = noise2(seed + 1);
    const nWarp = noise2(seed + 2);
    const nWater = noise2(seed + 3);
    const nStone = noise2(seed + 4);

    // Everything above the waterline is painted here first, then mirrored.
    const city = layer(W, WL);
    const cc = city.getContext("2d");

    const skyRamp = ramp([
      [0.0, "#040508"],
      [0.35, "#080c12"],
      [0.6, "#111a24"],
      [0.82, "#1e2b38"],
      [0.95, "#2e3c48"],
      [1.0, "#3a4650"],
    ]);
    const cWarm = hex("#7a5040");
    const cCool = hex("#5a7890");
    const cMoon = hex("#dfe8f0");
    const cCloud = hex("#07090d");
    {
      const img = cc.createImageData(W, WL);
      const d = img.data;
      for (let y = 0; y < WL; y++) {
        const base = skyRamp(y / WL);
        for (let x = 0; x < W; x++) {
          const i = (y * W + x) * 4;
          const side = 0.45 + 0.55 * smooth(0, 1400, x);
          let r = base[0] * side;
          let g = base[1] * side;
          let b = base[2] * (0.7 + 0.3 * side);
          const gh = Math.exp(-(((x - GX) / 900) ** 2) - ((y - WL) / 90) ** 2);
          const gw = Math.exp(-(((x - GX) / 1400) ** 2) - ((y - WL) / 300) ** 2);
          r += cWarm[0] * gh * 0.55 + cCool[0] * gw * 0.25;
          g += cWarm[1] * gh * 0.55 + cCool[1] * gw * 0.25;
          b += cWarm[2] * gh * 0.55 + cCool[2] * gw * 0.25;
          const md = Math.hypot(x - MX, y - MY);
          const halo = Math.exp(-((md / 150) ** 2)) * 0.16 + Math.exp(-((md / 420) ** 2)) * 0.06;
          r += cMoon[0] * halo;
          g += cMoon[1] * halo;
          b += cMoon[2] * halo;
          const disc = 1 - smooth(21, 24, md);
          // A faint terminator keeps the moon from looking like a lamp.
          const shade = 0.82 + 0.18 * smooth(-20, 20, x - MX + (y - MY) * 0.4);
          r = mix(r, 196 * shade, disc);
          g = mix(g, 204 * shade, disc);
          b = mix(b, 212 * shade, disc);

          const wx = x + 160 * (nWarp.fbm(x / 800, y / 240, 3) - 0.5);
          const wy = y + 40 * (nWarp.fbm(x / 600 + 5, y / 200, 3) - 0.5);
          const n = nCloud.fbm(wx / 640, wy / 90, 6);
          const nb = nCloud.fbm(wx / 640, (wy + 14) / 90, 6);
          const over = 1 - smooth(40, 420, y);
          const band = smooth(150, 300, y) * (1 - smooth(470, 600, y));
          const cd = smooth(0.46, 0.68, n) * Math.max(over * 0.92, band * 0.75);
          const lit = clamp((n - nb) * 8, 0, 1);
          const ml = Math.exp(-((md / 380) ** 2));
          const cr = cCloud[0] + lit * (cWarm[0] * gw * 0.5 + cMoon[0] * ml * 0.35) + cCool[0] * gw * 0.12;
          const cg = cCloud[1] + lit * (cWarm[1] * gw * 0.5 + cMoon[1] * ml * 0.35) + cCool[1] * gw * 0.12;
          const cb = cCloud[2] + lit * (cWarm[2] * gw * 0.5 + cMoon[2] * ml * 0.35) + cCool[2] * gw * 0.14;
          d[i] = mix(r, cr, cd);
          d[i + 1] = mix(g, cg, cd);
          d[i + 2] = mix(b, cb, cd);
          d[i + 3] = 255;
        }
      }
      cc.putImageData(img, 0, 0);
    }

    // Searchlights sweeping the cloud deck.
    {
      const beams = [
        [640, 600, -1.22, 0.026],
        [1180, 600, -1.75, 0.02],
      ];
      cc.save();
      cc.globalCompositeOperation = "screen";
      for (const [x, y, a, al] of beams) {
        const len = 900;
        const g = cc.createRadialGradient(x, y, 0, x, y, len);
        g.addColorStop(0, `rgba(200,220,255,${al * 2})`);
        g.addColorStop(0.5, `rgba(170,200,240,${al})`);
        g.addColorStop(1, "rgba(160,190,230,0)");
        cc.fillStyle = g;
        cc.beginPath();
        cc.moveTo(x - 3, y);
        cc.arc(x, y, len, a - 0.028, a + 0.028);
        cc.closePath();
        cc.fill();
      }
      cc.restore();
    }

    const hazeAt = (x, depth) => {
      const g = Math.exp(-(((x - GX) / 1000) ** 2));
      const far = mixc(hex("#1c2632"), hex("#3a4552"), g);
      const near = mixc(hex("#07090c"), hex("#0c0f13"), g);
      return mixc(far, near, depth);
    };
    const hFill = (c2, depth) => {
      const grd = c2.createLinearGradient(0, 0, W, 0);
      for (let k = 0; k <= 16; k++) grd.addColorStop(k / 16, css(hazeAt((W * k) / 16, depth)));
      return grd;
    };
    const mist = (c2, y0, y1, depth, alpha) => {
      const c = layer(W, H);
      const cx = c.getContext("2d");
      cx.fillStyle = hFill(cx, Math.max(0, depth - 0.3));
      cx.fillRect(0, y0, W, y1 - y0);
      cx.globalCompositeOperation = "destination-in";
      const v = cx.createLinearGradient(0, y0, 0, y1);
      v.addColorStop(0, "rgba(0,0,0,0)");
      v.addColorStop(0.75, `rgba(0,0,0,${alpha})`);
      v.addColorStop(1, `rgba(0,0,0,${alpha * 0.7})`);
      cx.fillStyle = v;
      cx.fillRect(0, y0, W, y1 - y0);
      c2.drawImage(c, 0, 0);
    };
    const glowDot = (c2, x, y, rad, col, a) => {
      const g = c2.createRadialGradient(x, y, 0, x, y, rad);
      g.addColorStop(0, css(col, a));
      g.addColorStop(0.3, css(col, a * 0.3));
      g.addColorStop(1, css(col, 0));
      c2.fillStyle = g;
      c2.fillRect(x - rad, y - rad, rad * 2, rad * 2);
    };
    const warmWin = hex("#ffc27a");
    const coolWin = hex("#bcd6f0");
    const lamps = []; // [x, y, size, colour]

    // Lit windows on a block, few and uneven: the city is half dark.
    const windows = (c2, r, x, top, w, base, cell, p, dim) => {
      for (let y = top + cell; y < base - cell; y += cell * 1.6) {
        if (r.chance(0.35)) continue;
        for (let wx = x + cell * 0.6; wx < x + w - cell; wx += cell * 1.4) {
          if (!r.chance(p)) continue;
          const col = r.chance(0.8) ? warmWin : coolWin;
          c2.fillStyle = css(col, dim * r.range(0.4, 1));
          c2.fillRect(Math.round(wx), Math.round(y), Math.max(1, cell * 0.6), Math.max(1, cell * 0.8));
        }
      }
    };

    // Far skyline.
    {
      const r = rng(seed + 11);
      const p = new Path2D();
      const B = 628;
      const blocks = [];
      for (let x = -20; x < W;) {
        const w = r.range(26, 70);
        const tall = Math.exp(-(((x - 820) / 520) ** 2)) * 300 + 50;
        const h = r.range(0.4, 1) * tall + 20;
        blocks.push([x, w, h]);
        if (r.chance(0.2)) S.ruin(p, r, x, B, w, h, { solid: 0.6, floorH: 9, slab: 2, colW: 2 });
        else S.block(p, r, x, B, w, h, { antenna: r.chance(0.2) ? r.range(20, 60) : 0 });
        x += w + r.range(-8, 6);
      }
      cc.fillStyle = hFill(cc, 0.15);
      cc.fill(p);
      for (const [x, w, h] of blocks) windows(cc, r, x, B - h, w, B, 3, 0.1, 0.4);
      mist(cc, 560, 632, 0.15, 0.55);
    }

    // Near skyline on the far bank.
    const towers = [
      [420, 70, 250, "block", 40],
      [500, 54, 190, "ruin"],
      [560, 90, 150, "block"],
      [660, 60, 310, "block", 80],
      [725, 80, 220, "ruin"],
      [820, 110, 170, "block"],
      [940, 64, 280, "block", 50],
      [1010, 86, 200, "ruin"],
      [1105, 70, 140, "block"],
      [1180, 50, 240, "block", 30],
      [0, 140, 120, "block"],
      [150, 90, 170, "block"],
      [250, 120, 100, "block"],
      [1240, 120, 110, "block"],
    ];
    {
      const r = rng(seed + 12);
      const p = new Path2D();
      const B = 632;
      for (const [x, w, h, kind, ant] of towers) {
        if (kind === "ruin") S.ruin(p, r, x, B, w, h, { solid: 0.55, floorH: 12, slab: 2.5, colW: 3 });
        else S.block(p, r, x, B, w, h, { antenna: ant || 0 });
        if (ant) lamps.push([x + w / 2, B - h - ant * 0.95, 5, hex("#ff3b2a")]);
      }
      S.towerCrane(p, 880, B - 170, 150, 140, 50, 2, 1);
      S.rect(p, -10, B - 10, W + 20, WL - B + 12);
      cc.fillStyle = hFill(cc, 0.5);
      cc.fill(p);
      for (const [x, w, h] of towers) if (r.chance(0.75)) windows(cc, r, x, B - h, w, B, 4, 0.11, 0.75);
      mist(cc, 590, 640, 0.5, 0.35);
      for (let x = 30; x < 1300; x += 64) lamps.push([x, 618, 6, hex("#ffb36a")]);
    }

    // The bridge: steel arches on stone piers, one span dropped into the river.
    const bridge = new Path2D();
    {
      const p = bridge;
      const deck = 572;
      const piers = [1290, 1510, 1730, 1950];
      for (const px of piers) {
        S.poly(p, [
          [px - 22, WL + 4],
          [px - 16, deck],
          [px + 16, deck],
          [px + 22, WL + 4],
        ]);
        S.rect(p, px - 26, deck - 4, 52, 8);
      }
      const spans = [
        [1290, 1510, true],
        [1510, 1730, false],
        [1730, 1950, true],
      ];
      for (const [a, b, whole] of spans) {
        const mid = (a + b) / 2;
        const half = (b - a) / 2;
        const rise = 70;
        const arch = (t) => deck - rise * (1 - t * t);
        if (whole) {
          S.rect(p, a, deck, b - a, 9);
          for (let k = -10; k < 10; k++) {
            const t1 = k / 10;
            const t2 = (k + 1) / 10;
            S.beam(p, mid + t1 * half, arch(t1), mid + t2 * half, arch(t2), 5);
            if (k > -10) S.beam(p, mid + t1 * half, arch(t1), mid + t1 * half, deck, 1.6);
          }
          for (let x = a + 14; x < b; x += 28) lamps.push([x, deck - 4, 4, hex("#ffc88a")]);
        } else {
          // Torn deck ends hanging down towards the water.
          S.poly(p, [
            [a, deck],
            [a + 52, deck],
            [a + 64, deck + 3],
            [a + 58, deck + 9],
            [a, deck + 9],
          ]);
          S.beam(p, a + 56, deck + 6, a + 74, deck + 46, 3);
          S.poly(p, [
            [b, deck],
            [b - 34, deck],
            [b - 42, deck + 5],
            [b - 36, deck + 9],
            [b, deck + 9],
          ]);
          S.beam(p, b - 38, deck + 7, b - 50, deck + 30, 2.5);
          for (let k = -10; k < -6; k++) {
            const t1 = k / 10;
            const t2 = (k + 1) / 10;
            S.beam(p, mid + t1 * half, arch(t1), mid + t2 * half, arch(t2), 5);
          }
          S.poly(p, [
            [mid - 40, WL + 2],
            [mid - 20, WL - 14],
            [mid + 30, WL - 8],
            [mid + 44, WL + 2],
          ]);
        }
      }
      cc.fillStyle = hFill(cc, 0.62);
      cc.fill(p);
    }

    // Lights of the far bank and the bridge.
    cc.save();
    cc.globalCompositeOperation = "lighter";
    for (const [x, y, s, col] of lamps) {
      glowDot(cc, x, y, s * 2.5, col, 0.5);
      cc.fillStyle = css(col, 0.9);
      cc.fillRect(x - 0.75, y - 0.75, 1.5, 1.5);
    }
    cc.restore();

    ctx.drawImage(city, 0, 0);

    // Water: the city mirrored row by row, each row shifted by ripples that
    // grow towards the viewer, then darkened.
    {
      const rows = H - WL;
      for (let k = 0; k < rows; k++) {
        const y = WL + k;
        const t = k / rows;
        // Perspective: near rows sample further up the mirror image.
        const sy = WL - 1 - Math.min(WL - 1, k * (1.0 + t * 1.6));
        const amp = 1 + 26 * t * t;
        const dx = amp * (nWater.fbm(k * 0.35, 3.7, 3) - 0.5) * 2;
        // Slightly wider than the frame so the shifted rows leave no gaps.
        ctx.drawImage(city, 0, sy, W, 1, dx - 30, y, W + 60, 1);
      }
      const dark = ctx.createLinearGradient(0, WL, 0, H);
      dark.addColorStop(0, "rgba(5,8,12,0.35)");
      dark.addColorStop(0.3, "rgba(5,8,12,0.55)");
      dark.addColorStop(1, "rgba(3,5,8,0.85)");
      ctx.fillStyle = dark;
      ctx.fillRect(0, WL, W, H - WL);
      // Wind-ruffled glints.
      const r = rng(seed + 21);
      ctx.save();
      ctx.globalCompositeOperation = "screen";
      for (let k = 0; k < 900; k++) {
        const y = WL + 4 + (H - WL) * r() ** 1.6;
        const t = (y - WL) / (H - WL);
        const x = r.range(0, W);
        const gl = Math.exp(-(((x - GX) / 700) ** 2)) * 0.7 + Math.exp(-(((x - MX) / 260) ** 2)) * 0.5 + 0.12;
        const len = 4 + 60 * t * r();
        ctx.fillStyle = `rgba(150,170,190,${0.12 * gl * (1 - t * 0.6)})`;
        ctx.fillRect(x, y, len, 1);
      }
      ctx.restore();
      // The far quay wall's shadow line on the water.
      const q = ctx.createLinearGradient(0, WL, 0, WL + 10);
      q.addColorStop(0, "rgba(4,6,9,0.8)");
      q.addColorStop(1, "rgba(4,6,9,0)");
      ctx.fillStyle = q;
      ctx.fillRect(0, WL, W, 10);
    }

    // A patrol boat with a lit wheelhouse, mid river.
    {
      const p = new Path2D();
      const bx = 1130;
      const by = 742;
      S.poly(p, [
        [bx - 80, by - 10],
        [bx + 70, by - 10],
        [bx + 92, by - 18],
        [bx + 80, by + 4],
        [bx - 74, by + 4],
      ]);
      S.rect(p, bx - 40, by - 30, 46, 21);
      S.rect(p, bx - 30, by - 40, 20, 10);
      S.rect(p, bx - 20, by - 62, 2, 24);
      S.beam(p, bx + 30, by - 12, bx + 58, by - 20, 3);
      ctx.fillStyle = "#07090c";
      ctx.fill(p);
      ctx.save();
      ctx.globalCompositeOperation = "lighter";
      ctx.fillStyle = "rgba(255,190,120,0.7)";
      ctx.fillRect(bx - 34, by - 26, 8, 5);
      ctx.fillRect(bx - 22, by - 26, 8, 5);
      glowDot(ctx, bx - 19, by - 62, 6, hex("#9fd0ff"), 0.8);
      // Wake.
      for (let k = 0; k < 30; k++) {
        const t = k / 30;
        ctx.fillStyle = `rgba(160,180,200,${0.18 * (1 - t)})`;
        ctx.fillRect(bx - 80 - t * 360, by + 2 + t * 4 + Math.sin(k * 1.7) * 1.5, 12 + t * 20, 1);
      }
      ctx.restore();
    }

    // Foreground: the embankment parapet, railing and lamp posts.
    {
      const r = rng(seed + 31);
      const TOP = 872; // top of the parapet capstone
      const KERB = 918; // where the promenade starts
      const LX = 1540; // lamp post
      const VX = 1000; // vanishing point of the paving
      const VY = 600;
      const img = ctx.getImageData(0, TOP, W, H - TOP);
      const d = img.data;
      for (let y = TOP; y < H; y++) {
        for (let x = 0; x < W; x++) {
          const i = ((y - TOP) * W + x) * 4;
          const n = nStone.fbm(x / 34, y / 26, 4);
          let v;
          let warm = 0;
          if (y < KERB) {
            // Parapet face: granite blocks.
            const joint = y - TOP < 3 || (x + (y > TOP + 22 ? 70 : 0)) % 140 < 2 || Math.abs(y - TOP - 22) < 1;
            v = 14 + 10 * (n - 0.5);
            if (joint) v *= 0.5;
            warm = Math.exp(-(((x - LX) / 300) ** 2)) * 12;
          } else {
            // Flagstones: rows widen towards the viewer, joints run to VX.
            const depth = (y - VY) / (H - VY);
            const row = Math.log(y - VY) * 9;
            const jr = Math.abs(row - Math.round(row)) < 0.02 / depth;
            const u = (x - VX) / (y - VY);
            const col = u * 7;
            const jc = Math.abs(col - Math.round(col)) * (y - VY) < 7 * 0.8;
            v = 9 + 8 * (n - 0.5) + 4 * depth;
            if (jr || jc) v *= 0.35;
            else v += 2 * (nStone(Math.round(col) * 3.1, Math.round(row) * 2.7) + 0.5);
            // The lamp's pool of light and wet sheen.
            const ld = Math.hypot((x - LX - 40) / 1.8, (y - 1000) * 1.3);
            warm = Math.exp(-((ld / 230) ** 2)) * 42;
            // Rain-dark hollows catch a little more of the lamp.
            const wet = smooth(0.62, 0.72, nStone.fbm(x / 200, y / 40 + 40, 3));
            warm += wet * Math.exp(-((ld / 360) ** 2)) * 8;
          }
          const fade = 1 - 0.35 * smooth(TOP, H, y);
          d[i] = (v + warm * 1.0) * fade;
          d[i + 1] = (v + warm * 0.68) * fade;
          d[i + 2] = (v * 1.12 + warm * 0.4) * fade;
          d[i + 3] = 255;
        }
      }
      ctx.putImageData(img, 0, TOP);
      // Capstone, its lit edge and the shadow it casts on the promenade.
      const cap = ctx.createLinearGradient(0, TOP - 10, 0, TOP + 4);
      cap.addColorStop(0, "#2a2b2f");
      cap.addColorStop(0.35, "#17181b");
      cap.addColorStop(1, "#0b0c0e");
      ctx.fillStyle = cap;
      ctx.fillRect(0, TOP - 10, W, 14);
      const sh = ctx.createLinearGradient(0, KERB, 0, KERB + 16);
      sh.addColorStop(0, "rgba(0,0,0,0.6)");
      sh.addColorStop(1, "rgba(0,0,0,0)");
      ctx.fillStyle = sh;
      ctx.fillRect(0, KERB, W, 16);
      const p = new Path2D();
      // Railing: posts, two rails and balusters.
      const RH = 74;
      S.rect(p, 0, TOP - 10 - RH, W, 4);
      S.rect(p, 0, TOP - 10 - RH * 0.45, W, 3);
      for (let x = 10; x < W; x += 150) {
        S.rect(p, x - 5, TOP - 10 - RH - 6, 10, RH + 6);
        S.rect(p, x - 7, TOP - 10 - RH - 10, 14, 5);
      }
      for (let x = 0; x < W; x += 15) S.rect(p, x, TOP - 10 - RH, 2, RH);
      // A dent where something hit the railing.
      S.beam(p, 700, TOP - 10 - RH, 760, TOP - 10 - RH + 16, 5);
      // Lamp posts: one lit, one dark and bent.
      // Lamp posts stand on the promenade in front of the parapet.
      const post = (x, base, lean) => {
        const top = 470;
        S.poly(p, [
          [x - 12, base],
          [x - 5, top + 40],
          [x + 5, top + 40],
          [x + 12, base],
        ]);
        S.rect(p, x - 17, base - 40, 34, 40);
        S.rect(p, x - 20, base - 46, 40, 7);
        S.rect(p, x - 9, top + 150, 18, 7);
        const hx = x + lean;
        S.beam(p, x, top + 40, hx, top, 6);
        S.beam(p, hx, top, hx + 54, top + 8, 5);
        S.rect(p, hx + 42, top + 8, 24, 7);
        S.poly(p, [
          [hx + 44, top + 15],
          [hx + 64, top + 15],
          [hx + 59, top + 46],
          [hx + 49, top + 46],
        ]);
        return [hx + 54, top + 34];
      };
      const lit = post(LX, 1012, 0);
      post(300, 1030, -16);
      // Left: a dark quayside shed and a crane standing over the water.
      S.rect(p, 0, 520, 120, TOP - 520);
      S.poly(p, [
        [-10, 520],
        [60, 480],
        [140, 520],
      ]);
      S.portalCrane(p, 210, TOP - 10, 360, 280, 1.2, 5);
      ctx.fillStyle = "#050607";
      ctx.fill(p);
      // Lamp glow and the pool of light it throws on the parapet.
      ctx.save();
      ctx.globalCompositeOperation = "lighter";
      ctx.fillStyle = "rgba(255,200,130,0.85)";
      ctx.beginPath();
      ctx.moveTo(lit[0] - 7, lit[1] - 15);
      ctx.lineTo(lit[0] + 7, lit[1] - 15);
      ctx.lineTo(lit[0] + 4, lit[1] + 9);
      ctx.lineTo(lit[0] - 4, lit[1] + 9);
      ctx.fill();
      glowDot(ctx, lit[0], lit[1], 280, hex("#ffb060"), 0.16);
      glowDot(ctx, lit[0], lit[1], 90, hex("#ffc880"), 0.3);
      glowDot(ctx, lit[0], lit[1], 30, hex("#ffe2b8"), 0.6);
      ctx.restore();
      // Its streak on the water below the railing.
      ctx.save();
      ctx.globalCompositeOperation = "lighter";
      for (let y = 780; y < TOP - 10; y += 2) {
        const t = (y - 780) / 100;
        const w = 6 + 20 * t;
        const a = 0.12 * (1 - t * 0.5) * (nWater.fbm(y * 0.3, 9.1, 2) > 0.5 ? 1 : 0.25);
        ctx.fillStyle = `rgba(255,180,110,${a})`;
        ctx.fillRect(lit[0] - w / 2 + r.range(-3, 3), y, w, 1);
      }
      ctx.restore();
    }

    // Keep the side bar and the centre readable.
    readable(ctx, W, H, { rgb: "3,4,6", side: 0.6, mid: 0.25, centre: 0.22, cy: 480 });

    finish(ctx, W, H, seed + 99, { grain: 6, vignette: 0.45, vx: 1150, vy: 600 });
  };
})();
