// End to end of the web client, headless: the program's test build (`tavrelo_test_program
// --no-window`, which adds the test-table node) on a fresh work folder, Debian's Chromium driven
// by playwright-core on the printed start address. The page creates a package, shows its first
// module's workflow and palette (the test-table node under "Import"), and `external.Window.Close()`
// ends the program with exit code 0. A failed step leaves a screenshot in the build tree
// (build/test/webclient_e2e/).
//
//   node desktop/testing/webclient_e2e.mjs [program]
//     program   the test build (default: $TAVRELO_TEST_PROGRAM, else build/test/desktop/tavrelo_test_program)
//   TAVRELO_CHROMIUM   the browser (default: chromium on PATH)
//
// Skipped (exit 0, a line "skipped: ...") without the program, the browser or the web client's
// node_modules.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { delimiter, dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");
const webclient = join(root, "desktop", "webclient");
const screens = join(root, "build", "test", "webclient_e2e");
const TimeoutMs = 90000;
const StepMs = 20000;

function skip(reason) {
  console.log(`webclient_e2e: skipped: ${reason}`);
  process.exit(0);
}

function onPath(name) {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, name);
    if (dir && existsSync(candidate)) return candidate;
  }
  return "";
}

const program =
  process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? join(root, "build", "test", "desktop", "tavrelo_test_program");
if (!existsSync(program)) skip(`no program at ${program}`);
const browserPath = process.env.TAVRELO_CHROMIUM || onPath("chromium");
if (!browserPath) skip("chromium is not installed");
if (!existsSync(join(webclient, "node_modules", "playwright-core"))) skip("desktop/webclient/node_modules is missing");

const { chromium } = createRequire(join(webclient, "package.json"))("playwright-core");

let failures = 0;
let page = null;
async function check(ok, what) {
  console.log(`${ok ? "ok" : "FAILED"}: ${what}`);
  if (ok) return;
  failures++;
  if (!page) return;
  mkdirSync(screens, { recursive: true });
  const file = join(screens, `failure-${failures}.png`);
  await page.screenshot({ path: file, fullPage: true }).catch(() => undefined);
  console.log(`  screenshot: ${file}`);
}
// Waits for the step; a time-out is a failed check (with its screenshot), not an exception.
async function step(what, action) {
  try {
    await action();
    await check(true, what);
    return true;
  } catch (e) {
    await check(false, `${what}: ${e?.message ?? e}`);
    return false;
  }
}

const work = mkdtempSync(join(tmpdir(), "tavrelo_webclient_e2e_"));
const env = { ...process.env };
delete env.DISPLAY;
delete env.WAYLAND_DISPLAY;
const child = spawn(program, ["--no-window", `-workdir=${work}`], { env, stdio: ["ignore", "pipe", "inherit"] });
const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal ? -1 : code)));
const timer = setTimeout(() => {
  console.log("webclient_e2e: timed out");
  child.kill("SIGKILL");
  process.exit(1);
}, TimeoutMs);

let browser;
try {
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve) => {
    lines.once("line", resolve);
    child.once("exit", () => resolve(""));
  });
  const prefix = "Tavrelo Vessa: ";
  await check(first.startsWith(prefix), "the start address is printed");
  const address = first.slice(prefix.length);

  const args = ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  browser = await chromium.launch({ executablePath: browserPath, headless: true, args });
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  page = await context.newPage();
  page.setDefaultTimeout(StepMs);
  const pageErrors = [];
  const outside = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  page.on("request", (r) => {
    if (new URL(r.url()).origin !== new URL(address).origin) outside.push(r.url());
  });
  await page.goto(address);

  await step("a new package is created", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-package").first().waitFor();
  });
  await step("its first module shows the workflow and the palette with the test-table node under Import", async () => {
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
    await page.locator(".palette summary", { hasText: "Import" }).first().waitFor();
    await page.locator(".palette-item", { hasText: "Test Table" }).first().waitFor();
  });
  await check(outside.length === 0, `no request leaves the origin (${outside.join(", ")})`);
  await check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);

  await page.evaluate(() => {
    // The program may end before it answers.
    void external.Window.Close();
  });
  const code = await exited;
  await check(code === 0, `Window.Close() ends the program with exit code 0 (${code})`);
} catch (e) {
  await check(false, `the run: ${e?.stack ?? e}`);
} finally {
  clearTimeout(timer);
  if (browser) await browser.close();
  if (child.exitCode === null && child.signalCode === null) {
    child.kill("SIGTERM");
    await exited;
  }
  rmSync(work, { recursive: true, force: true });
}

console.log(`webclient_e2e: ${failures === 0 ? 1 : 0} passed, ${failures === 0 ? 0 : 1} failed`);
process.exit(failures === 0 ? 0 : 1);
