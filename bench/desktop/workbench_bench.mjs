// The workbench in Chromium, timed: the test build's program (`tavrelo_test_program
// --no-window`) on a fresh work folder, Debian's Chromium driven by playwright-core.
//   open     a package of NODES nodes and LINKS links (made through the server by
//            workbench_entry.ts and saved) opened by the web client's page from its address:
//            the time from the navigation's start to the frame that shows every node and link
//            of its workflow (first full paint), REPS times; each must still be drawn half a
//            second later;
//   pan      the canvas panned by a drag of 100 steps (mouse events as the pane takes them):
//            each step's time from its event to the layout of the moved canvas, and the
//            intervals between the frames drawn meanwhile;
//   palette  the palette's panel over 500 kinds: each keystroke of a search typed into its
//            field, from the input event to the layout of the list; and the search alone.
// One TSV line per measurement on stdout: what, count, median_ms, p95_ms, max_ms, goal_ms.
//
//   node bench/desktop/workbench_bench.mjs [program]
//     program   the test build (default: $TAVRELO_TEST_PROGRAM, else build/test/desktop/tavrelo_test_program)
//   TAVRELO_CHROMIUM   the browser (default: chromium on PATH)
//   BENCH_NODES, BENCH_LINKS   the workflow (default 1000 and 1500)
//   BENCH_KINDS        the palette's kinds (default 500)
//   BENCH_REPS         openings and search runs (default 3)
//   BENCH_ONLY=palette the palette alone (no package is made)
//   BENCH_TRACE=prefix Chromium's traces of the last opening and of the pan (timeline and
//                      JavaScript samples, for chrome://tracing or DevTools) in prefix-open.json
//                      and prefix-pan.json
//   BENCH_STYLE=css    a stylesheet tried before the pan (BENCH_VIEWPORT_STYLE: a style of the
//                      canvas's viewport)
// On stderr after each opening: the messages the page sent and the bytes it received (with
// BENCH_DETAIL: its long tasks, when each message was sent and the call it carried, and the
// page's stacks that sent each message). After the
// openings: the canvas's elements (its nodes', its links'), the nodes that take drags and the
// first node's parts' boxes. After the pan a node is dragged and must follow.
//
// Made with the test build (ASan): the figures of a release build are lower.
import { readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { bundle, findTools, finish, firstLine, launchChromium, requireFromClient, startProgram, StartPrefix, testProgram, webclient } from "../../desktop/testing/browser_harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const PanSteps = 100;

function fail(message) {
  console.error(`workbench_bench: ${message}`);
  process.exit(1);
}

const program = process.argv[2] ?? process.env.TAVRELO_TEST_PROGRAM ?? testProgram;
const browserPath = findTools(program, { generated: true, missing: fail });
const nodes = Number(process.env.BENCH_NODES ?? 1000);
const links = Number(process.env.BENCH_LINKS ?? 1500);
const kindCount = Number(process.env.BENCH_KINDS ?? 500);
const reps = Math.max(1, Number(process.env.BENCH_REPS ?? 3));
const paletteOnly = process.env.BENCH_ONLY === "palette";
const tracePrefix = process.env.BENCH_TRACE ?? "";
const TraceCategories = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "v8.execute",
  "disabled-by-default-v8.cpu_profiler",
  "blink.user_timing",
];
// An opening that has not shown the workflow after this long has failed (milliseconds).
const OpenLimitMs = 300000;

// The entry's own imports (React) are the web client's packages; its stylesheets are added to
// the page below.
const script = await bundle(join(here, "workbench_entry.ts"), "tavreloBench", {
  minify: true,
  loader: { ".css": "empty" },
  nodePaths: [join(webclient, "node_modules")],
  define: { "process.env.NODE_ENV": '"production"' },
});
const styles = [
  ...["@blueprintjs/core/lib/css/blueprint.css", "@xyflow/react/dist/style.css"].map((p) => readFileSync(requireFromClient.resolve(p), "utf8")),
  // The web client's own look (the nodes' boxes, the canvas's layers), as the program's page has it.
  readFileSync(join(webclient, "src/app/app.css"), "utf8"),
];

const stats = (list) => {
  const s = [...list].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { count: s.length, median: at(0.5), p95: at(0.95), max: s[s.length - 1] };
};
const line = (what, list, goal) => {
  const s = stats(list);
  console.log([what, s.count, s.median.toFixed(2), s.p95.toFixed(2), s.max.toFixed(2), goal ?? ""].join("\t"));
};

