import { describe, expect, it, vi } from "vitest";

describe("page runtime", () => {
  it("takes the token out of the address and keeps it for reloads", async () => {
    history.replaceState(null, "", "/launcher.html#token=abc123&window=mainwindow");
    vi.resetModules();
    const bridge = await import("./bridge");
    expect(bridge.token()).toBe("abc123");
    expect(bridge.windowName()).toBe("mainwindow");
    expect(location.href.endsWith("/launcher.html")).toBe(true);
    expect(location.hash).toBe("");
    // A reload has no fragment; the tab's session still knows the token.
    vi.resetModules();
    const reloaded = await import("./bridge");
    expect(reloaded.token()).toBe("abc123");
  });

  it("shows failures without the shell's prefix", async () => {
    const { errorText } = await import("./bridge");
    expect(errorText(new Error("Error calling method: not signed in"), "x")).toBe("not signed in");
    expect(errorText(new Error("plain"), "x")).toBe("plain");
    expect(errorText(new Error(""), "fallback")).toBe("fallback");
  });

  it("opens wml-openurl links through the shell", async () => {
    const bridge = await import("./bridge");
    const posted: unknown[] = [];
    vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
      posted.push(JSON.parse(String(init.body)));
      return new Response('{"result":null}');
    });
    document.body.innerHTML = '<a id="t" href="#" wml-openurl="https://example.org/terms"><span>Terms</span></a>';
    bridge.installPageBehaviour(document);
    document.querySelector("span")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    await Promise.resolve();
    expect(posted.filter((p) => (p as { op: string }).op === "openurl")).toEqual([
      { op: "openurl", url: "https://example.org/terms" },
    ]);
    vi.unstubAllGlobals();
  });

  it("reports a shown window when its page loads, and no minimised window when the page goes away", async () => {
    const bridge = await import("./bridge");
    bridge.setToken("abc123", "mainwindow");
    const reports: string[] = [];
    vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
      const body = JSON.parse(String(init.body));
      if (body.op === "window") reports.push(body.event);
      return new Response('{"result":null}');
    });
    // A document of its own: the page's own got its listeners above.
    const doc = document.implementation.createHTMLDocument("page");
    let visibility: DocumentVisibilityState = "visible";
    Object.defineProperty(doc, "visibilityState", { get: () => visibility });
    bridge.installPageBehaviour(doc);
    expect(reports).toEqual(["visible"]);

    visibility = "hidden";
    doc.dispatchEvent(new Event("visibilitychange"));
    expect(reports).toEqual(["visible", "hidden"]); // minimised
    window.dispatchEvent(new Event("pagehide"));
    doc.dispatchEvent(new Event("visibilitychange"));
    expect(reports).toEqual(["visible", "hidden"]); // a reload: nothing said
    window.dispatchEvent(new Event("pageshow"));
    vi.unstubAllGlobals();
  });

  it("says when its first frame is on the screen, once, naming its window", async () => {
    const bridge = await import("./bridge");
    bridge.setToken("abc123", "check-for-update");
    const frames: FrameRequestCallback[] = [];
    const painted: unknown[] = [];
    vi.stubGlobal("requestAnimationFrame", (fn: FrameRequestCallback) => frames.push(fn));
    vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
      const body = JSON.parse(String(init.body));
      if (body.op === "painted") painted.push(body);
      return new Response('{"result":null}');
    });
    bridge.installPageBehaviour(document.implementation.createHTMLDocument("page"));
    frames.shift()!(0); // before the first frame: nothing painted yet
    expect(painted).toEqual([]);
    frames.shift()!(16);
    expect(painted).toEqual([{ op: "painted", window: "check-for-update", page: expect.any(Number) }]);
    expect(frames).toEqual([]);
    vi.unstubAllGlobals();
  });
});
