import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Three pages: the headless desktop ("/"), the launcher and the update window.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      input: {
        index: resolve(__dirname, "index.html"),
        launcher: resolve(__dirname, "launcher.html"),
        "check-for-update": resolve(__dirname, "check-for-update.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
} as import("vite").UserConfig & { test: unknown });
