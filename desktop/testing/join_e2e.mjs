// The join node set in its own editor, headless: the program's test build driven by Debian's
// Chromium through playwright-core. Two ";" files are imported by Text File imports set in
// their editors: people (Id, Name) and orders (Id, Item). A Join fed by both (people the main
// table, orders the joined one) is set in its editor: a left join (the default), the key link
// Id - Id picked from the joined columns the node offers for Id. The run gives every person
// with each of their orders, in the people's order, a person without orders once with an
// empty Item; the package saved and opened again keeps the link and gives the same rows.
//
//   node desktop/testing/join_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/join_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { editorSteps, findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "join_e2e");
const StepMs = 20000;
const RunMs = 60000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`join_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

const peopleText = "Id;Name\r\n1;Ann\r\n2;Bob\r\n3;Cid\r\n";
const ordersText = "Id;Item\r\n3;cup\r\n2;pen\r\n3;ink\r\n9;box\r\n";
// The left join of people and orders on Id: people's order, their orders in the file's order.
const wanted = [
  ["1", "Ann", ""],
  ["2", "Bob", "pen"],
  ["3", "Cid", "cup"],
  ["3", "Cid", "ink"],
];

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add } = workbenchSteps(() => page, StepMs);
const nodeAt = (caption, i = 0) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).nth(i);
const { form, formRow, stepTo, importTextFile, outputRows: rowsOf } = editorSteps(() => page, StepMs);
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);

async function link(from, fromIndex, out, to, input) {
  const before = await page.locator(".react-flow__edge").count();
  await handle(nodeAt(from, fromIndex), "source", out).dragTo(handle(nodeAt(to), "target", input));
  await untilOrError(async () => (await page.locator(".react-flow__edge").count()) === before + 1);
}
async function openEditor(caption, index = 0) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await nodeAt(caption, index).dblclick();
  await untilOrError(async () => (await form().locator(".bp6-dialog-header").count()) > 0, RunMs);
}
async function finishForm() {
  for (let i = 0; i < 10 && (await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i)
    await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0 || (await form().locator(".wizard-refused").count()) > 0);
  if ((await page.locator(".wizard-form").count()) > 0) {
    const texts = await form().locator(".inspector-error").allTextContents();
    throw new Error(`refused: ${texts.join(" | ")}`);
  }
  const texts = await takeErrors();
  if (texts.length) throw new Error(texts.join(" | "));
}
async function run() {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await runButton().click();
  await waitUntil(
    async () => (await errorBox().count()) > 0 || ((await runButton().isEnabled()) && (await page.locator(".run-progress").count()) === 0),
    RunMs,
  );
  await page.waitForTimeout(300);
  return (await takeErrors()).join(" | ");
}
const outputRows = (caption, count, columns) => rowsOf(nodeAt(caption), count, columns);
const importFile = (index, file, columns) => importTextFile(file, columns, () => openEditor("Text File", index), finishForm, untilOrError);

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "join_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 1600, height: 1000 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "two Text File imports set in their editors";
  await newWorkflow();
  await add("Import", "Text File", 1);
  await add("Import", "Text File", 2);
  const people = join(work, "people.csv");
  const orders = join(work, "orders.csv");
  writeFileSync(people, peopleText, "utf8");
  writeFileSync(orders, ordersText, "utf8");
  await importFile(0, people, 2);
  await importFile(1, orders, 2);

  at = "a Join fed by both imports";
  await add("Transformation", "Join", 3);
  await link("Text File", 0, "DataSet", "Join", "MainDataSource");
  await link("Text File", 1, "DataSet", "Join", "JoinedDataSource");
  const importsRun = await run();
  if (importsRun) throw new Error(`the imports' run failed: ${importsRun}`);

  at = "the join's editor: a left join, the key Id - Id picked from the offered columns";
  await openEditor("Join");
  await untilOrError(async () => (await formRow("Operation").count()) > 0, RunMs);
  const operation = await formRow("Operation").locator("select option:checked").textContent();
  if (operation !== "Left join") throw new Error(`the operation shown: ${JSON.stringify(operation)}`);
  await stepTo("Keys");
  const mainPick = form().getByRole("combobox", { name: "Main table column" });
  await untilOrError(async () => (await mainPick.locator("option").count()) === 3, RunMs);
  await mainPick.selectOption({ label: "Id" });
  const joinedPick = form().getByRole("combobox", { name: "Joined table column" });
  await untilOrError(async () => (await joinedPick.locator("option").count()) > 0);
  const offered = await joinedPick.locator("option").allTextContents();
  if (JSON.stringify(offered) !== JSON.stringify(["Id"])) throw new Error(`the joined columns offered for Id: ${JSON.stringify(offered)}`);
  await joinedPick.selectOption({ label: "Id" });
  await form().getByRole("button", { name: "Link", exact: true }).click();
  await untilOrError(async () => (await form().locator(".join-links tbody tr").count()) === 1);
  await finishForm();

  at = "the join run and its rows browsed";
  const joinRun = await run();
  if (joinRun) throw new Error(`the run failed: ${joinRun}`);
  const rows = await outputRows("Join", 6, 3);
  if (JSON.stringify(rows) !== JSON.stringify(wanted)) throw new Error(`the joined rows: ${JSON.stringify(rows)}, wanted ${JSON.stringify(wanted)}`);

  at = "the package saved, opened again: the same link and rows";
  const file = join(work, "join.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, file);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(file));
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 3 && (await page.locator(".react-flow__edge").count()) === 2);
  const reopened = await run();
  if (reopened) throw new Error(`the run failed: ${reopened}`);
  const again = await outputRows("Join", 6, 3);
  if (JSON.stringify(again) !== JSON.stringify(wanted)) throw new Error(`the rows after the reopen: ${JSON.stringify(again)}`);
  await openEditor("Join");
  await stepTo("Keys");
  await untilOrError(async () => (await form().locator(".join-links tbody tr").count()) === 1, RunMs);
  const kept = ((await form().locator(".join-links tbody tr").first().textContent()) ?? "").trim();
  if (kept !== "IdId") throw new Error(`the link kept: ${JSON.stringify(kept)}`);

  if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join("; ")}`);
} catch (e) {
  failures.push(`${at}: ${e?.message ?? e}`);
  if (page) {
    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, "failure.png"), fullPage: true }).catch(() => undefined);
  }
} finally {
  if (runProgram) await finish(browser, runProgram);
  else if (browser) await browser.close();
}

for (const f of failures) console.log(`FAILED: ${f}`);
console.log(`join_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
