// The 1C:Enterprise 8 connection from the page, headless, on the test double of the platform
// library (nodes/io/db/onec/testing/onec_double.cc, named to the program by
// TAVRELO_1C_PLATFORM_LIBRARY): a scratch infobase folder and the platform's list of
// configured infobases under a scratch XDG_CONFIG_HOME. A 1C connection added from the
// palette's Connections group; its editor offers the configured infobase, takes the user and a
// password holding ";", "}" and a double quote; Test succeeds; a wrong password shows "1C
// connection test error:" with "Error executing 1C ComConnector.Connect", a string without
// File, Srvr or Ref "Error in connection string". The package saved holds no password in clear
// in its bytes; opened again, the editor shows the settings back (the password field empty,
// "Сохранять пароль" kept) and Test succeeds with the saved password; "do not save" chosen,
// the editor opened again shows it unchecked.
//
//   node desktop/testing/onec_e2e.mjs [program]
//
// Skipped (exit 0, "skipped: ...") without the program, the browser, the web client's
// node_modules or the double.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { findTools, finish, firstLine, launchChromium, root, startProgram, StartPrefix, testProgram, setChecked } from "./browser_harness.mjs";

const screens = join(root, "build", "test", "onec_e2e");
const TimeoutMs = 8 * 60000;
const StepMs = 30000;
const User = "Оператор";
const Password = 'p;a}s"s-1C';

function skip(reason) {
  console.log(`onec_e2e: skipped: ${reason}`);
  process.exit(0);
}

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });
const double = resolve(dirname(program), "..", "nodes", "io", "db", "onec", "libtavrelo_1c_platform_double.so");
if (!existsSync(double)) skip(`the platform library's test double is not built (${double})`);

// The scratch infobase and the list of configured infobases.
const scratch = mkdtempSync(join(tmpdir(), "onec_e2e_"));
const infobase = join(scratch, "bases", "trade");
mkdirSync(infobase, { recursive: true });
writeFileSync(join(infobase, "1Cv8.1CD"), "");
writeFileSync(join(infobase, "users.txt"), `${User}\t${Password}\n`);
mkdirSync(join(scratch, "config", "1C", "1CEStart"), { recursive: true });
writeFileSync(join(scratch, "config", "1C", "1CEStart", "ibases.v8i"), `[Trade Base]\r\nConnect=File="${infobase}";\r\n[Archive]\r\nConnect=File="${scratch}/none";\r\n`);
process.env.TAVRELO_1C_PLATFORM_LIBRARY = double;
process.env.XDG_CONFIG_HOME = join(scratch, "config");

let failures = 0;
let page = null;
rmSync(screens, { recursive: true, force: true });
async function check(ok, what) {
  console.log(`${ok ? "ok" : "FAILED"}: ${what}`);
  if (ok) return;
  failures++;
  if (!page) return;
  mkdirSync(screens, { recursive: true });
  const file = join(screens, `failure-${failures}.png`);
  await page.screenshot({ path: file, fullPage: true }).catch(() => undefined);
  console.log(`  screenshot: ${file}`);
}
async function step(what, action) {
  try {
    await action();
    await check(true, what);
  } catch (e) {
    await check(false, `${what}: ${e?.message ?? e}`);
  }
}
async function waitUntil(test, ms = StepMs) {
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 50));
  }
}

const run = startProgram(program, "onec_e2e");
const timer = setTimeout(() => {
  console.log("onec_e2e: timed out");
  run.child.kill("SIGKILL");
  process.exit(1);
}, TimeoutMs);

