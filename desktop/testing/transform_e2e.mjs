// End to end of the transformation row nodes, headless: the program's test build
// (`tavrelo_test_program --no-window`) on a fresh work folder, Debian's Chromium driven by
// playwright-core on the printed start address. In a new package the palette's Transformation
// group offers Sort, Row Filter, Grouping and Lag; a test table of 20 rows feeds Sort, its output
// the Row Filter, whose "Filtered" rows feed Grouping, and the table also feeds Lag;
// the sort node's buffer depth -1 is refused in the inspector with the server's text and the
// setting keeps its value; a run ends with the grouping node's own error (no columns chosen)
// while the others are done; the sort and lag outputs and both row filter outputs ("Filtered"
// with every row, "Filtered Out" empty) are browsed. The palette's Preprocessing group offers
// Sampling; fed by the table and set in the inspector's sampling settings to a sequence of the
// last 5 rows, its output starts at row 15; set to a random sample it shows the same rows after
// the package is saved, opened again by its address and run again (the node's seed is stored). A failed step leaves a screenshot in the
// build tree (build/test/transform_e2e/).
//
//   node desktop/testing/transform_e2e.mjs [program]
//     program   the test build (default: $TAVRELO_TEST_PROGRAM, else build/test/desktop/tavrelo_test_program)
//   TAVRELO_CHROMIUM   the browser (default: chromium on PATH)
//
// Skipped (exit 0, a line "skipped: ...") without the program, the browser or the web client's
// node_modules.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { e2eChecks, findTools, finish, firstLine, launchChromium, paletteItem, startProgram, StartPrefix, testProgram } from "./browser_harness.mjs";

const TimeoutMs = 240000;
const StepMs = 30000;
const Rows = 20;

let page = null;
const checks = e2eChecks("transform_e2e", { page: () => page, stepMs: StepMs });
const { skip, check, step, waitUntil } = checks;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

