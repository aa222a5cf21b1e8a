// What the headless runs against the program share: finding the program, Chromium and the web
// client's modules; bundling a page script with the web client's esbuild; starting the program
// with `--no-window` on a fresh work folder and reading its start address; launching Chromium;
// and ending it all again.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { delimiter, dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const webclient = join(root, "desktop", "webclient");
export const testProgram = join(root, "build", "test", "desktop", "tavrelo_test_program");

function onPath(name) {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, name);
    if (dir && existsSync(candidate)) return candidate;
  }
  return "";
}

// The browser's path ($TAVRELO_CHROMIUM, else chromium on PATH), once the program, the browser,
// the web client's node_modules and (with `generated`) its generated modules are there; else
// `missing` is called with what is not.
export function findTools(program, { generated = false, missing }) {
  if (!existsSync(program)) return missing(`no program at ${program}`);
  const browserPath = process.env.TAVRELO_CHROMIUM || onPath("chromium");
  if (!browserPath) return missing("chromium is not installed");
  if (!existsSync(join(webclient, "node_modules", "playwright-core"))) return missing("desktop/webclient/node_modules is missing");
  if (generated && !existsSync(join(webclient, "src", "generated", "qz.all.rpc.ts")))
    return missing("the generated modules are missing (npm run generate)");
  return browserPath;
}

export const requireFromClient = createRequire(join(webclient, "package.json"));

// The entry bundled into one script that leaves its exports in the page's global `globalName`
// (init scripts and evaluated scripts run inside a function of their own).
export async function bundle(entry, globalName, options = {}) {
  const esbuild = requireFromClient("esbuild");
  const built = await esbuild.build({
    entryPoints: [entry],
    bundle: true,
    format: "iife",
    globalName,
    footer: { js: `globalThis.${globalName} = ${globalName};` },
    target: "es2022",
    write: false,
    logLevel: "error",
    ...options,
  });
  return built.outputFiles[0].text;
}

// The program on a fresh work folder named after `name` (or on the folder `work` given: a
// restart on the same one), without a display; its stdout is read here, its stderr `stderr`
// ("inherit" or "pipe").
export function startProgram(program, name, stderr = "inherit", work = mkdtempSync(join(tmpdir(), `tavrelo_${name}_`))) {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(program, ["--no-window", `-workdir=${work}`], { env, stdio: ["ignore", "pipe", stderr] });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal ? -1 : code)));
  return { work, child, exited };
}

export const StartPrefix = "Tavrelo Vessa: ";

// The program's first line of output ("" when it ends first): the start address after StartPrefix.
export function firstLine(child) {
  const lines = createInterface({ input: child.stdout });
  return new Promise((resolve) => {
    lines.once("line", resolve);
    child.once("exit", () => resolve(""));
  });
}

// The program's start address, from the first line it prints.
export async function startAddress(run) {
  const first = await firstLine(run.child);
  if (!first.startsWith(StartPrefix)) throw new Error(`no start address: ${JSON.stringify(first)}`);
  return first.slice(StartPrefix.length);
}

// A new page of the browser at the address, stepMs its default time-out; pageErrors collects the
// page's own errors.
export async function openPage(browser, address, viewport, stepMs) {
  const page = await (await browser.newContext({ viewport })).newPage();
  page.setDefaultTimeout(stepMs);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  await page.goto(address);
  return { page, pageErrors };
}

// The program on the work folder (a fresh one when none is given) and a page of a new browser
// context on its start address, with what the page raised (logged as it comes) and the
// requests it made to other origins than its own and those allowed.
export async function openProgramPage(browser, program, name, { work, viewport, stepMs, allowedOrigins = [] }) {
  const run = startProgram(program, name, "inherit", work);
  const address = await startAddress(run);
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  page.setDefaultTimeout(stepMs);
  const session = { run, context, page, address, errors: [], outside: [] };
  page.on("pageerror", (e) => {
    session.errors.push(e.message);
    console.log(`page error: ${e.stack ?? e.message}`);
  });
  const own = new URL(address).origin;
  page.on("request", (r) => {
    const origin = new URL(r.url()).origin;
    if (origin !== own && !allowedOrigins.includes(origin)) session.outside.push(r.url());
  });
  await page.goto(address);
  return session;
}

