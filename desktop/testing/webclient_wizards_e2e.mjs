// End to end of the web client's property inspector, property editors and wizards, headless:
// the program's test build (`tavrelo_test_program --no-window`, with its test-table node) on
// a fresh work folder, Debian's Chromium driven by playwright-core. In a new package with a
// test-table node:
//
//   the inspector is a two-column grid with the metadata's captions (never the raw names);
//   an integer field refuses "12a" with the inspector's text and writes nothing; a value the
//   server refuses shows the server's text; a number's arrows (its buttons, the Up and Down keys)
//   step it exactly and write it at once; a date and time typed as 2024-01-31 10:30:00.250
//   reads back the same from the server, and so does the 15th picked in its date picker (the
//   time of day kept); a password typed is taken (the node says one is
//   given) but never shown, put in the page or logged;
//   a double-click opens the node's wizard (the generic component step for a kind without
//   one); a change kept and the form closed with Escape or Cancel asks first, and discarding
//   writes nothing; Finish with a value the server refuses keeps the form open with the
//   server's text under the field, takes the others, and the corrected value closes it;
//   a wizard registered under the test table's vendor GUID (qz.wizards) is opened by the
//   toolbar's Edit settings: its Boolean shown as radio writes True and False, its enumeration
//   as radio shows the server's captions, its date and time round-trips; one that runs the
//   source of its input first lists the variables the input receives and opens the linked
//   node's wizard over itself; one with the row delay as a slider: the slider moved by a click
//   on its track and an arrow key writes its value, which it shows again when reopened; a run
//   at that delay shows the node's light running with its percentage, rising, until cancelled;
//   the package saved and opened in a new session keeps the date and time; with the test
//   table's kind replaced in the saved file by one no program has, its node is shown not
//   configured.
//
// TAVRELO_SHOTS=<folder>: screenshots of each form are left there as well.
//
//   node desktop/testing/webclient_wizards_e2e.mjs [program]
//
// Skipped (exit 0, a line "skipped: ...") without the program, the browser or the web
// client's node_modules. A failed step leaves a screenshot in build/test/webclient_wizards_e2e/.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { e2eChecks, findTools, finish, firstLine, launchChromium, root, startProgram, StartPrefix, testProgram } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "webclient_wizards_e2e");
const shots = process.env.TAVRELO_SHOTS ?? "";
const TimeoutMs = 120000;
const StepMs = 20000;
// The vendor GUID of the test build's "Test Table" kind (desktop/testing/test_table_node.h).
const TestTableVendor = "{4E9A2C71-0B36-4D5F-8C27-A1D6E3F58B94}";
const Secret = "s3cret-Zq81!";
const Stamp = "2024-01-31 10:30:00.250";

let page = null;
const checks = e2eChecks("webclient_wizards_e2e", { page: () => page, stepMs: StepMs });
const { skip, check, step, waitUntil } = checks;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

