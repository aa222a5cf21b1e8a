// The BigQuery connection from the web client, headless. The BigQuery ODBC driver is not a
// Debian package, so the road ends at the driver's absence; everything before it is walked:
//
//   a BigQuery connection added from the palette's Connections group, the package saved into a
//   folder of its own (the key files are files of the package's storage);
//   a data set name with "-": "Invalid data set name" under the path as it is typed, and Test
//   shows it; a .P12 key without the service account's e-mail: "No service account e-mail
//   specified" under the e-mail as it is typed, and Test shows it; both go when mended; with the
//   e-mail the settings pass and Test shows the missing driver's message;
//   the user authentication with a refresh token: the package saved and opened again keeps the
//   project, the data set, the mechanism and the token (its field starts empty, "(unchanged)"),
//   and the token is nowhere in clear in the package's bytes.
//
//   node desktop/testing/bigquery_e2e.mjs [program]
//
// A failed step leaves a screenshot in build/test/bigquery_e2e/. Skipped (exit 0) without the
// program, the browser or the web client's node_modules.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { findTools, finish, launchChromium, openPage, root, startAddress, startProgram, testProgram } from "./browser_harness.mjs";
import { databaseEditorSteps } from "./database_editor_steps.mjs";

const screens = join(root, "build", "test", "bigquery_e2e");
const StepMs = 20000;
const Token = "1//e2e-refresh-secret-token";

function skip(reason) {
  console.log(`bigquery_e2e: skipped: ${reason}`);
  process.exit(0);
}
const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

let page = null;
const { waitUntil, noErrors, typeInto, finishForm, runTest, nodes, nodeOf, form, field, errorBox } = databaseEditorSteps(() => page, StepMs);

