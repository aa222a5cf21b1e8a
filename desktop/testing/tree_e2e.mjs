// The data-tree conversion nodes from the web client, headless: the program's test build driven
// by Debian's Chromium through playwright-core. A Text File import (Name;Id;Value) feeds "Table
// to Tree" (palette group Data tree), whose tree feeds "Tree to Table":
//
//   the template is built in the editor of "Table to Tree": the root's value node Name linked to
//   Name, an array Items whose Global index is linked to Id, with the value nodes Id and Value
//   linked to their columns; the editor of "Tree to Table" selects Name, the global index of
//   Items, Id and Value (its separator of composite captions offered only while composite
//   captions are on, its choices the XML import's separators); the run gives the input's rows
//   back (with each item's global index);
//   the import set up again and run again, the same rows (the tree written anew);
//   the package saved and opened again runs again to the same rows, the template and the
//   selection kept;
//   the template loaded from an XSD file of the package's folder: a missing file refused with
//   its error, a template generated and cancelled written back, then (its global elements
//   offered, Orders chosen) a folded recursive node generated one level further, auto-linked,
//   the items' index linked; the editor of "Tree to Table" opened at once (its input's source
//   runs as it opens, the tree it reads changing shape meanwhile) shows the new nodes whole,
//   and the nodes selected before that the tree lost marked missing, nothing said beneath the
//   editor (their boxes only cleared, then gone); with the new ones selected the same rows, read by the columns' names;
//   before any node is selected the run fails with "No data node selected";
//   the schema's array Item captioned "Order item", the import set to a file with an index
//   repeated after another one (1, 2, 1): the run fails with "Invalid repeated value of global
//   index of "Order item" node: 1" (the node's display name, not its name); the template is as
//   before, and the import set back, the run gives the rows as before;
//   a template whose root has no array (its Name only) writes the first of three rows: the
//   console shows the node's warning "2 row(s) of the table not written into the data tree, the
//   first of them row 1";
//   the import's linked column dropped: the editor shows the link as "Name (missing)", another
//   node added keeps it, the run is refused at the node's input port; the column back in the
//   import, the link is found again by its name and the run passes.
//
//   node desktop/testing/tree_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/tree_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { editorSteps, findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram, waitUntil as pollUntil, workbenchSteps, setChecked } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "tree_e2e");
const StepMs = 20000;
const RunMs = 60000;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, {
  missing: (reason) => {
    console.log(`tree_e2e: skipped: ${reason}`);
    process.exit(0);
  },
});

let page = null;
const waitUntil = (test, ms = StepMs) => pollUntil(test, ms);
const { errorBox, nodes, takeErrors, untilOrError, newWorkflow, add, linkHandles } = workbenchSteps(() => page, StepMs);
const node = (caption) => nodes().filter({ hasText: new RegExp(`^${caption}`) }).first();
const runButton = () => page.getByRole("button", { name: "Run", exact: true });
const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
const { form, stepTo, importTextFile, outputRows: rowsOf } = editorSteps(() => page, StepMs);
const importFile = (file, columns) => importTextFile(file, columns, () => openEditor("Text File", ".bp6-dialog-header"), finishForm, untilOrError);
const outputRows = (caption, count, columns) => rowsOf(node(caption), count, columns);