// The page's quit as a window-manager close asks for it (the handler the page registered with
// the host): the page hands its storage to the host and closes; answers the program's exit code.
export async function quitByPage(session) {
  await session.page.evaluate(() => {
    // The program may end before it answers.
    void window["qz.app.WindowTitle.OnWindowClose"]();
  });
  const code = await session.run.exited;
  await session.context.close().catch(() => undefined);
  return code;
}

export function launchChromium(browserPath) {
  const { chromium } = requireFromClient("playwright-core");
  const args = ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: browserPath, headless: true, args });
}

// Closes the browser, ends the program if it still runs and removes its work folder.
export async function finish(browser, { work, child, exited }) {
  if (browser) await browser.close();
  if (child.exitCode === null && child.signalCode === null) {
    child.kill("SIGTERM");
    await exited;
  }
  rmSync(work, { recursive: true, force: true });
}

// The workbench's palette as the runs address it: a text as an exact pattern, a group of the
// palette's tree by its caption, and a kind's item (in that group when one is given).
export const exactText = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
export function paletteGroup(page, group) {
  return page.locator(".palette .palette-group-node", { has: page.locator(".palette-group", { hasText: exactText(group) }) });
}
export function paletteItem(page, caption, group) {
  const where = group ? paletteGroup(page, group) : page.locator(".palette");
  return where.locator(".palette-item").filter({ hasText: exactText(caption) }).first();
}