let browser;
try {
  const first = await firstLine(run.child);
  await check(first.startsWith(StartPrefix), "the start address is printed");
  const address = first.slice(StartPrefix.length);
  browser = await launchChromium(browserPath);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.setDefaultTimeout(StepMs);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  await page.goto(address);

  const errorBox = page.locator(".error-box");
  const form = page.locator(".wizard-form").last();
  const node = page.locator(".wf-node", { hasText: "1C:Enterprise 8" }).first();
  const rowIn = (where, caption) => where.locator("tr", { has: page.locator("th", { hasText: new RegExp(`^${caption.replace(/[()[\]]/g, "\\$&")}$`) }) });
  const input = (caption) => rowIn(form, caption).locator("input").first();
  const button = (name) => form.getByRole("button", { name, exact: true });
  async function fill(caption, text) {
    await input(caption).fill(text);
    await input(caption).blur();
  }
  async function openEditor() {
    await page.locator(".react-flow__pane").click({ position: { x: 5, y: 5 } });
    await node.dblclick();
    await form.locator(".bp6-dialog-header").waitFor();
    await input("Имя пользователя").waitFor();
  }
  async function toStep(title) {
    await form.locator(".bp6-dialog-step-container", { hasText: title }).first().locator(".bp6-dialog-step").click().catch(async () => button("Next").click());
    await form.locator(".bp6-dialog-step-container.bp6-active", { hasText: title }).waitFor();
  }
  async function test() {
    await toStep("Test");
    await button("Test connection").click();
    await waitUntil(async () => (await form.locator(".onec-test-result, .onec-test-error").count()) > 0);
    return ((await form.locator(".onec-test").textContent()) ?? "").trim();
  }
  async function finishEditor() {
    for (let i = 0; i < 5 && (await button("Finish").count()) === 0; ++i) await button("Next").click();
    await button("Finish").click();
    await form.waitFor({ state: "detached" });
  }

  await step("a 1C:Enterprise 8 connection added from the palette's Connections group", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().click();
    await page.locator(".palette-item").first().waitFor();
    const group = page.locator(".palette .palette-group-node", { has: page.locator(".palette-group", { hasText: "Connections" }) });
    await group.locator(".palette-item").filter({ hasText: /^1C:Enterprise 8$/ }).first().dblclick();
    await node.waitFor();
  });

  await step("the editor offers the configured infobases; a string without File, Srvr or Ref fails", async () => {
    await openEditor();
    await rowIn(form, "Строка подключения").getByRole("button").first().click();
    const menu = page.locator(".bp6-menu");
    await menu.locator(".bp6-menu-item", { hasText: "Archive" }).first().waitFor();
    await menu.locator(".bp6-menu-item", { hasText: "Trade Base" }).first().click();
    await waitUntil(async () => (await input("Строка подключения").inputValue()) === "Trade Base");
    await fill("Строка подключения", 'Server="app"');
    const text = await test();
    if (!text.includes("1C connection test error:") || !text.includes("Error in connection string")) throw new Error(`the test shows: ${text}`);
  });

  await step('a wrong password: "1C connection test error:" with "Error executing 1C ComConnector.Connect"', async () => {
    await toStep("Connection");
    await fill("Строка подключения", "Trade Base");
    await fill("Имя пользователя", User);
    await fill("Password", "wrong");
    const text = await test();
    if (!text.includes("1C connection test error:") || !text.includes("Error executing 1C ComConnector.Connect")) throw new Error(`the test shows: ${text}`);
  });

  await step('the password holding ";", "}" and a double quote, platform 8.2, a pool of 4: Test succeeds', async () => {
    await toStep("Connection");
    await fill("Максимальное число соединений в пуле", "4");
    await rowIn(form, "Версия платформы").locator("select").selectOption({ label: "8.2" });
    await fill("Password", Password);
    const text = await test();
    if (!text.includes("The connection test succeeded")) throw new Error(`the test shows: ${text}`);
    await finishEditor();
  });

  const saved = join(run.work, "onec.tvp");
  await step("the package saved holds the settings and no password in clear", async () => {
    while ((await errorBox.count()) > 0) await errorBox.first().getByRole("button").first().click();
    await page.evaluate((name) => {
      external.Dialogs.SaveDialogAsync = async () => name;
    }, saved);
    await page.locator(".nav-package").last().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(saved));
    await page.waitForTimeout(500);
    let text = readFileSync(saved).toString("latin1");
    try {
      text += execFileSync("unzip", ["-p", saved], { encoding: "latin1", maxBuffer: 64 << 20 });
    } catch {
      // not a ZIP archive: its bytes as they are
    }
    const utf8 = Buffer.from(Password, "utf8").toString("latin1");
    if (text.includes(utf8) || text.includes("p;a}s")) throw new Error("the package holds the password");
    if (!text.includes("Trade Base")) throw new Error("the package does not hold the connection string");
  });

  await step("opened again: the settings are back, the password not shown, Test succeeds", async () => {
    await page.goto("about:blank");
    await page.goto(`${new URL(address).origin}/index.html#packages/${encodeURI(saved)}/%F0%9F%AF%B1/workflow`);
    await waitUntil(async () => {
      if ((await node.count()) > 0) return true;
      const unit = page.locator(".nav-modelunit", { hasText: "Unit0" }).first();
      if ((await unit.count()) > 0 && (await page.locator(".workflow-view").count()) === 0) await unit.click().catch(() => undefined);
      return false;
    });
    await openEditor();
    await waitUntil(async () => (await input("Строка подключения").inputValue()) === "Trade Base" && (await input("Имя пользователя").inputValue()) === User).catch(async () => {
      throw new Error(`kept: ${await input("Строка подключения").inputValue()}, ${await input("Имя пользователя").inputValue()}`);
    });
    if ((await input("Password").inputValue()) !== "") throw new Error("the password is shown");
    if (!(await rowIn(form, "Сохранять пароль").locator("input[type=checkbox]").isChecked())) throw new Error('"Save password" is not kept');
    const version = await rowIn(form, "Версия платформы").locator("select option:checked").textContent();
    if (version !== "8.2") throw new Error(`the platform version shows ${version}`);
    if ((await input("Максимальное число соединений в пуле").inputValue()) !== "4") throw new Error(`the pool capacity shows ${await input("Максимальное число соединений в пуле").inputValue()}`);
    const text = await test();
    if (!text.includes("The connection test succeeded")) throw new Error(`the reopened test shows: ${text}`);
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
    await form.waitFor({ state: "detached" });
  });

  await step('"do not save the password" chosen: the editor opened again shows it unchecked', async () => {
    await openEditor();
    const save = rowIn(form, "Сохранять пароль").locator("input[type=checkbox]");
    // The editor shows the kept "save" once its values have come; unchecked before that, the
    // box would be filled checked again after the click.
    await waitUntil(async () => await save.isChecked()).catch(() => {
      throw new Error('the reopened editor never shows the kept "save the password"');
    });
    await setChecked(save, false);
    await finishEditor();
    await openEditor();
    await waitUntil(async () => !(await save.isChecked())).catch(() => {
      throw new Error('"do not save" is not kept');
    });
    await form.getByRole("button", { name: "Cancel", exact: true }).click();
  });

  await check(pageErrors.length === 0, `the page raised nothing${pageErrors.length ? `: ${pageErrors.join(" | ")}` : ""}`);
} catch (e) {
  await check(false, `the scenario ran: ${e?.message ?? e}`);
} finally {
  clearTimeout(timer);
  await finish(browser, run).catch(() => undefined);
  rmSync(scratch, { recursive: true, force: true });
}
console.log(`onec_e2e: ${failures === 0 ? "passed" : `${failures} failed`}`);
process.exit(failures === 0 ? 0 : 1);