async function link(from, out, to, input) {
  await linkHandles(handle(node(from), "source", out), handle(node(to), "target", input));
}
// Runs the workflow: "" when it ends without an error, else the errors shown.
async function run() {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await runButton().click();
  await waitUntil(
    async () => (await errorBox().count()) > 0 || ((await runButton().isEnabled()) && (await page.locator(".progress-form").count()) === 0),
    RunMs,
  );
  await page.waitForTimeout(300);
  return (await takeErrors()).join(" | ");
}
// The output rows of a node with their cells in the order of the columns whose headers (the
// columns' names) end as given.
async function rowsByCaption(caption, count, endings) {
  // The headers first (the rows are read with the panel closed after them).
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).click();
  const headers = page.locator(".table-panel .ag-header-cell[col-id]");
  await waitUntil(async () => {
    if ((await headers.count()) >= endings.length) return true;
    const button = page.getByRole("button", { name: "Show output" });
    if (await button.isEnabled().catch(() => false)) await button.click({ timeout: 2000 }).catch(() => undefined);
    return (await headers.count()) >= endings.length;
  });
  const shown = await headers.evaluateAll((cells) => cells.map((c) => [c.getAttribute("col-id"), (c.textContent ?? "").trim()]));
  const order = endings.map((e) => {
    const found = shown.find(([, text]) => text.endsWith(e));
    return found ? Number(found[0].slice(1)) : -1;
  });
  if (order.some((i) => i < 0 || i >= endings.length)) throw new Error(`the columns: ${JSON.stringify(shown)}`);
  const rows = await outputRows(caption, count, endings.length);
  return rows.map((r) => order.map((i) => r[i]));
}
async function openEditor(caption, ready) {
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node(caption).dblclick();
  await untilOrError(async () => (await form().locator(ready).count()) > 0, RunMs);
}
async function finishForm() {
  while ((await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0 ||
    !(await form().getByRole("button", { name: "Finish", exact: true }).isVisible())) {
    await form().getByRole("button", { name: "Next", exact: true }).click();
  }
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);
  const texts = await takeErrors();
  if (texts.length) throw new Error(texts.join(" | "));
}

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
const row = (key) => form().locator(`tr[data-node="${key}"]`);
async function rename(key, name) {
  await row(key).locator("input").first().fill(name);
}
async function typeOf(key, caption) {
  await row(key).locator("select").first().selectOption({ label: caption });
}
async function sourceOf(key, column) {
  await row(key).locator("select").last().selectOption({ label: column });
}
// "key:name" of each row of the template shown ("key" alone for a Global index row).
async function templateShown() {
  return form()
    .locator("tr[data-node]")
    .evaluateAll((rows) => rows.map((r) => (r.getAttribute("data-node").includes("#") ? r.getAttribute("data-node") : `${r.getAttribute("data-node")}:${r.querySelector("input").value}`)));
}
// A schema whose Orders match the import's columns, with recursive parts left folded.
const ordersSchema = `<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:complexType name="PartType">
    <xs:sequence>
      <xs:element name="Label" type="xs:string"/>
      <xs:element name="Part" type="PartType" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
  </xs:complexType>
  <xs:element name="Orders">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="Name" type="xs:string"/>
        <xs:element name="Item" maxOccurs="unbounded">
          <xs:complexType>
            <xs:sequence>
              <xs:element name="Id" type="xs:long"/>
              <xs:element name="Value" type="xs:long"/>
              <xs:element name="Part" type="PartType" minOccurs="0"/>
            </xs:sequence>
          </xs:complexType>
        </xs:element>
      </xs:sequence>
    </xs:complexType>
  </xs:element>
  <xs:element name="Note" type="xs:string"/>
</xs:schema>
`;
const expected = [
  ["alpha", "0", "1", "10"],
  ["alpha", "1", "2", "20"],
  ["alpha", "2", "3", "30"],
];
try {
  runProgram = startProgram(program, "tree_e2e");
  const address = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, address, { width: 2400, height: 1200 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const work = runProgram.work;

  at = "a Text File import feeding Table to Tree, its tree Tree to Table";
  await newWorkflow();
  await add("Import", "Text File", 1);
  await add("Data tree", "Table to Tree", 2);
  await add("Data tree", "Tree to Table", 3);
  const items = join(work, "items.csv");
  writeFileSync(items, "Name;Id;Value\r\nalpha;1;10\r\nalpha;2;20\r\nalpha;3;30\r\n", "utf8");
  await link("Text File", "DataSet", "Table to Tree", "DataSource");
  await link("Table to Tree", "DataTree", "Tree to Table", "DataTree");
  await importFile(items, 3);

  at = "the template built in the editor of Table to Tree";
  await openEditor("Table to Tree", ".data-to-tree-nodes");
  await row("root").getByRole("button", { name: "Add child node Root" }).click();
  await untilOrError(async () => (await row("0").count()) === 1);
  // The second node beside the first one.
  await row("0").getByRole("button", { name: "Add sibling node Node" }).click();
  await untilOrError(async () => (await row("1").count()) === 1);
  await rename("0", "Name");
  await sourceOf("0", "Name");
  await rename("1", "Items");
  await typeOf("1", "Container");
  await setChecked(row("1").locator('input[type="checkbox"]'), true);
  await untilOrError(async () => (await row("1#index").count()) === 1);
  await row("1").getByRole("button", { name: "Add child node Items" }).click();
  await row("1").getByRole("button", { name: "Add child node Items" }).click();
  await untilOrError(async () => (await row("1/1").count()) === 1);
  await rename("1/0", "Id");
  await typeOf("1/0", "Integer");
  await sourceOf("1/0", "Id");
  await rename("1/1", "Value");
  await typeOf("1/1", "Integer");
  await sourceOf("1/1", "Value");
  await row("1#index").locator("select").first().selectOption({ label: "Id" });
  // The root is never deleted.
  await row("root").getByRole("button", { name: "Delete node Root" }).click();
  await form().locator(".data-to-tree-error", { hasText: "It is not possible to delete root node" }).waitFor({ timeout: StepMs });
  await finishForm();
  // Nothing selected in Tree to Table yet: its check refuses the run.
  const unselected = await run();
  if (!unselected.includes("No data node selected")) throw new Error(`the run's message: ${unselected}`);

  at = "the nodes selected in the editor of Tree to Table";
  await openEditor("Tree to Table", ".tree-to-data-nodes li[data-node]");
  const nodesShown = await form().locator(".tree-to-data-nodes li[data-node]").evaluateAll((items) => items.map((i) => i.getAttribute("data-node")));
  if (JSON.stringify(nodesShown) !== JSON.stringify(["Root", "Root/Name", "Root/Items", "Root/Items/Id", "Root/Items/Value"])) throw new Error(`the nodes: ${JSON.stringify(nodesShown)}`);
  for (const key of ["Root/Name", "Root/Items#index", "Root/Items/Id", "Root/Items/Value"])
    await setChecked(form().locator(`[data-node="${key}"] input[type="checkbox"]`).first(), true);
  // The separator of composite captions is offered only while composite captions are on.
  await stepTo("Column names");
  const separator = form().getByRole("combobox", { name: "Separator of composite captions" });
  const composite = form().getByLabel("Composite column captions");
  if (!(await separator.isEnabled())) throw new Error("the separator is not offered with composite captions on");
  // Its choices are the XML import's separators.
  const separators = await separator.locator("option").evaluateAll((options) => options.map((o) => o.value));
  if (JSON.stringify(separators) !== JSON.stringify([".", "|", " ", "-", "_"])) throw new Error(`the separators: ${JSON.stringify(separators)}`);
  await setChecked(composite, false);
  await untilOrError(async () => !(await separator.isEnabled()));
  await setChecked(composite, true);
  await untilOrError(async () => await separator.isEnabled());
  await finishForm();
  const ran = await run();
  if (ran) throw new Error(`the run failed: ${ran}`);
  const rows = await outputRows("Tree to Table", 4, 4);
  if (JSON.stringify(rows) !== JSON.stringify(expected)) throw new Error(`the rows: ${JSON.stringify(rows)}`);

  at = "the import set up again and the workflow run again: the tree is written anew, not added to";
  await importFile(items, 3);
  const rerun = await run();
  if (rerun) throw new Error(`the run failed: ${rerun}`);
  const rowsRerun = await outputRows("Tree to Table", 4, 4);
  if (JSON.stringify(rowsRerun) !== JSON.stringify(expected)) throw new Error(`the rows of the second run: ${JSON.stringify(rowsRerun)}`);

  at = "the package saved, opened again and run again";
  const file = join(work, "tree.tvp");
  await page.evaluate((name) => {
    external.Dialogs.SaveDialogAsync = async () => name;
  }, file);
  await page.locator(".nav-package").last().click();
  await page.getByRole("button", { name: "Save as…" }).first().click();
  await waitUntil(async () => existsSync(file));
  await page.goto("about:blank");
  await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
  await untilOrError(async () => (await nodes().count()) === 3 && (await page.locator(".react-flow__edge").count()) === 2);
  const again = await run();
  if (again) throw new Error(`the run failed: ${again}`);
  const rowsAgain = await outputRows("Tree to Table", 4, 4);
  if (JSON.stringify(rowsAgain) !== JSON.stringify(expected)) throw new Error(`the rows after reopening: ${JSON.stringify(rowsAgain)}`);

  at = "the template loaded from an XSD file of the package's folder, a folded node generated further";
  writeFileSync(join(work, "orders.xsd"), ordersSchema, "utf8");
  await openEditor("Table to Tree", ".data-to-tree-nodes");
  const before = await templateShown();
  await form().getByRole("button", { name: "Load structure from XSD" }).click();
  // A file the package has not: the load's error, nothing changed.
  await form().getByRole("textbox", { name: "XSD file" }).fill("missing.xsd");
  await form().getByRole("button", { name: "Load", exact: true }).click();
  await form().locator(".data-to-tree-error", { hasText: "missing.xsd" }).waitFor({ timeout: StepMs });
  if (JSON.stringify(await templateShown()) !== JSON.stringify(before)) throw new Error("a failed load changed the template");
  // Generated and cancelled: the template the editor found is written back.
  await form().getByRole("textbox", { name: "XSD file" }).fill("orders.xsd");
  await form().getByRole("button", { name: "Load", exact: true }).click();
  await untilOrError(async () => (await form().getByRole("combobox", { name: "Root element" }).count()) === 1);
  await form().getByRole("combobox", { name: "Root element" }).selectOption({ label: "Note" });
  await form().getByRole("button", { name: "Generate", exact: true }).click();
  await untilOrError(async () => JSON.stringify(await templateShown()) === JSON.stringify(["root:Note", "0:Value"]));
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await page.getByRole("button", { name: "Discard changes", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);
  await openEditor("Table to Tree", ".data-to-tree-nodes");
  await untilOrError(async () => JSON.stringify(await templateShown()) === JSON.stringify(before));
  await form().getByRole("button", { name: "Load structure from XSD" }).click();
  await form().getByRole("textbox", { name: "XSD file" }).fill("orders.xsd");
  await form().getByRole("button", { name: "Load", exact: true }).click();
  const element = form().getByRole("combobox", { name: "Root element" });
  await untilOrError(async () => (await element.count()) === 1);
  const offered = await element.locator("option").allTextContents();
  if (JSON.stringify(offered) !== JSON.stringify(["Orders", "Note"])) throw new Error(`the elements offered: ${JSON.stringify(offered)}`);
  await element.selectOption({ label: "Orders" });
  await form().getByRole("button", { name: "Generate", exact: true }).click();
  await untilOrError(async () => (await row("1/2/1").count()) === 1);
  const generated = await templateShown();
  if (JSON.stringify(generated) !== JSON.stringify(["root:Orders", "0:Name", "1:Item", "1#index", "1/0:Id", "1/1:Value", "1/2:Part", "1/2/0:Label", "1/2/1:Part", "1/2/1#index"]))
    throw new Error(`the template generated: ${JSON.stringify(generated)}`);
  await row("1/2/1").getByRole("button", { name: "Generate sub nodes Part" }).click();
  await untilOrError(async () => (await row("1/2/1/1").count()) === 1);
  if ((await row("1/2/1").getByRole("button", { name: "Generate sub nodes Part" }).count()) !== 0) throw new Error("the node unfolded is offered again");
  if ((await row("1/2/1/1").getByRole("button", { name: "Generate sub nodes Part" }).count()) !== 1) throw new Error("the next level is not offered");
  await form().getByRole("button", { name: "Auto-link", exact: true }).click();
  await row("1#index").locator("select").first().selectOption({ label: "Id" });
  // Changed by the user, the template is no longer unfolded further.
  await untilOrError(async () => (await form().getByRole("button", { name: "Generate sub nodes Part" }).count()) === 0);
  await finishForm();
  // The editor of "Tree to Table" opened at once: its input's source runs first and the tree
  // it reads changes shape meanwhile. The nodes selected before that the tree lost do not fit
  // the new tree: the input is opened all the same (the editor is there to mend them), and
  // nothing is said beneath the editor.
  await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
  await node("Tree to Table").dblclick();
  await waitUntil(async () => (await form().locator(".tree-to-data-nodes li[data-node]").count()) > 0, RunMs);
  await waitUntil(async () => (await form().locator('.tree-to-data-nodes li[data-node$="/Item/Part/Part/Part"]').count()) === 1);
  const treeShown = await form().locator(".tree-to-data-nodes li[data-node]").evaluateAll((items) => items.map((i) => i.getAttribute("data-node")));
  const top = treeShown[0];
  if (!["Name", "Item", "Item/Id", "Item/Value", "Item/Part/Label", "Item/Part/Part/Label"].every((n) => treeShown.includes(`${top}/${n}`))) throw new Error(`the nodes: ${JSON.stringify(treeShown)}`);
  // The nodes selected before that the new tree has not (Items and below) are kept, marked
  // missing, until their boxes are cleared; Name, which it has, is not marked.
  at = "the nodes selected before that the input tree lost, marked missing";
  const missingShown = await form().locator(".tree-to-data-nodes li.tree-node-missing").evaluateAll((items) => items.map((i) => i.getAttribute("data-node")));
  if (JSON.stringify(missingShown) !== JSON.stringify([`${top}/Items`, `${top}/Items/Id`, `${top}/Items/Value`])) throw new Error(`the nodes marked missing: ${JSON.stringify(missingShown)}`);
  await form().getByText("The input tree no longer has the nodes marked missing", { exact: false }).waitFor({ timeout: StepMs });
  await form().getByText("Value (missing)", { exact: true }).waitFor({ timeout: StepMs });
  // Select all checks no box of theirs; their checked boxes are cleared one by one.
  await form().getByRole("button", { name: "Select all", exact: true }).click();
  await form().getByRole("button", { name: "Deselect all", exact: true }).click();
  if ((await form().locator(".tree-to-data-nodes li.tree-node-missing input:checked").count()) !== 0) throw new Error("a missing node's box stays checked");
  if ((await form().locator(".tree-to-data-nodes li.tree-node-missing input:not([disabled])").count()) !== 0) throw new Error("a cleared missing node's box is still open");
  while (!(await form().getByRole("button", { name: "Finish", exact: true }).isVisible().catch(() => false))) await form().getByRole("button", { name: "Next", exact: true }).click();
  await form().getByRole("button", { name: "Finish", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);
  const shownBeneath = await takeErrors();
  if (shownBeneath.length) throw new Error(`the messages shown while the editor was open: ${shownBeneath.join(" | ")}`);
  // Cleared, they go: the editor opened again shows none.
  await openEditor("Tree to Table", ".tree-to-data-nodes li[data-node]");
  await untilOrError(async () => (await form().locator(".tree-to-data-nodes li.tree-node-missing").count()) === 0);
  if ((await form().locator(".tree-to-data-nodes li[data-node]").count()) !== treeShown.length - missingShown.length) throw new Error("the cleared nodes are still listed");
  at = "the nodes of the schema's template selected";
  for (const key of ["Name", "Item#index", "Item/Id", "Item/Value"]) await setChecked(form().locator(`[data-node="${top}/${key}"] input[type="checkbox"]`).first(), true);
  await finishForm();
  const fromSchema = await run();
  if (fromSchema) throw new Error(`the run failed: ${fromSchema}`);
  // The columns kept from the first selection keep their places: the values are read by the
  // columns' names.
  const rowsFromSchema = await rowsByCaption("Tree to Table", 4, ["Name", "_global_index", "Id", "Value"]);
  if (JSON.stringify(rowsFromSchema) !== JSON.stringify(expected)) throw new Error(`the rows through the schema's template: ${JSON.stringify(rowsFromSchema)}`);

  at = "the schema's array captioned apart from its name";
  await openEditor("Table to Tree", ".data-to-tree-nodes");
  await form().getByRole("textbox", { name: "Caption Item", exact: true }).fill("Order item");
  await untilOrError(async () => (await form().getByRole("textbox", { name: "Caption Order item", exact: true }).count()) === 1);
  await finishForm();
  await openEditor("Table to Tree", ".data-to-tree-nodes");
  const templateBefore = await templateShown();
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);

  at = "an index repeated after another one stops the run with its message";
  const repeated = join(work, "repeated.csv");
  writeFileSync(repeated, "Name;Id;Value\r\nalpha;1;10\r\nalpha;2;20\r\nalpha;1;30\r\n", "utf8");
  await importFile(repeated, 3);
  const refused = await run();
  // The node's display name, not its name (Item).
  if (!refused.includes('Invalid repeated value of global index of "Order item" node: 1')) throw new Error(`the run's message: ${refused}`);

  at = "after the refused run the template is as before, and the rows as before once the import is set back";
  await openEditor("Table to Tree", ".data-to-tree-nodes");
  if (JSON.stringify(await templateShown()) !== JSON.stringify(templateBefore)) throw new Error(`the template after the refused run: ${JSON.stringify(await templateShown())}`);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);
  await importFile(items, 3);
  const restored = await run();
  if (restored) throw new Error(`the run failed: ${restored}`);
  const rowsRestored = await rowsByCaption("Tree to Table", 4, ["Name", "_global_index", "Id", "Value"]);
  if (JSON.stringify(rowsRestored) !== JSON.stringify(expected)) throw new Error(`the rows after the refused run: ${JSON.stringify(rowsRestored)}`);

  at = "rows the template does not write: the node's warning in the console";
  await newWorkflow();
  await add("Import", "Text File", 1);
  await add("Data tree", "Table to Tree", 2);
  await link("Text File", "DataSet", "Table to Tree", "DataSource");
  await importFile(items, 3);
  await openEditor("Table to Tree", ".data-to-tree-nodes");
  await row("root").getByRole("button", { name: "Add child node Root" }).click();
  await untilOrError(async () => (await row("0").count()) === 1);
  await rename("0", "Name");
  await sourceOf("0", "Name");
  await finishForm();
  const warnedRun = await run();
  const notWritten = "2 row(s) of the table not written into the data tree, the first of them row 2";
  const warningLines = page.locator(".console-panel .console-line.console-warning");
  const warnings = async () => {
    const out = [];
    for (let i = 0; i < (await warningLines.count()); ++i) {
      const line = warningLines.nth(i);
      out.push({
        node: ((await line.locator(".console-node").textContent()) ?? "").trim(),
        text: ((await line.locator(".console-text").textContent()) ?? "").trim(),
      });
    }
    return out;
  };
  await waitUntil(async () => (await warnings()).some((w) => w.text === notWritten)).catch(() => undefined);
  const warned = (await warnings()).find((w) => w.text === notWritten);
  if (!warned || warned.node !== "Table to Tree") throw new Error(`the run's messages: ${warnedRun}; the console's warnings: ${JSON.stringify(await warnings())}`);

  at = "the linked column gone from the import: the link kept, marked missing, through an edit of another node";
  // The import loses Name: the node's settings keep the column for its link (the input port is
  // then not configured), the editor marks it missing, and an edit of another node keeps it.
  const noNames = join(work, "no_names.csv");
  writeFileSync(noNames, "Id;Value\r\n1;10\r\n2;20\r\n", "utf8");
  await importFile(noNames, 2);
  await openEditor("Table to Tree", ".data-to-tree-nodes");
  const linkShown = async () => row("0").locator("select").last().evaluate((s) => s.selectedOptions[0]?.textContent ?? "");
  await untilOrError(async () => (await linkShown()) === "Name (missing)");
  await row("0").getByRole("button", { name: "Add sibling node Name" }).click();
  await untilOrError(async () => (await row("1").count()) === 1);
  await rename("1", "Value");
  await typeOf("1", "Integer");
  await sourceOf("1", "Value");
  await finishForm();
  const lostColumn = await run();
  if (!lostColumn.includes('"Input data source" port not configured')) throw new Error(`the run's message: ${lostColumn}`);
  await openEditor("Table to Tree", ".data-to-tree-nodes");
  await untilOrError(async () => JSON.stringify(await templateShown()) === JSON.stringify(["root:Root", "0:Name", "1:Value"]));
  if ((await linkShown()) !== "Name (missing)") throw new Error(`the link after the edit: ${await linkShown()}`);
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);
  at = "the column back in the import: the kept link found again by its name";
  await importFile(items, 3);
  const found = await run();
  if (found) throw new Error(`the run failed: ${found}`);
  await openEditor("Table to Tree", ".data-to-tree-nodes");
  await untilOrError(async () => (await linkShown()) === "Name");
  await form().getByRole("button", { name: "Cancel", exact: true }).click();
  await waitUntil(async () => (await page.locator(".wizard-form").count()) === 0);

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
console.log(`tree_e2e: ${failures.length === 0 ? "passed" : "failed"}`);
process.exit(failures.length === 0 ? 0 : 1);
