// End to end of runs from the web client, headless: the program's test build
// (`tavrelo_test_program --no-window`) on a fresh work folder, Debian's Chromium driven by
// playwright-core on the printed start address. The page creates a package and adds program
// nodes ("Program Execution") from the palette, then:
// - runs the workflow while a node is selected and a change of its command line is still under
//   way (the Run pressed in the same moment as the field is left): the run waits for the change
//   and runs the new command, with no error (no "node is locked", no port "not configured");
// - runs a command that exits 1: the node is done, and its output variables, looked at from the
//   canvas, hold Result 1 and an empty ErrMsg; the command's output lines are the node's log
//   (the work folder's log file, named by the node's caption and GUID), never the program's own
//   output, and while it runs its latest line is shown with its node in the run's form;
// - runs two nodes whose programs do not exist: each failed node shows its own error, which
//   names its program;
// - selects a node whose settings cannot be read (a test table whose Label is "unreadable")
//   after a node with settings: the error is shown and no inspector stays, so no field of the
//   other node is left to edit;
// - runs a 30 s command while the page's garbage collector is forced every second: the run
//   ends done after the 30 s, not cancelled, and the selected node's settings are shown again.
// `external.Window.Close()` ends the program with exit code 0. A failed step leaves a
// screenshot in the build tree (build/test/webclient_run_e2e/).
//
//   node desktop/testing/webclient_run_e2e.mjs [program]
//     program   the test build (default: $TAVRELO_TEST_PROGRAM, else build/test/desktop/tavrelo_test_program)
//   TAVRELO_CHROMIUM   the browser (default: chromium on PATH)
//
// Skipped (exit 0, a line "skipped: ...") without the program, the browser or the web client's
// node_modules.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { e2eChecks, findTools, finish, launchChromium, startProgram, StartPrefix, testProgram } from "./browser_harness.mjs";

const TimeoutMs = 180000;
const StepMs = 20000;
// The long run: longer than the page's release of collected proxies takes (5 s) several times.
const LongRunSeconds = 30;

let page = null;
const checks = e2eChecks("webclient_run_e2e", { page: () => page, stepMs: StepMs });
const { skip, check, step, waitUntil } = checks;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

const run = startProgram(program, "webclient_run_e2e");
const { work, child, exited } = run;
// Every line the program prints: the start address, and nothing of the commands it runs.
const printed = [];
const lines = createInterface({ input: child.stdout });
const firstLine = new Promise((resolve) => {
  lines.on("line", (line) => {
    printed.push(line);
    if (printed.length === 1) resolve(line);
  });
  child.once("exit", () => resolve(""));
});
const timer = setTimeout(() => {
  console.log("webclient_run_e2e: timed out");
  child.kill("SIGKILL");
  process.exit(1);
}, TimeoutMs);

// The work folder's log lines (the server's log file).
function logLines() {
  const folder = join(work, "Logs");
  if (!existsSync(folder)) return [];
  return readdirSync(folder)
    .filter((name) => name.endsWith(".log"))
    .flatMap((name) => readFileSync(join(folder, name), "utf8").split("\n"));
}