// Polls test() every 50 ms until it answers true; "timed out" after ms.
export async function waitUntil(test, ms) {
  // A time-out names the line of the run that waited (the frame past this one, the checks' and
  // a run's own short-hand waitUntil).
  const where = (new Error().stack ?? "").split("\n").find((l, i) => i > 1 && !l.includes("browser_harness.mjs") && !/^\s*at waitUntil /.test(l));
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(where ? `timed out ${where.trim()}` : "timed out");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Every row of a table browser's grid, scrolled through to its end: the texts of the cells of
// the given col-ids (a null id reads ""), in row order. A row counts once its first cell is
// drawn; rows other than 0 … n−1 drawn throw, naming what. A grid read before (left open
// across a run) is scrolled back to its top first.
export async function scrolledGridRows(page, grid, columnIds, what) {
  await grid.evaluate((g) => {
    for (const v of g.querySelectorAll(".ag-body-viewport, .ag-body-vertical-scroll-viewport")) v.scrollTop = 0;
  });
  await page.waitForTimeout(100);
  const seen = new Map();
  let still = 0;
  for (let i = 0; i < 400 && still < 15; ++i) {
    const drawn = await grid.locator(".ag-row[row-index]").evaluateAll(
      (rows, ids) => rows.map((r) => [Number(r.getAttribute("row-index")), ids.map((c) => (c ? (r.querySelector(`[col-id="${c}"]`)?.textContent ?? "") : "").trim())]),
      columnIds,
    );
    const before = seen.size;
    for (const [index, texts] of drawn) if (texts[0] !== "") seen.set(index, texts);
    const scrolled = await grid.evaluate((g) => {
      const v = [...g.querySelectorAll(".ag-body-viewport, .ag-body-vertical-scroll-viewport")].find((e) => e.scrollHeight > e.clientHeight);
      if (!v) return false;
      const top = v.scrollTop;
      v.scrollTop = top + 200;
      return v.scrollTop !== top;
    });
    still = seen.size === before && !scrolled ? still + 1 : 0;
    await page.waitForTimeout(100);
  }
  const rows = [...seen.keys()].sort((a, b) => a - b);
  if (rows.some((r, i) => r !== i)) throw new Error(`${what}: rows ${rows.join(",")} drawn`);
  return rows.map((r) => seen.get(r));
}

// The Factors step of an open sampling or partition editor (form: the wizard's form): its table
// of values once they are listed, or no table and the step's note when it lists none; while the
// values were not counted it asks the step to run the node first and reads the note after that
// run (with the run's error, if it failed). untilOrError: the walk's wait that fails on an error.
export async function factorsStepShown(form, untilOrError, ms) {
  const table = form.locator(".bias-factors");
  const note = form.locator(".bias-factors-note");
  const uncounted = form.locator(".bias-factors-uncounted");
  const listedOrNoted = async () => (await table.count()) > 0 || (await note.count()) > 0;
  await untilOrError(listedOrNoted, ms);
  if ((await uncounted.count()) > 0) {
    await uncounted.getByRole("button", { name: "Run the node to count the values" }).click();
    // The values read again once the node has run.
    await waitUntil(async () => (await uncounted.count()) === 0, ms).catch(() => undefined);
    await untilOrError(listedOrNoted, ms);
  }
  if ((await table.count()) > 0) return { table };
  return { table: null, why: (await note.allTextContents()).map((t) => t.trim()).join("; ") };
}

// Sets a checkbox (a locator of its input) on or off by clicking its label until the state holds:
// a click that lands while the editor re-renders is tried again rather than taken as done.
export async function setChecked(checkbox, on, ms = 10000) {
  const label = checkbox.locator("xpath=ancestor::label[contains(concat(' ', @class, ' '), ' bp6-control ')][1]");
  const end = Date.now() + ms;
  while ((await checkbox.isChecked()) !== on) {
    if (Date.now() > end) throw new Error(`the checkbox stays ${on ? "off" : "on"}`);
    if ((await label.count()) > 0) await label.click();
    else await checkbox.click({ force: true });
    await waitUntil(async () => (await checkbox.isChecked()) === on, 1000).catch(() => undefined);
  }
}

// Waits until a package just opened shows the node (a locator) on its workflow, opening the
// unit Unit0 when the package shows no workflow yet.
export async function waitForWorkflowNode(page, node, ms) {
  await waitUntil(async () => {
    if ((await node.count()) > 0) return true;
    const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
    if ((await unit.count()) > 0 && (await page.locator(".workflow-view").count()) === 0) await unit.click().catch(() => undefined);
    return false;
  }, ms);
}

// The checks of a run called name: each a line "ok: …" or "FAILED: …"; a failure keeps a
// screenshot of the page (page() answers it, or null) in build/test/<name>/failure-<n>.png.
// step runs an action as one check (a throw fails it) and answers whether it passed; end prints
// the run's last line and exits with 1 after any failure.
export function e2eChecks(name, { page, stepMs }) {
  const screens = join(root, "build", "test", name);
  let failures = 0;
  const checks = {
    screens,
    get failures() {
      return failures;
    },
    skip(reason) {
      console.log(`${name}: skipped: ${reason}`);
      process.exit(0);
    },
    async check(ok, what) {
      console.log(`${ok ? "ok" : "FAILED"}: ${what}`);
      if (ok) return;
      failures++;
      const shown = page();
      if (!shown) return;
      mkdirSync(screens, { recursive: true });
      const file = join(screens, `failure-${failures}.png`);
      await shown.screenshot({ path: file, fullPage: true }).catch(() => undefined);
      console.log(`  screenshot: ${file}`);
    },
    async step(what, action) {
      try {
        await action();
        await checks.check(true, what);
        return true;
      } catch (e) {
        await checks.check(false, `${what}: ${e?.message ?? e}`);
        return false;
      }
    },
    waitUntil: (test, ms = stepMs) => waitUntil(test, ms),
    end() {
      console.log(`${name}: ${failures === 0 ? 1 : 0} passed, ${failures === 0 ? 0 : 1} failed`);
      process.exit(failures === 0 ? 0 : 1);
    },
  };
  return checks;
}

// The workbench's page as the runs drive it (page() answers the open page): its error boxes
// taken ("type: message" each, closed), a wait that fails with the errors shown meanwhile, a new
// package with its first module's workflow shown, and a kind added from a palette group.
export function workbenchSteps(page, stepMs) {
  const errorBox = () => page().locator(".error-box");
  const nodes = () => page().locator(".wf-node");
  async function takeErrors() {
    const texts = [];
    while ((await errorBox().count()) > 0) {
      const box = errorBox().first();
      const type = ((await box.locator(".error-type").first().textContent()) ?? "").trim();
      const message = ((await box.locator(".error-message").first().textContent()) ?? "").trim();
      await box.getByRole("button").first().click();
      await box.waitFor({ state: "detached" }).catch(() => undefined);
      texts.push(`${type}: ${message}`);
    }
    return texts;
  }
  async function untilOrError(test, ms = stepMs) {
    await waitUntil(async () => (await errorBox().count()) > 0 || (await test()), ms);
    const texts = await takeErrors();
    if (texts.length) throw new Error(texts.join(" | "));
  }
  async function newWorkflow() {
    await page().locator(".nav-packages").first().click();
    await page().getByRole("button", { name: "New package" }).first().click();
    const created = page().locator(".nav-package.selected");
    await untilOrError(async () => (await created.count()) === 1);
    // The package's row, then its first module (a row of the package's subtree).
    await created.locator("xpath=ancestor::li[1]").locator(".nav-modelunit").first().click();
    await page().locator(".workflow-view").waitFor();
    await page().locator(".palette-item").first().waitFor();
  }
  // Adds the kind and waits for the workflow's count nodes, then fits the canvas.
  async function add(group, caption, count) {
    await paletteItem(page(), caption, group).dblclick();
    await untilOrError(async () => (await nodes().count()) === count);
    await page().locator(".react-flow__controls-fitview").click();
  }
  const nodeAt = (caption, i = 0) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).nth(i);
  const handle = (node, kind, port) => node.locator(`.react-flow__handle.${kind}[title="${port}"]`);
  const edges = () => page().locator(".react-flow__edge");
  // Drags a link from an output handle to an input handle and waits for it to be drawn.
  // Drags a link from a source handle to a target handle, in steps as a hand moves (the canvas
  // finds the handle nearest the pointer on each move). A drop the canvas missed (a handle
  // measured while a loaded machine still laid it out) is tried again, as a hand does; the link
  // is made once. The links of a selected node are drawn above the other nodes, and one may
  // pass over the source handle: then the drag, refused there, starts again with nothing selected.
  async function dragLink(source, target) {
    try {
      await source.dragTo(target, { steps: 10, timeout: 5000 });
    } catch (e) {
      if (e?.name !== "TimeoutError") throw e;
      if (String(e.message).includes("intercepts pointer events")) await page().locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
      await source.dragTo(target, { steps: 10 });
    }
  }
  async function linkHandles(source, target) {
    const before = await edges().count();
    const linked = async () => (await edges().count()) === before + 1;
    for (let attempt = 0; ; ++attempt) {
      await dragLink(source, target);
      if (attempt === 2) return untilOrError(linked);
      if (await waitUntil(linked, 3000).then(() => true, () => false)) return;
      await page().waitForTimeout(500);
    }
  }
  // Runs the workflow: "" when it ends without an error, else the errors shown.
  async function run(ms = stepMs) {
    const button = page().getByRole("button", { name: "Run", exact: true });
    await page().locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await button.click();
    await waitUntil(async () => (await errorBox().count()) > 0 || ((await button.isEnabled()) && (await page().locator(".run-progress, .progress-form").count()) === 0), ms);
    await page().waitForTimeout(300);
    return (await takeErrors()).join(" | ");
  }
  // Saves the package shown as the file (the save dialog answered), and opens it again by its
  // address in a fresh load of the page.
  async function saveAs(file) {
    await page().evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, file);
    await page().locator(".nav-package").last().click();
    await page().getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(file), stepMs);
  }
  async function reopen(address, file) {
    await page().goto("about:blank");
    await page().goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  }
  return { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add, nodeAt, handle, edges, linkHandles, run, saveAs, reopen };
}