// The program started (again, on the same work folder) and a page of its origin with the launch
// cookie set; the program takes one page's transport at a time.
let run = null;
let browser;
async function start(work) {
  run = startProgram(program, "workbench_bench", "inherit", ...(work ? [work] : []));
  const first = await firstLine(run.child);
  if (!first.startsWith(StartPrefix)) throw new Error(`no start address (${JSON.stringify(first)})`);
  const address = first.slice(StartPrefix.length);
  const origin = new URL(address).origin;
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  const launch = await context.request.get(address, { maxRedirects: 0 });
  if (launch.status() !== 303) throw new Error(`the launch answered ${launch.status()}`);
  const page = await context.newPage();
  page.setDefaultTimeout(600000);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(e.message));
  return { context, origin, page, pageErrors };
}
// Closes the page's window (the program ends) and its browser context.
async function stop({ context, page, pageErrors }) {
  if (pageErrors.length > 0) throw new Error(`page errors: ${pageErrors.join("; ")}`);
  await page.evaluate(() => void external.Window.Close());
  const code = await run.exited;
  if (code !== 0) throw new Error(`the program ended with ${code}`);
  await context.close();
}

let failed = false;
try {
  browser = await launchChromium(browserPath);
  const bench = await start(null);
  const { origin, page } = bench;
  const external = await (await bench.context.request.get(`${origin}/host/external.js`)).text();
  const blank = await page.goto(`${origin}/bench`);
  if (blank.status() !== 404) throw new Error(`the blank page answered ${blank.status()}`);
  await page.evaluate(external);
  await page.evaluate(script);
  for (const css of styles) await page.addStyleTag({ content: css });

  const file = join(run.work, "workbench_bench.tvp");
  const made = paletteOnly ? null : await page.evaluate(([n, l, f]) => tavreloBench.build(n, l, f), [nodes, links, file]);
  console.error(`workbench_bench: ${JSON.stringify({ chromium: browser.version(), program, ...made })}`);
  if (made && made.links < links) console.error(`workbench_bench: only ${made.links} of ${links} links could be made`);

  console.log(["what", "count", "median_ms", "p95_ms", "max_ms", "goal_ms"].join("\t"));
  // The palette first, on this page.
  const texts = ["loop", "condition join", "xyz"];
  const pal = await page.evaluate(([k, t, r]) => tavreloBench.palette(k, 12, t, r), [kindCount, texts, reps]);
  line(`palette_keystroke_${kindCount}_kinds`, pal.keystrokes, 5);
  line(`palette_search_alone_${kindCount}_kinds`, pal.search, 5);
  if (process.env.BENCH_DETAIL) console.error(`workbench_bench: keystrokes ${pal.keystrokes.map((t) => t.toFixed(1)).join(" ")}`);
  await stop(bench);
  if (made) await openAndPan(made, file);
} catch (e) {
  console.error(`workbench_bench: ${e?.stack ?? e}`);
  failed = true;
} finally {
  if (run) await finish(browser, run);
  else await browser?.close();
}
process.exit(failed ? 1 : 0);

