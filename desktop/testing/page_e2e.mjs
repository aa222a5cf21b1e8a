// End to end, headless: `tavrelo --no-window` on a fresh work folder, Debian's Chromium driven by
// playwright-core on the printed start address. The page runs the web client's connect sequence
// over the host object's sockets (page_e2e_entry.ts, bundled with esbuild), the local server's
// CreateSession gives session 1, and `external.Window.Close()` ends the program with exit code 0
// after writing LocalStorage.txt and Options.cfg. The start address's launch token is printed,
// never logged.
//
//   node desktop/testing/page_e2e.mjs [program]
//     program   the tavrelo executable (default: $TAVRELO_PROGRAM, else build/test/desktop/tavrelo)
//   TAVRELO_CHROMIUM   the browser (default: chromium on PATH)
//
// Skipped (exit 0, a line "skipped: ...") without the program, the browser or the web client's
// node_modules and generated modules. Needs `npm ci` and `npm run generate` in desktop/webclient.
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { bundle, findTools, finish, firstLine, launchChromium, root, startProgram, StartPrefix } from "./browser_harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const TimeoutMs = 60000;

function skip(reason) {
  console.log(`page_e2e: skipped: ${reason}`);
  process.exit(0);
}

const program = process.argv[2] ?? process.env.TAVRELO_PROGRAM ?? join(root, "build", "test", "desktop", "tavrelo");
const browserPath = findTools(program, { generated: true, missing: skip });

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? "ok" : "FAILED"}: ${what}`);
  if (!ok) failures++;
}

// Every file below the folder, with its text.
function filesBelow(folder) {
  const out = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) out.push(...filesBelow(path));
    else out.push({ path, text: readFileSync(path, "latin1") });
  }
  return out;
}

const script = await bundle(join(here, "page_e2e_entry.ts"), "tavreloE2E");

const run = startProgram(program, "e2e", "pipe");
const { work, child, exited } = run;
// Its diagnostics are passed on, and checked for the launch token as the log files are.
let errors = "";
child.stderr.on("data", (chunk) => {
  errors += chunk.toString("latin1");
  process.stderr.write(chunk);
});
const timer = setTimeout(() => {
  console.log("page_e2e: timed out");
  child.kill("SIGKILL");
  process.exit(1);
}, TimeoutMs);

let browser;
try {
  const first = await firstLine(child);
  check(first.startsWith(StartPrefix), `the start address is printed (${JSON.stringify(first)})`);
  const address = first.slice(StartPrefix.length);
  const token = new URL(address).searchParams.get("launch") ?? "";
  check(token.length >= 32, "the start address holds a launch token");

  browser = await launchChromium(browserPath);
  const context = await browser.newContext();
  // Added to the page before its own scripts, outside its content security policy.
  await context.addInitScript({ content: script });
  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  await page.goto(address);
  await page.waitForFunction(() => document.getElementById("state")?.textContent === "ready");

  const result = await page.evaluate(() => globalThis.tavreloE2E.connectAndCreateSession());
  check(result.hostId === 1, `the page's session is session 1 of the host (${result.hostId})`);
  check(result.localMode === true, "the session is in local mode");
  const own = `${result.userName}:1`;
  check(result.userName !== "" && result.sessionNames.includes(own),
        `CreateSession gives server session 1 (${JSON.stringify(result.sessionNames)})`);

  // The waiting dialog returns the path itself; without a display the dialog cannot show and
  // the answer is "".
  const chosen = await page.evaluate(() => external.Dialogs.OpenDialog("x.csv", "CSV|*.csv", 1, "", 0));
  check(chosen === "", `Dialogs.OpenDialog returns a string at once (${JSON.stringify(chosen)})`);

  await page.evaluate(() => {
    external.LocalStorage = "e2e=1";
    // The program may end before it answers.
    void external.Window.Close();
  });
  const code = await exited;
  check(code === 0, `Window.Close() ends the program with exit code 0 (${code})`);
  const storage = join(work, "LocalStorage", "LocalStorage.txt");
  check(existsSync(storage) && readFileSync(storage, "utf8").includes("e2e=1"), "LocalStorage.txt holds the page's storage");
  check(existsSync(join(work, "Options.cfg")), "Options.cfg is written");
  const leaked = filesBelow(work).filter((f) => f.text.includes(token)).map((f) => f.path);
  check(token !== "" && leaked.length === 0, `the launch token is in no file of the work folder (${leaked.join(", ")})`);
  check(!errors.includes(token), "the launch token is not in the program's diagnostics");
  check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
} catch (e) {
  check(false, `the run: ${e?.stack ?? e}`);
} finally {
  clearTimeout(timer);
  await finish(browser, run);
}

console.log(`page_e2e: ${failures === 0 ? 1 : 0} passed, ${failures === 0 ? 0 : 1} failed`);
process.exit(failures === 0 ? 0 : 1);
