// Default launcher background: a ruined industrial front at sundown.
// The sun sits right of centre so the side bar (left third) and the forms
// (centre) stay over dark sky; depth comes from warm haze between layers.
(function () {
  "use strict";
  const { rng, noise2, clamp, smooth, mix, hex, mixc, css, ramp, layer, readable, finish } = window.ART;
  const S = window.STRUCT;

  window.paint = function (canvas, seed) {
    const W = canvas.width;
    const H = canvas.height;
    const ctx = canvas.getContext("2d");
    const HY = 700; // horizon
    const SX = 1430; // sun
    const SY = 688;

    const nCloud = noise2(seed + 1);
    const nWarp = noise2(seed + 2);
    const nSmoke = noise2(seed + 3);
    const nGround = noise2(seed + 4);

    // How much sunlight reaches a point; drives every warm tint in the scene.
    const glow = (x, y, sx, sy) => Math.exp(-(((x - SX) / sx) ** 2) - ((y - SY) / sy) ** 2);
    const skyRamp = ramp([
      [0.0, "#050608"],
      [0.3, "#0b0b0f"],
      [0.55, "#181216"],
      [0.75, "#2c1a18"],
      [0.9, "#4a2617"],
      [1.0, "#6e3716"],
    ]);
    const cHot = hex("#ffd9a0");
    const cAmber = hex("#e8893a");
    const cEmber = hex("#8a3c16");
    const cCloud = hex("#0d0a0c");
    const cSmoke = hex("#17110f");

    const plumes = [
      { x: 1545, base: 690, w: 10, lean: 0.55, top: 520, dens: 0.8 },
      { x: 1584, base: 680, w: 8, lean: 0.6, top: 430, dens: 0.65 },
      { x: 905, base: 715, w: 18, lean: 0.35, top: 560, dens: 0.9 },
      { x: 320, base: 760, w: 26, lean: 0.28, top: 640, dens: 0.85 },
      { x: 1210, base: 700, w: 12, lean: 0.45, top: 380, dens: 0.5 },
    ];

    // Sky, clouds and smoke, per pixel.
    const img = ctx.createImageData(W, H);
    const d = img.data;
    for (let y = 0; y < H; y++) {
      const ty = Math.min(1, y / HY);
      const base = skyRamp(ty);
      for (let x = 0; x < W; x++) {
        const i = (y * W + x) * 4;
        // The warm band fades towards the left where the side bar sits.
        const side = 0.35 + 0.65 * smooth(0, 1300, x);
        let r = mix(base[0] * 0.55, base[0], side);
        let g = mix(base[1] * 0.6, base[1], side);
        let b = mix(base[2] * 0.8, base[2], side);
        const gW = glow(x, y, 1250, 420);
        const gM = glow(x, y, 560, 190);
        const gN = glow(x, y, 190, 90);
        r += cEmber[0] * gW * 0.55 + cAmber[0] * gM * 0.75 + cHot[0] * gN * 0.85;
        g += cEmber[1] * gW * 0.55 + cAmber[1] * gM * 0.75 + cHot[1] * gN * 0.85;
        b += cEmber[2] * gW * 0.55 + cAmber[2] * gM * 0.75 + cHot[2] * gN * 0.85;
        // Sun disc, soft edged.
        const sd = Math.hypot(x - SX, y - SY);
        const disc = 1 - smooth(30, 38, sd);
        r = mix(r, 255, disc);
        g = mix(g, 240, disc);
        b = mix(b, 205, disc);

        // Cloud deck: stretched, domain-warped noise, heavier overhead.
        const wx = x + 140 * (nWarp.fbm(x / 700, y / 260, 3) - 0.5);
        const wy = y + 50 * (nWarp.fbm(x / 500 + 7, y / 200, 3) - 0.5);
        const n = nCloud.fbm(wx / 560, wy / 105, 6);
        const nBelow = nCloud.fbm(wx / 560, (wy + 16) / 105, 6);
        const over = 1 - smooth(60, 560, y);
        const band = smooth(120, 300, y) * (1 - smooth(560, 675, y));
        let cd = smooth(0.44, 0.66, n) * Math.max(over * 0.95, band * 0.9);
        // Thin strata crossing the sun just above the horizon.
        const st = nCloud.fbm(x / 1100 + 40, y / 11, 3);
        const strata = smooth(0.58, 0.7, st) * smooth(590, 640, y) * (1 - smooth(682, 698, y));
        cd = Math.max(cd, strata * 0.85);
        const lit = clamp((n - nBelow) * 9, 0, 1) * (0.35 + 0.65 * (1 - over));
        const light = gW * 0.45 + gM * 1.1 + gN * 0.8;
        const cr = cCloud[0] + (cAmber[0] * lit * 1.2 + cEmber[0] * 0.35) * light + 10 * gW;
        const cg = cCloud[1] + (cAmber[1] * lit * 1.2 + cEmber[1] * 0.35) * light + 5 * gW;
        const cb = cCloud[2] + (cAmber[2] * lit * 1.2 + cEmber[2] * 0.35) * light + 3 * gW;
        r = mix(r, cr, cd);
        g = mix(g, cg, cd);
        b = mix(b, cb, cd);

        // Smoke columns drifting right with the wind.
        let sm = 0;
        for (const pl of plumes) {
          if (y > pl.base + 10) continue;
          const h = pl.base - y;
          const cx = pl.x + pl.lean * h + 0.0011 * h * h * pl.lean;
          const w = pl.w + h * 0.22;
          const dx = (x - cx) / w;
          if (dx < -3 || dx > 3) continue;
          const puff = nSmoke.fbm(x / 90 + pl.x, (y + h * 0.2) / 70, 5);
          const body = Math.exp(-dx * dx * 1.4) * smooth(0.3, 0.7, puff + 0.25 * (1 - dx * dx));
          const life = smooth(-10, 40, h) * (1 - smooth(pl.top * 0.55, pl.top, h));
          sm = Math.max(sm, body * life * pl.dens);
        }
        if (sm > 0) {
          const sl = gW * 0.35 + gM * 0.6;
          r = mix(r, cSmoke[0] + cEmber[0] * sl, sm);
          g = mix(g, cSmoke[1] + cEmber[1] * sl, sm);
          b = mix(b, cSmoke[2] + cEmber[2] * sl, sm);
        }
        d[i] = r;
        d[i + 1] = g;
        d[i + 2] = b;
        d[i + 3] = 255;
      }
    }
    ctx.putImageData(img, 0, 0);

    // Soft rays fanning out from the sun.
    {
      const rr = rng(seed + 9);
      ctx.save();
      ctx.globalCompositeOperation = "screen";
      for (let k = 0; k < 26; k++) {
        const a = -Math.PI + rr.range(0.05, Math.PI - 0.05);
        const spread = rr.range(0.01, 0.035);
        const len = rr.range(700, 1300);
        const grd = ctx.createRadialGradient(SX, SY, 20, SX, SY, len);
        const al = rr.range(0.01, 0.032);
        grd.addColorStop(0, `rgba(255,170,90,${al})`);
        grd.addColorStop(1, "rgba(255,140,60,0)");
        ctx.fillStyle = grd;
        ctx.beginPath();
        ctx.moveTo(SX, SY);
        ctx.arc(SX, SY, len, a - spread, a + spread);
        ctx.closePath();
        ctx.fill();
      }
      ctx.restore();
    }

    // Colour of a silhouette at x for a layer at a given depth (0 far..1 near):
    // far layers take the sky's warmth, near ones go to black.
    const hazeAt = (x, depth) => {
      const g = Math.exp(-(((x - SX) / (900 - depth * 350)) ** 2));
      const far = mixc(hex("#2a1814"), hex("#a0552a"), g);
      const near = mixc(hex("#0a0809"), hex("#1a0f0c"), g);
      return mixc(far, near, depth);
    };
    const hFill = (depth) => {
      const grd = ctx.createLinearGradient(0, 0, W, 0);
      for (let k = 0; k <= 16; k++) grd.addColorStop(k / 16, css(hazeAt((W * k) / 16, depth)));
      return grd;
    };
    // Ground haze band above y, colour following the glow.
    const haze = (y0, y1, depth, alpha) => {
      const c = layer(W, H);
      const cx = c.getContext("2d");
      cx.fillStyle = hFill(Math.max(0, depth - 0.35));
      cx.fillRect(0, y0, W, y1 - y0);
      cx.globalCompositeOperation = "destination-in";
      const v = cx.createLinearGradient(0, y0, 0, y1);
      v.addColorStop(0, "rgba(0,0,0,0)");
      v.addColorStop(0.7, `rgba(0,0,0,${alpha})`);
      v.addColorStop(1, `rgba(0,0,0,${alpha * 0.6})`);
      cx.fillStyle = v;
      cx.fillRect(0, y0, W, y1 - y0);
      ctx.drawImage(c, 0, 0);
    };
    // Fill a layer, then let its ground fall off into shadow below the base
    // line so successive layers do not read as flat stripes.
    const fillLayer = (p, depth, base, fall) => {
      ctx.fillStyle = hFill(depth);
      ctx.fill(p);
      ctx.save();
      ctx.clip(p);
      const g = ctx.createLinearGradient(0, base - 6, 0, base + fall);
      g.addColorStop(0, "rgba(6,5,6,0)");
      g.addColorStop(1, "rgba(6,5,6,0.6)");
      ctx.fillStyle = g;
      ctx.fillRect(0, base - 6, W, H - base + 6);
      ctx.restore();
    };
    const glowDot = (x, y, rad, col, a) => {
      const g = ctx.createRadialGradient(x, y, 0, x, y, rad);
      g.addColorStop(0, css(col, a));
      g.addColorStop(0.35, css(col, a * 0.35));
      g.addColorStop(1, css(col, 0));
      ctx.fillStyle = g;
      ctx.fillRect(x - rad, y - rad, rad * 2, rad * 2);
    };
    const lights = [];

    // Layer 1: far ridge with a walled citadel and bastions.
    {
      const r = rng(seed + 11);
      const p = new Path2D();
      S.ground(p, nGround, 0, W, 706, 14, 260, H, 3);
      // Long curtain wall with towers on the ridge, right and centre.
      const walls = [
        [640, 1010, 692],
        [1600, 1920, 688],
      ];
      for (const [a, b, y] of walls) {
        S.rect(p, a, y - 10, b - a, 16);
        for (let x = a; x < b; x += r.range(55, 90)) {
          const th = r.range(16, 30);
          const tw = r.range(10, 16);
          S.rect(p, x, y - th, tw, th + 6);
          for (let m = 0; m < tw; m += 4) S.rect(p, x + m, y - th - 3, 2.5, 3);
        }
      }
      // Citadel: stepped mass with a tall keep.
      S.poly(p, [
        [1660, 700],
        [1690, 672],
        [1730, 672],
        [1740, 650],
        [1790, 650],
        [1795, 628],
        [1830, 628],
        [1836, 660],
        [1880, 668],
        [1900, 700],
      ]);
      S.rect(p, 1806, 590, 12, 40);
      S.rect(p, 1810, 572, 3, 18);
      // Distant blocks on the left horizon.
      for (let x = 120; x < 560; x += r.range(18, 40)) {
        S.rect(p, x, 700 - r.range(6, 30), r.range(12, 30), 40);
      }
      ctx.fillStyle = hFill(0.05);
      ctx.fill(p);
      haze(660, 712, 0.05, 0.5);
    }

    // Layer 2: the burning industrial district.
    {
      const r = rng(seed + 12);
      const p = new Path2D();
      const B = 736;
      S.ground(p, nGround, 0, W, B, 6, 200, H, 4);
      S.cooler(p, r, 1195, B, 96, 150, false);
      S.cooler(p, r, 1300, B, 104, 138, true);
      S.chimney(p, 1545, B, 11, 250);
      S.chimney(p, 1584, B, 9, 205);
      S.rect(p, 1500, B - 70, 130, 70);
      S.rect(p, 1515, B - 96, 40, 30);
      S.ruin(p, r, 860, B, 70, 235, { solid: 0.5 });
      S.ruin(p, r, 945, B, 46, 160, { solid: 0.4 });
      S.block(p, r, 1005, B, 50, 96, {});
      S.block(p, r, 1060, B, 36, 70, {});
      S.ruin(p, r, 620, B, 54, 180, { solid: 0.6 });
      S.block(p, r, 680, B, 60, 120, { antenna: 60 });
      S.block(p, r, 745, B, 44, 80, {});
      S.block(p, r, 792, B, 60, 104, {});
      S.block(p, r, 1385, B, 70, 60, {});
      S.block(p, r, 1650, B, 90, 50, {});
      S.block(p, r, 1745, B, 60, 84, { antenna: 40 });
      S.ruin(p, r, 1820, B, 60, 150, { solid: 0.45 });
      S.towerCrane(p, 1110, B, 300, 230, 70, 2.6, -1);
      // Pipe bridge between the cooling towers and the stacks.
      S.rect(p, 1250, B - 48, 300, 5);
      for (let x = 1260; x < 1540; x += 28) S.rect(p, x, B - 48, 3, 48);
      fillLayer(p, 0.38, B, 70);
      lights.push([1545, B - 252, "red"], [1584, B - 207, "red"], [1110, B - 350, "red"], [710, B - 182, "red"]);
      for (let k = 0; k < 40; k++) {
        const x = r.pick([r.range(600, 850), r.range(1000, 1100), r.range(1380, 1460), r.range(1650, 1880)]);
        lights.push([x, B - r.range(8, 90), "win"]);
      }
      lights.push([905, B - 4, "fire", 60], [1240, B - 4, "fire", 40], [1470, B - 2, "fire", 34]);
      haze(700, 740, 0.35, 0.4);
    }

    // Layer 3: nearer ruins, a portal crane and pylons.
    {
      const r = rng(seed + 13);
      const p = new Path2D();
      const B = 800;
      S.ground(p, nGround, 0, W, B, 10, 160, H, 4);
      S.ruin(p, r, 40, B, 120, 520, { solid: 0.55, floorH: 22, slab: 5, colW: 6 });
      S.ruin(p, r, 175, B, 90, 360, { solid: 0.4, floorH: 20, slab: 4, colW: 5 });
      S.block(p, r, 0, B, 60, 330, {});
      S.ruin(p, r, 290, B, 70, 260, { solid: 0.5, floorH: 18, slab: 4 });
      S.block(p, r, 370, B, 110, 110, {});
      S.portalCrane(p, 1720, B, 250, 300, 1.05, 4);
      const a1 = S.pylon(p, 520, B, 190, 3);
      const a2 = S.pylon(p, 1010, B + 10, 160, 3);
      for (let k = 0; k < a1.length; k++) {
        S.cable(p, a1[k][0], a1[k][1], a2[k][0], a2[k][1], 30, 1.2);
        S.cable(p, a2[k][0], a2[k][1], a2[k][0] + 460, a2[k][1] + 40, 36, 1.2);
      }
      S.block(p, r, 1330, B, 140, 54, {});
      S.block(p, r, 1480, B, 70, 90, {});
      fillLayer(p, 0.8, B, 60);
      lights.push([1717, B - 250, "red"]);
      lights.push([120, B - 2, "fire", 70], [1420, B - 2, "fire", 50]);
      haze(775, 804, 0.7, 0.22);
    }

    // Fires and windows, added light so they glow through the haze.
    {
      const r = rng(seed + 14);
      ctx.save();
      ctx.globalCompositeOperation = "lighter";
      for (const [x, y, kind, s] of lights) {
        if (kind === "red") glowDot(x, y, 9, hex("#ff3020"), 0.8);
        else if (kind === "win") {
          ctx.fillStyle = css(hex("#ffb060"), r.range(0.25, 0.7));
          ctx.fillRect(Math.round(x), Math.round(y), 2, 2);
        } else {
          // Fires read as low, wide glows with a hot core at ground level.
          ctx.save();
          ctx.translate(x, y);
          ctx.scale(1, 0.42);
          glowDot(0, 0, s * 1.6, hex("#ff6a20"), 0.32);
          glowDot(0, 0, s * 0.55, hex("#ffa040"), 0.5);
          ctx.restore();
          for (let f = 0; f < 14; f++) {
            const u = r.range(-1, 1);
            const fx = x + u * s * 0.4;
            const fh = r.range(1.5, s * 0.22) * (1 - 0.7 * Math.abs(u));
            const fw = r.range(1.2, 2.6);
            ctx.fillStyle = css(hex(r.chance(0.5) ? "#ffb45a" : "#ff8a34"), r.range(0.3, 0.7));
            ctx.beginPath();
            ctx.moveTo(fx - fw, y + 1);
            ctx.quadraticCurveTo(fx - fw * 0.4, y - fh * 0.5, fx + r.range(-2, 2), y - fh);
            ctx.quadraticCurveTo(fx + fw * 0.4, y - fh * 0.5, fx + fw, y + 1);
            ctx.fill();
          }
        }
      }
      ctx.restore();
    }

    // Layer 3b: rubble mounds and a burnt-out hull between the lines.
    {
      const r = rng(seed + 17);
      const p = new Path2D();
      S.ground(p, nGround, 300, W, 846, 26, 120, H, 4);
      // Wrecked armoured hull, turret knocked askew.
      const tx = 1560;
      const ty = 842;
      S.poly(p, [
        [tx - 70, ty],
        [tx - 60, ty - 18],
        [tx + 58, ty - 18],
        [tx + 74, ty],
        [tx + 60, ty + 8],
        [tx - 62, ty + 8],
      ]);
      S.poly(p, [
        [tx - 30, ty - 18],
        [tx - 22, ty - 34],
        [tx + 16, ty - 36],
        [tx + 26, ty - 18],
      ]);
      S.beam(p, tx + 14, ty - 30, tx + 70, ty - 52, 4);
      for (let k = 0; k < 14; k++) {
        const x = r.range(420, 1900);
        S.beam(p, x, 850, x + r.range(-26, 26), 850 - r.range(8, 26), r.range(2, 4));
      }
      fillLayer(p, 0.92, 846, 50);
      haze(828, 852, 0.86, 0.14);
    }

    // Shell craters holding water mirror the sky and outline what stands
    // in front of them.
    {
      const r = rng(seed + 18);
      const pools = [
        [1250, 852, 110, 5],
        [1490, 872, 80, 4],
        [1715, 861, 150, 6],
        [985, 866, 70, 4],
        [1105, 884, 46, 3],
        [1868, 878, 60, 4],
        [720, 872, 60, 3],
        [1380, 842, 40, 2],
      ];
      for (const [x, y, w, h] of pools) {
        const c = hazeAt(x, 0.1);
        const g = ctx.createLinearGradient(x - w, 0, x + w, 0);
        g.addColorStop(0, css(c, 0));
        g.addColorStop(0.5, css(mixc(c, hex("#ffb060"), 0.25), 0.55 + r.range(0, 0.2)));
        g.addColorStop(1, css(c, 0));
        ctx.fillStyle = g;
        ctx.beginPath();
        ctx.ellipse(x, y, w, h, 0, 0, Math.PI * 2);
        ctx.fill();
      }
    }

    // Layer 4: foreground rubble, a broken wall and obstacles.
    {
      const r = rng(seed + 15);
      const p = new Path2D();
      S.ground(p, nGround, 0, W, 905, 40, 240, H, 4);
      // Broken wall on the left, with rebar.
      S.poly(p, [
        [0, 1080],
        [0, 700],
        [40, 706],
        [60, 690],
        [84, 712],
        [120, 700],
        [150, 740],
        [175, 732],
        [210, 790],
        [250, 800],
        [280, 860],
        [330, 900],
        [360, 1080],
      ]);
      for (let k = 0; k < 9; k++) {
        const x = r.range(30, 240);
        const y = 700 + (x - 20) * 0.45 + r.range(-8, 8);
        S.beam(p, x, y + 10, x + r.range(-30, 30), y - r.range(20, 60), 2);
      }
      // Same profile as the ground above, so the obstacles stand on it.
      const gy = (x) => 905 - 40 * (nGround.fbm(x / 240, 905 * 0.013, 4) - 0.5) * 2;
      const hogs = [1010, 1175, 1330, 1510, 1660, 1830];
      for (let k = 0; k < hogs.length; k++) {
        const x = hogs[k] + r.range(-25, 25);
        const sz = r.range(62, 80) * (0.85 + k * 0.05);
        S.hedgehog(p, x, Math.min(gy(x - sz * 0.5), gy(x + sz * 0.5)) + 3, sz, 6.5);
      }
      // Fence posts with wire.
      let prev = null;
      for (let x = 420; x < 980; x += r.range(55, 80)) {
        const y = gy(x) + 4;
        const h = r.range(70, 96);
        S.beam(p, x, y, x + r.range(-6, 6), y - h, 5);
        if (prev) {
          S.cable(p, prev[0], prev[1] - prev[2] * 0.85, x, y - h * 0.85, 8, 1.2);
          S.cable(p, prev[0], prev[1] - prev[2] * 0.45, x, y - h * 0.45, 6, 1.2);
        }
        prev = [x, y, h];
      }
      ctx.fillStyle = "#070607";
      ctx.fill(p);
      // Faint warm rim along the ground edge facing the sun.
      const rim = ctx.createLinearGradient(0, 860, 0, 940);
      rim.addColorStop(0, "rgba(160,80,30,0)");
      rim.addColorStop(0.5, "rgba(160,80,30,0.06)");
      rim.addColorStop(1, "rgba(0,0,0,0)");
      ctx.fillStyle = rim;
      ctx.fillRect(600, 860, W - 600, 80);
    }

    // Embers rising from the fires.
    {
      const r = rng(seed + 16);
      ctx.save();
      ctx.globalCompositeOperation = "lighter";
      for (let k = 0; k < 140; k++) {
        const x = r.range(700, 1900);
        const y = r.range(420, 1000);
        const s = r.range(0.6, 2.2);
        glowDot(x, y, s * 3, hex("#ff9a40"), r.range(0.2, 0.7));
      }
      ctx.restore();
    }

    // Keep the side bar and the centre readable.
    readable(ctx, W, H, { rgb: "4,4,6", side: 0.62, mid: 0.28, centre: 0.25, cy: 520 });

    finish(ctx, W, H, seed + 99, { grain: 7, vignette: 0.45, vx: 1250, vy: 640 });
  };
})();
