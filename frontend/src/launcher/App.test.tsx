import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./App";

afterEach(cleanup);

let fail: unknown = null;
function Page() {
  if (fail !== null) throw fail;
  return <p>page</p>;
}

describe("error screen", () => {
  it.each([
    [new Error("the page broke"), "the page broke"],
    [new Error(""), "An unexpected error occurred."],
    ["a thrown text", "An unexpected error occurred."],
  ])("shows %s and goes back to the start screen", (thrown, text) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    fail = thrown;
    window.location.hash = "#/game/main-menu";
    render(
      <ErrorBoundary>
        <Page />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Error:")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    fail = null;
    fireEvent.click(screen.getByRole("button", { name: "Go to Start Screen" }));
    expect(window.location.hash).toBe("#/start-screen");
    expect(screen.getByText("page")).toBeTruthy();
  });
});
