// End to end of what the user settings keep across restarts of the program, headless: the
// program's test build (`tavrelo_test_program --no-window`) on one work folder, started four
// times, Debian's Chromium driven by playwright-core; a web service of this run on 127.0.0.1
// stands for the product's, named by the user setting ProductServiceAddress.
// - Setting start: without an address nothing is asked and no news are listed; on the home
//   page an ftp address is refused with its text, the service's is saved (used from the next
//   start).
// - First start: the home page lists the service's news (at most five; a title of markup shown
//   as text, nothing of it run; links as addresses opened in a new window, a relative one
//   against the service, dates beside their titles) and the new-version banner
//   "Latest stable version 99.1.0 is available" with its release notes; the banner is closed.
//   A package saved is among the recent packages; its star puts it among the favourites. The
//   console is floated from its tab's menu and the inspector's tab moved beside the
//   navigation's.
// - Second start: the banner stays closed (the version was asked again), the news are listed,
//   the package is still a favourite, the console still floats and the inspector is still in
//   the navigation's group; the star takes the package out of the favourites; the inspector
//   is closed from the View menu.
//   The auto-save period set in its dialog (Package, Auto-save…) is shown in the status bar.
// - Third start, the service gone (its port closed): the page opens without an error, with
//   neither news nor banner; the favourites stay empty; the inspector stays closed until the
//   View menu opens it; the auto-save period is kept, and set to 0 it is off. The About box
//   (Help, and "About" in the navigation tree) names the product and the version. The recent package opens from the home page; a
//   recent package whose file is gone, chosen there, says so and leaves the list. An auto-save
//   of one minute whose copy of the package cannot be written (a folder holds its name) shows
//   "Auto-save failed: <file>", the package's file left as it was.
// Every request that leaves the page's origin goes to the service, without the page's cookies.
// A failed step leaves a screenshot in build/test/webclient_home_e2e/; with
// WEBCLIENT_SHOTS=<folder> the home page with its news and banner is photographed there too.
//
//   node desktop/testing/webclient_home_e2e.mjs [program]
//
// Skipped (exit 0, a line "skipped: ...") without the program, the browser or the web
// client's node_modules.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { e2eChecks, exactText as exact, findTools, finish, launchChromium, openProgramPage, quitByPage, testProgram } from "./browser_harness.mjs";

const TimeoutMs = 360000;
// The wait for the server's first auto-save pass after a period of one minute is set.
const AutoSavePassMs = 90000;
const StepMs = 20000;

let page = null;
const checks = e2eChecks("webclient_home_e2e", { page: () => page, stepMs: StepMs });
const { skip, check, step, waitUntil } = checks;

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { missing: skip });

