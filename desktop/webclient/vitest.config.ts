import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["src/**/*.test.{ts,tsx}", "test/**/*.test.{ts,tsx}"],
    // Writes src/generated/ from the interface descriptions before the tests run.
    globalSetup: ["./test/generate.ts"],
  },
});
