// The steps of the end-to-end runs through a database connection's editor (postgresql_e2e.mjs,
// mariadb_e2e.mjs): waiting, the error boxes, the editor's form and its rows, Test, the steps
// and the tables' listing. page() gives the run's page.
export function databaseEditorSteps(page, StepMs) {
  async function waitUntil(test, ms = StepMs) {
    const end = Date.now() + ms;
    while (!(await test())) {
      if (Date.now() > end) throw new Error("timed out");
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  const errorBox = () => page().locator(".error-box");
  const nodes = () => page().locator(".wf-node");
  const nodeOf = (caption) => nodes().filter({ hasText: caption }).first();
  const form = () => page().locator(".wizard-form").last();
  const rowIn = (where, caption) => where.locator("tr", { has: page().locator("th", { hasText: new RegExp(`^${caption.replace(/[()?]/g, "\\$&")}$`) }) });
  const field = (caption) => rowIn(form(), caption);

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
  async function noErrors() {
    await page().waitForTimeout(300);
    const texts = await takeErrors();
    if (texts.length) throw new Error(`an error is shown: ${texts.join(" | ")}`);
  }
  async function openEditor(caption) {
    await page().locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await nodeOf(caption).dblclick();
    await form().locator(".bp6-dialog-header").waitFor();
    await field("Server").locator("input").first().waitFor();
    await noErrors();
  }
  async function typeInto(row, text) {
    const input = row.locator("input").first();
    await input.fill(text);
    await input.blur();
  }
  async function finishForm() {
    const next = form().getByRole("button", { name: "Next", exact: true });
    for (let i = 0; i < 10 && (await form().getByRole("button", { name: "Finish", exact: true }).count()) === 0; ++i) await next.click();
    await form().getByRole("button", { name: "Finish", exact: true }).click();
  }
  // Runs the editor's test and gives what it shows.
  async function runTest() {
    const result = form().locator(".database-test-result");
    await form().getByRole("button", { name: "Test", exact: true }).click();
    await waitUntil(async () => (await form().getByRole("button", { name: "Testing…", exact: true }).count()) === 0 && (await result.count()) > 0);
    return ((await result.textContent()) ?? "").trim();
  }
  // The next steps until the one of that title.
  async function stepTo(title) {
    const active = async () => ((await form().locator(".bp6-dialog-step-container.bp6-active").textContent()) ?? "").includes(title);
    for (let i = 0; i < 10 && !(await active()); ++i) {
      await form().getByRole("button", { name: "Next", exact: true }).click();
      await page().waitForTimeout(200);
    }
    await waitUntil(active);
  }
  async function listTables() {
    await form().getByRole("button", { name: "List the tables", exact: true }).click();
    const shown = form().locator(".database-table-names, .database-tables .bp6-non-ideal-state, .database-tables-error");
    await shown.first().waitFor();
    const error = form().locator(".database-tables-error");
    if ((await error.count()) > 0) throw new Error(`the listing failed: ${await error.textContent()}`);
    return form().locator(".database-table-names tbody td:first-child").allTextContents();
  }
  return { waitUntil, takeErrors, noErrors, openEditor, typeInto, finishForm, runTest, stepTo, listTables, errorBox, nodes, nodeOf, form, field };
}