let browser;
try {
  const first = await firstLine;
  await check(first.startsWith(StartPrefix), "the start address is printed");
  const address = first.slice(StartPrefix.length);

  browser = await launchChromium(browserPath);
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  page = await context.newPage();
  page.setDefaultTimeout(StepMs);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  await page.goto(address);

  const node = (caption) => page.locator(".wf-node", { hasText: caption });
  const errorBox = page.locator(".error-box");
  // Closes the error shown, after reading its first line: "<type>: <message>".
  async function takeError() {
    await errorBox.first().waitFor();
    const type = (await errorBox.first().locator(".error-type").first().textContent()) ?? "";
    const message = (await errorBox.first().locator(".error-message").first().textContent()) ?? "";
    await errorBox.first().getByRole("button").click();
    await errorBox.first().waitFor({ state: "detached" });
    return `${type}: ${message}`;
  }
  async function noError(what) {
    await page.waitForTimeout(200);
    if ((await errorBox.count()) !== 0) throw new Error(`${what}: ${await takeError()}`);
  }
  // The command line's caption (the settings' metadata's).
  const CommandLine = "Командная строка";
  // The inspector's row of a setting (by its caption, exactly), its field.
  const setting = (caption) =>
    page.locator(".inspector tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
  const field = (caption) => setting(caption).locator("input").first();
  async function setSetting(caption, text) {
    await field(caption).fill(text);
    await field(caption).blur();
    await setting(caption).locator(".inspector-error").waitFor({ state: "detached" });
  }
  // Clicks a node by its caption (over links that may cross it).
  const select = (n) => n.locator(".wf-caption").click({ force: true });
  async function deselect() {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await page.locator(".inspector").waitFor({ state: "detached" });
  }
  // A new node, selected, and every node in view beside its inspector.
  async function addNode(caption) {
    const before = await node(caption).count();
    await page.locator(".palette-item", { hasText: caption }).first().dblclick();
    await waitUntil(async () => (await node(caption).count()) === before + 1);
    const added = node(caption).nth(before);
    await page.locator(".react-flow__controls-fitview").click();
    // A click while the canvas still moves to fit may miss the node: again until it is selected.
    await waitUntil(async () => {
      await select(added);
      return page
        .locator(".inspector")
        .waitFor({ timeout: 2000 })
        .then(() => true)
        .catch(() => false);
    });
    await page.locator(".react-flow__controls-fitview").click();
    await page.waitForTimeout(300);
    return added;
  }
  const runButton = page.getByRole("button", { name: "Run", exact: true });
  const progress = page.getByRole("dialog", { name: "Run" });
  // The variables the selected node's output port holds, from the canvas: "name=value".
  async function outputVariables() {
    await page.getByRole("button", { name: "Show output" }).click();
    const table = page.locator(".output-variables");
    await table.waitFor();
    const rows = await table.locator("tr").evaluateAll((trs) =>
      trs.map((tr) => `${tr.querySelector("th")?.textContent}=${tr.querySelector("td")?.classList.contains("null-value") ? "(null)" : tr.querySelector("td")?.textContent}`),
    );
    await page.locator(".variables-panel").getByRole("button", { name: "Close" }).click();
    return rows;
  }

  // Each step starts from an empty workflow: errors closed, no run under way, no node.
  async function reset() {
    while ((await errorBox.count()) > 0) await takeError();
    await progress.waitFor({ state: "detached", timeout: (LongRunSeconds + 30) * 1000 });
    for (let count = await page.locator(".wf-node").count(); count > 0; --count) {
      await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
      await page.locator(".react-flow__controls-fitview").click();
      await page.waitForTimeout(300);
      await select(page.locator(".wf-node").first());
      await page.keyboard.press("Delete");
      await waitUntil(async () => (await page.locator(".wf-node").count()) === count - 1);
      while ((await errorBox.count()) > 0) await takeError();
    }
  }

  await step("a new package's module shows its palette with the program node", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
    await page.locator(".palette-item", { hasText: "Program Execution" }).first().waitFor();
  });

  await step("a run started as a change of the selected node's command line is made waits for it", async () => {
    await reset();
    const runner = await addNode("Program Execution");
    await select(runner);
    await field(CommandLine).waitFor();
    // The field is left and the Run pressed in one moment, a little apart each time: the
    // run never overlaps the change, and runs the command just written.
    for (const [delay, code] of [
      [0, 3],
      [1, 4],
      [2, 5],
      [4, 6],
      [8, 7],
    ]) {
      await field(CommandLine).fill(`sh -c "exit ${code}"`);
      await page.evaluate((ms) => {
        const run = document.querySelector('.main-toolbar button[aria-label="Run"]');
        document.activeElement.blur();
        setTimeout(() => run.click(), ms);
      }, delay);
      await progress.waitFor({ state: "detached" });
      await node("Program Execution").first().locator(".wf-caption").waitFor();
      await page.waitForTimeout(300);
      await noError(`the run after ${delay} ms failed`);
      await page.locator(".wf-node.state-done", { hasText: "Program Execution" }).waitFor();
      // The selected node's settings are shown again after the run.
      await field(CommandLine).waitFor();
      const vars = await outputVariables();
      if (vars[0] !== `Result=${code}`) throw new Error(`after ${delay} ms: ${vars.join(", ")} instead of Result=${code}`);
    }
  });

  let runner = null;
  await step("a command that exits 1 leaves the node done, with Result 1 and an empty ErrMsg to look at", async () => {
    await reset();
    runner = await addNode("Program Execution");
    await setSetting(CommandLine, 'sh -c "echo line-for-the-log; echo error-line-for-the-log >&2; exit 1"');
    await runButton.click();
    await progress.waitFor({ state: "detached" });
    await noError("the run");
    await page.locator(".wf-node.state-done", { hasText: "Program Execution" }).waitFor();
    const vars = await outputVariables();
    if (vars.join(", ") !== "Result=1, ErrMsg=") throw new Error(vars.join(", "));
  });

  await step("the command's output is the node's log, not the program's own output", async () => {
    const id = (await page.locator(".react-flow__node", { has: runner }).getAttribute("data-id")) ?? "";
    const named = `{"NODE_CAPTION": "Program Execution", "NODE_GUID": "${id}"}`.toLowerCase();
    for (const text of ["line-for-the-log", "error-line-for-the-log"]) {
      await waitUntil(async () => logLines().some((l) => l.toLowerCase().includes(` - ${text}${named}`)));
      if (printed.some((l) => l.includes(text))) throw new Error(`"${text}" was printed by the program`);
    }
  });

  await step("while a command runs, its latest output line is shown with its node in the run's form", async () => {
    await select(runner);
    await setSetting(CommandLine, 'sh -c "echo first-output; echo latest-output; sleep 3"');
    await runButton.click();
    await progress.locator(".progress-details li", { hasText: "Program Execution latest-output" }).waitFor();
    await progress.waitFor({ state: "detached" });
    await noError("the run");
  });

  await step("each failed node shows its own error, naming the program that is missing", async () => {
    await reset();
    for (const name of ["no-such-program-a", "no-such-program-b"]) {
      const n = await addNode("Program Execution");
      await select(n);
      await setSetting(CommandLine, name);
    }
    await deselect();
    await runButton.click();
    const text = await takeError();
    if (!/Failed to start "no-such-program-[ab]"/.test(text)) throw new Error(`unexpected run error: ${text}`);
    for (const name of ["no-such-program-a", "no-such-program-b"]) {
      const failed = page.locator(".wf-node.state-failed", { hasText: name });
      await failed.waitFor();
      const own = (await failed.locator(".wf-error").textContent()) ?? "";
      if (!own.startsWith(`Failed to start "${name}": System error, (OS Code 2)`)) throw new Error(`${name}: ${own}`);
    }
  });

  await step("a node whose settings cannot be read shows no inspector: no field of the node before stays", async () => {
    await reset();
    const runner = await addNode("Program Execution");
    await setSetting(CommandLine, "true");
    const table = await addNode("Test Table");
    await select(table);
    await setSetting("Label", "unreadable");
    // A click while the canvas still moves to fit may miss the node: again until its field shows.
    await waitUntil(async () => {
      await select(runner);
      return field(CommandLine)
        .waitFor({ timeout: 2000 })
        .then(() => true)
        .catch(() => false);
    });
    await select(table);
    const text = await takeError();
    if (text !== "Error: EQZException: Test Table settings cannot be read") throw new Error(`unexpected error: ${text}`);
    await page.waitForTimeout(300);
    if ((await page.locator(".inspector").count()) !== 0)
      throw new Error(`an inspector is shown for the test table: ${await page.locator(".inspector").innerText()}`);
    // The other node's settings are its own again.
    await select(runner);
    await waitUntil(async () => (await field(CommandLine).inputValue()) === "true");
  });

  await step(`a ${LongRunSeconds} s run lives through forced garbage collections and ends done`, async () => {
    await reset();
    const runner = await addNode("Program Execution");
    const cdp = await context.newCDPSession(page);
    await setSetting(CommandLine, `sleep ${LongRunSeconds}`);
    const started = Date.now();
    await runButton.click();
    await progress.waitFor();
    while ((await progress.count()) > 0 && Date.now() - started < (LongRunSeconds + 30) * 1000) {
      await cdp.send("HeapProfiler.collectGarbage");
      await page.waitForTimeout(1000);
    }
    const seconds = (Date.now() - started) / 1000;
    await progress.waitFor({ state: "detached", timeout: 1000 });
    await noError("the run");
    if ((await page.locator(".wf-node.state-cancelled").count()) !== 0) throw new Error(`the run was cancelled after ${seconds} s`);
    await page.locator(".wf-node.state-done", { hasText: "Program Execution" }).waitFor();
    if (seconds < LongRunSeconds) throw new Error(`the run ended after ${seconds} s`);
    // The node selected through the run shows its settings again.
    await waitUntil(async () => (await field(CommandLine).inputValue()) === `sleep ${LongRunSeconds}`);
  });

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
  await finish(browser, run);
}

checks.end();