// The package opened by the web client from its address, each time by a program started
// afresh: the time from the navigation's start to the frame that shows every node and link
// of its first module's workflow. Then the pan on the last page.
async function openAndPan(made, file) {
  const opens = [];
  let shown = null;
  for (let i = 0; i < reps; ++i) {
    if (shown) await stop(shown);
    shown = await start(run.work);
    const { origin, page } = shown;
    const tracing = tracePrefix && i === reps - 1;
    // The opening's messages to the server (each a request, or a release), and with
    // BENCH_DETAIL the places that sent them (the page's script's stacks).
    await page.addInitScript((stacks) => {
      const sent = (globalThis.__benchSent = { count: 0, bytes: 0, received: 0, stacks: stacks ? [] : null, calls: [] });
      // The page's long tasks (from the navigation's start, milliseconds).
      sent.tasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) sent.tasks.push([Math.round(e.startTime), Math.round(e.duration)]);
      }).observe({ type: "longtask", buffered: true });
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (data) {
        sent.count += 1;
        sent.bytes += data.byteLength ?? data.length ?? 0;
        if (sent.stacks) {
          const stack = new Error().stack;
          sent.stacks.push(stack);
          // When it was sent and the call it carries (the frame under the session's dispatch).
          const frames = stack.split("\n").map((f) => f.trim().replace(/^at (async )?/, "").replace(/ \(.*$/, ""));
          const at = frames.findIndex((f) => f.endsWith("dispatchMessage"));
          const calls = frames.slice(at >= 0 ? at + 1 : 2).map((f) => f.replace(/^.*\./, ""));
          sent.calls.push([Math.round(performance.now()), calls.find((f) => !f.startsWith("$")) ?? "?"]);
        }
        if (!this.__benchCounted) {
          this.__benchCounted = true;
          this.addEventListener("message", (ev) => (sent.received += ev.data.byteLength ?? 0));
        }
        return send.call(this, data);
      };
    }, !!process.env.BENCH_DETAIL);
    if (tracing) await browser.startTracing(page, { path: `${tracePrefix}-open.json`, categories: TraceCategories });
    await page.goto(`${origin}/index.html#packages/${encodeURI(file)}/%F0%9F%AF%B1/workflow`);
    const drawn = await page.evaluate(
      ([n, l, limit]) =>
        new Promise((resolve) => {
          const count = () => ({
            nodes: document.querySelectorAll(".react-flow__node .wf-node").length,
            links: document.querySelectorAll(".react-flow__edge").length,
          });
          const tick = () => {
            const c = count();
            if (c.nodes >= n && c.links >= l) requestAnimationFrame(() => resolve({ ms: performance.now(), ...c }));
            else if (performance.now() > limit) resolve({ ms: null, ...c });
            else requestAnimationFrame(tick);
          };
          tick();
        }),
      [made.nodes, made.links, OpenLimitMs],
    );
    if (drawn.ms === null) {
      const shot = join(tmpdir(), "workbench_bench_open.png");
      await page.screenshot({ path: shot }).catch(() => undefined);
      throw new Error(`the workflow was not shown: ${drawn.nodes} nodes and ${drawn.links} links drawn (${shot})`);
    }
    opens.push(drawn.ms);
    // The workflow stays drawn once the canvas has answered its own measuring of what it drew
    // (after the first paint): a link whose ports' boxes were lost there is no longer drawn.
    const kept = await page.evaluate(
      () =>
        new Promise((resolve) =>
          setTimeout(
            () =>
              requestAnimationFrame(() =>
                resolve({
                  nodes: document.querySelectorAll(".react-flow__node .wf-node").length,
                  links: document.querySelectorAll(".react-flow__edge").length,
                }),
              ),
            500,
          ),
        ),
    );
    if (kept.nodes < made.nodes || kept.links < made.links)
      throw new Error(`the workflow was drawn, then ${kept.nodes} nodes and ${kept.links} links of it stayed`);
    const sent = await page.evaluate(() => ({
      ...globalThis.__benchSent,
      // The page's files: when each was asked for, began to come and had come (ms).
      files: performance.getEntriesByType("resource").map((r) => [r.name.replace(/^.*\//, ""), Math.round(r.startTime), Math.round(r.responseStart), Math.round(r.responseEnd)]),
    }));
    console.error(`workbench_bench: the opening sent ${sent.count} messages (${sent.bytes} bytes) and received ${sent.received} bytes`);
    if (process.env.BENCH_DETAIL) console.error(`workbench_bench: its files (asked, coming, come) ${sent.files.map(([f, a, b, c]) => `${f}:${a},${b},${c}`).join(" ")}`);
    if (process.env.BENCH_DETAIL) console.error(`workbench_bench: its messages (sent at, call) ${sent.calls.map(([t, c]) => `${t}:${c}`).join(" ")}`);
    if (process.env.BENCH_DETAIL) console.error(`workbench_bench: its long tasks (start, ms) ${sent.tasks.map(([t, d]) => `${t}:${d}`).join(" ")}, shown at ${Math.round(drawn.ms)}`);
    if (sent.stacks) {
      const places = new Map();
      for (const s of sent.stacks) places.set(s, (places.get(s) ?? 0) + 1);
      for (const [s, n] of [...places].sort((a, b) => b[1] - a[1])) console.error(`workbench_bench: ${n} sent from ${s}`);
    }
    if (tracing) await browser.stopTracing();
  }
  line(`open_${made.nodes}_nodes_${made.links}_links`, opens, 1000);
  const { page } = shown;
  // What the canvas holds: its nodes' and its links' elements (what Chromium works through on
  // each frame of the pan), and the nodes that take drags.
  const held = await page.evaluate(() => ({
    nodeElements: document.querySelectorAll(".react-flow__nodes *").length,
    linkElements: document.querySelectorAll(".react-flow__edges *").length,
    draggable: document.querySelectorAll(".react-flow__node.draggable").length,
    // The first node's box and its parts' boxes (screen pixels from the node's corner).
    first: (() => {
      const node = document.querySelector(".react-flow__node");
      const at = node.getBoundingClientRect();
      const box = (e) => {
        const r = e.getBoundingClientRect();
        return [r.left - at.left, r.top - at.top, r.width, r.height].map((v) => Math.round(v * 100) / 100).join(",");
      };
      return [node, ...node.querySelectorAll(".react-flow__handle, .wf-icon, .wf-caption, .wf-light")].map(box).join(" ");
    })(),
  }));
  console.error(`workbench_bench: the canvas ${JSON.stringify(held)}`);
  // BENCH_VIEWPORT_STYLE="will-change: auto" tries another style of the canvas's viewport.
  if (process.env.BENCH_VIEWPORT_STYLE)
    await page.evaluate((style) => {
      const viewport = document.querySelector(".react-flow__viewport");
      for (const rule of style.split(";")) {
        const [name, value] = rule.split(":").map((t) => t.trim());
        if (name && value) viewport.style.setProperty(name, value);
      }
    }, process.env.BENCH_VIEWPORT_STYLE);

  // BENCH_STYLE="<css>" tries a stylesheet before the pan (a constructed one: the page's policy
  // refuses style elements of its own).
  if (process.env.BENCH_STYLE)
    await page.evaluate((css) => {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    }, process.env.BENCH_STYLE);

  // The pan: a drag over an empty corner of the pane, one step a frame.
  if (tracePrefix) await browser.startTracing(page, { path: `${tracePrefix}-pan.json`, categories: TraceCategories });
  const pan = await page.evaluate(async (steps) => {
    const pane = document.querySelector(".react-flow__pane");
    const viewport = document.querySelector(".react-flow__viewport");
    const box = pane.getBoundingClientRect();
    let x = box.left + 20;
    const y = box.top + 20;
    const opts = () => ({ bubbles: true, cancelable: true, view: window, clientX: x, clientY: y, button: 0, buttons: 1 });
    const nextTask = () => new Promise((resolve) => {
      const c = new MessageChannel();
      c.port1.onmessage = () => resolve();
      c.port2.postMessage(null);
    });
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
    const before = viewport.style.transform;
    pane.dispatchEvent(new MouseEvent("mousedown", opts()));
    const work = [];
    const frames = [];
    let last = await frame();
    for (let i = 0; i < steps; ++i) {
      x += 4;
      const t0 = performance.now();
      window.dispatchEvent(new MouseEvent("mousemove", opts()));
      // The store's update is drawn by the next task: then style and layout.
      await nextTask();
      void viewport.getBoundingClientRect();
      void document.body.offsetHeight;
      work.push(performance.now() - t0);
      const t = await frame();
      frames.push(t - last);
      last = t;
    }
    window.dispatchEvent(new MouseEvent("mouseup", opts()));
    return { work, frames, moved: viewport.style.transform !== before };
  }, PanSteps);
  if (tracePrefix) await browser.stopTracing();
  if (!pan.moved) throw new Error("the drag did not pan the canvas");
  line("pan_step_work", pan.work, 16);
  line("pan_frame_interval", pan.frames, 16.7);
  // A node of the large workflow still takes a drag (the pointer over it first, as a user's):
  // it moves with the pointer (but for the first step, which the canvas takes as the drag's
  // start).
  const node = page.locator(".react-flow__node").first();
  const from = await node.boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.waitForFunction(() => document.querySelector(".react-flow__node").classList.contains("draggable"), null, { timeout: 10000 });
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2 + 30, from.y + from.height / 2 + 20, { steps: 30 });
  await page.mouse.up();
  const to = await node.boundingBox();
  if (Math.abs(to.x - from.x - 30) > 3 || Math.abs(to.y - from.y - 20) > 3)
    throw new Error(`the node dragged by (30, 20) moved by (${to.x - from.x}, ${to.y - from.y})`);
  await stop(shown);

  // The opening's parts: the server's open and the workflow model's read, on a page of the
  // bench's own (a program started afresh again).
  const parts = await start(run.work);
  const external = await (await parts.context.request.get(`${parts.origin}/host/external.js`)).text();
  await parts.page.goto(`${parts.origin}/bench`);
  await parts.page.evaluate(external);
  await parts.page.evaluate(script);
  const times = await parts.page.evaluate((f) => tavreloBench.openParts(f), file);
  line("open_package_server", [times.open], "");
  line(`open_read_workflow_${times.nodes}_nodes_${times.links}_links`, [times.read], "");
  await stop(parts);
}
