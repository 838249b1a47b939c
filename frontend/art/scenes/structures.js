// Silhouette builders shared by the scenes. Each adds shapes to a Path2D so a
// whole depth layer fills in one pass with one colour.
(function () {
  "use strict";
  const S = {};

  S.rect = (p, x, y, w, h) => {
    if (w < 0) {
      x += w;
      w = -w;
    }
    if (h < 0) {
      y += h;
      h = -h;
    }
    p.rect(x, y, w, h);
  };

  // Every outline is wound the same way, so overlapping shapes in one Path2D
  // merge under the nonzero rule instead of cutting holes in each other.
  S.poly = (p, pts) => {
    let area = 0;
    for (let i = 0; i < pts.length; i++) {
      const a = pts[i];
      const b = pts[(i + 1) % pts.length];
      area += a[0] * b[1] - b[0] * a[1];
    }
    if (area < 0) pts = pts.slice().reverse();
    p.moveTo(pts[0][0], pts[0][1]);
    for (let i = 1; i < pts.length; i++) p.lineTo(pts[i][0], pts[i][1]);
    p.closePath();
  };

  // A thick line as a quad, so lattices fill together with everything else.
  S.beam = (p, x1, y1, x2, y2, t) => {
    const dx = x2 - x1;
    const dy = y2 - y1;
    const l = Math.hypot(dx, dy) || 1;
    const nx = (-dy / l) * t * 0.5;
    const ny = (dx / l) * t * 0.5;
    S.poly(p, [
      [x1 + nx, y1 + ny],
      [x2 + nx, y2 + ny],
      [x2 - nx, y2 - ny],
      [x1 - nx, y1 - ny],
    ]);
  };

  // A sagging cable between two points.
  S.cable = (p, x1, y1, x2, y2, sag, t) => {
    const n = 24;
    let px = x1;
    let py = y1;
    for (let i = 1; i <= n; i++) {
      const k = i / n;
      const x = x1 + (x2 - x1) * k;
      const y = y1 + (y2 - y1) * k + sag * 4 * k * (1 - k);
      S.beam(p, px, py, x, y, t);
      px = x;
      py = y;
    }
  };

  // Two-chord lattice between (x,y1) and (x,y2), used for masts and booms.
  S.lattice = (p, x1, y1, x2, y2, width, t, step) => {
    const dx = x2 - x1;
    const dy = y2 - y1;
    const l = Math.hypot(dx, dy);
    const ux = dx / l;
    const uy = dy / l;
    const nx = -uy * width * 0.5;
    const ny = ux * width * 0.5;
    S.beam(p, x1 + nx, y1 + ny, x2 + nx, y2 + ny, t);
    S.beam(p, x1 - nx, y1 - ny, x2 - nx, y2 - ny, t);
    const n = Math.max(1, Math.round(l / step));
    for (let i = 0; i < n; i++) {
      const a = i / n;
      const b = (i + 1) / n;
      const s = i % 2 ? 1 : -1;
      S.beam(p, x1 + dx * a + nx * s, y1 + dy * a + ny * s, x1 + dx * b - nx * s, y1 + dy * b - ny * s, t * 0.8);
    }
  };

  // A high-rise whose upper floors are blown out to a bare frame.
  S.ruin = (p, r, x, base, w, h, o) => {
    o = o || {};
    const floorH = o.floorH || 14;
    const solidTo = base - h * (o.solid === undefined ? r.range(0.35, 0.6) : o.solid);
    const cols = o.cols || Math.max(2, Math.round(w / 16));
    const colW = o.colW || Math.max(2, w / cols / 4);
    // Solid lower part with a broken upper edge.
    const edge = [[x, base]];
    const steps = Math.max(3, Math.round(w / 10));
    for (let i = 0; i <= steps; i++) {
      const ex = x + (w * i) / steps;
      edge.push([ex, solidTo + r.range(-floorH * 1.6, floorH * 0.6)]);
    }
    edge.push([x + w, base]);
    S.poly(p, edge);
    // Bare frame above it: columns of uneven height and floors with gaps.
    const top = base - h;
    const colTops = [];
    for (let c = 0; c <= cols; c++) {
      const cx = x + (w - colW) * (c / cols);
      const broken = r.chance(0.45);
      const ct = broken ? r.range(top, solidTo) : top + r.range(0, floorH);
      colTops.push(ct);
      S.rect(p, cx, ct, colW, solidTo - ct + 2);
    }
    for (let fy = solidTo - floorH; fy > top; fy -= floorH) {
      for (let c = 0; c < cols; c++) {
        if (fy < colTops[c] && fy < colTops[c + 1]) continue;
        if (r.chance(0.22)) continue;
        const cx = x + (w - colW) * (c / cols);
        const nx = x + (w - colW) * ((c + 1) / cols);
        const sag = r.chance(0.15) ? r.range(-floorH * 0.8, floorH * 0.8) : 0;
        S.beam(p, cx, fy, nx + colW, fy + sag, o.slab || 3);
      }
    }
    // Dangling rebar and bent beams.
    const dangles = r.int(1, 4);
    for (let i = 0; i < dangles; i++) {
      const c = r.int(0, cols);
      const cx = x + (w - colW) * (c / cols);
      const ct = colTops[c];
      S.beam(p, cx, ct, cx + r.range(-w * 0.2, w * 0.2), ct - r.range(4, floorH * 1.5), 1.5);
    }
  };

  // Intact block with a stepped roof and roof clutter.
  S.block = (p, r, x, base, w, h, o) => {
    o = o || {};
    S.rect(p, x, base - h, w, h);
    if (r.chance(0.6)) {
      const sw = w * r.range(0.35, 0.7);
      const sx = x + r.range(0, w - sw);
      S.rect(p, sx, base - h - r.range(6, 20), sw, 22);
    }
    const bits = r.int(0, 3);
    for (let i = 0; i < bits; i++) {
      const bx = x + r.range(2, w - 6);
      const bh = r.range(6, 40);
      S.rect(p, bx, base - h - bh, r.range(1.5, 3), bh);
    }
    if (o.antenna) {
      const ax = x + w * r.range(0.3, 0.7);
      S.rect(p, ax - 1, base - h - o.antenna, 2, o.antenna);
      S.rect(p, ax - 3, base - h - o.antenna * 0.6, 6, 2);
    }
  };

  // Hyperboloid cooling tower, optionally with a torn rim.
  S.cooler = (p, r, x, base, w, h, broken) => {
    const pts = [];
    const n = 20;
    const waist = 0.68;
    const half = (t) => {
      // t=0 at base, 1 at top; narrowest at about 70% height.
      const k = (t - 0.72) / 0.72;
      return (w / 2) * (waist + (1 - waist) * k * k * (t < 0.72 ? 1 : 0.55));
    };
    for (let i = 0; i <= n; i++) {
      const t = i / n;
      pts.push([x - half(t), base - h * t]);
    }
    const topHalf = half(1);
    if (broken) {
      const m = 9;
      for (let i = 1; i < m; i++) {
        const tx = x - topHalf + (2 * topHalf * i) / m;
        pts.push([tx, base - h + r.range(0, h * 0.28)]);
      }
    }
    for (let i = n; i >= 0; i--) {
      const t = i / n;
      pts.push([x + half(t), base - h * t]);
    }
    S.poly(p, pts);
  };

  S.chimney = (p, x, base, w, h) => {
    S.poly(p, [
      [x - w * 0.6, base],
      [x - w * 0.5, base - h],
      [x + w * 0.5, base - h],
      [x + w * 0.6, base],
    ]);
    S.rect(p, x - w * 0.62, base - h, w * 1.24, 3);
    S.rect(p, x - w * 0.58, base - h * 0.7, w * 1.16, 2);
  };

  // Tower crane: lattice mast, jib, counter-jib with ballast, hook line.
  S.towerCrane = (p, x, base, h, jib, counter, t, dir) => {
    dir = dir || 1;
    const mw = Math.max(6, h * 0.035);
    S.lattice(p, x, base, x, base - h, mw, t, mw * 1.3);
    const jy = base - h;
    S.lattice(p, x, jy, x + jib * dir, jy + 2, mw * 0.8, t * 0.9, mw * 1.5);
    S.lattice(p, x, jy, x - counter * dir, jy, mw * 0.8, t * 0.9, mw * 1.5);
    S.rect(p, x - counter * dir - (dir > 0 ? 0 : -mw * 2) - mw, jy - 1, mw * 2, mw * 1.6);
    const apex = jy - h * 0.16;
    S.beam(p, x - mw * 0.3, jy, x, apex, t * 1.2);
    S.beam(p, x + mw * 0.3, jy, x, apex, t * 1.2);
    S.beam(p, x, apex, x + jib * dir * 0.98, jy, t * 0.5);
    S.beam(p, x, apex, x - counter * dir * 0.95, jy, t * 0.5);
    const hx = x + jib * dir * 0.62;
    S.beam(p, hx, jy, hx, jy + h * 0.38, t * 0.5);
    S.rect(p, hx - mw * 0.3, jy + h * 0.38, mw * 0.6, mw * 0.8);
    S.rect(p, x + dir * mw * 0.5 - (dir < 0 ? mw * 1.4 : 0), jy + 2, mw * 1.4, mw * 1.2);
  };

  // Harbour-style portal crane: A-frame legs, machinery house, raised boom.
  S.portalCrane = (p, x, base, h, boomLen, angle, t) => {
    const legW = h * 0.5;
    S.beam(p, x - legW / 2, base, x - legW * 0.15, base - h * 0.55, t * 1.6);
    S.beam(p, x + legW / 2, base, x + legW * 0.15, base - h * 0.55, t * 1.6);
    S.beam(p, x - legW / 2, base - h * 0.08, x + legW / 2, base - h * 0.08, t);
    S.beam(p, x - legW * 0.42, base - h * 0.2, x + legW * 0.28, base - h * 0.45, t * 0.7);
    S.beam(p, x + legW * 0.42, base - h * 0.2, x - legW * 0.28, base - h * 0.45, t * 0.7);
    S.rect(p, x - legW * 0.25, base - h * 0.55, legW * 0.5, t * 2);
    S.rect(p, x - h * 0.12, base - h * 0.72, h * 0.24, h * 0.17);
    S.beam(p, x, base - h * 0.72, x + h * 0.03, base - h, t);
    const bx = x + h * 0.08;
    const by = base - h * 0.6;
    const ex = bx + Math.cos(angle) * boomLen;
    const ey = by - Math.sin(angle) * boomLen;
    S.lattice(p, bx, by, ex, ey, h * 0.045, t * 0.8, h * 0.06);
    S.beam(p, x + h * 0.03, base - h, ex, ey, t * 0.4);
    S.beam(p, ex, ey, ex, ey + boomLen * 0.45, t * 0.4);
    S.rect(p, ex - 3, ey + boomLen * 0.45, 6, 5);
  };

  // Power pylon, returns the cable anchors at its arms.
  S.pylon = (p, x, base, h, t) => {
    const bw = h * 0.28;
    S.beam(p, x - bw / 2, base, x - bw * 0.08, base - h, t);
    S.beam(p, x + bw / 2, base, x + bw * 0.08, base - h, t);
    for (let i = 0; i < 5; i++) {
      const y1 = base - (h * i) / 5;
      const y2 = base - (h * (i + 1)) / 5;
      const w1 = (bw / 2) * (1 - (0.7 * i) / 5);
      const w2 = (bw / 2) * (1 - (0.7 * (i + 1)) / 5);
      S.beam(p, x - w1, y1, x + w2, y2, t * 0.6);
      S.beam(p, x + w1, y1, x - w2, y2, t * 0.6);
    }
    const arms = [0.78, 0.92];
    const anchors = [];
    for (const a of arms) {
      const ay = base - h * a;
      const aw = h * (a > 0.85 ? 0.2 : 0.28);
      S.beam(p, x - aw, ay, x + aw, ay, t);
      S.beam(p, x - aw, ay, x, ay - h * 0.05, t * 0.5);
      S.beam(p, x + aw, ay, x, ay - h * 0.05, t * 0.5);
      anchors.push([x - aw, ay + 3], [x + aw, ay + 3]);
    }
    S.beam(p, x, base - h, x, base - h * 1.06, t * 0.6);
    return anchors;
  };

  // Anti-tank obstacle: three crossed girders.
  S.hedgehog = (p, x, base, s, t) => {
    S.beam(p, x - s * 0.5, base, x + s * 0.45, base - s * 0.9, t);
    S.beam(p, x + s * 0.5, base, x - s * 0.4, base - s * 0.85, t);
    S.beam(p, x - s * 0.08, base + 2, x + s * 0.05, base - s * 0.95, t * 0.9);
    S.rect(p, x - s * 0.5 - t * 0.6, base - t * 0.3, t * 1.2, t * 0.4);
    S.rect(p, x + s * 0.45 - t * 0.6, base - s * 0.9 - t * 0.3, t * 1.2, t * 0.4);
  };

  // Bumpy ground profile from x0 to x1 around y, filled down to bottom.
  S.ground = (p, noise, x0, x1, y, amp, scale, bottom, step) => {
    step = step || 4;
    const pts = [[x0, bottom]];
    for (let x = x0; x <= x1 + step; x += step) {
      pts.push([x, y - amp * (noise.fbm(x / scale, y * 0.013, 4) - 0.5) * 2]);
    }
    pts.push([x1, bottom]);
    S.poly(p, pts);
  };

  window.STRUCT = S;
})();
