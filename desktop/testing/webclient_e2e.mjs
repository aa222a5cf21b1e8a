// End to end of the web client, headless: the program's test build (`tavrelo_test_program
// --no-window`, which adds the test-table node) on a fresh work folder, Debian's Chromium driven
// by playwright-core on the printed start address. The page creates a package and shows its
// first module's workflow and palette (the test-table node under "Import"); adds a Workflow
// Variables node (from the toolbar) and a test-table node (from the palette) and links them; sets the test table's
// rows (10,000,000) and seed in the property inspector, a refused value showing the server's
// text; writes a string, a float (a refused one shows the server's text and value), a Boolean and
// an enumeration (its captions from the server) and reads them back; cancels a slow run (a row delay) from its progress form, which lists the session's
// processes, the test table drawn cancelled and no error shown; adds two program nodes and links
// them, and sees the links the server refuses (an occupied input port, a circle) shown with the
// server's text word for word and not drawn; moves a node, adds one and deletes it; runs the
// workflow (the test table done, the program nodes failed, their error shown with its type, the
// selected node still selected); leaving fields unchanged leaves the node done; a changed setting leaves the node ready and the next run runs
// it with the new value; "Show output" opens the output in the table view, which follows the
// server's change notices (no rows and no error while the table is closed, then the next run's
// rows in the same grid); scrolls the test table's output in the table view to its last row
// and checks its cells against the engines' generator (floats as the view formats them), with
// a bounded number of GetDataPage calls;
// saves the package under a name the file dialog would give; the package list's "Show in
// folder" and ctrl with +, - and 0 go to the host (OpenURL with the file address, Window.Zoom);
// the host's fullscreen notices show and hide the title area's buttons; follows changes of the page's
// address (a bad one shown with its error, landing on the home page; a node's output port by its
// address); reloads the page at the package's address and finds the same nodes at the same
// places and the same links between the same ports; `external.Window.Close()` ends the program with
// exit code 0. No request leaves the origin. A failed step leaves a screenshot in the build tree
// (build/test/webclient_e2e/).
//
//   node desktop/testing/webclient_e2e.mjs [program]
//     program   the test build (default: $TAVRELO_TEST_PROGRAM, else build/test/desktop/tavrelo_test_program)
//   TAVRELO_CHROMIUM   the browser (default: chromium on PATH)
//
// Skipped (exit 0, a line "skipped: ...") without the program, the browser or the web client's
// node_modules.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { e2eChecks, findTools, finish, firstLine, launchChromium, root, startProgram, StartPrefix, testProgram } from "./browser_harness.mjs";

const TimeoutMs = 90000;
// The table view's page request (IQZBrowseViewDataSource.GetDataPage), as the build generated it.
const generated = join(root, "desktop", "webclient", "src", "generated", "qz.views.ts");
const PageMethodId = existsSync(generated)
  ? Number(/IQZBrowseViewDataSource_GetDataPage_MethodID = (\d+)/.exec(readFileSync(generated, "utf8"))?.[1] ?? 0)
  : 0;
// The pages a scroll from the first rows to the last may read: the pages of the rows shown at
// the end (one or two), never the rows between.
const MaxScrollReads = 4;
const StepMs = 20000;

let page = null;
const checks = e2eChecks("webclient_e2e", { page: () => page, stepMs: StepMs });
const { skip, check, step, waitUntil } = checks;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

