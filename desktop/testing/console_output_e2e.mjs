// A program's output in the console, headless: the program's test build driven by Debian's
// Chromium through playwright-core, the product's own kinds. In a new package a Program
// Execution node (its command line set in its editor) writes two lines to its standard output
// and one to its standard error, and a Loop that runs no node fails:
//
//   after the run the console lists the program's three lines as program output, each with the
//   node's name and the time (the standard output's in their order), and the loop's error;
//   the kinds' toggles show only the errors, or only the program's output; a second run, which
//   does not run the program node again, repeats none of its lines; its command changed, the
//   next run adds the new line.
//
//   node desktop/testing/console_output_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/console_output_e2e/. Skipped (exit 0)
// without the program, the browser or the web client's node_modules.
import { e2eChecks, findTools, finish, launchChromium, openPage, paletteItem, startAddress, startProgram, testProgram } from "./browser_harness.mjs";

const StepMs = 20000;
const RunMs = 60000;

let page = null;
const checks = e2eChecks("console_output_e2e", { page: () => page, stepMs: StepMs });
const { skip, check, step, waitUntil } = checks;
const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

const exact = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
const errorBox = () => page.locator(".error-box");
const nodeOf = (caption) => page.locator(".wf-node", { hasText: caption }).first();
const form = () => page.locator(".wizard-form").last();
const rowIn = (where, caption) => where.locator("tr", { has: page.locator("th", { hasText: exact(caption) }) });
const consoleLines = (kind) => page.locator(`.console-panel .console-line${kind ? `.console-${kind}` : ""}`);
const Command = '/bin/sh -c "echo first line; echo second line; echo on stderr >&2"';

async function takeErrors() {
  const texts = [];
  while ((await errorBox().count()) > 0) {
    const box = errorBox().first();
    texts.push(((await box.textContent()) ?? "").trim());
    await box.getByRole("button").first().click();
    await box.waitFor({ state: "detached" }).catch(() => undefined);
  }
  return texts;
}
async function addKind(caption, group) {
  const before = await page.locator(".wf-node").count();
  await paletteItem(page, caption, group).dblclick();
  await waitUntil(async () => (await page.locator(".wf-node").count()) === before + 1);
  await page.locator(".react-flow__controls-fitview").click();
}
// The console's lines: kind, time, node and text each.
async function lines(kind) {
  const rows = consoleLines(kind);
  const out = [];
  for (let i = 0; i < (await rows.count()); ++i) {
    const row = rows.nth(i);
    const cls = (await row.getAttribute("class")) ?? "";
    out.push({
      kind: /console-(error|warning|hint|output)/.exec(cls)?.[1] ?? "",
      time: ((await row.locator(".console-time").textContent()) ?? "").trim(),
      node: ((await row.locator(".console-node").textContent()) ?? "").trim(),
      text: ((await row.locator(".console-text").textContent()) ?? "").trim(),
    });
  }
  return out;
}
async function runAll() {
  const runButton = page.getByRole("button", { name: "Run", exact: true });
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await runButton.click();
  await waitUntil(async () => (await errorBox().count()) > 0 || ((await runButton.isEnabled()) && (await page.locator(".run-progress").count()) === 0), RunMs);
  await page.waitForTimeout(300);
  return takeErrors();
}

// Sets the Program Execution node's command line in its editor.
async function setCommand(command) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeOf("Program Execution").dblclick();
  const field = rowIn(form(), "Командная строка").locator("input").first();
  await waitUntil(async () => await field.isEnabled());
  await field.fill(command);
  await field.blur();
  for (let i = 0; i < 5 && (await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i) await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await form().waitFor({ state: "detached" });
  const errors = await takeErrors();
  if (errors.length) throw new Error(errors.join(" | "));
}

let run = null;
let browser = null;
try {
  run = startProgram(program, "console_output_e2e");
  const address = await startAddress(run);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1280, height: 800 }, StepMs);
  page = opened.page;

  await step("a new package: a Program Execution node with its command line set in its editor, and a Loop", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
    await page.locator(".palette-item").first().waitFor();
    await addKind("Program Execution");
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await setCommand(Command);
    await addKind("Loop");
  });

  await step("after the run the console lists the program's lines with the node and the time, and the loop's error", async () => {
    const errors = await runAll();
    if (errors.length === 0) throw new Error("the loop's run did not fail");
    await waitUntil(async () => (await consoleLines("output").count()) === 3);
    const output = await lines("output");
    for (const l of output) {
      if (l.node !== "Program Execution") throw new Error(`a line of ${JSON.stringify(l.node)}`);
      if (!/^\d\d:\d\d:\d\d$/.test(l.time)) throw new Error(`a line's time is ${JSON.stringify(l.time)}`);
    }
    const texts = output.map((l) => l.text);
    if (texts.indexOf("first line") < 0 || texts.indexOf("second line") < texts.indexOf("first line") || !texts.includes("on stderr"))
      throw new Error(`the program's lines: ${JSON.stringify(texts)}`);
    const failed = await lines("error");
    if (!failed.some((l) => l.node === "Loop")) throw new Error(`the errors: ${JSON.stringify(failed)}`);
  });

  await step("the kinds' toggles show only the errors, or only the program's output", async () => {
    const outputToggle = page.locator(".console-panel .console-filter-output");
    const errorToggle = page.locator(".console-panel .console-filter-error");
    if (!((await outputToggle.textContent()) ?? "").includes("Program output 3")) throw new Error(`the toggle says ${await outputToggle.textContent()}`);
    await outputToggle.click();
    await waitUntil(async () => (await consoleLines("output").count()) === 0);
    if ((await consoleLines("error").count()) === 0) throw new Error("the errors are hidden too");
    await outputToggle.click();
    await errorToggle.click();
    await waitUntil(async () => (await consoleLines("error").count()) === 0);
    if ((await consoleLines("output").count()) !== 3) throw new Error("the program's lines are hidden too");
    await errorToggle.click();
    await waitUntil(async () => (await consoleLines("error").count()) > 0);
  });

  await step("a second run repeats no line of the node it did not run again; its command changed, the node's new line follows", async () => {
    await runAll();
    await waitUntil(async () => (await consoleLines("error").count()) === 2);
    if ((await consoleLines("output").count()) !== 3) throw new Error(`the program's lines: ${JSON.stringify(await lines("output"))}`);
    await setCommand('/bin/sh -c "echo third line"');
    await runAll();
    await waitUntil(async () => (await consoleLines("output").count()) === 4);
    const last = (await lines("output")).at(-1);
    if (last.text !== "third line" || last.node !== "Program Execution") throw new Error(`the last line: ${JSON.stringify(last)}`);
  });

  await check(opened.pageErrors.length === 0, `no page errors (${opened.pageErrors.join("; ")})`);
} catch (e) {
  await check(false, `the run: ${e?.stack ?? e}`);
} finally {
  if (run) await finish(browser, run);
  else if (browser) await browser.close();
}
checks.end();