const run = startProgram(program, "transform_e2e");
const { child } = run;
const timer = setTimeout(() => {
  console.log("transform_e2e: timed out");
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
  page.on("pageerror", (e) => pageErrors.push(e.message));
  await page.goto(address);

  const node = (caption) => page.locator(".wf-node", { hasText: caption }).first();
  const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
  const errorBox = page.locator(".error-box");
  async function takeError() {
    await errorBox.first().waitFor();
    const type = (await errorBox.first().locator(".error-type").first().textContent()) ?? "";
    const message = (await errorBox.first().locator(".error-message").first().textContent()) ?? "";
    await errorBox.first().getByRole("button").click();
    await errorBox.first().waitFor({ state: "detached" });
    return `${type}: ${message}`;
  }
  const setting = (caption) =>
    page.locator(".inspector tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) });
  const field = (caption) => setting(caption).locator("input").first();
  async function setSetting(caption, text) {
    await field(caption).fill(text);
    await field(caption).blur();
  }
  // Selects a node by a corner clear of the links that may cross it.
  async function select(caption) {
    await node(caption).locator(".wf-caption").dispatchEvent("click");
    await page.locator(".inspector").waitFor();
  }
  const fit = () => page.locator(".react-flow__controls-fitview").click();
  async function addNode(caption) {
    await page.locator(".palette-item", { hasText: caption }).first().dblclick();
    await node(caption).waitFor();
    await fit();
    await page.waitForTimeout(300);
  }
  // What the table browser shows of the selected node's output (by port name): the first
  // cell of row 0 ("" when there is no row).
  async function outputRows(port) {
    const ports = page.getByRole("combobox", { name: "Output port" });
    if (port && (await ports.count()) > 0) await ports.selectOption(port);
    await page.getByRole("button", { name: "Show output" }).click();
    const grid = page.locator(".table-browser");
    await grid.waitFor();
    // The grid may draw its rows again while they are read: ask until a text stays.
    const cell = async (row) => {
      const at = grid.locator(`.ag-row[row-index="${row}"] [col-id="c0"]`).first();
      const end = Date.now() + 5000;
      while (Date.now() < end) {
        try {
          const text = await at.textContent({ timeout: 500 });
          if (text !== null && text.trim() !== "") return text.trim();
        } catch {
          // not drawn (yet)
        }
        await page.waitForTimeout(100);
      }
      return "";
    };
    const shown = { first: await cell(0), rows: [await cell(0), await cell(1), await cell(2)].join(" ") };
    await page.locator(".table-panel").getByRole("button", { name: "Close" }).click();
    return shown;
  }

  await step("a new package's palette offers the row nodes under Transformation", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
    for (const caption of ["Sort", "Row Filter", "Grouping", "Lag"]) await paletteItem(page, caption, "Transformation").waitFor();
    await paletteItem(page, "Sampling", "Preprocessing").waitFor();
  });
  await step(`a test table of ${Rows} rows feeds Sort, Row Filter and Grouping in a chain, and Lag`, async () => {
    await addNode("Test Table");
    await select("Test Table");
    await setSetting("Rows", String(Rows));
    await waitUntil(async () => (await field("Rows").inputValue()) === String(Rows));
    // Test Table -> Sort -> Row Filter ("Filtered") -> Grouping, and Test Table -> Lag.
    const links = [
      ["Sort", "Test Table", "Table"],
      ["Row Filter", "Sort", "DataSource"],
      ["Grouping", "Row Filter", "DataSource"],
      ["Lag", "Test Table", "Table"],
      ["Sampling", "Test Table", "Table"],
    ];
    for (const [caption, from, port] of links) {
      await addNode(caption);
      await handle(node(from), "source", port).dragTo(handle(node(caption), "target", "DataSource"));
    }
    await waitUntil(async () => (await page.locator(".react-flow__edge").count()) === 5);
  });
  await step("the sampling takes the table's last 5 rows as set in its settings", async () => {
    await select("Sampling");
    await page.locator(".inspector").getByText("Сэмплинг", { exact: true }).first().click();
    // The innermost row of a caption (the held object's rows sit inside its group's row).
    const row = (caption) =>
      page.locator(".inspector tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) }).last();
    const choose = async (caption, label) => {
      await row(caption).locator("select").first().selectOption({ label });
      await waitUntil(async () => (await row(caption).locator("select option:checked").first().textContent()) === label);
    };
    await choose("Метод сэмплинга", "Sequence");
    await choose("Тип выборки", "Absolute");
    await choose("Место выборки данных", "Data set end");
    const size = row("Количество/Процент выбранных записей").locator("input").first();
    await size.fill("5");
    await size.blur();
    await waitUntil(async () => (await size.inputValue()) === "5");
  });
  await step("the sort node refuses a negative buffer depth with the server's text", async () => {
    await select("Sort");
    const depth = "Глубина буфера данных";
    await setting(depth).waitFor();
    await waitUntil(async () => (await field(depth).inputValue()) === "12");
    await setSetting(depth, "-1");
    await setting(depth)
      .locator(".inspector-error", { hasText: 'Value -1 of "BufferDepth" parameter must be more than or equal to 0' })
      .waitFor();
    await waitUntil(async () => (await field(depth).inputValue()) === "12");
  });
  await step("a run shows the grouping node's own error and runs the others", async () => {
    await page.getByRole("button", { name: "Run", exact: true }).click();
    const text = await takeError();
    if (!text.includes("No columns for processing specified")) throw new Error(`unexpected error: ${text}`);
    for (const caption of ["Sort", "Row Filter", "Lag", "Sampling"])
      await page.locator(".wf-node.state-done", { hasText: caption }).first().waitFor();
    await page.locator(".wf-node.state-failed", { hasText: "Grouping" }).first().waitFor();
  });
  await step("the sort and lag outputs show the table's rows, the sampling its last 5", async () => {
    await select("Sampling");
    const sampled = await outputRows(null);
    if (sampled.first !== String(Rows - 5)) throw new Error(`Sampling: ${JSON.stringify(sampled)}`);
    for (const caption of ["Sort", "Lag"]) {
      await select(caption);
      const rows = await outputRows(null);
      if (rows.first !== "0") throw new Error(`${caption}: ${JSON.stringify(rows)}`);
    }
  });
  await step("the row filter without conditions passes every row and filters out none", async () => {
    await select("Row Filter");
    const passed = await outputRows("DataSource");
    if (passed.first !== "0") throw new Error(`Filtered: ${JSON.stringify(passed)}`);
    const out = await outputRows("DataSourceElse");
    if (out.first !== "") throw new Error(`Filtered Out: ${JSON.stringify(out)}`);
  });
  await step("a seeded random sampling gives the same rows after the package is saved, reopened and run again", async () => {
    await select("Sampling");
    await page.locator(".inspector").getByText("Сэмплинг", { exact: true }).first().click();
    const row = (caption) =>
      page.locator(".inspector tr", { has: page.locator("th", { hasText: new RegExp(`^${caption}$`) }) }).last();
    await row("Метод сэмплинга").locator("select").first().selectOption({ label: "Random" });
    await waitUntil(async () => (await row("Метод сэмплинга").locator("select option:checked").first().textContent()) === "Random");
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await takeError();  // the grouping node's own error again
    await page.locator(".wf-node.state-done", { hasText: "Sampling" }).first().waitFor();
    await select("Sampling");
    const before = await outputRows(null);
    if (before.rows.split(" ").length !== 3 || before.rows.includes("  ")) throw new Error(`before: ${JSON.stringify(before)}`);
    const file = join(run.work, "transform_e2e.tvp");
    await page.evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, file);
    await page.locator(".nav-package").last().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(file));
    await page.goto("about:blank");
    await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
    await node("Sampling").waitFor();
    await waitUntil(async () => (await page.locator(".react-flow__edge").count()) === 5);
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await takeError();
    await page.locator(".wf-node.state-done", { hasText: "Sampling" }).first().waitFor();
    await select("Sampling");
    const after = await outputRows(null);
    if (after.rows !== before.rows) throw new Error(`before ${before.rows}, after ${after.rows}`);
    console.log(`  the seeded sample starts with rows ${after.rows}`);
  });
  await check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
} catch (e) {
  await check(false, `the run: ${e?.stack ?? e}`);
} finally {
  clearTimeout(timer);
  await finish(browser, run);
}

checks.end();