// The engines' generator (wyrand): draw k of a generator started at seed, computed directly,
// and the test table's cells of a row (four draws a row: Integer, Float, Text, Flag).
const mask = (1n << 64n) - 1n;
function draw(seed, k) {
  const state = (seed + (k + 1n) * 0xa0761d6478bd642fn) & mask;
  const r = state * (state ^ 0xe7037ed1a0b428dbn);
  return ((r >> 64n) ^ r) & mask;
}
function expectedRow(seed, row) {
  const k = BigInt(row) * 4n;
  return {
    integer: (draw(seed, k) * 1000000n) >> 64n,
    float: Number(draw(seed, k + 1n) >> 12n) * 2 ** -52,
    // As the table view's float columns show it without a format of their own: ten
    // significant digits, no trailing zeros.
    get floatText() {
      return String(Number(this.float.toPrecision(10)));
    },
    text: `t${(draw(seed, k + 2n) * 1000n) >> 64n}`,
    flag: (draw(seed, k + 3n) & 1n) === 1n,
  };
}
// Waits until the table view's first row (`first`) shows row 0 of a test table of that seed.
async function waitForFirstRow(first, seed) {
  const want = expectedRow(BigInt(seed), 0);
  const expected = ["0", String(want.integer), want.floatText, want.text, String(want.flag)].join("|");
  await waitUntil(async () => {
    const got = [];
    for (let c = 0; c < 5; ++c) got.push((await first.locator(`[col-id="c${c}"]`).textContent())?.trim());
    return got.join("|") === expected;
  });
}

const run = startProgram(program, "webclient_e2e");
const { work, child, exited } = run;
const timer = setTimeout(() => {
  console.log("webclient_e2e: timed out");
  child.kill("SIGKILL");
  process.exit(1);
}, TimeoutMs);