const failures = [];
let runProgram = null;
let browser = null;
let at = "start";
try {
  runProgram = startProgram(program, "bigquery_e2e");
  const start = await startAddress(runProgram);
  browser = await launchChromium(browserPath);
  const opened = await openPage(browser, start, { width: 1400, height: 1200 }, StepMs);
  page = opened.page;
  const pageErrors = opened.pageErrors;
  const folder = join(runProgram.work, "package");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "service.P12"), "not a real key");
  const saved = join(folder, "bigquery.tvp");
  const saveAs = async () => {
    await page.evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, saved);
    rmSync(saved, { force: true, recursive: true });
    await page.locator(".nav-package").last().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(saved));
    await page.waitForTimeout(500);
  };
  const reopen = async () => {
    await page.goto(`${new URL(start).origin}/index.html#packages/${encodeURI(saved)}/%F0%9F%AF%B1/workflow`);
    await page.reload();
    await waitUntil(async () => {
      if ((await nodeOf("BigQuery").count()) > 0) return true;
      const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
      if ((await unit.count()) > 0 && (await page.locator(".workflow-view").count()) === 0) await unit.click().catch(() => undefined);
      return false;
    });
  };
  const path = () => field("Database path");
  const openEditor = async () => {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await nodeOf("BigQuery").dblclick();
    await form().locator(".bp6-dialog-header").waitFor();
    await path().locator("input").first().waitFor();
    await field("Authentication Mechanism").locator("select").first().waitFor();
    await noErrors();
  };
  const chooseAuth = async (label) => {
    await field("Authentication Mechanism").locator("select").first().selectOption({ label });
  };

  at = "a BigQuery connection added from the palette";
  await page.getByRole("button", { name: "New package" }).first().click();
  await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
  await page.locator(".palette-item").first().waitFor();
  const group = page.locator(".palette .palette-group-node", { has: page.locator(".palette-group", { hasText: "Connections" }) });
  await group.locator(".palette-item").filter({ hasText: /^BigQuery$/ }).first().dblclick();
  await waitUntil(async () => (await nodes().count()) === 1 || (await errorBox().count()) > 0);
  await noErrors();
  await saveAs();
  await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
  await page.locator(".react-flow__pane").first().waitFor();

  at = "a data set name with a hyphen";
  await openEditor();
  const hint = await path().locator("input").first().getAttribute("placeholder");
  if (hint !== "projectId[:datasetId]") throw new Error(`the path's hint is ${JSON.stringify(hint)}`);
  const captions = await field("Authentication Mechanism").locator("option").allTextContents();
  if (JSON.stringify(captions) !== JSON.stringify(["Service authentication", "User authentication"])) throw new Error(`the mechanisms offered: ${JSON.stringify(captions)}`);
  await typeInto(path(), "my-project:sales-2024");
  // Refused under the field as it is typed, before any Test.
  const pathError = path().locator(".database-error");
  await waitUntil(async () => ((await pathError.textContent().catch(() => "")) ?? "").includes("Invalid data set name"));
  await typeInto(field("Путь к секретному ключу"), "service.P12");
  const emailError = field("Email cервисного аккаунта").locator(".database-error");
  await waitUntil(async () => ((await emailError.textContent().catch(() => "")) ?? "") === "No service account e-mail specified");
  await typeInto(field("Email cервисного аккаунта"), "svc@my-project.iam");
  await waitUntil(async () => (await emailError.count()) === 0);
  await typeInto(path(), "my-project:sales");
  await waitUntil(async () => (await pathError.count()) === 0);
  await typeInto(path(), "my-project:sales-2024");
  const badSet = await runTest();
  if (!badSet.includes("Invalid data set name")) throw new Error(`the data set's test showed ${JSON.stringify(badSet)}`);
  console.log(`  the data set: ${JSON.stringify(badSet)}`);

  at = "a .P12 key without the service account's e-mail";
  await typeInto(path(), "my-project:sales");
  await typeInto(field("Email cервисного аккаунта"), "");
  const noEmail = await runTest();
  if (!noEmail.includes("No service account e-mail specified")) throw new Error(`the key's test showed ${JSON.stringify(noEmail)}`);
  console.log(`  the key: ${JSON.stringify(noEmail)}`);

  at = "the settings pass and the missing driver is named";
  await typeInto(field("Email cервисного аккаунта"), "svc@my-project.iam");
  const noDriver = await runTest();
  if (!noDriver.includes('ODBC driver "Simba ODBC Driver for Google BigQuery" for connection to BigQuery not installed'))
    throw new Error(`the driver's test showed ${JSON.stringify(noDriver)}`);

  at = "the user authentication with a refresh token saved and opened again";
  await chooseAuth("User authentication");
  await field("Токен для аутентификации").locator("input").first().waitFor();
  await typeInto(field("Токен для аутентификации"), Token);
  await finishForm();
  await form().waitFor({ state: "detached" });
  await noErrors();
  await saveAs();
  const bytes = readFileSync(saved);
  if (bytes.includes(Buffer.from(Token)) || bytes.includes(Buffer.from("e2e-refresh-secret"))) throw new Error("the token is in clear in the package");
  // The package is a ZIP: its entries' texts hold no token either.
  const listing = execFileSync("python3", ["-c", "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nfor n in z.namelist(): sys.stdout.buffer.write(z.read(n))", saved]);
  if (listing.includes(Buffer.from("e2e-refresh-secret"))) throw new Error("the token is in clear in an entry of the package");
  await reopen();
  await openEditor();
  await waitUntil(async () => (await path().locator("input").first().inputValue()) === "my-project:sales");
  const auth = await field("Authentication Mechanism").locator("select").first().inputValue();
  if (auth !== "1") throw new Error(`the mechanism reopened is ${JSON.stringify(auth)}`);
  const tokenInput = field("Токен для аутентификации").locator("input").first();
  if ((await tokenInput.inputValue()) !== "") throw new Error("the token is shown");
  if ((await tokenInput.getAttribute("placeholder")) !== "(unchanged)") throw new Error("the kept token is not marked as kept");
  const again = await runTest();
  if (!again.includes("for connection to BigQuery not installed")) throw new Error(`the reopened test showed ${JSON.stringify(again)}`);

  if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join("; ")}`);
} catch (e) {
  failures.push(`${at}: ${e?.message ?? e}`);
  if (page) {
    mkdirSync(screens, { recursive: true });
    await page.screenshot({ path: join(screens, "failure.png"), fullPage: true }).catch(() => undefined);
  }
} finally {
  if (browser && runProgram) await finish(browser, runProgram).catch(() => undefined);
}
console.log(`bigquery_e2e: ${failures.length === 0 ? "passed" : `failed: ${failures.join("; ")}`}`);
process.exit(failures.length === 0 ? 0 : 1);
