// Vitest global setup: the generated modules (src/generated/qz.<name>.ts) from the interface
// descriptions, written by the interface generator (only files whose text changed).
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

export default function setup(): void {
  const root = fileURLToPath(new URL("../../..", import.meta.url));
  const out = fileURLToPath(new URL("../src/generated", import.meta.url));
  execFileSync("python3", [`${root}/tools/idlgen/ts_emit.py`, "--root", root, "--out", out], { stdio: "inherit" });
}