let browser;
try {
  const first = await firstLine(child);
  await check(first.startsWith(StartPrefix), "the start address is printed");
  const address = first.slice(StartPrefix.length);

  browser = await launchChromium(browserPath);
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  page = await context.newPage();
  page.setDefaultTimeout(StepMs);
  const pageErrors = [];
  const outside = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  // The table reads the page sends: requests (type 0) of the table view's GetDataPage, read
  // from the frames (a 4-byte length, then the message: its type at 2, its method id at 28).
  let valueReads = 0;
  page.on("websocket", (ws) =>
    ws.on("framesent", ({ payload }) => {
      if (typeof payload === "string") return;
      for (let at = 0; at + 36 <= payload.length; ) {
        const length = payload.readInt32LE(at);
        if (length < 32) return;
        if (payload[at + 6] === 0 && payload.readInt32LE(at + 32) === PageMethodId) ++valueReads;
        at += 4 + length;
      }
    }),
  );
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
    await page.locator(".palette .palette-group", { hasText: "Import" }).first().waitFor();
    await page.locator(".palette-item", { hasText: "Test Table" }).first().waitFor();
  });
  const node = (caption) => page.locator(".wf-node", { hasText: caption });
  const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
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
  await step("a Workflow Variables node (a service kind, from the toolbar) and a test-table node are added and linked", async () => {
    await page.getByRole("button", { name: "Add Workflow Variables" }).click();
    await node("Workflow Variables").first().waitFor();
    await page.locator(".palette-item", { hasText: "Test Table" }).first().dblclick();
    await node("Test Table").first().waitFor();
    await handle(node("Workflow Variables").first(), "source", "Variables").dragTo(
      handle(node("Test Table").first(), "target", "ControlVariables"),
    );
    await page.locator(".react-flow__edge").first().waitFor({ state: "attached" });
  });
  const variables = node("Workflow Variables").first();
  const table = node("Test Table").first();
  const runner = node("Program Execution").nth(0);
  const second = node("Program Execution").nth(1);
  // The inspector's row of a setting: its caption, its field and the server's refusal below it.
  const setting = (caption) => page.locator(".inspector tr", { has: page.locator("th", { hasText: caption }) });
  async function setSetting(caption, text) {
    const field = setting(caption).locator("input");
    await field.fill(text);
    await field.blur();
  }
  const TableRows = 10_000_000;
  const Seed = 7;
  await step("the inspector shows the test table's settings and sets them through the server", async () => {
    await table.click();
    for (const caption of ["Rows", "Seed", "Row delay (ms)"]) await setting(caption).waitFor();
    await waitUntil(async () => (await setting("Rows").locator("input").inputValue()) === "1000");
    // A value the engine refuses shows the server's text and leaves the setting as it was.
    await setSetting("Rows", "-1");
    await setting("Rows").locator(".inspector-error", { hasText: "Invalid row count: -1" }).waitFor();
    await setSetting("Rows", String(TableRows));
    await setSetting("Seed", String(Seed));
    await setting("Rows").locator(".inspector-error").waitFor({ state: "detached" });
    // Read back from the server: no node selected, then this one again.
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await setting("Rows").waitFor({ state: "detached" });
    await table.click();
    await waitUntil(async () => (await setting("Rows").locator("input").inputValue()) === String(TableRows));
    await waitUntil(async () => (await setting("Seed").locator("input").inputValue()) === String(Seed));
  });
  // Deselects and selects the test table again: the inspector reads every value from the server.
  async function reinspect() {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await page.locator(".inspector").waitFor({ state: "detached" });
    await table.click();
    await setting("Order").waitFor();
  }
  await step("the inspector writes string, float, Boolean and enumeration settings", async () => {
    const field = (caption) => setting(caption).locator("input");
    const order = setting("Order").locator("select");
    // The enumeration's captions come from the server.
    await waitUntil(async () => (await order.locator("option").allTextContents()).join("|") === "Ascending|Descending");
    await setSetting("Label", "north");
    // A refused float shows the server's text, and the field the server's value again.
    await setSetting("Scale", "-1");
    await setting("Scale").locator(".inspector-error", { hasText: "Invalid scale: -1" }).waitFor();
    await waitUntil(async () => (await field("Scale").inputValue()) === "1");
    await setSetting("Scale", "2.5");
    await setting("Scale").locator(".inspector-error").waitFor({ state: "detached" });
    // The box shows the server's value once the write has been taken.
    // The box is drawn by its label (the input under it takes no pointer).
    await setting("Shuffled").locator("label.bp6-checkbox").click();
    await waitUntil(async () => await field("Shuffled").isChecked());
    await order.selectOption({ label: "Descending" });
    await page.waitForTimeout(300);
    await reinspect();
    await waitUntil(async () => (await field("Label").inputValue()) === "north");
    await waitUntil(async () => (await field("Scale").inputValue()) === "2.5");
    if (!(await field("Shuffled").isChecked())) throw new Error("Shuffled was not written");
    await waitUntil(async () => (await order.inputValue()) === "1");
  });
  await step("a slow run ends cancelled when its cancel is pressed", async () => {
    await setting("Row delay (ms)").waitFor();
    await setSetting("Row delay (ms)", "20");
    await setting("Row delay (ms)").locator(".inspector-error").waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Run", exact: true }).click();
    const progress = page.getByRole("dialog", { name: "Run" });
    await progress.waitFor();
    // At 20 ms a row the run would take days: only the cancel ends it. The form lists the
    // session's processes under way, the run's among them.
    await progress.locator(".progress-processes li").first().waitFor();
    await page.waitForTimeout(500);
    await progress.getByRole("button", { name: "Cancel" }).click();
    await progress.waitFor({ state: "detached" });
    // Cancelled: the node is drawn cancelled, the variables node the run had run done, and a
    // cancel raises no error.
    await page.locator(".wf-node.state-cancelled", { hasText: "Test Table" }).waitFor();
    await page.locator(".wf-node.state-done", { hasText: "Workflow Variables" }).waitFor();
    await page.waitForTimeout(300);
    if ((await errorBox.count()) !== 0) throw new Error(`the cancel showed an error: ${await takeError()}`);
    await table.click();
    await setting("Row delay (ms)").waitFor();
    await setSetting("Row delay (ms)", "0");
    await setting("Row delay (ms)").locator(".inspector-error").waitFor({ state: "detached" });
  });
  // No node selected (no inspector over the canvas), every node in view.
  async function overview() {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await page.locator(".inspector").waitFor({ state: "detached" });
    await page.locator(".react-flow__controls-fitview").click();
    await page.waitForTimeout(300);
  }
  await step("two program nodes are added and linked", async () => {
    for (let i = 0; i < 2; ++i) {
      await page.locator(".palette-item", { hasText: "Program Execution" }).first().dblclick();
      await node("Program Execution").nth(i).waitFor();
    }
    await overview();
    await handle(runner, "source", "Variables").dragTo(handle(second, "target", "Variables"));
    await waitUntil(async () => (await page.locator(".react-flow__edge").count()) === 2);
  });
  await step("links the server refuses show its text as it gave it and add no link", async () => {
    const refusals = [
      // An input port that a link already reaches (named by its caption).
      [
        () => handle(variables, "source", "SystemVariables").dragTo(handle(table, "target", "ControlVariables")),
        'Error: EQZException: Link to the input port "Control variables" of "Test Table" node already exists',
      ],
      // A link that would close a circle.
      [
        () => handle(second, "source", "Variables").dragTo(handle(runner, "target", "Variables")),
        "Error: EQZException: Circular link between nodes is not possible",
      ],
    ];
    for (const [drag, want] of refusals) {
      await drag();
      const text = await takeError();
      if (text !== want) throw new Error(`unexpected error: ${JSON.stringify(text)}`);
      if ((await page.locator(".react-flow__edge").count()) !== 2) throw new Error("a link was drawn");
    }
  });
  await step("a node is moved and another is added and deleted", async () => {
    const box = await second.boundingBox();
    await second.hover();
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2 + 120, { steps: 8 });
    await page.mouse.up();
    await waitUntil(async () => ((await second.boundingBox())?.y ?? 0) > box.y + 60);
    await page.locator(".palette-item", { hasText: "Program Execution" }).first().dblclick();
    const third = node("Program Execution").nth(2);
    await third.waitFor();
    await overview();
    await third.click();
    await page.keyboard.press("Delete");
    await waitUntil(async () => (await node("Program Execution").count()) === 2);
  });
  await step("a run draws the node states and shows the failed node's error with its type", async () => {
    await table.click();
    await setting("Rows").waitFor();
    await page.getByRole("button", { name: "Run", exact: true }).click();
    const text = await takeError();
    // The type as the server's class names it (kept through the page's minification).
    if (text !== "Error: EQZException: Empty command line.") throw new Error(`unexpected error: ${text}`);
    await page.locator(".wf-node.state-done", { hasText: "Test Table" }).waitFor();
    await page.locator(".wf-node.state-failed", { hasText: "Program Execution" }).first().waitFor();
    // The node selected before the run is still selected, its settings shown.
    await setting("Rows").waitFor({ timeout: 3000 });
  });
  await step("a grid whose part fails to load shows a message and the error; the next showing loads it", async () => {
    // The grid's parts (the table view's, the table browser's), not loaded yet (no table was
    // shown), are refused once.
    const part = /\/assets\/(BrowseViewer|TableBrowser)-[^/]*\.js$/;
    await page.route(part, (r) => r.abort());
    await table.click();
    await page.getByRole("button", { name: "Show output" }).click();
    const text = await takeError();
    if (!/BrowseViewer|TableBrowser/.test(text)) throw new Error(`unexpected error: ${text}`);
    // The panel, not the page, shows the failure: the canvas is still drawn.
    await page.getByText("The table could not be shown.", { exact: true }).waitFor();
    if ((await node("Test Table").count()) !== 1) throw new Error("the workflow is no longer shown");
    await page.unroute(part);
    await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
    await page.locator(".table-panel").waitFor({ state: "detached" });
    await table.click();
    await page.getByRole("button", { name: "Show output" }).click();
    await page.locator('.table-browser .ag-row[row-index="0"]').first().waitFor();
    await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  });
  await step("the table view scrolls to the test table's last row and shows its values", async () => {
    await table.click();
    await page.getByRole("button", { name: "Show output" }).click();
    await page.locator('.table-browser .ag-row[row-index="0"]').first().waitFor();
    const readsBefore = valueReads;
    // To the end, as a drag of the scroll bar would (again while the grid, which scales so
    // tall a table to the browser's largest height, settles short of the end).
    const toEnd = () =>
      page.locator(".table-browser").evaluate((grid) => {
        for (const v of grid.querySelectorAll(".ag-body-viewport, .ag-body-vertical-scroll-viewport")) {
          v.scrollTop = v.scrollHeight;
          v.dispatchEvent(new Event("scroll"));
        }
      });
    const lastRow = TableRows - 1;
    const last = page.locator(`.table-browser .ag-row[row-index="${lastRow}"]`).first();
    await waitUntil(async () => {
      await toEnd();
      return (await last.count()) > 0;
    });
    const want = expectedRow(BigInt(Seed), lastRow);
    const cell = async (c) => (await last.locator(`[col-id="c${c}"]`).textContent())?.trim();
    await waitUntil(async () => (await cell(0)) === String(lastRow));
    const got = [await cell(0), await cell(1), await cell(2), await cell(3), await cell(4)];
    const expected = [String(lastRow), String(want.integer), want.floatText, want.text, String(want.flag)];
    if (got.join("|") !== expected.join("|")) throw new Error(`row ${lastRow}: ${got.join("|")} instead of ${expected.join("|")}`);
    const reads = valueReads - readsBefore;
    if (reads < 1 || reads > MaxScrollReads) throw new Error(`${reads} GetDataPage calls for the scroll (1 to ${MaxScrollReads} expected)`);
    await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  });
  await step("leaving a field unchanged writes nothing: the node stays done", async () => {
    await table.click();
    await setting("Rows").waitFor();
    await page.locator(".wf-node.state-done", { hasText: "Test Table" }).waitFor();
    for (const caption of ["Rows", "Label", "Scale"]) {
      await setting(caption).locator("input").focus();
      await setting(caption).locator("input").blur();
    }
    await page.waitForTimeout(500);
    if ((await page.locator(".wf-node.state-done", { hasText: "Test Table" }).count()) !== 1) throw new Error("the node was configured");
  });
  await step("a changed setting leaves the node ready, and the next run runs it with the new value", async () => {
    const NewSeed = 8;
    await table.click();
    await setSetting("Seed", String(NewSeed));
    await setting("Seed").locator(".inspector-error").waitFor({ state: "detached" });
    await page.locator(".wf-node.state-ready", { hasText: "Test Table" }).waitFor();
    await page.getByRole("button", { name: "Run", exact: true }).click();
    const text = await takeError();
    if (text !== "Error: EQZException: Empty command line.") throw new Error(`unexpected error: ${text}`);
    await page.locator(".wf-node.state-done", { hasText: "Test Table" }).waitFor();
    await page.getByRole("button", { name: "Show output" }).click();
    const first = page.locator('.table-browser .ag-row[row-index="0"]').first();
    await first.waitFor();
    await waitForFirstRow(first, NewSeed);
    await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  });
  await step("the open table view reads its rows again when the server reports a change of the data", async () => {
    const NextSeed = 9;
    await table.click();
    await page.getByRole("button", { name: "Show output" }).click();
    const first = page.locator('.table-browser .ag-row[row-index="0"]').first();
    await first.waitFor();
    await setSetting("Seed", String(NextSeed));
    await setting("Seed").locator(".inspector-error").waitFor({ state: "detached" });
    // While the changed node's table is closed, the view shows no rows, and no error.
    await first.waitFor({ state: "detached" });
    if ((await errorBox.count()) !== 0) throw new Error(`the closed table showed an error: ${await takeError()}`);
    await page.getByRole("button", { name: "Run", exact: true }).click();
    const text = await takeError();
    if (text !== "Error: EQZException: Empty command line.") throw new Error(`unexpected error: ${text}`);
    await page.locator(".wf-node.state-done", { hasText: "Test Table" }).waitFor();
    // The same grid, not opened again, shows the new run's rows.
    await waitForFirstRow(first, NextSeed);
    await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
  });
  const file = join(work, "e2e.tvp");
  await step("the package is saved under a chosen name", async () => {
    // The file dialog is a process of its own, out of reach here: its answer is given.
    await page.evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, file);
    await page.locator(".nav-package").first().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(file));
    // The address follows the package's new file name.
    const want = `#packages/${encodeURI(file)}`;
    await waitUntil(async () => (await page.evaluate(() => window.location.hash)) === want);
  });
  await step("the package list's Show in folder and the zoom keys go to the host", async () => {
    // The host's answers are recorded instead (the program would start the file manager).
    await page.evaluate(() => {
      window.hostCalls = [];
      external.OpenURL = async (url) => void window.hostCalls.push(`OpenURL ${url}`);
      external.Window.Zoom = async (d) => void window.hostCalls.push(`Zoom ${d}`);
    });
    await page.locator(".nav-packages").first().click();
    await page.locator(".packages-view a", { hasText: "Show in folder" }).first().click();
    for (const key of ["Control+=", "Control+-", "Control+0"]) await page.keyboard.press(key);
    const want = [`OpenURL file://${file}`, "Zoom 1", "Zoom -1", "Zoom 0"];
    await waitUntil(async () => JSON.stringify(await page.evaluate(() => window.hostCalls)) === JSON.stringify(want));
    // The page is still where it was.
    await page.locator(".packages-view").waitFor();
    // The host's fullscreen notices show and hide the title area's buttons.
    await page.evaluate(() => window["qz.app.WindowTitle.OnWindowMaximize"]());
    await page.locator('.title-area button[title="Restore (F11)"]').waitFor();
    await page.evaluate(() => window["qz.app.WindowTitle.OnWindowRestore"]());
    await page.locator(".title-area").waitFor({ state: "detached" });
  });
  await step("the page follows changes of its address", async () => {
    await page.evaluate(() => {
      window.location.hash = "#homepage";
    });
    await page.locator(".home-view").waitFor();
    await page.evaluate((path) => {
      window.location.hash = path;
    }, `#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
    await page.locator(".workflow-view").waitFor();
    await waitUntil(async () => (await node("Program Execution").count()) === 2);
    await page.locator(".react-flow__edge").first().waitFor({ state: "attached" });
    // A bad path shows the failure and lands on the home page.
    await page.evaluate(() => {
      window.location.hash = "#homepage/x";
    });
    const text = await takeError();
    const want = 'Error: Error: Failed to open URL "homepage/x".\nError: ""homepage/x" path not found.".';
    if (text !== want) throw new Error(`unexpected error: ${JSON.stringify(text)}`);
    await page.locator(".home-view").waitFor();
  });
  await step("a node's output port opens by its address", async () => {
    const workflow = `#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`;
    await page.evaluate((path) => {
      window.location.hash = path;
    }, workflow);
    await table.waitFor();
    const id = await page.locator(".react-flow__node", { has: page.locator(".wf-node", { hasText: "Test Table" }) }).getAttribute("data-id");
    await page.evaluate((path) => {
      window.location.hash = path;
    }, `${workflow}/${id}/modeloutputports/Table`);
    await page.locator(".nav-modelport.selected", { hasText: "Table" }).waitFor();
    await page.locator(".workflow-view").waitFor();
    // The canvas shows the port's node selected, its settings in the inspector.
    await setting("Rows").waitFor();
  });
  // The nodes' places (by node id) and the links with their ends' nodes and ports.
  const drawn = () =>
    page.evaluate(() => ({
      nodes: [...document.querySelectorAll(".react-flow__node")]
        .map((n) => `${n.getAttribute("data-id")} ${n.style.transform}`)
        .sort(),
      links: [...document.querySelectorAll(".react-flow__edge")].map((e) => e.getAttribute("aria-label")).sort(),
    }));
  let saved = null;
  await step("the saved package's nodes and links are noted", async () => {
    saved = await drawn();
    if (saved.nodes.length !== 4 || saved.links.length !== 2) throw new Error(JSON.stringify(saved));
  });
  await step("the saved package reopens by its address with the same nodes and links", async () => {
    // A new page (and with it a new session, where the package is not open) at the package's
    // address (the start address's key is spent: the cookie it set admits the page).
    await page.goto("about:blank");
    await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
    await node("Test Table").first().waitFor();
    await waitUntil(async () => (await node("Program Execution").count()) === 2);
    if ((await node("Test Table").count()) !== 1) throw new Error("not one test-table node");
    await waitUntil(async () => (await page.locator(".react-flow__edge").count()) === 2);
    // At the places they were saved at, linked at the same ports.
    const again = await drawn();
    if (JSON.stringify(again) !== JSON.stringify(saved)) throw new Error(`${JSON.stringify(again)} instead of ${JSON.stringify(saved)}`);
    // The settings were saved with the package.
    await table.click();
    await waitUntil(async () => (await setting("Label").locator("input").inputValue()) === "north");
    await waitUntil(async () => (await setting("Order").locator("select").inputValue()) === "1");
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
  await finish(browser, run);
}

checks.end();