// The service: the news (seven entries, of which the page asks five) and the latest version.
const Latest = "99.1.0";
const Markup = '<img src="x" onerror="window.__newsRan = 1">Markup';
const news = [
  { title: "Tavrelo 99.1 is out", url: "https://tavrelo.example/blog/99-1", created: "2026-12-20" },
  { title: [{ value: Markup }], view_node: [{ value: "/node/2" }] },
  { title: "Third", created: "2026-12-01" },
  { title: "Fourth" },
  { title: "Fifth" },
  { title: "Sixth" },
  { title: "Seventh" },
];
const asked = [];
const service = createServer((request, response) => {
  asked.push({ url: request.url, cookie: request.headers.cookie ?? "" });
  const send = (body) => {
    response.writeHead(200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
    response.end(JSON.stringify(body));
  };
  const url = new URL(request.url, "http://service");
  if (url.pathname === "/proxy-api/blog" && url.searchParams.get("_format") === "json") send(news.slice(0, Number(url.searchParams.get("limit")) || news.length));
  else if (url.pathname === "/api/v1/tavrelo-version") send({ tavrelo_version: Latest, release_notes_url: "https://tavrelo.example/notes/99.1" });
  else {
    response.writeHead(404, { "Access-Control-Allow-Origin": "*" });
    response.end();
  }
});
await new Promise((resolve) => service.listen(0, "127.0.0.1", resolve));
const serviceOrigin = `http://127.0.0.1:${service.address().port}`;

const work = mkdtempSync(join(tmpdir(), "tavrelo_webclient_home_e2e_"));

// One program on the work folder and one page on it, on its home page, with what the page
// raised and the requests that left the origin for another than the service's.
const sessions = [];
async function open(browser) {
  const session = await openProgramPage(browser, program, "webclient_home_e2e", { work, viewport: { width: 1400, height: 900 }, stepMs: StepMs, allowedOrigins: [serviceOrigin] });
  sessions.push(session);
  await session.page.locator(".home-view").waitFor();
  return session;
}
const close = quitByPage;

const timer = setTimeout(() => {
  console.log("webclient_home_e2e: timed out");
  process.exit(1);
}, TimeoutMs);

const versionAsks = () => asked.filter((a) => a.url === "/api/v1/tavrelo-version").length;
const banner = () => page.locator(".home-version-banner");
const newsTitles = () => page.locator(".home-news .home-news-title").allTextContents();
const home = () => page.locator(".home-view");
const favorites = () => home().locator(".favorite-packages .home-package-path").allTextContents();
const tabGroupOf = (title) =>
  page.locator(".dv-tab", { hasText: exact(title) }).first().evaluate((tab) => {
    const group = tab.closest(".dv-groupview");
    const tabs = group ? [...group.querySelectorAll(".dv-tab")].map((t) => t.textContent.trim()) : [];
    return { floating: !!tab.closest(".dv-resize-container"), tabs };
  });

// Runs a command of a menu of the menu bar.
async function menuCommand(menu, name) {
  await page.locator(`.main-menu .main-menu-${menu}`).click();
  await page.locator(`.menu-${menu}`).getByRole("menuitem", { name: new RegExp(`^${name}`) }).click();
  await page.locator(`.menu-${menu}`).waitFor({ state: "detached" });
}
const autoSaveNotice = async () => ((await page.locator(".status-bar .status-autosave").textContent()) ?? "").trim();
// Sets the auto-save period in its dialog (the Package menu's Auto-save…).
async function setAutoSave(minutes) {
  await menuCommand("package", "Auto-save…");
  const dialog = page.locator(".auto-save-dialog");
  await dialog.locator("input").fill(String(minutes));
  await dialog.getByRole("button", { name: "OK", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
}

// Switches a tool panel on or off from the View menu.
async function viewToggle(name) {
  await page.locator(".main-menu .main-menu-view").click();
  await page.locator(".menu-view").getByRole("menuitem", { name: new RegExp(`^${name}`) }).click();
  await page.locator(".menu-view").waitFor({ state: "detached" });
}

let browser;
let session = null;
const file = join(work, "home.tvp");
try {
  browser = await launchChromium(browserPath);
  session = await open(browser);
  page = session.page;

  // The address is set on the home page; it is used from the next start.
  const addressField = () => home().locator(".home-service-address input");
  const saveAddress = async (text) => {
    await addressField().fill(text);
    await home().locator(".home-service").getByRole("button", { name: "Save", exact: true }).click();
  };
  await step("without a service address no news are asked; an address of another scheme is refused", async () => {
    await page.waitForTimeout(500);
    if ((await home().locator(".home-news").count()) !== 0) throw new Error("news are listed");
    if (asked.length !== 0) throw new Error(`the service was asked: ${asked.map((a) => a.url).join(", ")}`);
    await saveAddress("ftp://127.0.0.1/");
    const refused = (await home().locator(".home-service-refused").textContent())?.trim();
    if (refused !== "Not saved: the address must be an http or https address, such as https://tavrelo.example.") throw new Error(`refused: ${refused}`);
  });
  await step("the service's address is saved on the home page, to be used from the next start", async () => {
    await saveAddress(`${serviceOrigin}/`);
    const saved = (await home().locator(".home-service-saved").textContent())?.trim();
    if (saved !== "Saved. The address is used from the next start of the program.") throw new Error(`saved: ${saved}`);
    if ((await addressField().inputValue()) !== serviceOrigin) throw new Error(`the field: ${await addressField().inputValue()}`);
  });
  await check(session.errors.length === 0, `no page errors while setting the address (${session.errors.join("; ")})`);
  const setCode = await close(session);
  await check(setCode === 0, `the program the address was set in ends with exit code 0 (${setCode})`);
  session = await open(browser);
  page = session.page;

  await step("the home page lists the service's news, five of them, a title of markup as text", async () => {
    await waitUntil(async () => (await newsTitles()).length > 0);
    const titles = await newsTitles();
    const want = ["Tavrelo 99.1 is out", Markup, "Third", "Fourth", "Fifth"];
    if (JSON.stringify(titles) !== JSON.stringify(want)) throw new Error(`news: ${JSON.stringify(titles)}`);
    if (await page.evaluate(() => window.__newsRan === 1)) throw new Error("the markup of a title was run");
    if ((await home().locator(".home-news img").count()) !== 0) throw new Error("the markup of a title became an element");
    const links = await home().locator(".home-news a").evaluateAll((as) => as.map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("target")]));
    const wantLinks = [
      ["Tavrelo 99.1 is out", "https://tavrelo.example/blog/99-1", "_blank"],
      [Markup, `${serviceOrigin}/node/2`, "_blank"],
    ];
    if (JSON.stringify(links) !== JSON.stringify(wantLinks)) throw new Error(`links: ${JSON.stringify(links)}`);
    const dates = await home().locator(".home-news .home-news-date").allTextContents();
    if (dates.join("|") !== "2026-12-20|2026-12-01") throw new Error(`dates: ${dates.join("|")}`);
  });
  await check(
    asked.some((a) => a.url === "/proxy-api/blog?_format=json&limit=5"),
    `the news were asked with the number of entries (${asked.map((a) => a.url).join(", ")})`,
  );

  await step(`the banner "Latest stable version ${Latest} is available" with its release notes is shown and closed`, async () => {
    await banner().waitFor();
    if (process.env.WEBCLIENT_SHOTS) {
      mkdirSync(process.env.WEBCLIENT_SHOTS, { recursive: true });
      await page.screenshot({ path: join(process.env.WEBCLIENT_SHOTS, "home.png") });
    }
    const text = (await banner().locator(".home-version-text").textContent())?.trim();
    if (text !== `Latest stable version ${Latest} is available`) throw new Error(`banner: ${text}`);
    const notes = await banner().getByRole("link", { name: "Release notes" }).getAttribute("href");
    if (notes !== "https://tavrelo.example/notes/99.1") throw new Error(`release notes: ${notes}`);
    await banner().getByRole("button", { name: "Close" }).click();
    await banner().waitFor({ state: "detached" });
  });

  await step("a saved package is among the recent ones; its star puts it among the favourites", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await page.locator(".nav-modelunit", { hasText: "Unit0" }).first().waitFor();
    await page.evaluate((n) => {
      external.Dialogs.SaveDialogAsync = async () => n;
    }, file);
    await page.locator(".nav-package").first().click();
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(file));
    await page.locator(".dv-tab", { hasText: exact("Home") }).first().click();
    const recent = home().locator(".recent-packages li", { hasText: "home.tvp" });
    await recent.waitFor();
    await recent.getByRole("button", { name: "Add to favourites" }).click();
    await waitUntil(async () => (await favorites()).join("|") === file);
    await recent.getByRole("button", { name: "Remove from favourites" }).waitFor();
  });

  await step("the console floats from its tab's menu and the inspector's tab moves beside the navigation's", async () => {
    await page.locator(".dv-tab", { hasText: exact("Console") }).first().click({ button: "right" });
    await page.getByRole("menuitem", { name: /^Float/ }).click();
    await waitUntil(async () => (await tabGroupOf("Console")).floating);
    await page.locator(".dv-tab", { hasText: exact("Inspector") }).first().dragTo(page.locator(".dv-tab", { hasText: exact("Navigation") }).first());
    await waitUntil(async () => (await tabGroupOf("Navigation")).tabs.includes("Inspector"));
    // The layout is kept a moment after the change.
    await page.waitForTimeout(800);
  });

  await check(session.errors.length === 0, `no page errors (${session.errors.join("; ")})`);
  await check((await page.locator(".error-box").count()) === 0, "no error box");
  const code = await close(session);
  await check(code === 0, `the first program ends with exit code 0 (${code})`);

  // Second start: what the user settings keep.
  const asksBefore = versionAsks();
  session = await open(browser);
  page = session.page;
  await step("after a restart the news are listed and the closed banner stays closed", async () => {
    await waitUntil(async () => (await newsTitles()).length === 5);
    await waitUntil(async () => versionAsks() > asksBefore);
    await page.waitForTimeout(500);
    if ((await banner().count()) !== 0) throw new Error("the banner is shown again");
  });
  await step("after a restart the package is still a favourite; its star takes it out", async () => {
    await waitUntil(async () => (await favorites()).join("|") === file);
    await home().locator(".favorite-packages li", { hasText: "home.tvp" }).getByRole("button", { name: "Remove from favourites" }).click();
    await home().locator(".home-favorites", { hasText: "Star a recent package to keep it here." }).waitFor();
    await home().locator(".recent-packages li", { hasText: "home.tvp" }).getByRole("button", { name: "Add to favourites" }).waitFor();
  });
  await step("after a restart the console still floats and the inspector is beside the navigation", async () => {
    await waitUntil(async () => (await tabGroupOf("Console")).floating);
    const nav = await tabGroupOf("Navigation");
    if (!nav.tabs.includes("Inspector") || nav.floating) throw new Error(`the navigation's group: ${JSON.stringify(nav)}`);
  });
  await step("the auto-save period set in its dialog is shown in the status bar", async () => {
    if ((await autoSaveNotice()) !== "Auto-save off") throw new Error(`before: ${await autoSaveNotice()}`);
    await setAutoSave(7);
    await waitUntil(async () => (await autoSaveNotice()) === "Auto-save every 7 min");
  });
  await step("the inspector closed from the View menu", async () => {
    await viewToggle("Inspector");
    await page.locator(".dv-tab", { hasText: exact("Inspector") }).waitFor({ state: "detached" });
    // The layout is kept a moment after the change.
    await page.waitForTimeout(800);
  });
  await check(session.errors.length === 0, `no page errors after the restart (${session.errors.join("; ")})`);
  const again = await close(session);
  await check(again === 0, `the second program ends with exit code 0 (${again})`);

  // Third start: the service is gone.
  await new Promise((resolve) => service.close(resolve));
  session = await open(browser);
  page = session.page;
  await step("with the service gone the home page opens without an error, without news or banner", async () => {
    await home().locator(".home-favorites", { hasText: "Star a recent package to keep it here." }).waitFor();
    await page.waitForTimeout(1500);
    if ((await home().locator(".home-news").count()) !== 0) throw new Error("news are listed");
    if ((await banner().count()) !== 0) throw new Error("the banner is shown");
    if ((await page.locator(".error-box").count()) !== 0) throw new Error("an error box is shown");
    await home().locator(".recent-packages li", { hasText: "home.tvp" }).waitFor();
  });
  await step("after a restart the inspector is still closed; the View menu opens it again", async () => {
    await page.locator(".dv-tab", { hasText: exact("Navigation") }).first().waitFor();
    await page.waitForTimeout(500);
    if ((await page.locator(".dv-tab", { hasText: exact("Inspector") }).count()) !== 0) throw new Error("the inspector is shown again");
    await viewToggle("Inspector");
    await page.locator(".dv-tab", { hasText: exact("Inspector") }).first().waitFor();
  });
  await step("after a restart the auto-save period is kept; set to 0 it is off", async () => {
    await waitUntil(async () => (await autoSaveNotice()) === "Auto-save every 7 min");
    await setAutoSave(0);
    await waitUntil(async () => (await autoSaveNotice()) === "Auto-save off");
  });
  // The About box shown names the product and the server's version; OK closes it.
  const aboutShown = async () => {
    const about = page.locator(".about-box");
    await about.locator(".about-product").waitFor();
    await waitUntil(async () => /\d/.test((await about.locator(".about-version").textContent()) ?? ""));
    await about.getByRole("button", { name: "OK", exact: true }).click();
    await about.waitFor({ state: "detached" });
  };
  await step("the About box from the Help menu names the product and the server's version", async () => {
    await menuCommand("help", "About Tavrelo Vessa");
    await aboutShown();
  });
  await step("\"About\" chosen in the navigation tree shows the same About box, not an empty page", async () => {
    await page.locator(".nav-about").first().click();
    await aboutShown();
    if ((await page.getByText("Nothing here yet.").count()) !== 0) throw new Error("an empty page is shown for About");
  });
  await step("a recent package opens from the home page", async () => {
    await page.locator(".dv-tab", { hasText: exact("Home") }).first().click();
    await home().locator(".recent-packages li", { hasText: "home.tvp" }).locator(".home-package").click();
    await page.locator(".nav-package", { hasText: exact("home") }).waitFor();
    await page.locator(".dv-tab", { hasText: exact("home") }).first().waitFor();
  });
  const gone = join(work, "gone.tvp");
  await step("a recent package whose file is gone leaves the recent packages with its text", async () => {
    await page.getByRole("button", { name: "New package" }).first().click();
    await waitUntil(async () => (await page.locator(".nav-package").count()) === 2);
    await page.evaluate((n) => {
      external.Dialogs.SaveDialogAsync = async () => n;
    }, gone);
    // The new package is the one shown (the floating console may cover its tree node).
    await page.getByRole("button", { name: "Save as…" }).first().click();
    await waitUntil(async () => existsSync(gone));
    await menuCommand("package", "Close package");
    await waitUntil(async () => (await page.locator(".nav-package").count()) === 1);
    rmSync(gone);
    const entry = home().locator(".recent-packages li", { hasText: "gone.tvp" });
    await entry.locator(".home-package").click();
    const box = page.locator(".error-box");
    await box.first().waitFor();
    const message = ((await box.first().locator(".error-message").first().textContent()) ?? "").trim();
    if (message !== `The package file "${gone}" no longer exists; it is taken off the recent packages`) throw new Error(`the error: ${message}`);
    await box.first().getByRole("button").first().click();
    await box.first().waitFor({ state: "detached" });
    await entry.waitFor({ state: "detached" });
    await home().locator(".recent-packages li", { hasText: "home.tvp" }).waitFor();
  });
  await step("an auto-save that cannot write the package's copy shows its failure notice", async () => {
    // The copy goes beside the package file, under the name a folder of files now holds: the
    // write is refused (whoever runs the walk), and the package's own file is left as it was.
    const copy = `${file}.autosave`;
    mkdirSync(copy, { recursive: true });
    writeFileSync(join(copy, "kept.txt"), "kept");
    const before = readFileSync(file);
    try {
      await setAutoSave(1);
      await waitUntil(async () => (await autoSaveNotice()) === "Auto-save every 1 min");
      // The server's first pass comes a minute after the period is set.
      const notice = page.locator(".bp6-toast", { hasText: "Auto-save failed: " });
      await notice.first().waitFor({ timeout: AutoSavePassMs });
      const text = ((await notice.first().textContent()) ?? "").trim();
      if (!text.includes(file)) throw new Error(`the notice: ${text}`);
      if (!readFileSync(file).equals(before)) throw new Error("the package's file changed");
      if (readFileSync(join(copy, "kept.txt"), "utf8") !== "kept") throw new Error("the folder in the copy's place changed");
    } finally {
      await setAutoSave(0).catch(() => undefined);
      rmSync(copy, { recursive: true, force: true });
    }
    await waitUntil(async () => (await autoSaveNotice()) === "Auto-save off");
  });
  await check(session.errors.length === 0, `no page errors with the service gone (${session.errors.join("; ")})`);
  const outside = sessions.flatMap((s) => s.outside);
  await check(outside.length === 0, `no request leaves the origin but to the service (${outside.join(", ")})`);
  await check(asked.every((a) => a.cookie === ""), "the service gets none of the page's cookies");
  const last = await close(session);
  await check(last === 0, `the third program ends with exit code 0 (${last})`);
  session = null;
} catch (e) {
  await check(false, `the run: ${e?.stack ?? e}`);
} finally {
  clearTimeout(timer);
  service.close();
  // The program of a session left open is ended; the work folder goes.
  await finish(browser, session?.run ?? { work, child: { exitCode: 0 }, exited: Promise.resolve(0) });
}

checks.end();