async function shot(name) {
  if (!shots || !page) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const run = startProgram(program, "webclient_wizards_e2e");
const { work, child, exited } = run;
const timer = setTimeout(() => {
  console.log("webclient_wizards_e2e: timed out");
  child.kill("SIGKILL");
  process.exit(1);
}, TimeoutMs);

let browser;
try {
  const first = await firstLine(child);
  await check(first.startsWith(StartPrefix), "the start address is printed");
  const address = first.slice(StartPrefix.length);
  browser = await launchChromium(browserPath);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.setDefaultTimeout(StepMs);
  const pageErrors = [];
  const consoleTexts = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  page.on("console", (m) => consoleTexts.push(m.text()));
  await page.goto(address);

  const node = page.locator(".wf-node", { hasText: "Test Table" }).first();
  const inspector = page.locator(".inspector");
  const errorBox = page.locator(".error-box");
  // A row of a grid by its caption (exactly), in the inspector or in the wizard's form.
  const rowIn = (where, caption) => where.locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption.replace(/[()]/g, "\\$&")}$`) }) });
  const setting = (caption) => rowIn(inspector, caption);
  async function typeInto(row, text) {
    const field = row.locator("input").first();
    await field.fill(text);
    await field.blur();
  }
  async function reinspect() {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await inspector.waitFor({ state: "detached" });
    await node.click();
    await setting("Rows").waitFor();
  }
  const form = page.locator(".wizard-form");
  const finishButton = () => form.getByRole("button", { name: "Finish", exact: true });

  await step("a package with a test-table node", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
    await page.locator(".palette-item", { hasText: "Test Table" }).first().dblclick();
    await node.waitFor();
  });

  await step("the inspector is a two-column grid with the metadata's captions", async () => {
    await node.click();
    const captions = ["Rows", "Seed", "Row delay (ms)", "Label", "Scale", "Shuffled", "Order", "Time stamp", "Password", "Password given"];
    for (const c of captions) await setting(c).waitFor();
    const shown = await inspector.locator("tr > th").allTextContents();
    for (const raw of ["RowDelay", "PasswordGiven", "Stamp"]) if (shown.includes(raw)) throw new Error(`the raw name ${raw} is shown`);
    // Every row of a setting: its caption, then its editor.
    for (const c of captions) {
      const cells = await setting(c).evaluate((tr) => [...tr.children].map((e) => e.tagName));
      if (cells.join(",") !== "TH,TD") throw new Error(`the row of ${c} is ${cells.join(",")}`);
    }
    await waitUntil(async () => (await setting("Rows").locator("input").inputValue()) === "1000");
    await shot("inspector");
  });

  await step('an integer field refuses "12a" with the inspector\'s text and writes nothing', async () => {
    await typeInto(setting("Rows"), "12a");
    await setting("Rows").locator(".inspector-error", { hasText: '"12a" is not a valid integer value' }).waitFor();
    await reinspect();
    await waitUntil(async () => (await setting("Rows").locator("input").inputValue()) === "1000");
  });

  await step("a value the server refuses shows the server's text", async () => {
    await typeInto(setting("Rows"), "-1");
    await setting("Rows").locator(".inspector-error", { hasText: "Invalid row count: -1" }).waitFor();
    await waitUntil(async () => (await setting("Rows").locator("input").inputValue()) === "1000");
  });

  await step("a number's arrows step its value exactly and write it at once", async () => {
    const rows = setting("Rows").locator("input").first();
    const shownRows = () => setting("Rows").locator("input").first().inputValue();
    // The Up key, Shift with Down, and the field's own buttons, each written as it steps.
    await rows.focus();
    await page.keyboard.press("ArrowUp");
    await waitUntil(async () => (await shownRows()) === "1001");
    await page.keyboard.press("Shift+ArrowDown");
    await waitUntil(async () => (await shownRows()) === "991");
    await setting("Rows").getByRole("button", { name: "decrement" }).click();
    await waitUntil(async () => (await shownRows()) === "990");
    await reinspect();
    await waitUntil(async () => (await shownRows()) === "990");
    // Steps faster than their writes end: each is taken from the one before, none from a
    // write that ended after a later one began.
    await setting("Rows").locator("input").first().focus();
    for (let i = 0; i < 5; ++i) await page.keyboard.press("ArrowUp");
    await waitUntil(async () => (await shownRows()) === "995");
    await page.waitForTimeout(300);
    if ((await shownRows()) !== "995") throw new Error(`the rows after five quick steps: ${await shownRows()}`);
    await reinspect();
    await waitUntil(async () => (await shownRows()) === "995");
    // A float keeps its places: 1.2345 up by one is 2.2345, down by Alt's tenth 2.1345.
    await typeInto(setting("Scale"), "1.2345");
    await reinspect();
    const scale = setting("Scale").locator("input").first();
    await waitUntil(async () => (await scale.inputValue()) === "1.2345");
    await setting("Scale").getByRole("button", { name: "increment" }).click();
    await waitUntil(async () => (await scale.inputValue()) === "2.2345");
    await scale.focus();
    await page.keyboard.press("Alt+ArrowDown");
    await waitUntil(async () => (await scale.inputValue()) === "2.1345");
    await reinspect();
    await waitUntil(async () => (await setting("Scale").locator("input").first().inputValue()) === "2.1345");
    // A step the server refuses shows its text and the value stays.
    await typeInto(setting("Scale"), "0");
    await reinspect();
    await setting("Scale").getByRole("button", { name: "decrement" }).click();
    await setting("Scale").locator(".inspector-error", { hasText: "Invalid scale: -1" }).waitFor();
    await waitUntil(async () => (await setting("Scale").locator("input").first().inputValue()) === "0");
    await shot("number-arrows");
    await typeInto(setting("Scale"), "1");
    await typeInto(setting("Rows"), "1000");
    await reinspect();
    await waitUntil(async () => (await shownRows()) === "1000");
  });

  await step(`a date and time typed as ${Stamp} reads back the same from the server, and a day picked in the picker too`, async () => {
    await typeInto(setting("Time stamp"), Stamp);
    await page.waitForTimeout(300);
    await reinspect();
    await waitUntil(async () => (await setting("Time stamp").locator("input").inputValue()) === Stamp);
    // The picker beside the field shows the same moment; a day picked in it keeps the time of
    // day, written through the server and read back.
    await setting("Time stamp").getByRole("button", { name: "Pick" }).click();
    const picker = page.locator(".bp6-datepicker");
    await picker.waitFor();
    await picker.locator(".rdp-day_selected", { hasText: /^31$/ }).waitFor();
    await shot("datetime-picker");
    await picker.locator("button.rdp-day:not(.rdp-day_outside)", { hasText: /^15$/ }).click();
    const Picked = "2024-01-15 10:30:00.250";
    await waitUntil(async () => (await setting("Time stamp").locator("input").inputValue()) === Picked);
    await page.keyboard.press("Escape");
    await picker.waitFor({ state: "detached" });
    await page.waitForTimeout(300);
    await reinspect();
    await waitUntil(async () => (await setting("Time stamp").locator("input").inputValue()) === Picked);
    // Typed back: the steps after this one find it.
    await typeInto(setting("Time stamp"), Stamp);
    await page.waitForTimeout(300);
    await reinspect();
    await waitUntil(async () => (await setting("Time stamp").locator("input").inputValue()) === Stamp);
  });

  await step("a password typed is taken but never shown, put in the page or logged", async () => {
    const field = setting("Password").locator("input");
    if ((await field.getAttribute("type")) !== "password") throw new Error("the password field shows its text");
    if ((await field.inputValue()) !== "") throw new Error("the password field is filled");
    await typeInto(setting("Password"), Secret);
    // The node says one is given (a read-only setting, read again after the write).
    await waitUntil(async () => (await setting("Password given").textContent())?.includes("True"));
    if ((await field.inputValue()) !== "") throw new Error("the field keeps the password");
    await reinspect();
    await waitUntil(async () => (await setting("Password given").textContent())?.includes("True"));
    if ((await setting("Password").locator("input").inputValue()) !== "") throw new Error("the field shows the server's value");
    const html = await page.evaluate(() => document.documentElement.outerHTML + [...document.querySelectorAll("input")].map((i) => i.value).join("|"));
    if (html.includes(Secret) || html.includes("********")) throw new Error("the page holds the password");
  });

  await step("a double-click opens the generic component step; a kept change asks before it is dropped", async () => {
    await node.dblclick();
    await form.waitFor();
    await form.locator(".bp6-dialog-header", { hasText: "Test Table: settings" }).waitFor();
    await rowIn(form, "Seed").waitFor();
    await shot("wizard-generic");
    // Nothing changed: Escape closes at once.
    await page.keyboard.press("Escape");
    await form.waitFor({ state: "detached" });
    await node.dblclick();
    // Escape in the field being edited asks, and Keep editing keeps the form.
    await rowIn(form, "Seed").locator("input").fill("5");
    await page.keyboard.press("Escape");
    const ask = page.locator(".wizard-discard");
    await ask.getByText("The changes made in this editor have not been applied. Discard them?").waitFor();
    await shot("wizard-discard");
    await ask.getByRole("button", { name: "Keep editing" }).click();
    await ask.waitFor({ state: "detached" });
    await form.waitFor();
    // Escape away from any field asks too.
    await rowIn(form, "Seed").locator("input").blur();
    await page.keyboard.press("Escape");
    await ask.getByRole("button", { name: "Keep editing" }).click();
    await ask.waitFor({ state: "detached" });
    // A field still being edited is kept too: Cancel asks.
    await rowIn(form, "Label").locator("input").fill("south");
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await ask.getByRole("button", { name: "Discard changes" }).click();
    await form.waitFor({ state: "detached" });
    await reinspect();
    await waitUntil(async () => (await setting("Seed").locator("input").inputValue()) === "0");
    if ((await setting("Label").locator("input").inputValue()) !== "") throw new Error("the dropped Label was written");
  });

  await step("Finish with a refused value keeps the form with the server's text and takes the others", async () => {
    await node.click();
    await page.getByRole("button", { name: "Edit settings" }).click();
    await form.waitFor();
    await typeInto(rowIn(form, "Rows"), "-1");
    await typeInto(rowIn(form, "Seed"), "9");
    await finishButton().click();
    await rowIn(form, "Rows").locator(".inspector-error", { hasText: "Invalid row count: -1" }).waitFor();
    await form.locator(".wizard-refused").waitFor();
    await shot("wizard-refused");
    // The refused value is still the field's.
    if ((await rowIn(form, "Rows").locator("input").inputValue()) !== "-1") throw new Error("the refused value is gone");
    await typeInto(rowIn(form, "Rows"), "500");
    await finishButton().click();
    await form.waitFor({ state: "detached" });
    await waitUntil(async () => (await setting("Rows").locator("input").inputValue()) === "500");
    await waitUntil(async () => (await setting("Seed").locator("input").inputValue()) === "9");
    if ((await errorBox.count()) !== 0) throw new Error("an error box is shown");
  });

  await step("a registered wizard: a Boolean as radio writes True and False, an enumeration as radio, a date and time", async () => {
    await page.evaluate((guid) => {
      const { WizardVendorRegistry, steps } = window.qz.wizards;
      WizardVendorRegistry.register(guid, {
        caption: "Test table",
        steps: () => [
          steps.propertiesStep({
            title: "Choices",
            fields: [
              { name: "Shuffled", form: "radio" },
              { name: "Order", form: "radio" },
              { name: "Stamp", form: "datetime" },
            ],
          }),
          steps.doneStep(),
        ],
      });
    }, TestTableVendor);
    await node.click();
    await page.getByRole("button", { name: "Edit settings" }).click();
    await form.locator(".bp6-dialog-header", { hasText: "Test table" }).waitFor();
    const shuffled = rowIn(form, "Shuffled");
    // The choice shows once the setting's value has been read.
    const shuffledFalse = shuffled.locator("label.bp6-radio", { hasText: "False" }).locator("input");
    await shuffledFalse.waitFor({ state: "attached" });
    await waitUntil(async () => await shuffledFalse.isChecked()).catch(() => {
      throw new Error("False is not chosen");
    });
    // The enumeration's captions come from the server.
    const order = await rowIn(form, "Order").locator("label.bp6-radio").allTextContents();
    if (order.join("|") !== "Ascending|Descending") throw new Error(`the order's choices: ${order.join("|")}`);
    await waitUntil(async () => (await rowIn(form, "Time stamp").locator("input").inputValue()) === Stamp);
    await shuffled.locator("label.bp6-radio", { hasText: "True" }).click();
    await shot("wizard-radio");
    await form.getByRole("button", { name: "Next", exact: true }).click();
    await form.locator(".wizard-done li", { hasText: "Shuffled" }).waitFor();
    await shot("wizard-done");
    await finishButton().click();
    await form.waitFor({ state: "detached" });
    await waitUntil(async () => await setting("Shuffled").locator("input").isChecked());
    await page.getByRole("button", { name: "Edit settings" }).click();
    await waitUntil(async () => await rowIn(form, "Shuffled").locator("label.bp6-radio", { hasText: "True" }).locator("input").isChecked());
    await rowIn(form, "Shuffled").locator("label.bp6-radio", { hasText: "False" }).click();
    await typeInto(rowIn(form, "Time stamp"), "1899-12-29 06:00:00");
    await form.getByRole("button", { name: "Next", exact: true }).click();
    await finishButton().click();
    await form.waitFor({ state: "detached" });
    await waitUntil(async () => !(await setting("Shuffled").locator("input").isChecked()));
    await waitUntil(async () => (await setting("Time stamp").locator("input").inputValue()) === "1899-12-29 06:00:00");
    await page.getByRole("button", { name: "Edit settings" }).click();
    await waitUntil(async () => (await rowIn(form, "Time stamp").locator("input").inputValue()) === "1899-12-29 06:00:00");
    await typeInto(rowIn(form, "Time stamp"), Stamp);
    await form.getByRole("button", { name: "Next", exact: true }).click();
    await finishButton().click();
    await form.waitFor({ state: "detached" });
    await waitUntil(async () => (await setting("Time stamp").locator("input").inputValue()) === Stamp);
  });

  await step("a registered wizard's slider moved sets the row delay; a run shows the node running with its percentage", async () => {
    await page.evaluate((guid) => {
      const { WizardVendorRegistry, steps } = window.qz.wizards;
      WizardVendorRegistry.register(guid, {
        caption: "Test table",
        steps: () => [steps.propertiesStep({ title: "Pace", fields: [{ name: "RowDelay", form: "slider", min: 0, max: 50 }] }), steps.doneStep()],
      });
    }, TestTableVendor);
    await node.click();
    await page.getByRole("button", { name: "Edit settings" }).click();
    const slider = rowIn(form, "Row delay (ms)").locator("[role=slider]");
    await slider.waitFor();
    const at = async () => Number(await slider.getAttribute("aria-valuenow"));
    if ((await at()) !== 0) throw new Error(`the slider starts at ${await at()}`);
    // A click on the track at two fifths of its width moves the handle there; the arrow key one step on.
    const track = rowIn(form, "Row delay (ms)").locator(".bp6-slider");
    const box = await track.boundingBox();
    await page.mouse.click(box.x + box.width * 0.4, box.y + box.height / 2);
    await waitUntil(async () => (await at()) > 10 && (await at()) < 30);
    const clicked = await at();
    await slider.focus();
    await page.keyboard.press("ArrowRight");
    await waitUntil(async () => (await at()) === clicked + 1);
    const delay = String(clicked + 1);
    await shot("wizard-slider");
    await form.getByRole("button", { name: "Next", exact: true }).click();
    await finishButton().click();
    await form.waitFor({ state: "detached" });
    await waitUntil(async () => (await setting("Row delay (ms)").locator("input").inputValue()) === delay);
    // Opened again, the slider stands at the value written.
    await page.getByRole("button", { name: "Edit settings" }).click();
    await waitUntil(async () => String(await at()) === delay);
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await form.waitFor({ state: "detached" });

    // Five hundred rows at that delay each: the light shows the node running, its percentage rising.
    await page.getByRole("button", { name: "Run", exact: true }).click();
    const percent = node.locator(".wf-light.light-running .wf-percent");
    await percent.waitFor();
    const shown = async () => ((await percent.textContent()) ?? "").trim();
    const first = await shown();
    if (!/^\d{1,3}%$/.test(first)) throw new Error(`the percentage: ${first}`);
    await waitUntil(async () => {
      const now = await shown().catch(() => "");
      return /^\d{1,3}%$/.test(now) && Number.parseInt(now) > Number.parseInt(first);
    });
    const title = await node.locator(".wf-light").getAttribute("title");
    if (!/^Running: \d{1,3}%$/.test(title ?? "")) throw new Error(`the light's caption: ${title}`);
    const progress = page.getByRole("dialog", { name: "Run" });
    await progress.getByRole("button", { name: "Cancel" }).click();
    await progress.waitFor({ state: "detached" });
    await page.locator(".wf-node.state-cancelled", { hasText: "Test Table" }).locator(".wf-light.light-cancelled").waitFor();
    await typeInto(setting("Row delay (ms)"), "0");
    await waitUntil(async () => (await setting("Row delay (ms)").locator("input").inputValue()) === "0");
    if ((await errorBox.count()) !== 0) throw new Error("an error box is shown");
  });

  await step("a wizard that runs its input's source first: the variables it receives, and the linked node's wizard over it", async () => {
    await page.getByRole("button", { name: "Add Workflow Variables" }).click();
    const variables = page.locator(".wf-node", { hasText: "Workflow Variables" }).first();
    await variables.waitFor();
    await page.locator(".react-flow__controls-fitview").click();
    const handle = (n, kind, port) => n.locator(`.react-flow__handle.${kind}[title="${port}"]`);
    await handle(variables, "source", "Variables").dragTo(handle(node, "target", "ControlVariables"));
    await page.locator(".react-flow__edge").first().waitFor({ state: "attached" });
    await page.evaluate((guid) => {
      const { WizardVendorRegistry, steps } = window.qz.wizards;
      WizardVendorRegistry.register(guid, {
        activateInputs: ["ControlVariables"],
        steps: () => [steps.variablesStep(), steps.connectionStep({ port: "ControlVariables", title: "Source" }), steps.doneStep()],
      });
    }, TestTableVendor);
    await node.click();
    await page.getByRole("button", { name: "Edit settings" }).click();
    await form.locator(".wizard-variables tr").first().waitFor();
    // The source was run for the wizard.
    await page.locator(".wf-node.state-done", { hasText: "Workflow Variables" }).waitFor();
    await shot("wizard-variables");
    await form.getByRole("button", { name: "Next", exact: true }).click();
    await form.locator(".wizard-connection", { hasText: "Workflow Variables" }).waitFor();
    await form.getByRole("button", { name: "Edit the connection" }).click();
    const over = page.locator(".wizard-form", { has: page.locator(".bp6-dialog-header", { hasText: "Workflow Variables: settings" }) });
    await over.waitFor();
    await shot("wizard-nested");
    await over.getByRole("button", { name: "Cancel", exact: true }).click();
    await over.waitFor({ state: "detached" });
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await form.waitFor({ state: "detached" });
    if ((await errorBox.count()) !== 0) throw new Error("an error box is shown");
  });

  const file = join(work, "wizards.tvp");
  await step("the package saved and opened in a new session keeps the date and time", async () => {
    await page.evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, file);
    await page.locator(".nav-package").first().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(file));
    // A fresh load (a change of the hash alone would have the old page open it too, while
    // the reload ends that page's session).
    await page.goto("about:blank");
    await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
    await node.waitFor();
    await node.click();
    await waitUntil(async () => (await setting("Time stamp").locator("input").inputValue()) === Stamp);
    await waitUntil(async () => (await setting("Password given").textContent())?.includes("True"));
  });

  await step("a node whose kind the program does not have is shown not configured", async () => {
    // The saved package with the test table's kind replaced by one no program has (its GUID
    // in the module's text and binary forms).
    const unknown = join(work, "unknown-kind.tvp");
    const rewrite = [
      "import sys, uuid, zipfile",
      "src, dst, old, new = sys.argv[1:5]",
      "o, n = uuid.UUID(old), uuid.UUID(new)",
      "with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as zout:",
      "    for info in zin.infolist():",
      "        data = zin.read(info.filename).replace(o.bytes_le, n.bytes_le)",
      "        for a, b in ((str(o), str(n)), (str(o).upper(), str(n).upper())):",
      "            data = data.replace(a.encode(), b.encode())",
      "        zout.writestr(info, data)",
    ].join("\n");
    execFileSync("python3", ["-c", rewrite, file, unknown, TestTableVendor.slice(1, -1), "0badc0de-0000-4000-8000-00000000e2e0"]);
    await page.goto("about:blank");
    await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(unknown)}/%F0%9F%AF%B1/workflow`);
    const light = node.locator(".wf-light");
    await waitUntil(async () => ((await light.getAttribute("class")) ?? "").includes("light-not-configured"));
    const title = await light.getAttribute("title");
    if (title !== "Not configured") throw new Error(`the light's caption: ${title}`);
    // The other node keeps its own light.
    const other = await page.locator(".wf-node", { hasText: "Workflow Variables" }).first().locator(".wf-light").getAttribute("class");
    if (other?.includes("light-not-configured")) throw new Error(`the other node's light: ${other}`);
    if ((await errorBox.count()) !== 0) throw new Error("an error box is shown");
  });

  await check(!consoleTexts.some((t) => t.includes(Secret)), "the password is never logged");
  await check(pageErrors.length === 0, `no page errors (${pageErrors.join("; ")})`);
  await page.evaluate(() => void external.Window.Close());
  const code = await exited;
  await check(code === 0, `Window.Close() ends the program with exit code 0 (${code})`);
} catch (e) {
  await check(false, `the run: ${e?.stack ?? e}`);
} finally {
  clearTimeout(timer);
  await finish(browser, run);
}

checks.end();