// The wizard and output steps the runs share (page() answers the open page): the form's rows by
// caption, the steps walked by title, a Text File import set from its file in its editor (the
// format and the columns suggested; open opens the import's editor, finish finishes the form),
// and the first cells of an output's rows in the table panel (node: the node's locator).
export function editorSteps(page, stepMs) {
  const form = () => page().locator(".wizard-form").last();
  const formRow = (caption) => form().locator("tr", { has: page().locator("th", { hasText: new RegExp(`^${caption}$`) }) }).last();
  const formValue = async (caption) => ((await formRow(caption).count()) > 0 ? formRow(caption).locator("input").first().inputValue() : null);
  const activeStep = async () => ((await form().locator(".bp6-dialog-step-container.bp6-active .bp6-dialog-step-title").first().textContent()) ?? "").trim();
  async function stepTo(title) {
    for (let i = 0; i < 10 && (await activeStep()) !== title; ++i) {
      const viewed = form().locator(".bp6-dialog-step-container.bp6-dialog-step-viewed", { hasText: title });
      if ((await viewed.count()) > 0) await viewed.first().locator(".bp6-dialog-step").click();
      else await form().getByRole("button", { name: "Next", exact: true }).click();
    }
    if ((await activeStep()) !== title) throw new Error(`no step "${title}" (at "${await activeStep()}")`);
  }
  async function importTextFile(file, columns, open, finish, untilOrError) {
    await page().evaluate((name) => {
      external.Dialogs.OpenDialogAsync = async () => name;
    }, file);
    await open();
    await form().locator("tr", { has: page().locator("th", { hasText: /^Имя файла$/ }) }).getByRole("button", { name: "Pick" }).click();
    await stepTo("Format");
    await form().getByRole("button", { name: "Suggest the format from the file" }).click();
    await untilOrError(async () => (await formValue("Символ разделителя столбцов")) === ";");
    await stepTo("Columns");
    await form().getByRole("button", { name: "Suggest the columns from the file" }).click();
    await untilOrError(async () => (await form().locator(".files-columns tbody tr").count()) === columns);
    await finish();
  }
  async function outputRows(node, count, columns) {
    await page().locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await node.click();
    const panel = page().locator(".table-panel");
    await waitUntil(async () => {
      if ((await panel.count()) > 0) return true;
      const button = page().getByRole("button", { name: "Show output" });
      if (await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => undefined);
      return (await panel.count()) > 0;
    }, stepMs);
    const grid = panel.locator(".table-browser").last();
    await grid.locator('.ag-row[row-index="0"]').first().waitFor({ timeout: stepMs });
    const rows = [];
    for (let r = 0; r < count; ++r) {
      const row = grid.locator(`.ag-row[row-index="${r}"]`).first();
      if ((await row.count()) === 0) await row.waitFor({ timeout: 3000 }).catch(() => undefined);
      if ((await row.count()) === 0) break;
      const cell = (c) => row.locator(`[col-id="c${c}"]`).first();
      let texts = [];
      await waitUntil(async () => {
        texts = [];
        for (let c = 0; c < columns; ++c) texts.push(((await cell(c).textContent({ timeout: 500 }).catch(() => "")) ?? "").trim());
        return texts[0] !== "";
      }, stepMs).catch(() => undefined);
      rows.push(texts);
    }
    await panel.getByRole("button", { name: "Close" }).click();
    return rows;
  }
  // Opens a node's editor by a double-click (node: its locator).
  async function openEditor(node, untilOrError, ms = stepMs) {
    await page().locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await node.dblclick();
    await untilOrError(async () => (await form().locator(".bp6-dialog-header").count()) > 0, ms);
  }
  // Walks to the last step and finishes the form; a refused change throws with the texts shown
  // ("refused: ..."), an error box with its texts.
  async function finishForm(takeErrors) {
    for (let i = 0; i < 10 && (await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i)
      await form().getByRole("button", { name: "Next", exact: true }).click();
    await form().getByRole("button", { name: "Finish", exact: true }).click();
    await waitUntil(async () => (await page().locator(".wizard-form").count()) === 0 || (await form().locator(".wizard-refused").count()) > 0, stepMs);
    if ((await page().locator(".wizard-form").count()) > 0) {
      const texts = await form().locator(".inspector-error").allTextContents();
      throw new Error(`refused: ${texts.join(" | ")}`);
    }
    const texts = await takeErrors();
    if (texts.length) throw new Error(texts.join(" | "));
  }
  return { form, formRow, formValue, stepTo, importTextFile, outputRows, openEditor, finishForm };
}
